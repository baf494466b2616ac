// One set of rules for the three programs' command lines.
//
// An argument that starts with '-' is an option (a lone "-" names a file
// where the program says so); every other one is a word, a file's name.
// An option is one the program knows, given at most once unless it may
// repeat, and one that takes a value takes the next argument, whatever it
// says. Words stand anywhere among the options, or (for reelsmith) all of
// them first, before any option.
//
// What breaks these rules is a UsageFailure, and so is what breaks a
// program's own rules for its words and values where it says so; each
// program words it and gives it its exit status as its manual says.
#pragma once

#include <functional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace reelsmith {

// Its text is the reason, one line without its end; `point_to_help` when
// the usage would show the way (an unknown option, a missing file), not
// where the reason says what to give (a value out of range).
class UsageFailure : public std::runtime_error {
 public:
  UsageFailure() : std::runtime_error("malformed command line") {}
  explicit UsageFailure(const std::string& reason, bool point_to_help = true)
      : std::runtime_error(reason), point_to_help(point_to_help) {}
  bool point_to_help = true;
};

struct OptionRule {
  std::string_view name;  // "-x"
  bool takes_value = false;
  bool repeats = false;
};

enum class WordPlace {
  anywhere,  // among the options
  first,     // all before the first option, and at least one
};

struct CommandLineRules {
  std::span<const OptionRule> options;
  WordPlace words = WordPlace::anywhere;
  bool lone_dash_is_word = true;
};

struct CommandLineReader {
  // An option and its value (empty for an option that takes none).
  std::function<void(std::string_view option, const std::string& value)> option;
  std::function<void(const std::string& word)> word;
};

// What follows the program's name in `argv`.
inline std::span<const std::string> program_arguments_after_name(
    const std::vector<std::string>& argv) {
  return argv.empty() ? std::span<const std::string>() : std::span(argv).subspan(1);
}

// Hands each option and each word of `args` (the program's name not among
// them) to `reader`, in their order on the line; throws UsageFailure at the
// first argument that breaks the rules, before it is handed on. What the
// reader throws passes through.
void read_command_line(std::span<const std::string> args, const CommandLineRules& rules,
                       const CommandLineReader& reader);

// Runs a program's `work` and gives its exit status; a UsageFailure from it
// shows `usage` instead and gives `status`.
int run_reporting_usage(std::ostream& out, const std::string& usage, int status,
                        const std::function<int()>& work);

}  // namespace reelsmith
