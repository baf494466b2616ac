/*
 * Splits the wide command line and narrows each argument, falling back to argv if the split fails.
 */
#include "platform/arguments.h"
#include "platform/wide_win32.h"

#include <shellapi.h>

namespace reelsmith {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int k = 0; k < count; ++k) arguments.push_back(narrow(wide[k]));
  // One call frees the pointer array and its strings together.
  LocalFree(wide);
  return arguments;
}

}  // namespace reelsmith
