/*
 * Runs the whole command in-process, through run(), and compares its exit status, its printed text
 * and what it leaves on disk. The fixture gives each test a temporary directory as working
 * directory; run_tool checks and strips the banner, and expect_refused also checks that a failed
 * run changed no file. Where a test must restrict or kill the process, it forks, so that limits
 * and signals stay in the child. Written tapes are taken apart again by read_image, and RunHooks
 * lets a test alter an input in the middle of a run.
 */
#include "programs/reelsmith/driver.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#endif
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "boot/boot_section.h"
#include "cbm/cbm.h"
#include "cbm/rom_reader.h"
#include "novaload/novaload.h"
#include "novaload/novaload_reader.h"
#include "platform/output_file.h"
#include "programs/common/version.h"
#include "programs/reelsmith/command_line.h"
#include "support/temp_dir.h"
#include "tape/bytes.h"
#include "tape/failure.h"
#include "tape/tap.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::read_file;

const std::string BANNER_LINES = "\nReelsmith v " + std::string(VERSION) + "\n\n";

std::string usage_text() { return reelsmith_usage(); }

// What a run gave, whether in-process or in a child. A status of -1 comes from run_limited, when
// the pipe can't be made or the child didn't exit normally; errors stays empty there, as only the
// output stream is sent back.
struct RunResult {
  int status;
  std::string output;  // after the banner
  std::string errors = {};  // the standard error stream's
};

// Every run starts with the banner; the rest is what a test compares.
RunResult after_banner(int status, const std::string& text, const std::string& errors = {}) {
  EXPECT_EQ(text.substr(0, BANNER_LINES.size()), BANNER_LINES);
  // substr throws when it starts past the end, so the start is capped at the text's length: a run
  // that printed less than the banner fails the check above and gives empty output, instead of
  // ending the test with an exception.
  return {status, text.substr(std::min(text.size(), BANNER_LINES.size())), errors};
}

// Each test runs in a fresh directory of its own, so relative names work as
// they do for a user.
class Driver : public ::testing::Test {
 protected:
  Driver() : old_cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  // The destructor's body runs before the members are destroyed, so the process has left the
  // directory by the time dir_ goes.
  ~Driver() override { std::filesystem::current_path(old_cwd_); }

  RunResult run_tool(std::vector<std::string> args, const RunHooks& hooks = {}) {
    // run() takes the program's name first, as argv has it. Tests leave it out, so an empty list
    // stands for a command line without arguments.
    args.insert(args.begin(), "reelsmith");
    std::ostringstream out, err;
    const int status = run(args, out, err, hooks);
    return after_banner(status, out.str(), err.str());
  }

  // A failed run prints exactly `message` and leaves the directory as it was;
  // its cause, where the test names one (empty: none), comes on the error
  // stream.
  void expect_refused(const std::vector<std::string>& args, const std::string& message,
                      const std::optional<std::string>& cause = std::nullopt) {
    // Taken after the test has written its inputs, so it covers those as well as a TAP that was
    // already there; a temporary file left behind would show up too.
    const auto before = dir_.snapshot();
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 1) << args.front();
    EXPECT_EQ(r.output, message) << args.front();
    if (cause) {
      EXPECT_EQ(r.errors, cause->empty() ? "" : "reelsmith: " + *cause + "\n") << args.front();
    }
    EXPECT_EQ(dir_.snapshot(), before) << "disk changed by a refused run: " << message;
  }

#ifndef _WIN32
  // The same run in a child process, after `limit` has restricted it there.
  RunResult run_limited(std::vector<std::string> args, const std::function<void()>& limit) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, "pipe failed"};
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The limit is set after the fork, so it binds the child alone and the test runner goes on
      // unrestricted.
      limit();
      args.insert(args.begin(), "reelsmith");
      std::ostringstream out, err;
      const int status = run(args, out, err);
      const std::string text = out.str();
      // The output goes back through the pipe and the status as the exit code. _exit skips the
      // destructors and exit handlers the child has copied from its parent, so it neither runs the
      // fixture's clean-up nor flushes the runner's buffers a second time.
      if (::write(fds[1], text.data(), text.size()) < 0) _exit(3);
      _exit(status);
    }
    // The parent must close its copy of the write end: read returns 0 only when no process holds
    // that end open, and the loop below would otherwise wait for ever.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reading to the end before waitpid matters: a child whose output exceeds the pipe's capacity
    // would block in write while the parent waited for it to exit.
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return after_banner(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
  }
#endif

  void write(const std::string& name, const Bytes& bytes) { dir_.write(name, bytes); }

  testing::TempDir dir_;

 private:
  std::filesystem::path old_cwd_;
};

