// --help and --version, which every program answers the same way.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "programs/common/version.h"

namespace reelsmith {

// When the first argument after the program's name is --help or --version,
// prints the usage or "NAME VERSION" and gives the exit status 0; else
// nothing.
std::optional<int> answer_standard_option(const std::vector<std::string>& argv, const char* name,
                                          const char* usage, std::ostream& out);

}  // namespace reelsmith
