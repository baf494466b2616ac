#include "platform/output_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::read_file;
namespace fs = std::filesystem;

const Bytes OLD{1, 2, 3};
const Bytes NEW{9, 8, 7, 6};

bool write_all(OutputFile& file, const Bytes& bytes) { return file.write(bytes.data(), bytes.size()); }

#ifndef _WIN32
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

class Output : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(Output, TheNewFileAppearsOnlyWhenCommitted) {
  const std::string tap = dir_.file("game.tap");
  OutputFile file;
  ASSERT_TRUE(file.open(tap));
  ASSERT_TRUE(write_all(file, NEW));
  EXPECT_FALSE(fs::exists(tap));
  // The temporary file sits beside the target and says whose it is.
  const fs::path temp = file.temporary_name();
  EXPECT_EQ(temp.parent_path(), dir_.path());
  EXPECT_EQ(temp.filename().string().rfind(".game.tap.", 0), 0u) << temp;
  EXPECT_EQ(temp.filename().string().size(), std::string(".game.tap.XXXXXX").size());
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(tap), NEW);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}

TEST_F(Output, AnUncommittedFileLeavesTheOldOneAsItWas) {
  const std::string tap = dir_.write("game.tap", OLD);
  {
    OutputFile file;
    ASSERT_TRUE(file.open(tap));
    ASSERT_TRUE(write_all(file, NEW));
  }
  EXPECT_EQ(read_file(tap), OLD);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}

TEST_F(Output, AReplacedFileKeepsItsPermissionsAndANewOneGetsTheUsualOnes) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and umask";
#else
  const std::string tap = dir_.write("game.tap", OLD);
  chmod(tap.c_str(), 0640);
  OutputFile file;
  ASSERT_TRUE(file.open(tap));
  ASSERT_TRUE(write_all(file, NEW));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(mode_of(tap), 0640u);

  const mode_t mask = umask(022);
  OutputFile fresh;
  ASSERT_TRUE(fresh.open(dir_.file("new.tap")));
  ASSERT_TRUE(fresh.commit());
  umask(mask);
  EXPECT_EQ(mode_of(dir_.file("new.tap")), 0644u);
#endif
}

TEST_F(Output, ASymbolicLinkStaysALinkToTheReplacedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are followed on POSIX only (on Windows they need privileges)";
#else
  fs::create_directory(dir_.path() / "tapes");
  const std::string real = dir_.write("tapes/real.tap", OLD);
  fs::create_symlink("tapes/real.tap", dir_.path() / "link.tap");
  fs::create_symlink("../link.tap", dir_.path() / "tapes" / "chain.tap");
  for (const char* name : {"link.tap", "tapes/chain.tap"}) {
    OutputFile file;
    ASSERT_TRUE(file.open(dir_.file(name))) << name;
    EXPECT_TRUE(fs::equivalent(fs::path(file.temporary_name()).parent_path(), dir_.path() / "tapes"))
        << name;
    ASSERT_TRUE(write_all(file, NEW));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(fs::is_symlink(dir_.file(name))) << name;
    EXPECT_EQ(read_file(real), NEW) << name;
  }
  EXPECT_EQ(dir_.snapshot().size(), 4u);
#endif
}

TEST_F(Output, AHardLinkKeepsTheOldBytesUnderItsOtherName) {
  const std::string tap = dir_.write("game.tap", OLD);
  fs::create_hard_link(tap, dir_.file("other.tap"));
  OutputFile file;
  ASSERT_TRUE(file.open(tap));
  ASSERT_TRUE(write_all(file, NEW));
  ASSERT_TRUE(file.commit());
  EXPECT_EQ(read_file(tap), NEW);
  EXPECT_EQ(read_file(dir_.file("other.tap")), OLD);
}