// many("p", 3) gives p0.prg, p1.prg and p2.prg; it makes names only, no files.
std::vector<std::string> many(const std::string& stem, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(stem + std::to_string(i) + ".prg");
  return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(Driver, RefusesBadCommandLinesWithTheirMessages) {
  write("game.prg", make_prg(0x1001, 20));
  write("a.prg", make_prg(0x1001, 20));
  const std::string usage = usage_text();
  std::vector<std::string> names100;
  // Each turn adds two arguments, so these are 200 strings for 100 names, one name more than
  // AcceptsTheLargestCounts shows to be taken.
  for (int i = 0; i < 100; ++i) names100.insert(names100.end(), {"-n", "x"});
  // Where a line holds several faults, the message shows which is found first: the backslash in
  // the TAP name and the hundredth PRG both win over the unknown -bogus after them, and the clash
  // of -u with -h is reported before missing.prg is opened.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, usage},
      {{"-v", "game.prg"}, usage},
      {{"game.prg", "-v", "other.prg"}, usage},
      {{"game.prg", "-uv"}, usage},
      {{"game.prg", "-V"}, usage},
      {{"game.prg", "-v", "-v"}, usage},
      {{"game.prg", "-u", "-u"}, usage},
      {{"game.prg", "-t", "a", "-t", "b"}, usage},
      {{"game.prg", "-t"}, usage},
      {{"game.prg", "-n"}, usage},
      {{"game.prg", "-j"}, usage},
      {{"game.prg", "-t", "a\\b.tap", "-bogus"}, "Invalid TAP name - Please use '/' as path separator\n"},
      {concat(many("p", 100), {"-bogus"}), "Too many PRGs\n"},
      {concat(many("p", 99), names100), "Too many names\n"},
      {{"game.prg", "-n", std::string(256, 'a')}, "Block name too long; at most 255 characters\n"},
      {{"game.prg", "a.prg", "game.prg", "-n", "a", "-n", "b"},
       "Either specify one name for each block, or none\n"},
      {{"game.prg", "-u", "-f", "x"}, "Unbootable mode selected; please remove CBM specific parameters\n"},
      {{"missing.prg", "-u", "-h", "h"}, "Unbootable mode selected; please remove CBM specific parameters\n"},
      {{"game.prg", "-u", "-l", "l"}, "Unbootable mode selected; please remove CBM specific parameters\n"},
      {{"game.prg", "-u", "-j", "4096"}, "Unbootable mode selected; please remove CBM specific parameters\n"},
  };
  for (const auto& [args, message] : cases) expect_refused(args, message);
}

// The system's words for an error, as the cause of a failure gives them.
std::string system_words(int error_number) { return std::strerror(error_number); }

TEST_F(Driver, RefusesBadPrgsInCommandLineOrder) {
  write("a.prg", make_prg(0x1001, 20));
  write("two.prg", Bytes{0x01, 0x10});
  write("three.prg", make_prg(0x1001, 1));
  // Size and end address are separate limits. big.prg would end at 0xFFFD, but its file is 65536
  // bytes, one too many. ffff.prg is tiny, but its last byte falls at 0xFFFF + 2 - 1 = 0x10000; so
  // does that of top.prg, at 0x1001 + 0xF000 - 1.
  write("big.prg", make_prg(0x0000, 65534));
  write("ffff.prg", make_prg(0xFFFF, 2));
  write("top.prg", make_prg(0x1001, 61440));
  // With this name and with dir/.prg the found string would be blank: underscores count as spaces,
  // and the other has nothing before its extension.
  write("___.prg", make_prg(0x1001, 20));
  write("loader.prg", make_prg(0x2000, 20));
  std::filesystem::create_directory("dir");
  write("dir/.prg", make_prg(0x1001, 20));
  struct Refusal {
    std::vector<std::string> args;
    std::string message;
    std::string cause = {};  // on the error stream, after "reelsmith: "
  };
  // Lines with two faults fix the order of the checks. missing.prg is opened before the backslash
  // in the next name is noticed, so each PRG is checked in full in its turn, and a missing PRG is
  // reported before the clash of -j with -l. A case without a cause expects an empty error stream.
  const Refusal cases[] = {
      {{"two.prg"}, "Invalid prg file (two.prg)\n",
       "two.prg: the file holds 2 bytes; a PRG takes 4 at least: its load address and 2 bytes to load"},
      {{"three.prg"}, "Invalid prg file (three.prg)\n",
       "three.prg: the file holds 3 bytes; a PRG takes 4 at least: its load address and 2 bytes to load"},
      {{"big.prg"}, "Invalid prg file (big.prg)\n",
       "big.prg: the file holds 65536 bytes, more than the 65535 the 64K address space takes"},
      {{"ffff.prg"}, "Invalid prg file (ffff.prg)\n",
       "ffff.prg: its 2 bytes from 0xFFFF would end at 0x10000, past 0xFFFF"},
      {{"top.prg"}, "Invalid prg file (top.prg)\n",
       "top.prg: its 61440 bytes from 0x1001 would end at 0x10000, past 0xFFFF"},
      {{"a.prg", "sub\\b.prg"}, "Invalid PRG name - Please use '/' as path separator\n"},
      {{"missing.prg", "sub\\b.prg"}, "Can't open missing.prg\n", "missing.prg: " + system_words(ENOENT)},
      {{"a.prg", "missing.prg", "-j", "4096", "-l", "loader.prg"}, "Can't open missing.prg\n",
       "missing.prg: " + system_words(ENOENT)},
      {{"a.prg", "-j", "4096", "-l", "loader.prg"}, "Can't combine custom loader with forced jump address\n"},
      {{"___.prg", "-u"}, "Can't use internal found string with built-in header.\n"},
      {{"dir/.prg", "-u"}, "Can't use internal found string with built-in header.\n"},
      {{"a.prg", "-f", "  __ "}, "Can't use internal found string with built-in header.\n"},
      {{"a.prg", "-j", "0x"}, "Invalid jump address specified.\n"},
      {{"a.prg", "-j", "0"}, "Invalid jump address specified.\n"},
      {{"a.prg", "-t", "no/such/dir/a.tap"}, "Can't create no/such/dir/a.tap.\n",
       "no/such/dir/a.tap: " + system_words(ENOENT)},
      {{"a.prg", "-h", "a.prg"}, "Invalid header file (a.prg)\n",
       "a.prg: the file holds 22 bytes; a header holds exactly 194"},
      {{"a.prg", "-l", "two.prg"}, "Invalid loader file (two.prg)\n",
       "two.prg: the file holds 2 bytes; a PRG takes 4 at least: its load address and 2 bytes to load"},
#ifndef _WIN32
      // Windows opens no directory as a file: there it can't be opened.
      {{"dir"}, "Invalid prg file (dir)\n", "dir: " + system_words(EISDIR)},
#endif
  };
  for (const auto& [args, message, cause] : cases) {
#ifdef _WIN32
    // The system's words are Windows' own there: the file's name is ours.
    if (cause.find(system_words(ENOENT)) != std::string::npos) {
      const RunResult r = run_tool(args);
      EXPECT_EQ(r.output, message);
      // rfind from position 0 asks whether the text starts with the pattern. The pattern stops
      // after the first colon and space, so for missing.prg it is "reelsmith: missing.prg: " and
      // the system's wording isn't compared.
      EXPECT_EQ(r.errors.rfind("reelsmith: " + cause.substr(0, cause.find(": ") + 2), 0), 0u) << r.errors;
      continue;
    }
#endif
    expect_refused(args, message, cause);
  }
}

