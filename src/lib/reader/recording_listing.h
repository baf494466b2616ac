// The listing of a tape recorded as a WAV file: the samples become pulses
// (audio/pulses.h), each run of them is searched for blocks, whose speed is
// measured on their own pilot, and the listing and verdict are those of a
// TAP (tape_listing.h), with positions as times in the recording.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "reader/tape_listing.h"

namespace reelsmith {

struct RecordingReading {
  unsigned channel = 0;  // of a stereo recording: 0 left, 1 right
  Polarity polarity = Polarity::found;
};

// Once the recording is read, before the verdict: a line of the caller's
// own, and false when what it stands for failed (a file not written).
using AfterRecording = std::function<bool(std::string& line)>;

// Lists and checks the recording `wav` reads (a WAV file of `size` bytes).
// The blocks the machine would load go to `sink`, the pulses to
// `transcript` if there is one. Returns the listing's status (LISTING_OK,
// _FAILED or _UNCHECKED);
// throws Failure for a recording that can't be read at all.
int list_recording(WavReader& wav, std::uint64_t size, std::ostream& out,
                   const RecordingReading& reading, const BlockSink& sink,
                   PulseTranscript* transcript = nullptr, const AfterRecording& after = {});

}  // namespace reelsmith