TEST_F(Output, DevicesAndPipesAreWrittenInPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/null, mkfifo and fork (POSIX); WindowsDeviceIsWrittenInPlace is the Windows counterpart";
#else
  OutputFile null;
  ASSERT_TRUE(null.open("/dev/null"));
  EXPECT_TRUE(null.in_place());
  ASSERT_TRUE(write_all(null, NEW));
  ASSERT_TRUE(null.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  const std::string fifo = dir_.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t reader = fork();
  if (reader == 0) {
    // Read it all, then tell by the status whether it was the right bytes.
    const Bytes got = read_file(fifo);
    _exit(got == NEW ? 0 : 1);
  }
  OutputFile pipe;
  ASSERT_TRUE(pipe.open(fifo));
  EXPECT_TRUE(pipe.in_place());
  ASSERT_TRUE(write_all(pipe, NEW));
  ASSERT_TRUE(pipe.commit());
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::is_fifo(fifo));
  // Only the pipe itself (a snapshot would block reading it).
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
#endif
}

TEST_F(Output, NoTemporaryFileWhereNoneCanBeMade) {
  OutputFile file;
  EXPECT_FALSE(file.open(dir_.file("missing/game.tap")));
  EXPECT_FALSE(file.open(dir_.path().string()));  // a directory is no tape
  EXPECT_TRUE(dir_.snapshot().empty());
}

TEST_F(Output, AReadOnlyPlaceIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX directory permissions; WindowsReadOnlyFileIsRefused is the Windows counterpart";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory anyway";
  OutputFile file;
  fs::create_directory(dir_.path() / "ro");
  const std::string tap = dir_.write("ro/game.tap", OLD);
  chmod((dir_.path() / "ro").c_str(), 0555);
  EXPECT_FALSE(file.open(tap));
  chmod((dir_.path() / "ro").c_str(), 0755);
  EXPECT_EQ(read_file(tap), OLD);
  // A file the user may not write is not replaced behind their back either.
  chmod(tap.c_str(), 0444);
  EXPECT_FALSE(file.open(tap));
  EXPECT_EQ(read_file(tap), OLD);
  EXPECT_EQ(dir_.snapshot().size(), 2u);
#endif
}

// Bytes a text-mode stream would change: a line feed (0x0D put before it),
// a carriage return and line feed pair (folded on reading), and Ctrl-Z (the
// end of a text file).
const Bytes TEXT_MODE_BAIT{0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0A, 0x0D, 0x0D, 0x0A, 0xFF, 0x1A};

TEST_F(Output, WritesEveryByteAsItIs) {
  const std::string tap = dir_.write("game.tap", OLD);
  OutputFile file;
  ASSERT_TRUE(file.open(tap));
  ASSERT_TRUE(write_all(file, TEXT_MODE_BAIT));
  ASSERT_TRUE(write_all(file, TEXT_MODE_BAIT));
  ASSERT_TRUE(file.commit());
  Bytes twice = TEXT_MODE_BAIT;
  twice.insert(twice.end(), TEXT_MODE_BAIT.begin(), TEXT_MODE_BAIT.end());
  EXPECT_EQ(read_file(tap), twice);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}

// Room asked for ahead is only room: the file is what was written, whether
// the room was more than that or none could be had (a size past any file
// system's, refused), and a device takes no reservation.
TEST_F(Output, RoomReservedAheadChangesNoByteOfTheFile) {
  for (const std::int64_t room : {std::int64_t{0}, std::int64_t{4}, std::int64_t{1} << 20,
                                  std::int64_t{1} << 62}) {
    const std::string tap = dir_.write("game.tap", OLD);
    OutputFile file;
    ASSERT_TRUE(file.open(tap));
    file.reserve(room);
    ASSERT_TRUE(write_all(file, NEW)) << room;
    ASSERT_TRUE(file.commit()) << room;
    EXPECT_EQ(read_file(tap), NEW) << room;
    EXPECT_EQ(fs::file_size(tap), NEW.size()) << room;
    EXPECT_EQ(dir_.snapshot().size(), 1u) << room;
  }
#ifndef _WIN32
  OutputFile null;
  ASSERT_TRUE(null.open("/dev/null"));
  null.reserve(std::int64_t{1} << 20);
  ASSERT_TRUE(write_all(null, NEW));
  EXPECT_TRUE(null.commit());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
#endif
}