#ifndef _WIN32
// The system's reason for a file that can't be created, where the user may
// not write the folder (root may write any, so it isn't asked there).
TEST_F(Driver, ATapInAFolderTheUserMayNotWriteSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  write("a.prg", make_prg(0x1001, 20));
  std::filesystem::create_directory("ro");
  // Reading and searching stay allowed, so the snapshots can still list the folder; only creating
  // a file in it fails.
  std::filesystem::permissions("ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  expect_refused({"a.prg", "-t", "ro/a.tap"}, "Can't create ro/a.tap.\n", "ro/a.tap: " + system_words(EACCES));
  std::filesystem::permissions("ro", std::filesystem::perms::owner_all);
}
#endif

TEST_F(Driver, HelpAndVersionAreAnsweredWithStatusZero) {
  std::ostringstream out, err;
  // Called directly because --version prints no banner, which run_tool would count as a failure.
  // err belongs to this run and is checked at the end of the test.
  EXPECT_EQ(run({"reelsmith", "--version"}, out, err), 0);
  EXPECT_EQ(out.str(), "reelsmith " + std::string(VERSION) + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"game.prg", "-v", "--help"}}) {
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, usage_text());
    EXPECT_EQ(r.errors, "");
  }
  // As the value of an option it is that value: here a TAP name.
  write("game.prg", make_prg(0x1001, 20));
  const RunResult named = run_tool({"game.prg", "-t", "--help"});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.output, "Done.\n");
  EXPECT_TRUE(std::filesystem::exists("--help"));
  EXPECT_EQ(err.str(), "");
}

// A PRG checked in memory, as the page checks one dropped on it, gets the
// message a run with that file prints, and none when the run takes it.
TEST_F(Driver, APrgCheckedInMemoryGetsTheRunsMessage) {
  // last.prg and top.prg stand either side of the upper edge: from 0x1001, 61439 bytes end at
  // 0xFFFF and are taken; one more ends at 0x10000 and is refused.
  const std::pair<std::string, Bytes> cases[] = {
      {"empty.prg", {}},
      {"two.prg", {0x01, 0x10}},
      {"top.prg", make_prg(0x1001, 61440)},
      {"big.prg", make_prg(0x0000, 65534)},
      {"last.prg", make_prg(0x1001, 61439)},
      {"a.prg", make_prg(0x1001, 20)},
  };
  for (const auto& [name, bytes] : cases) {
    write(name, bytes);
    const RunResult r = run_tool({name, "-u"});
    // A run that takes the PRG prints "Done.", which is no refusal, so it is compared as the empty
    // string.
    EXPECT_EQ(prg_refusal(name, bytes), r.status == 0 ? "" : r.output) << name;
  }
  // The bytes are good here, so the name alone causes the refusal.
  EXPECT_EQ(prg_refusal("sub\\b.prg", make_prg(0x1001, 20)),
            "Invalid PRG name - Please use '/' as path separator\n");
}

