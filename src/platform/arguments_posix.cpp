/*
 * Copies argv into strings, byte for byte, without converting their encoding.
 */
#include "platform/arguments.h"

namespace reelsmith {

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace reelsmith
