/*
 * Checks how names are mapped for the tape and how default names follow from a path. Two wrappers
 * turn the functions that write into their argument into ones that return a string, so the tests
 * can run tables of inputs and results. A failure prints the input of its row.
 */
#include "cli/names.h"

#include <gtest/gtest.h>

namespace reelsmith {
namespace {

std::string normalised(std::string name) {
  normalise_block_name(name);
  return name;
}

std::string field_text(std::string_view found) {
  std::uint8_t field[16];
  make_found_field(field, found);
  return std::string(field, field + 16);
}

TEST(CharacterRule, MapsEveryByteIntoTheSharedSet) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int b = 0; b < 256; ++b) {
    const char c = map_name_character(static_cast<char>(b));
    const auto out = static_cast<unsigned char>(c);
    if (b >= 'a' && b <= 'z') {
      EXPECT_EQ(out, b - 0x20);
    } else if (b == 0x20 || b == 0x21 || (b >= 0x23 && b <= 0x5B) || b == 0x5D) {
      // The gaps are the double quote (0x22) and the backslash (0x5C), which become spaces.
      EXPECT_EQ(out, b);
    } else {
      EXPECT_EQ(out, ' ') << std::hex << b;
    }
  }
}

TEST(BlockName, IsNormalisedByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"hello_world", "HELLO WORLD"},
      {"abc123xyz", "ABC123XYZ"},
      {"{}~\"\\^`_", "        "},
      {"[]!/@09", "[]!/@09"},
      {"caf\xC3\xA9", "CAF  "},  // two UTF-8 bytes, two spaces
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalised(in), out) << in;
}

TEST(FoundField, TakesSixteenMappedBytesPaddedWithSpaces) {
  // The long name is cut after 16 characters; the last one kept is its third underscore, so that
  // final space isn't padding.
  const std::pair<std::string, std::string> cases[] = {
      {"game", "GAME            "},
      {"my_long_program_name", "MY LONG PROGRAM "},
      {"  x", "  X             "},
      {"", "                "},
      {"____", "                "},
      {"0123456789abcdefXYZ", "0123456789ABCDEF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(field_text(in), out) << in;
}

TEST(FoundFieldLength, CountsUpToTheLastNonSpace) {
  // Leading and inner spaces count, but a final underscore has become a space: 16 characters
  // ending in one give 15.
  const std::pair<std::string, int> cases[] = {
      {"", 0}, {"  x", 3}, {"0123456789ABCDEF", 16}, {"0123456789ABCDE_", 15}, {"A B", 3}};
  for (const auto& [in, length] : cases) {
    std::uint8_t field[16];
    make_found_field(field, in);
    EXPECT_EQ(found_field_length(field), length) << in;
  }
}

struct DefaultCase {
  std::string path, base, tap, found;
};

TEST(DefaultNames, FollowTheFirstPrgsPath) {
  // Only the last extension goes, a dot in a folder's name isn't one, and the found string is
  // neither mapped nor cut.
  const DefaultCase cases[] = {
      {"game.prg", "game.prg", "game.tap", "game"},
      {"games/Space Race.prg", "Space Race.prg", "games/Space Race.tap", "Space Race"},
      {"my.games/game", "game", "my.games/game.tap", "game"},
      {"a.b.prg", "a.b.prg", "a.b.tap", "a.b"},
      {"GAME.PRG", "GAME.PRG", "GAME.tap", "GAME"},
      {"game.", "game.", "game.tap", "game"},
      {"hello_world", "hello_world", "hello_world.tap", "hello_world"},
      {"dir/.prg", ".prg", "dir/.tap", ""},
      {"/abs/my_long_program_name.prg", "my_long_program_name.prg", "/abs/my_long_program_name.tap",
       "my_long_program_name"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prg_base_name(c.path), c.base) << c.path;
    EXPECT_EQ(default_tap_name(c.path), c.tap) << c.path;
    EXPECT_EQ(default_found_string(c.path), c.found) << c.path;
  }
  EXPECT_EQ(prg_base_name("dir/"), "");
}

}  // namespace
}  // namespace reelsmith