TEST_F(Driver, UnbootableImageIsTheHeaderThenEachBlockAndItsPause) {
  write("game.prg", {0x01, 0x10, 0x01, 0x02});
  const RunResult r = run_tool({"game.prg", "-u"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Done.\n");
  const Bytes tap = read_file("game.tap");
  // 20 bytes of file header, the block for a PRG with two data bytes, and a pause record of 4.
  ASSERT_EQ(tap.size(), 20u + 4257u + 4u);
  // The size field at offset 16 is stored low byte first and leaves out the 20 header bytes: 4257
  // + 4 = 4261 = 0x10A5.
  EXPECT_EQ(Bytes(tap.begin() + 16, tap.begin() + 20), (Bytes{0xA5, 0x10, 0x00, 0x00}));
  // The pause is a zero byte followed by its length in three bytes, low byte first: 0x3DAE18, or
  // 4042264.
  EXPECT_EQ(Bytes(tap.end() - 4, tap.end()), (Bytes{0x00, 0x18, 0xAE, 0x3D}));
}

// A TAP taken apart. tap keeps every segment, while blocks holds only those after the boot part,
// decoded; so blocks[0] is segment 2 of a bootable image and segment 0 of an unbootable one.
struct ReadImage {
  TapContents tap;
  std::vector<NovaloadRead> blocks;
};

// boot_blocks is the number of leading segments to read as CBM blocks: 2 for a bootable image, its
// header and loader, and 0 with -u. The checks are EXPECTs because ASSERT can't be used in a
// function that returns a value. A file that can't be split gives an empty image, so check the
// count before indexing.
ReadImage read_image(const Bytes& file, std::size_t boot_blocks) {
  ReadImage image;
  auto tap = split_tap(file);
  EXPECT_TRUE(tap);
  if (!tap) return image;
  image.tap = *tap;
  EXPECT_EQ(tap->header.size_field, file.size() - 20);
  for (std::size_t i = 0; i < tap->segments.size(); ++i) {
    const auto& segment = tap->segments[i];
    if (i < boot_blocks) {
      EXPECT_TRUE(read_cbm_block(segment.pulses).clean());
      // Every pulse at its nominal length: the reader, like the ROM, would
      // take a little more or less as well.
      EXPECT_TRUE(std::all_of(segment.pulses.begin(), segment.pulses.end(), [](std::uint8_t p) {
        return p == CBM_PULSE_SHORT || p == CBM_PULSE_MEDIUM || p == CBM_PULSE_LONG;
      }));
      continue;
    }
    image.blocks.push_back(read_novaload_block(segment.pulses));
    EXPECT_EQ(image.blocks.back().error, "");
    EXPECT_EQ(segment.pause_after, PAUSE_AFTER_BLOCK);
  }
  return image;
}

TEST_F(Driver, WritesEveryPrgAsANamedBlockInCommandLineOrder) {
  // c makes the largest file a run takes: 65533 data bytes and the load address are 65535.
  const Bytes a = make_prg(0x1001, 3000, 1), b = make_prg(0x2000, 256, 2), c = make_prg(0x0000, 65533, 3);
  write("a.prg", a);
  write("b.prg", b);
  write("c.prg", c);
  // Both turns write a.tap, named after the first PRG, so the second replaces the first. The
  // decoded blocks must be the same with and without the boot part.
  for (bool bootable : {false, true}) {
    // An empty value after -n is a name in its own right: that block's name stays empty and
    // doesn't fall back to NOVA.
    std::vector<std::string> args{"a.prg", "b.prg", "c.prg", "-n", "first_one", "-n", "", "-n", "c3"};
    if (!bootable) args.push_back("-u");
    const RunResult r = run_tool(args);
    ASSERT_EQ(r.status, 0) << r.output;
    const ReadImage image = read_image(read_file("a.tap"), bootable ? 2 : 0);
    ASSERT_EQ(image.blocks.size(), 3u);
    EXPECT_EQ(image.blocks[0].name, "FIRST ONE");
    EXPECT_EQ(image.blocks[1].name, "");
    EXPECT_EQ(image.blocks[2].name, "C3");
    EXPECT_EQ(image.blocks[0].prg(), a);
    EXPECT_EQ(image.blocks[1].prg(), b);
    EXPECT_EQ(image.blocks[2].prg(), c);
  }
}

TEST_F(Driver, BootableImageCarriesTheFoundStringAndTheBuiltInLoader) {
  std::filesystem::create_directory("games");
  write("games/Space Race.prg", make_prg(0x1001, 100));
  const RunResult r = run_tool({"games/Space Race.prg", "-j", "0x1001"});
  ASSERT_EQ(r.status, 0) << r.output;
  const Bytes file = read_file("games/Space Race.tap");
  const ReadImage image = read_image(file, 2);
  ASSERT_EQ(image.tap.segments.size(), 3u);
  EXPECT_EQ(image.tap.segments[0].pause_after, PAUSE_AFTER_HEADER);
  EXPECT_EQ(image.tap.segments[1].pause_after, PAUSE_AFTER_LOADER);
  const auto header = read_cbm_block(image.tap.segments[0].pulses).first.data;
  // The found string is the PRG's name without folder and extension, in upper case and padded with
  // spaces to 16 characters. It follows the header's first 5 bytes: the type, the start address
  // and the end address.
  EXPECT_EQ(std::string(header.begin() + 5, header.begin() + 21), "SPACE RACE      ");
  const auto loader = read_cbm_block(image.tap.segments[1].pulses).first.data;
  // This byte depends on the string's length without its padding: 10 characters of 16 leave 6, and
  // half of that is 3.
  EXPECT_EQ(loader[16], 0x4C + 3);  // (16 - 10) / 2
  // JMP 0x1001 in 6502 code, the address given with -j: opcode 0x4C, then the address low byte
  // first.
  EXPECT_EQ(Bytes(loader.begin() + 98, loader.begin() + 101), (Bytes{0x4C, 0x01, 0x10}));
  EXPECT_EQ(image.blocks.at(0).name, "NOVA");
  // Pins where the Novaload block begins, so a change in the length of the boot part ahead of it
  // fails here.
  EXPECT_EQ(image.tap.segments[2].offset, 51834u);
}

TEST_F(Driver, AcceptsTheLargestCounts) {
  std::vector<std::string> args;
  for (const std::string& name : many("p", 99)) {
    write(name, make_prg(0x1001, 2));
    args.push_back(name);
  }
  // args grows by two in each turn of the next loop, so the count is taken beforehand; with
  // args.size() as its bound the loop would never end.
  const std::size_t prgs = args.size();
  for (std::size_t i = 0; i < prgs; ++i) args.insert(args.end(), {"-n", std::string(255, 'n')});
  args.push_back("-u");
  const RunResult r = run_tool(args);
  ASSERT_EQ(r.status, 0) << r.output;
  const ReadImage image = read_image(read_file("p0.tap"), 0);
  EXPECT_EQ(image.blocks.size(), 99u);
  EXPECT_EQ(image.blocks.back().name, std::string(255, 'N'));
}

TEST_F(Driver, TakesAnOptionValueWhateverItLooksLike) {
  write("game.prg", make_prg(0x1001, 20));
  const RunResult r = run_tool({"game.prg", "-t", "-v"});
  EXPECT_EQ(r.output, "Done.\n");  // -v was the TAP name, not verbose mode
  EXPECT_TRUE(std::filesystem::exists("-v"));
}

TEST_F(Driver, VerboseReportComesBeforeDoneAndChangesNothing) {
  write("game.prg", make_prg(0x1001, 20));
  // The two runs differ only in -v and the TAP's name, so their files must be equal byte for byte.
  ASSERT_EQ(run_tool({"game.prg", "-t", "plain.tap"}).status, 0);
  const RunResult r = run_tool({"game.prg", "-v"});
  EXPECT_EQ(r.output,
            "TAP name     : game.tap\n"
            "Header       : (built-in)\n"
            "Loader       : (built-in)\n"
            "Found        : \"GAME            \"\n"
            "Start mode   : Basic RUN\n"
            "Novaload prg : game.prg (name: NOVA)\n"
            "\n"
            "Done.\n");
  EXPECT_EQ(read_file("game.tap"), read_file("plain.tap"));
}

TEST_F(Driver, VerboseReportPrecedesAFailureToCreateTheFile) {
  write("game.prg", make_prg(0x1001, 20));
  const RunResult r = run_tool({"game.prg", "-v", "-t", "nodir/x.tap", "-j", "255"});
  EXPECT_EQ(r.status, 1);
  // The address is given in decimal and reported both as four hex digits and in decimal.
  EXPECT_NE(r.output.find("Start mode   : JMP 0x00FF (255)\n"), std::string::npos);
  const std::string tail = "\nCan't create nodir/x.tap.\n";
  // With an output shorter than the tail, the subtraction below would wrap round and substr would
  // throw.
  ASSERT_GT(r.output.size(), tail.size());
  EXPECT_EQ(r.output.substr(r.output.size() - tail.size()), tail);
}

// ---- Faults the run guards against beyond its plain checks ----

TEST_F(Driver, ARefusedCustomImageLeavesAnExistingTapAsItWas) {
  write("game.prg", make_prg(0x1001, 20));
  // expect_refused compares snapshots that include this file, so a run that touched the TAP before
  // it had checked the custom images would be caught.
  write("game.tap", Bytes{1, 2, 3});
  write("short.hdr", make_prg(0x0332, 191));
  write("bad.ldr", Bytes{0x01, 0x10, 0x00});
  expect_refused({"game.prg", "-h", "short.hdr"}, "Invalid header file (short.hdr)\n");
  expect_refused({"game.prg", "-l", "bad.ldr"}, "Invalid loader file (bad.ldr)\n");
  // Both bad: the header is checked whole before the loader is opened.
  expect_refused({"game.prg", "-h", "short.hdr", "-l", "bad.ldr"},
                 "Invalid header file (short.hdr)\n");
  // The report is printed before the loader is opened, so it comes out in full although the loader
  // doesn't exist.
  expect_refused({"game.prg", "-l", "none.ldr", "-v"},
                 "TAP name     : game.tap\nHeader       : (built-in)\nLoader       : none.ldr\n"
                 "Found        : \"GAME            \"\nStart mode   : handled by custom loader\n"
                 "Novaload prg : game.prg (name: NOVA)\n\nCan't open none.ldr\n");
}

TEST_F(Driver, NeverOverwritesAnInput) {
  // A PRG may have any extension; this one's default TAP name is the input itself.
  write("game.tap", make_prg(0x1001, 20));
  write("other.prg", make_prg(0x1001, 20));
  write("h.prg", make_prg(0x0332, 192));
  write("l.prg", make_prg(0x2000, 50));
  std::filesystem::create_directory("sub");
  // A hard link is the same file under a second name, which no comparison of paths would find: the
  // run has to compare the files themselves. The message names the input as the command line gave
  // it, not the TAP.
  std::filesystem::create_hard_link("other.prg", "sub/link.prg");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"game.tap"}, "TAP file would overwrite game.tap\n"},
      {{"other.prg", "-t", "./other.prg"}, "TAP file would overwrite other.prg\n"},
      {{"other.prg", "-t", "sub/link.prg", "-u"}, "TAP file would overwrite other.prg\n"},
      {{"other.prg", "-t", "h.prg", "-h", "h.prg"}, "TAP file would overwrite h.prg\n"},
      {{"other.prg", "-t", "sub/../l.prg", "-l", "l.prg"}, "TAP file would overwrite l.prg\n"},
  };
  for (const auto& [args, message] : cases) expect_refused(args, message);
}

