// reelsmith-inspect and reelsmith-wav as a shell runs them, with standard
// output on a full disk or a pipe nobody reads any more: never status 0
// with the output lost.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

#ifndef _WIN32

using testing::make_prg;

struct Ended {
  bool signalled = false;
  int code = 0;  // the exit status, or the signal
  std::string errors;
};

enum class Output { full_disk, closed_pipe };

// Runs the program with `args`, its standard output on /dev/full or on a
// pipe whose reading end is closed; SIGPIPE as a shell leaves it, or
// ignored (as some parents leave it).
Ended run_program(const std::string& program, const std::vector<std::string>& args, Output output,
                  bool ignore_sigpipe = false) {
  int errors[2], closed[2];
  EXPECT_EQ(pipe(errors), 0);
  EXPECT_EQ(pipe(closed), 0);
  close(closed[0]);  // before the child can write: nobody ever reads it
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = output == Output::full_disk ? open("/dev/full", O_WRONLY) : closed[1];
    if (out < 0 || dup2(out, 1) < 0 || dup2(errors[1], 2) < 0) _exit(90);
    std::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(91);
  }
  close(closed[1]);
  close(errors[1]);
  Ended ended;
  char buffer[512];
  for (ssize_t n; (n = read(errors[0], buffer, sizeof buffer)) > 0;)
    ended.errors.append(buffer, static_cast<std::size_t>(n));
  close(errors[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ended.signalled = WIFSIGNALED(status);
  ended.code = ended.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
  return ended;
}

class StandardOutput : public ::testing::Test {
 protected:
  StandardOutput() {
    tap_ = dir_.write("game.tap", testing::reelsmith_tape(dir_, {make_prg(0x1001, 300)}, {}));
  }

  // The runs whose output goes to standard output, each of both tools.
  std::vector<std::pair<std::string, std::vector<std::string>>> runs() const {
    return {{REELSMITH_INSPECT_PROGRAM, {tap_}},
            {REELSMITH_INSPECT_PROGRAM, {"--json", tap_}},
            {REELSMITH_INSPECT_PROGRAM, {"--help"}},
            {REELSMITH_WAV_PROGRAM, {tap_, "-"}},
            {REELSMITH_WAV_PROGRAM, {"--version"}}};
  }

  testing::TempDir dir_;
  std::string tap_;
};

TEST_F(StandardOutput, AFullDiskIsAnErrorWithItsCause) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const auto& [program, args] : runs()) {
    const Ended e = run_program(program, args, Output::full_disk);
    const std::string line = program + " " + args[0];
    EXPECT_FALSE(e.signalled) << line;
    EXPECT_EQ(e.code, 1) << line;
    EXPECT_EQ(e.errors, "Can't write to standard output: No space left on device\n") << line;
  }
}

// Where SIGPIPE ends a program, as it ends cat, the shell sees the signal;
// where the parent ignores it, the write fails and says so.
TEST_F(StandardOutput, AClosedPipeEndsTheRunWithTheSignalOrAnError) {
  for (const auto& [program, args] : runs()) {
    const std::string line = program + " " + args[0];
    const Ended e = run_program(program, args, Output::closed_pipe);
    if (e.signalled) {
      EXPECT_EQ(e.code, SIGPIPE) << line;
      EXPECT_EQ(e.errors, "") << line;
    } else {
      EXPECT_EQ(e.code, 1) << line;
      EXPECT_EQ(e.errors, "Can't write to standard output: Broken pipe\n") << line;
    }
    const Ended ignored = run_program(program, args, Output::closed_pipe, true);
    EXPECT_FALSE(ignored.signalled) << line;
    EXPECT_EQ(ignored.code, 1) << line;
    EXPECT_EQ(ignored.errors, "Can't write to standard output: Broken pipe\n") << line;
  }
}

struct Captured {
  int status = -1;
  std::vector<std::uint8_t> output;
  std::string errors;
};

// Runs reelsmith-wav with `args`, keeping what it writes to each stream.
Captured capture_wav(const std::vector<std::string>& args) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(90);
    close(out[0]);
    close(err[0]);
    std::vector<char*> argv{const_cast<char*>(REELSMITH_WAV_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(REELSMITH_WAV_PROGRAM, argv.data());
    _exit(91);
  }
  close(out[1]);
  close(err[1]);
  Captured c;
  std::uint8_t buffer[65536];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
    c.output.insert(c.output.end(), buffer, buffer + n);
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
    c.errors.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return c;
}

// What the pipe gets is the WAV file, byte for byte, and the report goes
// to standard error; a tape that doesn't read back clean sends nothing.
TEST_F(StandardOutput, TheWavOnStandardOutputIsTheFileItWouldWrite) {
  const Captured piped = capture_wav({"-b8", tap_, "-"});
  EXPECT_EQ(piped.status, 0) << piped.errors;
  EXPECT_TRUE(piped.errors.starts_with("standard output: 44100 Hz, 8 bit mono, ")) << piped.errors;
  EXPECT_TRUE(piped.errors.ends_with(" bytes)\nDone.\n")) << piped.errors;
  const std::string wav = dir_.file("game.wav");
  const Captured written = capture_wav({"-b", "8", tap_, wav});
  EXPECT_EQ(written.status, 0) << written.errors;
  EXPECT_EQ(piped.output, testing::read_file(wav));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("-")));

  testing::Bytes broken = testing::read_file(tap_);
  broken[broken.size() - 4 - 3000] ^= 0x66;  // a pulse of the Novaload data, 0x25 for 0x43
  const std::string broken_tap = dir_.write("broken.tap", broken);
  const Captured refused = capture_wav({broken_tap, "-"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.output.empty()) << refused.output.size() << " bytes";
  EXPECT_NE(refused.errors.find(" doesn't read back clean: "), std::string::npos) << refused.errors;
}

#else

TEST(StandardOutput, NeedsForkAndPosixDescriptors) {
  GTEST_SKIP() << "the runs are POSIX processes; the drivers' own tests cover Windows";
}

#endif

}  // namespace
}  // namespace reelsmith
