/*
 * Checks the command-line reader by recording what it hands to its two callbacks, one for options
 * and one for words, as a flat list of strings. A table of argument lists is run under both word
 * placements, so each row shows what the placement alone changes. Further tests pin the wording of
 * refusals, the treatment of a lone dash, exceptions thrown by a callback, and the wrapper that
 * turns a usage failure into printed usage and an exit status.
 */
#include "programs/common/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

namespace reelsmith {
namespace {

// The first flag means the option takes a value, the second that it may be repeated: -n p -n q is
// accepted, while a second -x or -i is refused.
constexpr OptionRule OPTIONS[] = {{"-x", true}, {"-n", true, true}, {"-i"}};

// What the reader heard, one entry an argument ("-x=v", "-i", "word"), or
// "usage" last where the line was refused.
std::vector<std::string> heard(const std::vector<std::string>& args, WordPlace place,
                               bool dash_is_word = true) {
  // Declared outside the try so that what was handed on before a refusal is kept: a -x gives "a",
  // then "usage".
  std::vector<std::string> events;
  try {
    read_command_line(args, {OPTIONS, place, dash_is_word},
                      {[&](std::string_view option, const std::string& value) {
                         // An empty value leaves no "=", so it would look the same as an option
                         // without one.
                         events.push_back(std::string(option) + (value.empty() ? "" : "=" + value));
                       },
                       [&](const std::string& word) { events.push_back(word); }});
  } catch (const UsageFailure&) {
    events.push_back("usage");
  }
  return events;
}

using Events = std::vector<std::string>;

TEST(CommandLine, HandsOnOptionsAndWordsInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    // The events expected under each WordPlace. For a -x v b, anywhere hears all three, but first
    // refuses b because a word may not follow an option.
    Events anywhere, first;
  } const cases[] = {
      {{}, {}, {"usage"}},
      {{"a", "b"}, {"a", "b"}, {"a", "b"}},
      {{"a", "-x", "v", "b"}, {"a", "-x=v", "b"}, {"a", "-x=v", "usage"}},
      {{"-i", "a"}, {"-i", "a"}, {"usage"}},
      // A value is the next argument, whatever it says.
      {{"a", "-x", "-i"}, {"a", "-x=-i"}, {"a", "-x=-i"}},
      {{"a", "-x", "--help"}, {"a", "-x=--help"}, {"a", "-x=--help"}},
      {{"a", "-n", "p", "-n", "q"}, {"a", "-n=p", "-n=q"}, {"a", "-n=p", "-n=q"}},
      // Refused where it stands, after what came before it was handed on.
      {{"a", "-x", "v", "-x", "w"}, {"a", "-x=v", "usage"}, {"a", "-x=v", "usage"}},
      {{"a", "-i", "-i"}, {"a", "-i", "usage"}, {"a", "-i", "usage"}},
      {{"a", "-x"}, {"a", "usage"}, {"a", "usage"}},
      {{"a", "-q", "b"}, {"a", "usage"}, {"a", "usage"}},
      {{"a", "-ix"}, {"a", "usage"}, {"a", "usage"}},
      {{"a", "--"}, {"a", "usage"}, {"a", "usage"}},
      // An empty argument is a word.
      {{"", "-i"}, {"", "-i"}, {"", "-i"}},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(heard(c.args, WordPlace::anywhere), c.anywhere) << line;
    EXPECT_EQ(heard(c.args, WordPlace::first), c.first) << line;
  }
}

// The reason a refusal gives, which reelsmith-inspect and reelsmith-wav
// print as their one line.
TEST(CommandLine, SaysWhyItRefusesALine) {
  const std::tuple<std::vector<std::string>, WordPlace, std::string> cases[] = {
      {{"a", "-q"}, WordPlace::anywhere, "Unknown option -q"},
      {{"a", "-i", "-i"}, WordPlace::anywhere, "Option -i given twice"},
      {{"a", "-x"}, WordPlace::anywhere, "Option -x needs a value"},
      {{}, WordPlace::first, "No file given"},
      {{"-i", "a"}, WordPlace::first, "The file names come before the options"},
      {{"a", "-i", "b"}, WordPlace::first, "The file names come before the options, b after them"},
  };
  for (const auto& [args, place, reason] : cases) {
    try {
      read_command_line(args, {OPTIONS, place},
                        {[](std::string_view, const std::string&) {}, [](const std::string&) {}});
      // Reached only if nothing was thrown; it doesn't end the test, so the remaining rows still
      // run.
      ADD_FAILURE() << reason;
    } catch (const UsageFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), reason);
    }
  }
}

TEST(CommandLine, ALoneDashIsAWordWhereTheProgramSaysSo) {
  EXPECT_EQ(heard({"-"}, WordPlace::anywhere), (Events{"-"}));
  EXPECT_EQ(heard({"a", "-"}, WordPlace::anywhere, false), (Events{"a", "usage"}));
  // Not being a word here, the dash is refused at once and a is never handed on.
  EXPECT_EQ(heard({"-", "a"}, WordPlace::first, false), (Events{"usage"}));
}

TEST(CommandLine, WhatTheReaderThrowsPassesThrough) {
  const auto refuse_b = [](const std::string& word) {
    if (word == "b") throw std::runtime_error("no b");
  };
  // The callback throws at b, before the reader gets to the unknown -q.
  EXPECT_THROW(read_command_line(std::vector<std::string>{"a", "b", "-q"}, {OPTIONS},
                                 {[](std::string_view, const std::string&) {}, refuse_b}),
               std::runtime_error);
}

TEST(CommandLine, AUsageFailureShowsTheProgramsUsageWithItsStatus) {
  std::ostringstream out;
  // The lambda names its return type because a body that only throws would be deduced as void.
  EXPECT_EQ(run_reporting_usage(out, "Usage: x\n", 2, [&]() -> int { throw UsageFailure(); }), 2);
  EXPECT_EQ(out.str(), "Usage: x\n");
  std::ostringstream quiet;
  // 7 differs from the usage status 2, which shows that the callable's own result comes back.
  EXPECT_EQ(run_reporting_usage(quiet, "Usage: x\n", 2, [] { return 7; }), 7);
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace reelsmith
