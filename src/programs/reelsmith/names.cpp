/*
 * Maps block names in place and derives default names from a path.
 */
#include "programs/reelsmith/names.h"

namespace reelsmith {

void normalise_block_name(std::string& name) {
  for (char& c : name) c = map_name_character(c);
}

std::string default_tap_name(std::string_view path) { return with_extension(path, ".tap"); }

std::string default_found_string(std::string_view path) {
  const std::string_view base = prg_base_name(path);
  // Measured on the base name, so a dot in a directory name doesn't count.
  return std::string(base.substr(0, base.size() - extension_length(base)));
}

}  // namespace reelsmith
