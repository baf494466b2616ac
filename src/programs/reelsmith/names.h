// Block names and the names derived from the first PRG.
//
// Block names follow the found field's character rule (tape/found_field.h).
#pragma once

#include <string>
#include <string_view>

#include "programs/common/paths.h"
#include "tape/found_field.h"

namespace reelsmith {

inline constexpr char REJECTED_SEPARATOR = '\\';
inline constexpr std::string_view DEFAULT_BLOCK_NAME = "NOVA";

void normalise_block_name(std::string& name);

// The text after the last '/', or the whole path.
inline std::string_view prg_base_name(std::string_view path) { return base_name(path); }
// The path with its base name's extension replaced by ".tap".
std::string default_tap_name(std::string_view path);
// The base name without its extension.
std::string default_found_string(std::string_view path);

}  // namespace reelsmith
