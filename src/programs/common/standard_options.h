// How reelsmith-inspect and reelsmith-wav meet the command line, as
// command-line tools do: results on the output stream, errors and warnings
// on the error stream; --help (or -h) shows the usage and --version the
// version, both with status 0; a usage error is one line saying why, with
// status 2. (reelsmith keeps its own way: everything on one stream, the
// usage for any error on the line, status 1.)
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "programs/common/command_line.h"
#include "programs/common/version.h"

namespace reelsmith {

// The exit status of a malformed command line.
inline constexpr int USAGE_STATUS = 2;

struct ToolText {
  const char* name;   // "reelsmith-wav"
  const char* usage;  // the whole text --help shows
};

// --version as the first argument, or --help or -h anywhere an option may
// stand (not as the value of an option that takes one, by `rules`): prints
// the version or the usage on `out` and gives the exit status 0; else
// nothing.
std::optional<int> answer_standard_option(const std::vector<std::string>& argv,
                                          const ToolText& tool, const CommandLineRules& rules,
                                          std::ostream& out);

// Runs a whole run of the tool and gives its exit status: the answer to a
// standard option; else `work`'s status, or a UsageFailure's reason on
// `err` and USAGE_STATUS, or a Failure's message (or "Out of memory") on
// `err` and 1.
int run_tool(const std::vector<std::string>& argv, const ToolText& tool,
             const CommandLineRules& rules, std::ostream& out, std::ostream& err,
             const std::function<int()>& work);

}  // namespace reelsmith
