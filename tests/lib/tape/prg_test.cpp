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
  const UsableCase cases[] = {
      {0x1001, 0, false},     {0x1001, 2, false},     {0x1001, 3, false},    {0x1001, 4, true},
      {0xFFFE, 4, true},      {0xFFFF, 4, false},     {0xFFFD, 5, true},     {0xFFFD, 6, false},
      {0x1001, 61441, true},  {0x1001, 61442, false}, {0x0000, 65535, true}, {0x0003, 65535, true},
      {0x0004, 65535, false}, {0x0000, 65536, false},
  };
  for (const auto& c : cases) {
    const Bytes address{low_byte(c.load), high_byte(c.load)};
    EXPECT_EQ(prg_is_invalid(address.data(), static_cast<std::int64_t>(c.size)), !c.usable)
        << std::hex << c.load << " size " << std::dec << c.size;
  }
}

TEST(PrgAddresses, EndAddressIsJustPastTheDataAndZeroAtTheTopOfMemory) {
  const Bytes a{0x01, 0x10}, b{0xFD, 0xFF}, c{0xFE, 0xFF};
  EXPECT_EQ(prg_load_address(a.data()), 0x1001);
  EXPECT_EQ(prg_end_address(a.data(), 4), 0x1003);
  EXPECT_EQ(prg_end_address(b.data(), 4), 0xFFFF);
  EXPECT_EQ(prg_end_address(c.data(), 4), 0);
}

}  // namespace
}  // namespace reelsmith
