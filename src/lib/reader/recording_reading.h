// Reading a tape recorded as a WAV file: the samples become pulses
// (audio/pulses.h), each run of them is searched for blocks, whose speed is
// measured on their own pilot, and the model is that of a TAP
// (tape_reading.h), with places as times in the recording.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "reader/tape_reading.h"
#include "tape/byte_source.h"

namespace reelsmith {

// Starts `work` on a thread of its own and returns that thread; throws
// std::system_error where it can't.
using StartThread = std::function<std::thread(const std::function<void()>& work)>;

struct RecordingReading {
  unsigned channel = 0;  // of a stereo recording: 0 left, 1 right
  Polarity polarity = Polarity::found;
  bool channel_picked = false;  // by channel_with_signal, not asked for
  // Where given, the samples are read, conditioned and their edges found
  // on three threads it starts, one after the other, while the calling
  // thread reads the runs found so far: the listing is the same. A caller
  // that writes files gives one whose threads take none of the signals that
  // remove them. Where none is given, or it can't start the first, all is
  // done on the calling thread; where it can't start a later one, that
  // one's part and those after it are done there.
  StartThread start_thread;
};

// The channel of the recording in `source` (a WAV file, from its start)
// that holds the tape: the right one of a stereo recording whose left is
// silent while the right is not, else the left. Reads no further than it
// takes to tell. Throws Failure when the WAV can't be read.
unsigned channel_with_signal(ByteSource& source);

// Reads the recording `wav` reads (a WAV file of `size` bytes) into
// `reading`, its header first, up to the verdict. Throws Failure for a
// channel the recording doesn't have.
void read_recording(WavReader& wav, std::uint64_t size, const RecordingReading& options,
                    TapeReading& reading);

}  // namespace reelsmith
