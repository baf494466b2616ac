/*
 * Checks the CBM tape encoder from single bytes up to whole blocks. Golden pulse lists pin the
 * encoding of a byte, and byte_pulses then serves as the reference for the countdown test. The
 * block tests go through encode, and most decode the pulses again with read_cbm_block to compare
 * them with the image. An image starts with a two-byte load address, which is not part of the data
 * read back.
 */
#include "cbm/cbm.h"

#include <gtest/gtest.h>

#include "cbm/rom_reader.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;

constexpr std::uint8_t S = CBM_PULSE_SHORT, M = CBM_PULSE_MEDIUM, L = CBM_PULSE_LONG;

// The buffer gets exactly the length cbm_block_size predicts, and the writer's end pointer must
// land on its end, so a call with no further expectations still compares the size formula with the
// encoder.
Bytes encode(const Bytes& image, const FoundField* found, std::uint32_t pilot) {
  const auto size = static_cast<std::int64_t>(image.size());
  Bytes out(static_cast<std::size_t>(cbm_block_size(size, pilot)));
  const std::uint8_t* end = write_cbm_block(out.data(), image.data(), size, found, pilot);
  EXPECT_EQ(end, out.data() + out.size()) << "size " << size;
  return out;
}

Bytes byte_pulses(std::uint8_t value) {
  Bytes out(20);
  EXPECT_EQ(write_cbm_byte(out.data(), value), out.data() + 20);
  return out;
}

// A byte is 20 pulses: the marker L M, eight bits from the lowest up, then a parity bit. A 0 is S
// M and a 1 is M S. Parity makes the number of ones odd: 0x89 has three, so it ends in S M, while
// 0x09 has two and ends in M S.
TEST(CbmByte, GoldenEncodings) {
  EXPECT_EQ(byte_pulses(0x00),
            (Bytes{L, M, S, M, S, M, S, M, S, M, S, M, S, M, S, M, S, M, M, S}));
  EXPECT_EQ(byte_pulses(0xFF),
            (Bytes{L, M, M, S, M, S, M, S, M, S, M, S, M, S, M, S, M, S, M, S}));
  EXPECT_EQ(byte_pulses(0x89), (Bytes{0xD1, 0x68, 0x68, 0x35, 0x35, 0x68, 0x35, 0x68, 0x68, 0x35,
                                      0x35, 0x68, 0x35, 0x68, 0x35, 0x68, 0x68, 0x35, 0x35, 0x68}));
  EXPECT_EQ(byte_pulses(0x09), (Bytes{0xD1, 0x68, 0x68, 0x35, 0x35, 0x68, 0x35, 0x68, 0x68, 0x35,
                                      0x35, 0x68, 0x35, 0x68, 0x35, 0x68, 0x35, 0x68, 0x68, 0x35}));
}

TEST(CbmSync, CountsDownWithBitSevenSetOnlyInTheFirstCopy) {
  Bytes first(180), repeat(180);
  EXPECT_EQ(write_cbm_sync(first.data(), false), first.data() + 180);
  EXPECT_EQ(write_cbm_sync(repeat.data(), true), repeat.data() + 180);
  for (std::uint8_t i = 0; i < 9; ++i) {
    const Bytes a(first.begin() + 20 * i, first.begin() + 20 * (i + 1));
    const Bytes b(repeat.begin() + 20 * i, repeat.begin() + 20 * (i + 1));
    EXPECT_EQ(a, byte_pulses(static_cast<std::uint8_t>(0x89 - i)));
    EXPECT_EQ(b, byte_pulses(static_cast<std::uint8_t>(0x09 - i)));
  }
}

TEST(CbmBlock, TwoByteImageIsPilotPlusFixedPartWithZeroChecksums) {
  const Bytes image{0x00, 0x10};
  const Bytes out = encode(image, nullptr, 100);
  // With no data bytes, 561 pulses remain after the pilot: two countdowns of 180, two checksum
  // bytes of 20, trailers of 79 and 78 shorts, and 4 more.
  ASSERT_EQ(out.size(), 100u + 561u);
  const auto read = read_cbm_block(out);
  ASSERT_TRUE(read.clean()) << read.error;
  EXPECT_EQ(read.pilot, 100);
  EXPECT_TRUE(read.first.data.empty());
  EXPECT_EQ(read.first.checksum, 0);
  EXPECT_EQ(read.repeat.checksum, 0);
}

TEST(CbmBlock, WithoutPilotStartsWithTheFirstCountdownMarker) {
  const Bytes out = encode({0x00, 0x10, 0x42}, nullptr, 0);
  EXPECT_EQ(out[0], L);
  EXPECT_EQ(out[1], M);
}

TEST(CbmBlock, ReadsBackAsTwoIdenticalCopies) {
  const Bytes image = testing::make_prg(0x1001, 300);
  const auto read = read_cbm_block(encode(image, nullptr, CBM_PILOT_LENGTH));
  ASSERT_TRUE(read.clean()) << read.error;
  EXPECT_EQ(read.pilot, CBM_PILOT_LENGTH);
  EXPECT_EQ(read.first.countdown, (Bytes{0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81}));
  EXPECT_EQ(read.repeat.countdown, (Bytes{0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(read.first.data, Bytes(image.begin() + 2, image.end()));
  EXPECT_EQ(read.repeat.data, read.first.data);
  EXPECT_EQ(read.first.trailer_shorts, 79);
  EXPECT_EQ(read.repeat.trailer_shorts, 78);
}

// Each data byte adds 40 pulses, 20 in either copy: from 194 to 258 bytes is 64 * 40 = 2560, the
// difference between the two totals.
TEST(CbmBlockSize, EqualsWhatTheEncoderWrites) {
  EXPECT_EQ(cbm_block_size(194, CBM_PILOT_LENGTH), 24623);
  EXPECT_EQ(cbm_block_size(258, CBM_PILOT_LENGTH), 27183);
  // Steps of one up to 600 cover the small sizes closely; larger ones are sampled. The expectation
  // is inside encode.
  for (std::int64_t size = 2; size <= 65535; size += (size < 600 ? 1 : 4099))
    encode(testing::make_prg(0x0332, static_cast<std::size_t>(size - 2)), nullptr, 7);
}

struct SlotCase {
  std::uint16_t address;
  std::size_t size;
  bool substitute;
  bool substituted;
};

// The field goes in only if it is given, the address is 0x0332 and the image has at least 48
// bytes; the cases miss one condition at a time.
TEST(CbmBlock, FoundFieldReplacesBytes7To22OnlyInAHeaderImage) {
  const SlotCase cases[] = {{0x0332, 47, true, false},
                            {0x0332, 48, true, true},
                            {0x0332, 194, true, true},
                            {0x0333, 194, true, false},
                            {0x0332, 194, false, false}};
  FoundField found;
  found.fill('Q');
  for (const auto& c : cases) {
    const Bytes image = testing::make_prg(c.address, c.size - 2);
    const Bytes before = image;
    const auto read = read_cbm_block(encode(image, c.substitute ? &found : nullptr, 10));
    ASSERT_TRUE(read.clean()) << read.error;  // both checksums cover what was encoded
    Bytes expected(image.begin() + 2, image.end());
    // Image byte 7 is data byte 5, as the address is stripped.
    if (c.substituted) std::copy(found.begin(), found.end(), expected.begin() + 5);
    EXPECT_EQ(read.first.data, expected) << c.size << " " << c.substitute;
    EXPECT_EQ(read.repeat.data, expected);
    EXPECT_EQ(image, before);
  }
}

}  // namespace
}  // namespace reelsmith
