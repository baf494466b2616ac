/*
 * Derives the TAP name and the found string from a PRG's path, and maps block names into the
 * shared character set. Both derivations take the text after the last '/' first and then drop its
 * extension.
 */
#include "cli/names.h"

namespace reelsmith {

namespace {

// Length of the base name's extension, its last '.' included; 0 if none.
std::size_t extension_length(std::string_view base) {
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? 0 : base.size() - dot;
}

}  // namespace

void normalise_block_name(std::string& name) {
  for (char& c : name) c = map_name_character(c);
}

std::string_view prg_base_name(std::string_view path) {
  const auto slash = path.rfind(PATH_SEPARATOR);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string with_extension(std::string_view path, std::string_view extension) {
  // The dot is looked for in the base name only, so "v1.2/game" gives "v1.2/game.tap" and the
  // directory keeps its own.
  const std::size_t drop = extension_length(prg_base_name(path));
  return std::string(path.substr(0, path.size() - drop)) + std::string(extension);
}

std::string default_tap_name(std::string_view path) { return with_extension(path, ".tap"); }

std::string default_found_string(std::string_view path) {
  const std::string_view base = prg_base_name(path);
  return std::string(base.substr(0, base.size() - extension_length(base)));
}

}  // namespace reelsmith