TEST_F(Driver, AFailedWriteIsReportedAndLeavesTheDeviceAlone) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write("game.prg", make_prg(0x1001, 20));
  // /dev/full can be opened, but every write to it fails for want of space. The clean-up that
  // removes a partly written TAP must not extend to a device, so the test looks for it afterwards.
  const RunResult r = run_tool({"game.prg", "-t", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Can't write /dev/full.\n");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

#ifndef _WIN32
// A file may grow to 30000 bytes, less than a bootable TAP; a write past
// that then fails with EFBIG instead of ending the process.
void limit_file_size() {
  std::signal(SIGXFSZ, SIG_IGN);
  // Soft and hard limit are the same. They hold for files and not for pipes, so the child can
  // still send its output to run_limited.
  const rlimit limit{30000, 30000};
  setrlimit(RLIMIT_FSIZE, &limit);
}
#endif

TEST_F(Driver, APartlyWrittenTapIsRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "needs setrlimit and fork (POSIX); WindowsTapInUse is the Windows counterpart";
#else
  write("game.prg", make_prg(0x1001, 20));
  const auto before = dir_.snapshot();
  // In a bootable image the Novaload block begins only at 51834, well past the limit, so the write
  // fails part way.
  const RunResult r = run_limited({"game.prg"}, limit_file_size);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Can't write game.tap.\n");
  EXPECT_EQ(dir_.snapshot(), before);
#endif
}

// A TAP the user had, byte for byte and, on POSIX, with its permissions.
struct OldTap {
  OldTap(testing::TempDir& dir, const std::string& name) : path(dir.write(name, Bytes{7, 7, 7})) {
#ifndef _WIN32
    // chmod sets the mode exactly, whatever the umask, so expect_kept can compare it with a fixed
    // value.
    chmod(path.c_str(), 0640);
#endif
  }
  void expect_kept() const {
    EXPECT_EQ(read_file(path), (Bytes{7, 7, 7}));
#ifndef _WIN32
    // Zeroed, so that a path stat can't examine gives mode 0 and fails the comparison.
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
  }
  std::string path;
};

TEST_F(Driver, AFailedWriteLeavesAnExistingTapAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "needs setrlimit and fork (POSIX); WindowsTapInUse is the Windows counterpart";
#else
  write("game.prg", make_prg(0x1001, 20));
  const OldTap old(dir_, "game.tap");
  const auto before = dir_.snapshot();
  const RunResult r = run_limited({"game.prg"}, limit_file_size);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Can't write game.tap.\n");
  old.expect_kept();
  EXPECT_EQ(dir_.snapshot(), before);
#endif
}

// A size field holding a line feed: the TAP is exactly as long as the field
// says, on every system (a text-mode file would put 0x0D before it).
TEST_F(Driver, ASizeFieldHoldingALineFeedIsWrittenAsItIs) {
  // The size field of an unbootable image with one block: the block for a PRG of data + 2 bytes,
  // the 2 being its load address, plus the pause record. For 2 data bytes that is 4257 + 4 = 4261.
  const auto field_of = [](std::size_t data) {
    return novaload_block_size(static_cast<std::int64_t>(data + 2), "NOVA") + PAUSE_RECORD_SIZE;
  };
  // Looks for a PRG size whose field has 0x0A as its second byte. The field starts at 0x10A5, with
  // 0x10 there, and the next value that fits is 0x10A00, or 68096. Even 60000 bytes from 0x1001
  // end below 0xFFFF, so a size found here makes a valid PRG.
  std::size_t data = 2;
  while (data < 60000 && ((field_of(data) >> 8) & 0xFF) != 0x0A) ++data;
  ASSERT_LT(data, 60000u);
  write("game.prg", make_prg(0x1001, data));
  // The run with -v is there for being bootable. Its boot part adds to the size field, so the line
  // feed is demanded of the -u run alone.
  for (const char* boot : {"-u", "-v"}) {
    ASSERT_EQ(run_tool({"game.prg", boot}).status, 0) << boot;
    const Bytes tap = read_file("game.tap");
    ASSERT_GE(tap.size(), 20u);
    EXPECT_EQ(tap.size(), read_little_endian(tap.data() + 16, 4) + 20u) << boot;
    if (std::string(boot) == "-u") {
      EXPECT_EQ(tap[17], 0x0A);
    }
  }
}

#ifdef _WIN32
// A player that has the TAP open (the C runtime shares it for reading and
// writing, not for deletion): the run fails and the old TAP stays, with no
// temporary file beside it.
TEST_F(Driver, WindowsTapInUseIsKeptAsItWas) {
  write("game.prg", make_prg(0x1001, 20));
  const OldTap old(dir_, "game.tap");
  const auto before = dir_.snapshot();
  std::ifstream player("game.tap", std::ios::binary);
  ASSERT_TRUE(player);
  const RunResult r = run_tool({"game.prg"});
  player.close();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Can't write game.tap.\n");
  old.expect_kept();
  EXPECT_EQ(dir_.snapshot(), before);
}
#endif

TEST_F(Driver, APrgThatChangesWhileTheTapIsWrittenLeavesTheOldTap) {
  write("a.prg", make_prg(0x1001, 20));
  write("b.prg", make_prg(0x1001, 20));
  const OldTap old(dir_, "a.tap");
  const auto before = dir_.snapshot();
  RunHooks hooks;
  // b.prg grows from 20 data bytes to 30 in the middle of the run, after it was accepted at its
  // old size.
  hooks.between_passes = [&] { write("b.prg", make_prg(0x1001, 30)); };
  const RunResult r = run_tool({"a.prg", "b.prg", "-v"}, hooks);
  EXPECT_EQ(r.status, 1);
  // With -v the report comes first, so only the end of the output is compared.
  EXPECT_TRUE(r.output.ends_with("\nCan't read b.prg\n")) << r.output;
  old.expect_kept();
  auto after = dir_.snapshot();
  // The test itself changed b.prg, so its entry is put back; a difference that remains is the
  // run's doing.
  after["b.prg"] = before.at("b.prg");
  EXPECT_EQ(after, before);
}

// The run in a child that stops inside its second write until `signal`
// arrives from outside; the child must die of it and leave no trace.
TEST_F(Driver, AnInterruptedRunLeavesTheOldTapAndNoTemporaryFile) {
#ifdef _WIN32
  GTEST_SKIP() << "needs fork and POSIX signals";
#else
  write("game.prg", make_prg(0x1001, 40000));
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    const OldTap old(dir_, "game.tap");
    const auto before = dir_.snapshot();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      // As a user's shell starts it, whatever this test runner ignores.
      std::signal(signal_number, SIG_DFL);
      // ready and calls are static so that the lambda can use them without a capture. The hook is
      // set in the child only, so calls starts from 0 in each turn.
      static int ready;
      ready = fds[1];
      OutputFile::before_write = [] {
        static int calls;
        // The first write passes. In the second the child reports through the pipe and sleeps, so
        // the signal meets a tape that is still being written.
        if (++calls < 2) return;
        if (::write(ready, "w", 1) != 1) _exit(3);
        pause();
      };
      std::ostringstream out, err;
      run({"reelsmith", "game.prg"}, out, err);
      _exit(4);  // the signal never came
    }
    // With the parent's write end closed, a child that ends early gives end of file: the read
    // returns 0 and the test fails instead of hanging.
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    // Proves that the test has reached the state it is about. If no temporary file existed at this
    // moment, its absence after the signal would show nothing.
    bool temporary_seen = false;
    for (const auto& entry : std::filesystem::directory_iterator("."))
      temporary_seen |= entry.path().filename().string().rfind(".game.tap.", 0) == 0;
    EXPECT_TRUE(temporary_seen);
    kill(pid, signal_number);
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFSIGNALED holds only for a process that a signal killed; a child that cleaned up and then
    // called exit would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
    old.expect_kept();
    EXPECT_EQ(dir_.snapshot(), before) << signal_number;
  }
#endif
}

