#include "tape/tap.h"

#include <cstring>

namespace reelsmith {

std::uint8_t* write_pause(std::uint8_t* out, std::uint32_t cycles) {
  *out++ = 0x00;
  *out++ = static_cast<std::uint8_t>(cycles);
  *out++ = static_cast<std::uint8_t>(cycles >> 8);
  *out++ = static_cast<std::uint8_t>(cycles >> 16);
  return out;
}

std::uint8_t* write_tap_header(std::uint8_t* out, std::int64_t data_size) {
  std::memcpy(out, TAP_SIGNATURE, sizeof TAP_SIGNATURE);
  out += sizeof TAP_SIGNATURE;
  *out++ = TAP_VERSION;
  *out++ = TAP_PLATFORM_C16;
  *out++ = TAP_VIDEO_PAL;
  *out++ = 0x00;
  const auto size = static_cast<std::uint32_t>(data_size);
  for (int shift = 0; shift < 32; shift += 8) *out++ = static_cast<std::uint8_t>(size >> shift);
  return out;
}

}  // namespace reelsmith
