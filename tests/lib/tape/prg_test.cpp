/*
 * Checks the limits on a PRG, a two-byte little-endian load address followed by its data, against
 * the 64K address space. The first two tests probe sizes and load addresses on both sides of each
 * limit, as a yes or no and then as a fault with its text. The last covers the address arithmetic,
 * where the end can wrap.
 */
#include "tape/prg.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tape/bytes.h"

namespace reelsmith {
namespace {

using testing::Bytes;

struct UsableCase {
  std::uint16_t load;
  std::size_t size;  // whole file
  bool usable;
};

TEST(PrgIsInvalid, AcceptsExactlyThePrgsThatFitTheAddressSpace) {
  // The size counts the two address bytes: 5 bytes at 0xFFFD load 3, the last at 0xFFFF, while 6
  // would run past it.
  const UsableCase cases[] = {
      {0x1001, 0, false},     {0x1001, 2, false},     {0x1001, 3, false},    {0x1001, 4, true},
      {0xFFFE, 4, true},      {0xFFFF, 4, false},     {0xFFFD, 5, true},     {0xFFFD, 6, false},
      {0x1001, 61441, true},  {0x1001, 61442, false}, {0x0000, 65535, true}, {0x0003, 65535, true},
      {0x0004, 65535, false}, {0x0000, 65536, false},
  };
  for (const auto& c : cases) {
    // Just the address is backed by memory, whatever size is claimed, so the check may read no
    // further than these two bytes.
    const Bytes address{low_byte(c.load), high_byte(c.load)};
    EXPECT_EQ(prg_is_invalid(address.data(), static_cast<std::int64_t>(c.size)), !c.usable)
        << std::hex << c.load << " size " << std::dec << c.size;
  }
}

// Each fault says what a person choosing the file can mend.
TEST(PrgFault, NamesWhatMakesAFileNoUsablePrg) {
  struct Case {
    std::uint16_t load;
    std::size_t size;
    PrgFault fault;
    const char* text;
  };
  const Case cases[] = {
      {0x1001, 0, PrgFault::empty, "the file is empty"},
      {0x1001, 1, PrgFault::too_short,
       "the file holds 1 byte; a PRG takes 4 at least: its load address and 2 bytes to load"},
      {0x1001, 3, PrgFault::too_short,
       "the file holds 3 bytes; a PRG takes 4 at least: its load address and 2 bytes to load"},
      {0x0000, 65536, PrgFault::too_long,
       "the file holds 65536 bytes, more than the 65535 the 64K address space takes"},
      {0x1001, 61442, PrgFault::past_top,
       "its 61440 bytes from 0x1001 would end at 0x10000, past 0xFFFF"},
      {0x1001, 61441, PrgFault::none, ""},
  };
  for (const auto& c : cases) {
    // At least two bytes, so that writing the address stays in bounds for the sizes 0 and 1.
    Bytes file(std::max<std::size_t>(c.size, 2));
    file[0] = low_byte(c.load);
    file[1] = high_byte(c.load);
    const auto size = static_cast<std::int64_t>(c.size);
    EXPECT_EQ(prg_fault(file.data(), size), c.fault) << c.size;
    EXPECT_EQ(prg_fault_text(prg_fault(file.data(), size), file.data(), size), c.text) << c.size;
  }
}

TEST(PrgAddresses, EndAddressIsJustPastTheDataAndZeroAtTheTopOfMemory) {
  const Bytes a{0x01, 0x10}, b{0xFD, 0xFF}, c{0xFE, 0xFF};
  EXPECT_EQ(prg_load_address(a.data()), 0x1001);
  EXPECT_EQ(prg_end_address(a.data(), 4), 0x1003);
  EXPECT_EQ(prg_end_address(b.data(), 4), 0xFFFF);
  // 0xFFFE plus 2 bytes of data is 0x10000, which leaves 0 in 16 bits.
  EXPECT_EQ(prg_end_address(c.data(), 4), 0);
}

}  // namespace
}  // namespace reelsmith
