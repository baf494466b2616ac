/*
 * Checks reading a file by offset, telling whether two names lead to one file, and opening names
 * outside ASCII. An InputFile takes its name on construction, so a failed open shows in ok() and
 * in reads that return false. The identity tests build several paths to the same file beside a
 * second file with equal contents.
 */
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;

TEST(InputFile, IsMeasuredOnceAndReadAtAnyOffset) {
  testing::TempDir dir;
  const Bytes bytes = testing::make_prg(0x1001, 70000, 7);
  const InputFile file(dir.write("game.prg", bytes));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.size(), static_cast<std::int64_t>(bytes.size()));
  Bytes part(1000);
  // The range 65000 to 65999 crosses offset 65536, so an offset cut to 16 bits would fail here.
  ASSERT_TRUE(file.read_at(65000, part.data(), 1000));
  EXPECT_TRUE(std::equal(part.begin(), part.end(), bytes.begin() + 65000));
  // Reads don't move anything: the first bytes come back after a later read.
  ASSERT_TRUE(file.read_at(0, part.data(), 2));
  // The load address 0x1001 opens the file, low byte first.
  EXPECT_EQ(part[0], 0x01);
  EXPECT_EQ(part[1], 0x10);
  EXPECT_TRUE(file.read_at(0, part.data(), 0));
  // Starts 10 bytes before the end and asks for 11: a read that can't be filled fails instead of
  // returning a short count.
  EXPECT_FALSE(file.read_at(static_cast<std::int64_t>(bytes.size()) - 10, part.data(), 11));
}

TEST(InputFile, AMissingFileIsNotOpen) {
  testing::TempDir dir;
  const InputFile file(dir.file("missing.prg"));
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.size(), 0);
  std::uint8_t byte = 0;
  EXPECT_FALSE(file.read_at(0, &byte, 1));
}

TEST(FileIdentity, TellsNamesOfOneFileFromTwoFiles) {
  testing::TempDir dir;
  const std::string a = dir.write("a.prg", {1, 2, 3, 4});
  // Same bytes as a.prg, so comparing contents would wrongly take the two for one file.
  const std::string b = dir.write("b.prg", {1, 2, 3, 4});
  // The directory has to exist, since POSIX resolves "sub" before it steps back through "..".
  std::filesystem::create_directory(dir.path() / "sub");
  const std::string other_path = dir.file("sub/../a.prg");
  std::filesystem::create_hard_link(a, dir.file("link.prg"));
  EXPECT_TRUE(same_file(a, a));
  EXPECT_TRUE(same_file(a, other_path));
  EXPECT_TRUE(same_file(a, dir.file("link.prg")));
  EXPECT_FALSE(same_file(a, b));
  EXPECT_FALSE(same_file(a, dir.file("missing.prg")));
  // Two names that both lead nowhere must not pass as one file merely because neither has an
  // identity.
  EXPECT_FALSE(same_file(dir.file("missing.prg"), dir.file("missing2.prg")));
  EXPECT_EQ(file_identity(a), file_identity(other_path));
  EXPECT_FALSE(file_identity(dir.file("missing.prg")));
}

// Names are UTF-8 on every system, the wide API taking them on Windows.
TEST(InputFile, TakesNamesOutsideAscii) {
  testing::TempDir dir;
  const std::string name = dir.file("sp\xC3\xA9l \xE2\x80\x94 \xCE\xB1.prg");
  const Bytes bytes{0x01, 0x10, 0xAA, 0x0A, 0x0D};
  // The helper is given the name within the temporary directory, so the part up to the last slash
  // is cut off.
  dir.write(name.substr(name.rfind('/') + 1), bytes);
  const InputFile file(name);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(file.size(), 5);
  Bytes back(5);
  ASSERT_TRUE(file.read_at(0, back.data(), 5));
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(same_file(name, name + ""));
  EXPECT_TRUE(file_identity(name));
  const File stream = open_for_reading(name);
  ASSERT_TRUE(stream);
  EXPECT_EQ(std::fread(back.data(), 1, 5, stream.get()), 5u);
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace reelsmith
