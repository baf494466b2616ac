// Reading the argument list into RunSettings.
#pragma once

#include <string>
#include <vector>

#include "programs/reelsmith/settings.h"

namespace reelsmith {

// The usage text, as the failure that shows it.
[[noreturn]] void print_usage();

// `args` excludes the program's own name. Checks the counts and the options
// that -u excludes; throws Failure on the first fault, in argument order.
RunSettings parse_command_line(const std::vector<std::string>& args);

// The refusal of a PRG name that uses the wrong path separator.
std::string prg_separator_message();

}  // namespace reelsmith
