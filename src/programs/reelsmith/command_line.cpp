/*
 * Turns the argument list into RunSettings. read_command_line applies the option table and calls
 * back for each option and PRG name; the callbacks store the values and check what one argument
 * alone can break. Checks that compare options with each other wait until the whole line is read.
 * standard_request makes its own pass over the arguments with the same table, to find a help or
 * version request.
 */
#include "programs/reelsmith/command_line.h"

#include <algorithm>

#include "novaload/novaload.h"
#include "programs/common/command_line.h"
#include "programs/reelsmith/names.h"
#include "tape/failure.h"

namespace reelsmith {

namespace {

constexpr const char* USAGE_LINES[] = {
    "Usage:",
    "reelsmith <prg>... [options]\n",
    "<prg>...            Filename of the program(s) to encode",
    "[-n <novaname>]...  Novaload block name(s)",
    "[-t <tap>]          TAP filename (defaults to 1st prg's name with .tap",
    "                    extension)",
    "[-f <found>]        Found string (defaults to 1st prg's name, minus the",
    "                    extension; use \"\" or spaces to keep the string that's",
    "                    already in the header)",
    "[-j <jump_addr>]    Jump address, either decimal or hex (0x... (max 4 digits))",
    "[-h <header>]       Custom header",
    "[-l <loader>]       Custom loader",
    "[-u]                Unbootable (no CBM header/loader)",
    "[-v]                Verbose mode",
};

std::string separator_message(const char* what) {
  return std::string("Invalid ") + what + " name - Please use '" + PATH_SEPARATOR +
         "' as path separator\n";
}

// The name is taken by value because normalising changes it in place; the length that counts is
// the one after that.
void add_block_name(RunSettings& settings, std::string name) {
  normalise_block_name(name);
  // The block stores the name's length in one byte.
  if (name.size() > NOVALOAD_MAX_NAME_LENGTH)
    throw line_failure("Block name too long; at most 255 characters");
  settings.block_names.push_back(std::move(name));
  if (settings.block_names.size() > MAX_BLOCK_NAMES) throw line_failure("Too many names");
}

// The first flag marks an option that takes a value. standard_request relies on it too: without
// it, a value that reads --help would be taken for a request.
constexpr OptionRule OPTIONS[] = {
    {"-n", true, true}, {"-t", true}, {"-f", true}, {"-j", true},
    {"-h", true},       {"-l", true}, {"-u"},       {"-v"},
};

// The PRG names come first, then the options; a lone "-" is no name.
constexpr CommandLineRules RULES{OPTIONS, WordPlace::first, false};

void set_option(RunSettings& s, std::string_view option, const std::string& value) {
  if (option == "-n") return add_block_name(s, value);
  if (option == "-u") s.unbootable = true;
  if (option == "-v") s.verbose = true;
  if (option == "-t") {
    if (value.find(REJECTED_SEPARATOR) != std::string::npos)
      throw Failure(separator_message("TAP"));
    s.tap_name = value;
  }
  // Values are kept as given; the jump address, for one, is still text here.
  if (option == "-f") s.found_string = value;
  if (option == "-j") s.jump_text = value;
  if (option == "-h") s.header_name = value;
  if (option == "-l") s.loader_name = value;
}

}  // namespace

std::string reelsmith_usage() {
  std::string text;
  // A usage line that ends in a newline of its own leaves a blank line after it.
  for (const char* line : USAGE_LINES) text.append(line).append("\n");
  return text;
}

RunSettings parse_command_line(const std::vector<std::string>& args) {
  RunSettings s;
  read_command_line(
      args, RULES,
      {[&](std::string_view option, const std::string& value) { set_option(s, option, value); },
       [&](const std::string& prg) {
         // Tested before the name is added, so exactly MAX_PRGS names pass and the next one
         // throws.
         if (s.prg_names.size() == MAX_PRGS) throw line_failure("Too many PRGs");
         s.prg_names.push_back(prg);
       }});
  // Three PRGs go with three -n names or with none; one or two are refused.
  if (!s.block_names.empty() && s.block_names.size() != s.prg_names.size())
    throw line_failure("Either specify one name for each block, or none");
  // Filled in only after the count check, so that on return there is one block name for each PRG,
  // in the same order.
  if (s.block_names.empty())
    s.block_names.assign(s.prg_names.size(), std::string(DEFAULT_BLOCK_NAME));
  // Tests whether the option was given, not what it holds, so an empty -f value also conflicts
  // with -u.
  if (s.unbootable && (s.found_string || s.header_name || s.loader_name || s.jump_text))
    throw line_failure("Unbootable mode selected; please remove CBM specific parameters");
  return s;
}

StandardRequest standard_request(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help") return StandardRequest::help;
    if (args[i] == "--version") return StandardRequest::version;
    // The value of an option that takes one is skipped, whatever it says.
    const auto takes_value = [&](const OptionRule& rule) {
      return rule.takes_value && rule.name == args[i];
    };
    // Steps over the value: in "-t --help" the second word is a TAP name, and the result is none.
    if (std::any_of(std::begin(OPTIONS), std::end(OPTIONS), takes_value)) ++i;
  }
  return StandardRequest::none;
}

std::string prg_separator_message() { return separator_message("PRG"); }

}  // namespace reelsmith