TEST_F(Driver, ATapNameThatIsALinkReplacesTheFileItPointsTo) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are followed on POSIX only (on Windows they need privileges)";
#else
  write("game.prg", make_prg(0x1001, 20));
  ASSERT_EQ(run_tool({"game.prg", "-t", "plain.tap"}).status, 0);
  std::filesystem::create_directory("tapes");
  write("tapes/real.tap", Bytes{1});
  std::filesystem::create_symlink("tapes/real.tap", "link.tap");
  EXPECT_EQ(run_tool({"game.prg", "-t", "link.tap"}).output, "Done.\n");
  // The new tape must go to the link's target. Replacing the name link.tap itself would leave a
  // plain file here and the old byte in tapes/real.tap.
  EXPECT_TRUE(std::filesystem::is_symlink("link.tap"));
  EXPECT_EQ(read_file("tapes/real.tap"), read_file("plain.tap"));
  EXPECT_EQ(dir_.snapshot().size(), 5u);  // game.prg, plain.tap, tapes, its file, the link
#endif
}

TEST_F(Driver, DevicesAndPipesAreWrittenAsTheyStand) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/null, mkfifo and fork (POSIX); WindowsDevice is the Windows counterpart";
#else
  write("game.prg", make_prg(0x1001, 20));
  ASSERT_EQ(run_tool({"game.prg", "-t", "plain.tap"}).status, 0);
  EXPECT_EQ(run_tool({"game.prg", "-t", "/dev/null"}).output, "Done.\n");
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  // Opening a pipe waits until its other end is opened too, so the reader has to be another
  // process; it gives its verdict as its exit code.
  const pid_t reader = fork();
  if (reader == 0) _exit(read_file("pipe") == read_file("plain.tap") ? 0 : 1);
  EXPECT_EQ(run_tool({"game.prg", "-t", "pipe"}).output, "Done.\n");
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::is_fifo("pipe"));
  // game.prg, plain.tap and pipe: no temporary file is left beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 3);
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That question
// stands in an #if of its own because a compiler without __has_feature can't parse the call, even
// behind a defined() test on the same line.
#define REELSMITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REELSMITH_ASAN 1
#endif
#endif

