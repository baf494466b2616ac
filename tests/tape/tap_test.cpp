/*
 * Compares the TAP header and pause records byte for byte with what the library writes into a
 * caller's buffer. Both writers return the position just past their output, 20 and 4 bytes on.
 */
#include "tape/tap.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelsmith {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TapHeader, CarriesSignatureVersionPlatformAndSizeLowByteFirst) {
  Bytes out(20);
  EXPECT_EQ(write_tap_header(out.data(), 123456), out.data() + 20);
  EXPECT_EQ(out, (Bytes{0x43, 0x31, 0x36, 0x2D, 0x54, 0x41, 0x50, 0x45, 0x2D, 0x52, 0x41, 0x57,
                        0x01, 0x02, 0x00, 0x00, 0x40, 0xE2, 0x01, 0x00}));
}

TEST(TapHeader, StoresTheLow32BitsOfTheSize) {
  Bytes out(20);
  write_tap_header(out.data(), 0x1'2345'6789);
  // The size needs 33 bits; its top digit 1 is dropped and 0x23456789 remains.
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), (Bytes{0x89, 0x67, 0x45, 0x23}));
}

TEST(PauseRecord, WritesZeroThenTheCycleCountLowByteFirst) {
  // The count has three bytes: 18 AE 3D is 0x3DAE18, or 4042264 cycles.
  const std::pair<std::uint32_t, Bytes> cases[] = {
      {PAUSE_AFTER_BLOCK, {0x00, 0x18, 0xAE, 0x3D}},
      {PAUSE_AFTER_HEADER, {0x00, 0x70, 0x5F, 0x07}},
      {PAUSE_AFTER_LOADER, {0x00, 0x18, 0x4A, 0x2D}},
  };
  for (const auto& [cycles, expected] : cases) {
    Bytes out(4);
    EXPECT_EQ(write_pause(out.data(), cycles), out.data() + 4);
    EXPECT_EQ(out, expected);
  }
}

}  // namespace
}  // namespace reelsmith