TEST_F(Output, ANameOutsideAsciiIsWrittenAndReplaced) {
  const std::string name = dir_.file("k\xC3\xA4ssette \xE2\x80\x94 \xCE\xB1.tap");
  for (const Bytes* bytes : {&OLD, &NEW}) {
    OutputFile file;
    ASSERT_TRUE(file.open(name));
    ASSERT_TRUE(write_all(file, *bytes));
    ASSERT_TRUE(file.commit());
  }
  EXPECT_EQ(read_file(name), NEW);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}

#ifdef _WIN32
TEST_F(Output, WindowsDeviceIsWrittenInPlace) {
  OutputFile null;
  ASSERT_TRUE(null.open("NUL"));
  EXPECT_TRUE(null.in_place());
  ASSERT_TRUE(write_all(null, NEW));
  ASSERT_TRUE(null.commit());
  EXPECT_TRUE(dir_.snapshot().empty());
}

TEST_F(Output, WindowsReadOnlyFileIsRefused) {
  const std::string tap = dir_.write("game.tap", OLD);
  fs::permissions(tap, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  OutputFile file;
  EXPECT_FALSE(file.open(tap));
  fs::permissions(tap, fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(read_file(tap), OLD);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}

// A player that has the tape open, sharing it for reading and writing but
// not for deletion (as the C runtime opens files): the old file can't be
// replaced, and stays as it was with no temporary file beside it.
TEST_F(Output, WindowsFileInUseKeepsTheOldBytes) {
  const std::string tap = dir_.write("game.tap", OLD);
  std::ifstream player(tap, std::ios::binary);
  ASSERT_TRUE(player);
  OutputFile file;
  const bool replaced = file.open(tap) && write_all(file, NEW) && file.commit();
  EXPECT_FALSE(replaced);
  player.close();
  EXPECT_EQ(read_file(tap), OLD);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}
#endif

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

#ifndef _WIN32
// A run whose listing goes to a pipe nobody reads any more dies of SIGPIPE
// as a shell's programs do; the file it was writing goes with it.
TEST_F(Output, SigpipeTakesTheTemporaryFileWithIt) {
  const std::string tap = dir_.write("game.tap", OLD);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGPIPE, SIG_DFL);
    int closed[2];
    if (pipe(closed) != 0) _exit(90);
    close(closed[0]);
    OutputFile file;
    if (!file.open(tap) || !write_all(file, NEW)) _exit(91);
    const char line[] = "block 1\n";
    if (::write(closed[1], line, sizeof line - 1) < 0) _exit(92);
    _exit(93);  // the signal never came
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(read_file(tap), OLD);
  EXPECT_EQ(dir_.snapshot().size(), 1u);
}
#endif

// Standard output is written in place, and a write that fails says why.
TEST_F(Output, StandardOutputIsWrittenInPlaceAndSaysWhyAWriteFailed) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full and POSIX descriptors";
#else
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::fflush(stdout);
  const int saved = dup(1);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  ASSERT_EQ(dup2(full, 1), 1);
  OutputFile file;
  const bool opened = file.open_standard_output();
  const bool in_place = file.in_place();
  const bool written = write_all(file, NEW);
  const std::string failure = file.error();
  const bool committed = file.commit();
  dup2(saved, 1);
  close(saved);
  close(full);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(in_place);
  EXPECT_FALSE(written);
  EXPECT_FALSE(committed);
  EXPECT_EQ(failure, "No space left on device");
  EXPECT_TRUE(dir_.snapshot().empty());
#endif
}

}  // namespace
}  // namespace reelsmith
