#include "programs/common/standard_options.h"

namespace reelsmith {

// Only as the first argument: after an option that takes a value, the same
// text is that value.
std::optional<int> answer_standard_option(const std::vector<std::string>& argv, const char* name,
                                          const char* usage, std::ostream& out) {
  if (argv.size() < 2) return std::nullopt;
  if (argv[1] == "--help") {
    out << usage;
    return 0;
  }
  if (argv[1] == "--version") {
    out << name << " " << VERSION << "\n";
    return 0;
  }
  return std::nullopt;
}

}  // namespace reelsmith
