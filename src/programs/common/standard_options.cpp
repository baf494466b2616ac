#include "programs/common/standard_options.h"

#include <algorithm>
#include <new>

#include "tape/failure.h"

namespace reelsmith {

namespace {

bool takes_value(const std::string& arg, const CommandLineRules& rules) {
  return std::any_of(rules.options.begin(), rules.options.end(),
                     [&](const OptionRule& r) { return r.takes_value && r.name == arg; });
}

// After an option that takes a value, -h or --help is that value.
bool asks_for_help(const std::vector<std::string>& argv, const CommandLineRules& rules) {
  const auto args = program_arguments_after_name(argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") return true;
    if (takes_value(args[i], rules)) ++i;
  }
  return false;
}

}  // namespace

std::optional<int> answer_standard_option(const std::vector<std::string>& argv,
                                          const ToolText& tool, const CommandLineRules& rules,
                                          std::ostream& out) {
  if (argv.size() >= 2 && argv[1] == "--version") {
    out << tool.name << " " << VERSION << "\n" << std::flush;
    return 0;
  }
  if (!asks_for_help(argv, rules)) return std::nullopt;
  out << tool.usage << std::flush;
  return 0;
}

int run_tool(const std::vector<std::string>& argv, const ToolText& tool,
             const CommandLineRules& rules, std::ostream& out, std::ostream& err,
             const std::function<int()>& work) {
  if (const auto status = answer_standard_option(argv, tool, rules, out)) return *status;
  try {
    return work();
  } catch (const UsageFailure& failure) {
    err << failure.what();
    if (failure.point_to_help) err << " (see " << tool.name << " --help)";
    err << "\n" << std::flush;
    return USAGE_STATUS;
  } catch (const Failure& failure) {
    err << failure.what() << std::flush;
    return 1;
  } catch (const std::bad_alloc&) {
    err << "Out of memory\n" << std::flush;
    return 1;
  }
}

}  // namespace reelsmith
