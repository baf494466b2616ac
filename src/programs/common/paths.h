// File names as the three programs take them: '/' separates directories on
// every system.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace reelsmith {

inline constexpr char PATH_SEPARATOR = '/';

// The text after the last '/', or the whole path.
std::string_view base_name(std::string_view path);
// Length of the base name's extension, its last '.' included; 0 if none.
std::size_t extension_length(std::string_view base);
// The path with its base name's extension (if any) replaced by `extension`.
std::string with_extension(std::string_view path, std::string_view extension);

}  // namespace reelsmith