TEST_F(Driver, MemoryThatCantBeHadIsReported) {
#ifdef REELSMITH_ASAN
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#elif defined(_WIN32)
  GTEST_SKIP() << "needs setrlimit and fork (POSIX)";
#else
  std::vector<std::string> args;
  for (const std::string& name : many("p", 99)) {
    // The largest file taken, 2 + 65533 = 65535 bytes, in the largest number a command line may
    // hold.
    write(name, make_prg(0x0001, 65533));
    args.push_back(name);
  }
  const auto before = dir_.snapshot();
  const RunResult r = run_limited(args, [] {
    // Room for what the process already has, not for the buffers the tape
    // is encoded into. Earlier tests leave free memory behind in the heaps
    // (and the threads' heaps, which hold address space in reserve): it is
    // taken up too, all but a little for the run's small needs.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    // The first number in statm is the process's total size in pages; times the page size, plus 64
    // KB, it becomes all the address space the child may have.
    const rlim_t bytes = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64u << 10);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    void* last = nullptr;
    while (void* more = std::malloc(64u << 10)) last = more;
    // The loop ends when malloc returns null, and last is then the block obtained just before.
    // Freeing that one gives the run about 64 KB; the others stay taken until the child ends.
    std::free(last);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Out of memory\n");
  EXPECT_EQ(dir_.snapshot(), before);
#endif
}

TEST_F(Driver, APrgThatChangesBetweenThePassesIsRefused) {
  write("a.prg", make_prg(0x1001, 20));
  write("b.prg", make_prg(0x1001, 20));
  // A PRG that has grown or shrunk is valid by itself but no longer the one accepted before, so it
  // counts as unreadable. A single byte is no PRG at all and gets the message of the plain check.
  const std::pair<Bytes, std::string> cases[] = {
      {make_prg(0x1001, 4000), "Can't read b.prg\n"},
      {make_prg(0x1001, 10), "Can't read b.prg\n"},
      {Bytes{1}, "Invalid prg file (b.prg)\n"},
  };
  for (const auto& [changed, message] : cases) {
    // The case before left b.prg changed, and each run has to start from a valid one.
    write("b.prg", make_prg(0x1001, 20));
    const auto before = dir_.snapshot();
    RunHooks hooks;
    hooks.between_passes = [&] { write("b.prg", changed); };
    const RunResult r = run_tool({"a.prg", "b.prg"}, hooks);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, message);
    EXPECT_FALSE(std::filesystem::exists("a.tap"));
  }
}

}  // namespace
}  // namespace reelsmith
