// Reading the argument list into RunSettings.
#pragma once

#include <string>
#include <vector>

#include "programs/reelsmith/settings.h"

namespace reelsmith {

// The usage text, shown (with status 1) for a malformed command line.
std::string reelsmith_usage();

// `args` excludes the program's own name. Checks the counts and the options
// that -u excludes; throws on the first fault, in argument order: a
// UsageFailure (programs/common/command_line.h) where the line breaks the
// rules, else a Failure that says what is wrong.
RunSettings parse_command_line(const std::vector<std::string>& args);

// --help or --version where an option may stand (not as the value of an
// option that takes one): the long options every command-line tool answers.
enum class StandardRequest { none, help, version };
StandardRequest standard_request(const std::vector<std::string>& args);

// The refusal of a PRG name that uses the wrong path separator.
std::string prg_separator_message();

}  // namespace reelsmith
