// Reading a recording: the RIFF/WAVE container, streamed from a source the
// caller gives (tape/byte_source.h).
//
// PCM of 8 (unsigned), 16, 24 or 32 bits and 32-bit float, plain or as
// WAVE_FORMAT_EXTENSIBLE, mono or stereo, 8000 to 192000 Hz. Chunks other
// than "fmt " and "data" are skipped. Samples come out as floats in [-1, 1],
// one channel, through a fixed buffer, so memory doesn't grow with the
// recording.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tape/byte_source.h"

namespace reelsmith {

struct WavInfo {
  std::uint16_t format =
      0;  // WAVE_FORMAT_PCM or _IEEE_FLOAT (for an extensible file, its subformat)
  bool extensible = false;
  std::uint16_t channels = 0, bits = 0, block_align = 0;
  std::uint32_t rate = 0;
  std::uint64_t data_offset = 0;   // of the first sample in the file
  std::uint64_t data_claimed = 0;  // the data chunk's size field
  std::uint64_t data_size = 0;     // what is read of it: no more than the file holds
  bool data_cut_short() const { return data_size < data_claimed; }
  std::uint64_t frames() const { return data_size / block_align; }
};

// True when the bytes start with "RIFF", a size and "WAVE".
bool starts_like_wav(std::span<const std::uint8_t> head);

class WavReader {
 public:
  // Reads the header from the start of `source`, which it goes on reading
  // from as long as the reader lives. Throws Failure with a line saying what
  // is wrong when it can't be read.
  explicit WavReader(ByteSource& source);

  const WavInfo& info() const { return info_; }

  // The next samples of `channel` (0 left, 1 right), at most `max`; 0 at
  // the end of the data.
  std::size_t read(unsigned channel, float* out, std::size_t max);

 private:
  ByteSource& source_;
  WavInfo info_;
  std::uint64_t at_ = 0;    // where the next samples start
  std::uint64_t left_ = 0;  // bytes of data not read yet
  std::vector<std::uint8_t> raw_;
};

}  // namespace reelsmith
