// Reading a tape recorded as a WAV file: the samples become pulses
// (audio/pulses.h), each run of them is searched for blocks, whose speed is
// measured on their own pilot, and the model is that of a TAP
// (tape_reading.h), with places as times in the recording.
#pragma once

#include <cstdint>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "reader/tape_reading.h"

namespace reelsmith {

struct RecordingReading {
  unsigned channel = 0;  // of a stereo recording: 0 left, 1 right
  Polarity polarity = Polarity::found;
};

// Reads the recording `wav` reads (a WAV file of `size` bytes) into
// `reading`, its header first, up to the verdict. Throws Failure for a
// channel the recording doesn't have.
void read_recording(WavReader& wav, std::uint64_t size, const RecordingReading& options,
                    TapeReading& reading);

}  // namespace reelsmith
