/*
 * Lays out the header of a mono PCM file field by field; each helper stores its value at a cursor
 * and returns the cursor advanced, so the order of the calls is the file's layout.
 */
#include "audio/wav_writer.h"

#include <cstring>

#include "tape/bytes.h"

namespace reelsmith {

namespace {

// The array reference takes exactly four chars, so a literal such as "RIFF", five with its
// terminator, won't compile.
std::uint8_t* put_id(std::uint8_t* out, const char (&id)[4]) {
  std::memcpy(out, id, 4);
  return out + 4;
}

std::uint8_t* put_u16(std::uint8_t* out, std::uint16_t value) {
  return write_little_endian(out, value, 2);
}

std::uint8_t* put_u32(std::uint8_t* out, std::uint32_t value) {
  return write_little_endian(out, value, 4);
}

}  // namespace

bool wav_fits(std::uint64_t data_bytes) { return wav_file_size(data_bytes) <= WAV_MAX_FILE_SIZE; }

std::uint8_t* write_wav_header(std::uint8_t* out, const WavFormat& format,
                               std::uint64_t data_bytes) {
  const std::uint16_t block_align = format.bytes_per_sample();
  // The RIFF size counts everything after its own field, the pad byte included.
  out = put_id(out, RIFF_ID);
  // Three data bytes give 44 + 3 + 1 - 8 = 40. The cast would drop high bits, hence the need for
  // wav_fits first.
  out = put_u32(out, static_cast<std::uint32_t>(wav_file_size(data_bytes) - 8));
  out = put_id(out, WAVE_ID);
  out = put_id(out, FMT_ID);
  out = put_u32(out, WAV_PCM_FMT_SIZE);
  out = put_u16(out, WAVE_FORMAT_PCM);
  out = put_u16(out, 1);
  out = put_u32(out, format.rate);
  out = put_u32(out, format.rate * block_align);
  out = put_u16(out, block_align);
  out = put_u16(out, format.bits);
  out = put_id(out, DATA_ID);
  // Unlike the RIFF size, this leaves the pad byte out.
  return put_u32(out, static_cast<std::uint32_t>(data_bytes));
}

}  // namespace reelsmith
