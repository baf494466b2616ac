#include "programs/common/standard_options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "programs/reelsmith-inspect/inspector.h"
#include "programs/reelsmith-wav/wav_driver.h"
#include "programs/reelsmith/driver.h"

namespace reelsmith {
namespace {

struct Answer {
  int status;
  std::string output;
};

template <typename Run>
Answer ask(Run run, const char* name, std::vector<std::string> args) {
  args.insert(args.begin(), name);
  std::ostringstream out;
  const int status = run(args, out);
  return {status, out.str()};
}

TEST(StandardOptions, WavAndInspectAnswerHelpAndVersion) {
  const auto wav = [](const std::vector<std::string>& a, std::ostream& o) { return run_wav(a, o); };
  const auto inspect = [](const std::vector<std::string>& a, std::ostream& o) { return run_inspect(a, o); };
  const Answer wav_help = ask(wav, "reelsmith-wav", {"--help"});
  EXPECT_EQ(wav_help.status, 0);
  EXPECT_EQ(wav_help.output, WAV_USAGE);
  EXPECT_EQ(ask(wav, "reelsmith-wav", {"--version"}).output,
            "reelsmith-wav " + std::string(VERSION) + "\n");
  EXPECT_EQ(ask(wav, "reelsmith-wav", {"--version"}).status, 0);

  const Answer inspect_help = ask(inspect, "reelsmith-inspect", {"--help"});
  EXPECT_EQ(inspect_help.status, 0);
  EXPECT_EQ(inspect_help.output, ask(inspect, "reelsmith-inspect", {}).output);  // the usage
  EXPECT_TRUE(inspect_help.output.starts_with("Usage: reelsmith-inspect")) << inspect_help.output;
  EXPECT_EQ(ask(inspect, "reelsmith-inspect", {"--version"}).output,
            "reelsmith-inspect " + std::string(VERSION) + "\n");
  EXPECT_EQ(ask(inspect, "reelsmith-inspect", {"--version"}).status, 0);

  // After an option that takes a value it is that value, as any text is.
  EXPECT_EQ(ask(wav, "reelsmith-wav", {"-r", "--help", "game.tap"}).output,
            "Invalid sample rate --help; use 8000 to 192000 (Hz)\n");
}

TEST(StandardOptions, ReelsmithKeepsItsUsageAndStatusOne) {
  const auto reelsmith = [](const std::vector<std::string>& a, std::ostream& o) { return run(a, o); };
  const Answer usage = ask(reelsmith, "reelsmith", {});
  for (const char* option : {"--help", "--version"}) {
    const Answer a = ask(reelsmith, "reelsmith", {option});
    EXPECT_EQ(a.status, 1) << option;
    EXPECT_EQ(a.output, usage.output) << option;
  }
}

}  // namespace
}  // namespace reelsmith
