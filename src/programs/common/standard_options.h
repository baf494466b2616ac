// How reelsmith-inspect and reelsmith-wav meet the command line, as
// command-line tools do: options as getopt_long reads them (bundled, with
// their values joined or apart, long ones with '=', "--" ending them, and
// the file names anywhere among them); results on the output stream,
// errors and warnings on the error stream; --help (or -h) shows the usage
// and --version the version, both with status 0; a usage error is one
// line saying why, with status 2; output that can't be written is an
// error, with status 1. (reelsmith keeps its own way: everything on one
// stream, the usage for any error on the line, status 1.)
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "programs/common/command_line.h"
#include "programs/common/version.h"

namespace reelsmith {

// The exit status of a malformed command line.
inline constexpr int USAGE_STATUS = 2;

// One of a tool's options, -x or --machine or both; given at most once
// unless it `repeats`. The tool hears it by its name as its messages give
// it: the short one where it has one ("-x"), else the long ("--machine").
struct ToolOption {
  char short_name = '\0';
  const char* long_name = nullptr;
  bool takes_value = false;
  bool repeats = false;
};

struct ToolText {
  const char* name;                     // "reelsmith-wav"
  const char* usage;                    // the whole text --help shows
  std::span<const ToolOption> options;  // besides -h, --help and --version
};

struct ToolReader {
  // An option by its name and its value (empty for an option that takes none).
  std::function<void(std::string_view option, const std::string& value)> option;
  std::function<void(const std::string& word)> word;
};

// Hands each of the tool's options and each word on the line (`argv`, the
// program's name first) to `reader`, in their order; throws UsageFailure
// at the first argument that breaks the rules (an unknown or ambiguous
// option, a value missing or not wanted, an option given twice that may
// not repeat), before it is handed on. What the reader throws passes through.
void read_tool_line(const std::vector<std::string>& argv, const ToolText& tool,
                    const ToolReader& reader);

// The first of --version, --help and -h anywhere an option may stand (not
// as the value of an option that takes one): prints the version or the
// usage on `out` and gives the exit status 0; else nothing.
std::optional<int> answer_standard_option(const std::vector<std::string>& argv,
                                          const ToolText& tool, std::ostream& out);

// The line for output the tool couldn't write to standard output, `reason`
// the system's words for why (none where it can't be known).
std::string standard_output_message(const std::string& reason);

// Runs a whole run of the tool and gives its exit status: the answer to a
// standard option; else `work`'s status, or a UsageFailure's reason on
// `err` and USAGE_STATUS, or a Failure's message (or "Out of memory") on
// `err` and 1. Where `out` took no more than part of what was written to
// it (a full disk, a closed pipe), the status is 1, after a line on `err`
// saying so (with why, where `out` is the platform's standard output).
int run_tool(const std::vector<std::string>& argv, const ToolText& tool, std::ostream& out,
             std::ostream& err, const std::function<int()>& work);

}  // namespace reelsmith
