// The command line as UTF-8 strings, the program's name first.
#pragma once

#include <string>
#include <vector>

namespace reelsmith {

// On Windows the wide command line, so that names outside the ANSI code
// page come through; elsewhere `argv` as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace reelsmith
