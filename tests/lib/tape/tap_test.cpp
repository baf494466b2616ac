/*
 * Checks the 20-byte tape header and the 4-byte pause record against bytes spelled out by hand,
 * then reads back headers with one field spoiled at a time. The writers fill the caller's buffer
 * and return the position just past their last byte. Reading a header and judging it are separate
 * steps, and split_tap has to agree with the judgement.
 */
#include "tape/tap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace reelsmith {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TapHeader, CarriesSignatureVersionPlatformAndSizeLowByteFirst) {
  Bytes out(20);
  EXPECT_EQ(write_tap_header(out.data(), 123456), out.data() + 20);
  // 123456 is 0x0001E240, so the size field at offset 16 reads 40 E2 01 00.
  EXPECT_EQ(out, (Bytes{0x43, 0x31, 0x36, 0x2D, 0x54, 0x41, 0x50, 0x45, 0x2D, 0x52, 0x41, 0x57,
                        0x01, 0x02, 0x00, 0x00, 0x40, 0xE2, 0x01, 0x00}));
}

TEST(TapHeader, StoresTheLow32BitsOfTheSize) {
  Bytes out(20);
  // This size needs 33 bits: the leading 1 is lost and 0x23456789 is stored.
  write_tap_header(out.data(), 0x1'2345'6789);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), (Bytes{0x89, 0x67, 0x45, 0x23}));
}

TEST(PauseRecord, WritesZeroThenTheCycleCountLowByteFirst) {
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

// What the machine's tapes may say in their header, and what they may not.
TEST(TapHeader, ReadsBothSignaturesVersions1And2AndTheC16PlatformOnly) {
  struct Case {
    const char* signature;
    std::uint8_t version, platform;
    bool signature_wrong, version_wrong, platform_wrong;
  };
  // No row spoils more than one field, so a flag raised for the wrong field shows up.
  const Case cases[] = {
      {"C16-TAPE-RAW", 1, 2, false, false, false}, {"C64-TAPE-RAW", 1, 2, false, false, false},
      {"C16-TAPE-RAW", 2, 2, false, false, false}, {"C16-TAPE-RAW", 0, 2, false, true, false},
      {"C16-TAPE-RAW", 3, 2, false, true, false},  {"C64-TAPE-RAW", 1, 0, false, false, true},
      {"C16-TAPE-RAX", 1, 2, true, false, false},
  };
  for (const Case& c : cases) {
    Bytes tap(20);
    write_tap_header(tap.data(), 0);
    std::copy_n(c.signature, 12, tap.begin());
    tap[12] = c.version;
    tap[13] = c.platform;
    const auto header = read_tap_header(tap);
    // A wrong field must not stop the header from being read, or there would be nothing to report
    // on.
    ASSERT_TRUE(header);
    const TapHeaderProblems p = tap_header_problems(*header);
    EXPECT_EQ(p.signature, c.signature_wrong) << c.signature;
    EXPECT_EQ(p.version, c.version_wrong) << unsigned{c.version};
    EXPECT_EQ(p.platform, c.platform_wrong) << unsigned{c.platform};
    EXPECT_EQ(split_tap(tap).has_value(), !p.any());
  }
  // One byte short of a full header.
  EXPECT_FALSE(read_tap_header(Bytes(19)));
}

}  // namespace
}  // namespace reelsmith
