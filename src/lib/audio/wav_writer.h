// Writing the canonical PCM WAV file: one 44-byte header (RIFF, WAVE, a
// 16-byte fmt chunk, the data chunk's head), then the samples.
#pragma once

#include <cstdint>

#include "audio/wav_format.h"

namespace reelsmith {

// Mono PCM, 8 (unsigned) or 16 (signed) bits a sample.
struct WavFormat {
  std::uint32_t rate = 0;
  std::uint16_t bits = 0;
  std::uint16_t bytes_per_sample() const { return static_cast<std::uint16_t>(bits / 8); }
};

inline std::uint64_t wav_data_bytes(const WavFormat& format, std::uint64_t samples) {
  return samples * format.bytes_per_sample();
}

// The data chunk's body is padded to an even length, as every RIFF chunk is.
inline std::uint64_t wav_file_size(std::uint64_t data_bytes) {
  return static_cast<std::uint64_t>(WAV_HEADER_SIZE) + data_bytes + (data_bytes & 1u);
}

// Whether the RIFF size fields can describe the file.
bool wav_fits(std::uint64_t data_bytes);

// Writes the 44 bytes of the header for `data_bytes` of samples (which must
// fit) and returns the cursor advanced past them.
std::uint8_t* write_wav_header(std::uint8_t* out, const WavFormat& format,
                               std::uint64_t data_bytes);

}  // namespace reelsmith
