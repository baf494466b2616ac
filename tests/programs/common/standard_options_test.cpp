#include "programs/common/standard_options.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <sstream>
#include <streambuf>

#include "platform/standard_output.h"

#include "programs/reelsmith-inspect/inspector.h"
#include "programs/reelsmith-wav/wav_driver.h"
#include "programs/reelsmith/driver.h"

namespace reelsmith {
namespace {

struct Answer {
  int status;
  std::string output, errors;
};

using Tool = int (*)(const std::vector<std::string>&, std::ostream&, std::ostream&);

Answer ask(Tool run, const char* name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  std::ostringstream out, err;
  const int status = run(args, out, err);
  return {status, out.str(), err.str()};
}

// --help and -h anywhere an option stands show the usage on the output
// stream, --version the version; both end with status 0 and nothing on
// the error stream. After an option that takes a value, either is that
// value.
TEST(StandardOptions, WavAndInspectAnswerHelpAndVersion) {
  const struct {
    const char* name;
    Tool run;
    const char* usage;
    std::vector<std::string> value_then_help;
    std::string value_error;
  } tools[] = {
      {"reelsmith-wav",
       run_wav,
       WAV_USAGE,
       {"-r", "--help", "game.tap"},
       "Invalid sample rate --help; use 8000 to 192000 (Hz)\n"},
      {"reelsmith-inspect",
       run_inspect,
       nullptr,
       {"-c", "-h", "game.tap"},
       "Invalid channel -h; use left or right\n"},
  };
  for (const auto& t : tools) {
    const Answer help = ask(t.run, t.name, {"--help"});
    EXPECT_EQ(help.status, 0) << t.name;
    EXPECT_TRUE(help.output.starts_with("Usage: " + std::string(t.name) + " ")) << help.output;
    if (t.usage) {
      EXPECT_EQ(help.output, t.usage);
    }
    EXPECT_NE(help.output.find("Exit status: 0"), std::string::npos) << help.output;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h"}, {"game.tap", "-h"}, {"-i", "--help", "x"}}) {
      const Answer a = ask(t.run, t.name, args);
      EXPECT_EQ(a.status, 0) << t.name << " " << args.back();
      EXPECT_EQ(a.output, help.output) << t.name;
      EXPECT_EQ(a.errors, "") << t.name;
    }
    const Answer version = ask(t.run, t.name, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string(t.name) + " " + std::string(VERSION) + "\n");
    EXPECT_EQ(version.errors, "");

    const Answer value = ask(t.run, t.name, t.value_then_help);
    EXPECT_EQ(value.status, 2) << t.name;
    EXPECT_EQ(value.output, "") << t.name;
    EXPECT_EQ(value.errors, t.value_error) << t.name;
  }
}

// --version anywhere an option stands, by any start of its name that
// names it alone; the first of --version and --help is answered, whatever
// else the line holds.
TEST(StandardOptions, VersionAnywhereAnOptionStands) {
  for (const auto& [name, run] : {std::pair<const char*, Tool>{"reelsmith-wav", run_wav},
                                  std::pair<const char*, Tool>{"reelsmith-inspect", run_inspect}}) {
    const std::string version = std::string(name) + " " + std::string(VERSION) + "\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"game.tap", "--version"}, {"-i", "--vers", "a", "b", "c"},
          {"--bogus", "--version"}, {"--version", "--help"}, {"--", "x", "--version"}}) {
      const Answer a = ask(run, name, args);
      const std::string line = name + ::testing::PrintToString(args);
      if (args[0] == "--") {  // after "--", a file's name
        EXPECT_NE(a.status, 0) << line;
        continue;
      }
      EXPECT_EQ(a.status, 0) << line;
      EXPECT_EQ(a.output, version) << line;
      EXPECT_EQ(a.errors, "") << line;
    }
    EXPECT_TRUE(ask(run, name, {"--help", "--version"}).output.starts_with("Usage: ")) << name;
  }
}

// A stream that takes nothing.
class Refusing : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// Output that didn't reach the stream is never a success: status 1 and a
// line on the error stream, with the system's words where the stream is
// the platform's standard output.
TEST(StandardOptions, OutputThatCantBeWrittenIsAnError) {
  for (const auto& [name, run] : {std::pair<const char*, Tool>{"reelsmith-wav", run_wav},
                                  std::pair<const char*, Tool>{"reelsmith-inspect", run_inspect}}) {
    for (const char* option : {"--help", "--version"}) {
      Refusing refusing;
      std::ostream out(&refusing);
      std::ostringstream err;
      EXPECT_EQ(run({name, option}, out, err), 1) << name << option;
      EXPECT_EQ(err.str(), "Can't write to standard output\n") << name << option;
    }
#ifndef _WIN32
    if (!std::filesystem::exists("/dev/full")) continue;
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    StandardOutputBuffer buffer(full);
    std::ostream out(&buffer);
    std::ostringstream err;
    EXPECT_EQ(run({name, "-h"}, out, err), 1) << name;
    EXPECT_EQ(err.str(), "Can't write to standard output: No space left on device\n") << name;
    close(full);
#endif
  }
}

// reelsmith answers --help with the text a malformed line gets, but with
// status 0; what it doesn't know still gets that text and status 1.
TEST(StandardOptions, ReelsmithShowsItsUsageWithStatusZeroOnlyWhenAsked) {
  const Tool reelsmith = [](const std::vector<std::string>& a, std::ostream& o, std::ostream& e) {
    return run(a, o, e);
  };
  const Answer usage = ask(reelsmith, "reelsmith", {});
  EXPECT_EQ(usage.status, 1);
  const Answer help = ask(reelsmith, "reelsmith", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, usage.output);
  const Answer unknown = ask(reelsmith, "reelsmith", {"game.prg", "--helps"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.output, usage.output);
}

}  // namespace
}  // namespace reelsmith
