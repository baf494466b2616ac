#include "tape/tap.h"

#include <cstring>

#include "tape/bytes.h"

namespace reelsmith {

std::uint8_t* write_pause(std::uint8_t* out, std::uint32_t cycles) {
  *out++ = 0x00;
  return write_little_endian(out, cycles, 3);
}

std::uint8_t* write_tap_header(std::uint8_t* out, std::int64_t data_size) {
  std::memcpy(out, TAP_SIGNATURE, sizeof TAP_SIGNATURE);
  out += sizeof TAP_SIGNATURE;
  *out++ = TAP_VERSION;
  *out++ = TAP_PLATFORM_C16;
  *out++ = TAP_VIDEO_PAL;
  *out++ = 0x00;
  return write_little_endian(out, static_cast<std::uint32_t>(data_size), 4);
}

}  // namespace reelsmith
