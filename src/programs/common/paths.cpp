/*
 * Cuts and joins file names purely as text; the file system is never asked.
 */
#include "programs/common/paths.h"

namespace reelsmith {

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind(PATH_SEPARATOR);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t extension_length(std::string_view base) {
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? 0 : base.size() - dot;
}

std::string with_extension(std::string_view path, std::string_view extension) {
  // Only the base name is searched, so a dot in a directory stays: "a.b/c" with ".x" becomes
  // "a.b/c.x".
  const std::size_t drop = extension_length(base_name(path));
  return std::string(path.substr(0, path.size() - drop)) + std::string(extension);
}

}  // namespace reelsmith
