/*
 * Walks the arguments once, left to right, and checks each before the reader gets it, so a bad
 * argument may be met after earlier ones were handed on. A UsageFailure thrown inside the work
 * given to run_reporting_usage becomes the usage text and the caller's status.
 */
#include "programs/common/command_line.h"

#include <algorithm>

namespace reelsmith {

namespace {

bool is_option(const std::string& arg, const CommandLineRules& rules) {
  if (arg.empty() || arg[0] != '-') return false;
  return arg.size() > 1 || !rules.lone_dash_is_word;
}

}  // namespace

void read_command_line(std::span<const std::string> args, const CommandLineRules& rules,
                       const CommandLineReader& reader) {
  // Where words come first, an empty line or a leading option fails before the reader is called at
  // all.
  if (rules.words == WordPlace::first && (args.empty() || is_option(args[0], rules)))
    throw UsageFailure(args.empty() ? "No file given" : "The file names come before the options");
  // One flag for each rule, at the rule's own index, so a repeat is found by position.
  std::vector<bool> given(rules.options.size(), false);
  bool options_begun = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!is_option(arg, rules)) {
      if (options_begun && rules.words == WordPlace::first)
        throw UsageFailure("The file names come before the options, " + arg + " after them");
      reader.word(arg);
      continue;
    }
    options_begun = true;
    const auto rule = std::find_if(rules.options.begin(), rules.options.end(),
                                   [&](const OptionRule& r) { return r.name == arg; });
    if (rule == rules.options.end()) throw UsageFailure("Unknown option " + arg);
    const auto k = static_cast<std::size_t>(rule - rules.options.begin());
    if (given[k] && !rule->repeats) throw UsageFailure("Option " + arg + " given twice");
    given[k] = true;
    if (!rule->takes_value) {
      reader.option(rule->name, std::string());
      continue;
    }
    if (i + 1 == args.size()) throw UsageFailure("Option " + arg + " needs a value");
    // The value is taken without a look at its first character, so "-x" can be a value; the
    // increment keeps the loop from reading it again as an option.
    reader.option(rule->name, args[++i]);
  }
}

int run_reporting_usage(std::ostream& out, const std::string& usage, int status,
                        const std::function<int()>& work) {
  try {
    return work();
  } catch (const UsageFailure&) {
    out << usage << std::flush;
    return status;
  }
}

}  // namespace reelsmith
