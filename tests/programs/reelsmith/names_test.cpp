/*
 * Checks how a block name is normalised for the tape and how the default names are cut from the
 * first program's path.
 */
#include "programs/reelsmith/names.h"

#include <gtest/gtest.h>

namespace reelsmith {
namespace {

std::string normalised(std::string name) {
  normalise_block_name(name);
  return name;
}

TEST(BlockName, IsNormalisedByteForByte) {
  // Bytes are handled one at a time: letters go to upper case, the eight marks of the third row
  // become eight spaces, and the fourth row passes unchanged.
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

struct DefaultCase {
  std::string path, base, tap, found;
};

TEST(DefaultNames, FollowTheFirstPrgsPath) {
  // Only the last dot after the last slash cuts: "a.b.prg" gives "a.b", while the dot in
  // "my.games/game" belongs to the directory and stays. A name that is all extension leaves an
  // empty found string.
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
