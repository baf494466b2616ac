#include "programs/reelsmith/command_line.h"

#include "programs/reelsmith/names.h"
#include "novaload/novaload.h"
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

// An option with a value may be given once.
void set_once(std::optional<std::string>& field, const std::string& value) {
  if (field) print_usage();
  field = value;
}

void set_flag_once(bool& flag) {
  if (flag) print_usage();
  flag = true;
}

void add_block_name(RunSettings& settings, std::string name) {
  normalise_block_name(name);
  // The block stores the name's length in one byte.
  if (name.size() > NOVALOAD_MAX_NAME_LENGTH)
    throw line_failure("Block name too long; at most 255 characters");
  settings.block_names.push_back(std::move(name));
  if (++settings.name_count > MAX_BLOCK_NAMES) throw line_failure("Too many names");
}

void parse_options(RunSettings& s, const std::vector<std::string>& args, std::size_t i) {
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-u") {
      set_flag_once(s.unbootable);
      continue;
    }
    if (arg == "-v") {
      set_flag_once(s.verbose);
      continue;
    }
    std::optional<std::string>* field = nullptr;
    if (arg == "-t") field = &s.tap_name;
    else if (arg == "-f") field = &s.found_string;
    else if (arg == "-j") field = &s.jump_text;
    else if (arg == "-h") field = &s.header_name;
    else if (arg == "-l") field = &s.loader_name;
    else if (arg != "-n") print_usage();
    if (i + 1 == args.size()) print_usage();
    const std::string& value = args[++i];
    if (!field) {
      add_block_name(s, value);
      continue;
    }
    set_once(*field, value);
    if (field == &s.tap_name && value.find(REJECTED_SEPARATOR) != std::string::npos)
      throw Failure(separator_message("TAP"));
  }
}

}  // namespace

void print_usage() {
  std::string text;
  for (const char* line : USAGE_LINES) text.append(line).append("\n");
  throw Failure(text);
}

RunSettings parse_command_line(const std::vector<std::string>& args) {
  if (args.empty()) print_usage();
  RunSettings s;
  std::size_t i = 0;
  while (i < args.size() && !(args[i].size() > 0 && args[i][0] == '-')) ++i;
  if (i == 0) print_usage();
  if (i > static_cast<std::size_t>(MAX_PRGS)) throw line_failure("Too many PRGs");
  s.prg_names.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
  s.prg_count = static_cast<std::int32_t>(i);

  parse_options(s, args, i);

  if (s.name_count != 0 && s.name_count != s.prg_count)
    throw line_failure("Either specify one name for each block, or none");
  if (s.name_count == 0) s.block_names.assign(s.prg_names.size(), std::string(DEFAULT_BLOCK_NAME));
  if (s.unbootable && (s.found_string || s.header_name || s.loader_name || s.jump_text))
    throw line_failure("Unbootable mode selected; please remove CBM specific parameters");
  return s;
}

std::string prg_separator_message() { return separator_message("PRG"); }

}  // namespace reelsmith
