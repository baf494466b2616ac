/*
 * Reads a tool's command line against its own options and the standard ones, and turns the outcome
 * into output and an exit status. run_tool answers a standard option first and runs the work only
 * if there was none. read_tool_line throws UsageFailure for a bad line, and when that leaves the
 * work, work_status prints it. An option's index ties the steps together: the tool's own come
 * first, in their order, then help and version.
 */
#include "programs/common/standard_options.h"

#include <new>

#include "platform/options.h"
#include "platform/standard_output.h"
#include "tape/failure.h"

namespace reelsmith {

namespace {

constexpr ToolOption HELP{'h', "help"};
constexpr ToolOption VERSION_OPTION{'\0', "version"};

// The tool's options and the standard ones, -h and --help then --version
// last, as getopt_long takes them.
std::vector<OptionSpec> specs_of(const ToolText& tool) {
  std::vector<OptionSpec> specs;
  for (const ToolOption& o : tool.options)
    specs.push_back({o.short_name, o.long_name, o.takes_value});
  // answer_standard_option counts on this order: help right after the tool's own options, then
  // version.
  for (const ToolOption& o : {HELP, VERSION_OPTION})
    specs.push_back({o.short_name, o.long_name, o.takes_value});
  return specs;
}

std::vector<ReadArgument> read_line(const std::vector<std::string>& argv, const ToolText& tool) {
  return read_options(program_arguments_after_name(argv), specs_of(tool));
}

// The short name wins where there is one, so the reader and the messages see "-h" whether the line
// said "-h" or "--help".
std::string name_of(const OptionSpec& entry) {
  return entry.short_name ? std::string{'-', entry.short_name} : "--" + std::string(entry.long_name);
}

// "--video or --version": the long options `start` is the start of.
std::string long_names_starting(const std::vector<OptionSpec>& specs, const std::string& start) {
  // Each name is compared with its dashes on, so `start` must carry them too.
  std::vector<std::string> names;
  for (const OptionSpec& entry : specs)
    if (entry.long_name && ("--" + std::string(entry.long_name)).starts_with(start))
      names.push_back("--" + std::string(entry.long_name));
  std::string text;
  // Three names come out as "--a, --b or --c": nothing before the first, " or " before the last, a
  // comma before those between.
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
  return text;
}

// Builds the failure and leaves the throwing to the caller. The index in `a.option` is used only
// for a missing or an unwanted value; the other kinds are worded from the argument's text.
UsageFailure refusal(const ReadArgument& a, const std::vector<OptionSpec>& specs) {
  using Kind = ReadArgument::Kind;
  switch (a.kind) {
    case Kind::ambiguous:
      return UsageFailure("Ambiguous option " + a.text + " (" + long_names_starting(specs, a.text) +
                          ")");
    case Kind::missing_value:
      return UsageFailure("Option " + name_of(specs[a.option]) + " needs a value");
    case Kind::unwanted_value:
      return UsageFailure("Option --" + std::string(specs[a.option].long_name) + " takes no value");
    default:
      return UsageFailure("Unknown option " + a.text);
  }
}

}  // namespace

void read_tool_line(const std::vector<std::string>& argv, const ToolText& tool,
                    const ToolReader& reader) {
  const std::vector<OptionSpec> specs = specs_of(tool);
  std::vector<bool> given(tool.options.size(), false);
  for (const ReadArgument& a : read_options(program_arguments_after_name(argv), specs)) {
    if (a.kind == ReadArgument::Kind::word) {
      reader.word(a.text);
      continue;
    }
    if (a.kind != ReadArgument::Kind::option) throw refusal(a, specs);
    // `given` and `tool.options` have no entry for the standard options, so these must be skipped
    // before either is indexed.
    if (a.option >= tool.options.size()) continue;  // a standard option, answered before
    const std::string name = name_of(specs[a.option]);
    if (given[a.option] && !tool.options[a.option].repeats)
      throw UsageFailure("Option " + name + " given twice");
    given[a.option] = true;
    reader.option(name, a.text);
  }
}

std::optional<int> answer_standard_option(const std::vector<std::string>& argv,
                                          const ToolText& tool, std::ostream& out) {
  // With three options of the tool's own, at 0 to 2, help is 3 and version 4.
  const std::size_t help = tool.options.size(), version = help + 1;
  for (const ReadArgument& a : read_line(argv, tool)) {
    // Words, the tool's own options and faulty arguments are passed over, not refused; the first
    // standard option found is the one answered.
    if (a.kind != ReadArgument::Kind::option || a.option < help) continue;
    if (a.option == version)
      out << tool.name << " " << VERSION << "\n" << std::flush;
    else
      out << tool.usage << std::flush;
    return 0;
  }
  return std::nullopt;
}

std::string standard_output_message(const std::string& reason) {
  return "Can't write to standard output" + (reason.empty() ? "" : ": " + reason) + "\n";
}

namespace {

// Gives the work's own status, or the one that goes with what it threw. An exception of a type not
// caught here passes on to run_tool's caller.
int work_status(const ToolText& tool, std::ostream& out, std::ostream& err,
                const std::function<int()>& work) {
  try {
    return work();
  } catch (const UsageFailure& failure) {
    err << failure.what();
    if (failure.point_to_help) err << " (see " << tool.name << " --help)";
    err << "\n" << std::flush;
    return USAGE_STATUS;
  } catch (const Failure& failure) {
    out << std::flush;  // what came before it, in its place on a terminal
    // Printed as it is, with no line end added, unlike a usage failure's one-line reason.
    err << failure.what() << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {
    err << "Out of memory\n" << std::flush;
    return 1;
  }
}

}  // namespace

int run_tool(const std::vector<std::string>& argv, const ToolText& tool, std::ostream& out,
             std::ostream& err, const std::function<int()>& work) {
  // An answer here means the work is never started, so help needs no otherwise valid line.
  const std::optional<int> answer = answer_standard_option(argv, tool, out);
  const int status = answer ? *answer : work_status(tool, out, err, work);
  // A stream that failed at an earlier write stays failed, so this one check covers the whole run,
  // and a lost output turns even a status of 0 into 1.
  if (out << std::flush) return status;
  // The listing, the JSON or the usage lost: never a success.
  const auto* standard = dynamic_cast<const StandardOutputBuffer*>(out.rdbuf());
  // Only a StandardOutputBuffer can say why; with another buffer the message goes out without a
  // reason.
  err << standard_output_message(standard ? standard->failure() : std::string()) << std::flush;
  return 1;
}

}  // namespace reelsmith
