/*
 * Checks how a name becomes a 16-byte field: the mapping of each byte value, then cutting and
 * padding, then the length read back from a finished field. The field has no terminator, so the
 * helper copies exactly 16 bytes and padding is compared too.
 */
#include "tape/found_field.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace reelsmith {
namespace {

std::string field_text(std::string_view found) {
  std::uint8_t field[16];
  make_found_field(field, found);
  return std::string(field, field + 16);
}

TEST(CharacterRule, MapsEveryByteIntoTheSharedSet) {
  for (int b = 0; b < 256; ++b) {
    const char c = map_name_character(static_cast<char>(b));
    const auto out = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      EXPECT_EQ(out, b - 0x20);
    } else if (b == 0x20 || b == 0x21 || (b >= 0x23 && b <= 0x5B) || b == 0x5D) {
      EXPECT_EQ(out, b);
    } else {
      EXPECT_EQ(out, ' ') << std::hex << b;
    }
  }
}

TEST(FoundField, TakesSixteenMappedBytesPaddedWithSpaces) {
  // The 16th byte of the long name is an underscore, which maps to a space, so that result ends in
  // a mapped character, not padding.
  const std::pair<std::string, std::string> cases[] = {
      {"game", "GAME            "}, {"my_long_program_name", "MY LONG PROGRAM "},
      {"  x", "  X             "},  {"", "                "},
      {"____", "                "}, {"0123456789abcdefXYZ", "0123456789ABCDEF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(field_text(in), out) << in;
}

// Leading spaces count, trailing ones don't, even when mapped from an underscore.
TEST(FoundFieldLength, CountsUpToTheLastNonSpace) {
  const std::pair<std::string, int> cases[] = {
      {"", 0}, {"  x", 3}, {"0123456789ABCDEF", 16}, {"0123456789ABCDE_", 15}, {"A B", 3}};
  for (const auto& [in, length] : cases) {
    std::uint8_t field[16];
    make_found_field(field, in);
    EXPECT_EQ(found_field_length(field), length) << in;
  }
}

}  // namespace
}  // namespace reelsmith
