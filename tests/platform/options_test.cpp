#include "platform/options.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace reelsmith {
namespace {

constexpr OptionSpec SPECS[] = {
    {'x', nullptr, true},    {'i', nullptr, false}, {'f', nullptr, false},    {'\0', "json", false},
    {'\0', "machine", true}, {'\0', "video", true}, {'\0', "version", false}, {'h', "help", false},
};

// What was read, one entry an argument: "x=v" for an option and its value
// (by its short name, else its long one), the word itself, or
// "<refusal>:<what>".
std::vector<std::string> read(const std::vector<std::string>& args) {
  std::vector<std::string> events;
  for (const ReadArgument& a : read_options(args, SPECS)) {
    using Kind = ReadArgument::Kind;
    const OptionSpec& entry = SPECS[a.option];
    const std::string name = entry.short_name ? std::string(1, entry.short_name) : entry.long_name;
    switch (a.kind) {
      case Kind::option:
        events.push_back(name + (entry.takes_value ? "=" + a.text : ""));
        break;
      case Kind::word:
        events.push_back(a.text);
        break;
      case Kind::unknown:
        events.push_back("unknown:" + a.text);
        break;
      case Kind::ambiguous:
        events.push_back("ambiguous:" + a.text);
        break;
      case Kind::missing_value:
        events.push_back("missing:" + name);
        break;
      case Kind::unwanted_value:
        events.push_back("unwanted:" + name);
        break;
    }
  }
  return events;
}

using Events = std::vector<std::string>;

TEST(Options, ReadsTheLineAsGetoptLongDoes) {
  const struct {
    std::vector<std::string> args;
    Events events;
  } cases[] = {
      {{}, {}},
      {{"a", "b"}, {"a", "b"}},
      // Values apart, joined, after '='.
      {{"-x", "d", "a"}, {"x=d", "a"}},
      {{"-xd", "a"}, {"x=d", "a"}},
      {{"--machine", "c16", "--video=ntsc"}, {"machine=c16", "video=ntsc"}},
      {{"--machine="}, {"machine="}},
      // A value is the next argument, whatever it says.
      {{"-x", "--help"}, {"x=--help"}},
      {{"-x", "--"}, {"x=--"}},
      {{"-x", "-"}, {"x=-"}},
      // Bundled letters, the last of them taking the rest as its value.
      {{"-if"}, {"i", "f"}},
      {{"-ifxd"}, {"i", "f", "x=d"}},
      {{"-ix", "d"}, {"i", "x=d"}},
      // Words anywhere; a lone "-" and an empty argument are words.
      {{"a", "-i", "b", "--json", "c"}, {"a", "i", "b", "json", "c"}},
      {{"-", "-i", ""}, {"-", "i", ""}},
      // "--" ends the options.
      {{"-i", "--", "-f", "--json", "--"}, {"i", "-f", "--json", "--"}},
      {{"a", "--"}, {"a"}},
      // A long option by a start that names it alone.
      {{"--mach", "c16", "--js", "--vi=pal", "--vers"},
       {"machine=c16", "json", "video=pal", "version"}},
      {{"-h", "--help", "--he"}, {"h", "h", "h"}},
      // Refused where they stand; the reading goes on.
      {{"-q", "a"}, {"unknown:-q", "a"}},
      {{"-iqf"}, {"i", "unknown:-q", "f"}},
      {{"--quiet=yes", "-i"}, {"unknown:--quiet", "i"}},
      {{"--v", "a"}, {"ambiguous:--v", "a"}},
      {{"a", "-x"}, {"a", "missing:x"}},
      {{"--machine"}, {"missing:machine"}},
      {{"--json=yes", "a"}, {"unwanted:json", "a"}},
      {{"--help=1"}, {"unwanted:h"}},
      {{"-:"}, {"unknown:-:"}},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.args), c.events) << ::testing::PrintToString(c.args);
}

// getopt_long keeps its place between calls: every line starts afresh,
// even after one left in the middle of a bundle or refused.
TEST(Options, EveryLineStartsAfresh) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(read({"-ixd", "a"}), (Events{"i", "x=d", "a"}));
    EXPECT_EQ(read({"-iq"}), (Events{"i", "unknown:-q"}));
    EXPECT_EQ(read({"-x"}), (Events{"missing:x"}));
    EXPECT_EQ(read({"b", "--json"}), (Events{"b", "json"}));
  }
}

#ifndef _WIN32
// glibc would stop at the first word where POSIXLY_CORRECT is set.
TEST(Options, WordsStandAmongTheOptionsWhateverTheEnvironmentSays) {
  setenv("POSIXLY_CORRECT", "1", 1);
  const Events events = read({"a", "-i", "b"});
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(events, (Events{"a", "i", "b"}));
}
#endif

}  // namespace
}  // namespace reelsmith
