/*
 * Pins down which PRG files the library accepts and how it derives their size and addresses. The
 * file checks run on real files in a temporary directory, because the functions under test take an
 * open stream and its read position matters; the address checks need only the two leading bytes.
 */
#include "tape/prg.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tape/file.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::TempDir;

struct UsableCase {
  std::uint16_t load;
  std::size_t size;  // whole file
  bool usable;
};

// The data, size - 2 bytes, may end at 0x10000 at the latest: 0xFFFD with size 5 places 3 bytes
// and just fits, size 6 is one too many. Two further limits show at the edges: a single data byte
// is refused, and so is a file of 65536 bytes, though its 65534 data bytes would fit from 0x0000.
TEST(PrgIsInvalid, AcceptsExactlyThePrgsThatFitTheAddressSpace) {
  const UsableCase cases[] = {
      {0x1001, 3, false},     {0x1001, 4, true},      {0xFFFE, 4, true},     {0xFFFF, 4, false},
      {0xFFFD, 5, true},      {0xFFFD, 6, false},     {0x1001, 61441, true}, {0x1001, 61442, false},
      {0x0000, 65535, true},  {0x0003, 65535, true},  {0x0004, 65535, false}, {0x0000, 65536, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir.write("p.prg", testing::make_prg(c.load, c.size - 2));
    File file = open_for_reading(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(prg_is_invalid(file.get(), prg_file_size(file.get())), c.usable ? 0 : 1)
        << std::hex << c.load << " size " << std::dec << c.size;
  }
}

TEST(PrgIsInvalid, RefusesFilesOfTwoBytesOrLessWhateverSizeTheCallerClaims) {
  TempDir dir;
  for (std::size_t n : {0u, 1u, 2u}) {
    File file = open_for_reading(dir.write("p.prg", Bytes(n, 0x10)));
    EXPECT_EQ(prg_is_invalid(file.get(), 100), 1) << n;
  }
}

TEST(PrgIsInvalid, ReadsTheLoadAddressFromTheFileAndLeavesThePositionAfterIt) {
  TempDir dir;
  File file = open_for_reading(dir.write("p.prg", testing::make_prg(0xFFFE, 2)));
  // Starting beyond the address shows that the check seeks to the beginning itself.
  std::fseek(file.get(), 3, SEEK_SET);
  EXPECT_EQ(prg_is_invalid(file.get(), 4), 0);
  EXPECT_EQ(std::ftell(file.get()), 2);
}

TEST(PrgFileSize, MeasuresWithoutMovingTheReadPosition) {
  TempDir dir;
  File file = open_for_reading(dir.write("p.prg", Bytes(1234, 0)));
  std::fseek(file.get(), 17, SEEK_SET);
  EXPECT_EQ(prg_file_size(file.get()), 1234);
  EXPECT_EQ(std::ftell(file.get()), 17);
}

TEST(PrgAddresses, EndAddressIsJustPastTheDataAndZeroAtTheTopOfMemory) {
  const Bytes a{0x01, 0x10}, b{0xFD, 0xFF}, c{0xFE, 0xFF};
  EXPECT_EQ(prg_load_address(a.data()), 0x1001);
  EXPECT_EQ(prg_end_address(a.data(), 4), 0x1003);
  EXPECT_EQ(prg_end_address(b.data(), 4), 0xFFFF);
  // 0xFFFE + 2 is 0x10000, which wraps to 0 in 16 bits.
  EXPECT_EQ(prg_end_address(c.data(), 4), 0);
}

}  // namespace
}  // namespace reelsmith
