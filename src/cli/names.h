// Block names, the found field and the names derived from the first PRG.
//
// Block names and the found field share one character set: what the turbo
// reader and the machine's screen both show alike. Lower-case letters become
// upper case; every byte outside 0x20-0x5D (and the few inside it the screen
// codes don't match) becomes a space.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reelsmith {

inline constexpr char PATH_SEPARATOR = '/';
inline constexpr char REJECTED_SEPARATOR = '\\';
inline constexpr std::string_view DEFAULT_BLOCK_NAME = "NOVA";
inline constexpr std::size_t FOUND_FIELD_SIZE = 16;

char map_name_character(char c);
void normalise_block_name(std::string& name);

// Writes exactly FOUND_FIELD_SIZE bytes, no terminator.
void make_found_field(std::uint8_t* field, std::string_view found_string);
// Up to and including the last byte that isn't a space: 0 to 16.
std::uint8_t found_field_length(const std::uint8_t* field);

// The text after the last '/', or the whole path.
std::string_view prg_base_name(std::string_view path);
// The path with its base name's extension (if any) replaced by `extension`.
std::string with_extension(std::string_view path, std::string_view extension);
// The path with its base name's extension replaced by ".tap".
std::string default_tap_name(std::string_view path);
// The base name without its extension.
std::string default_found_string(std::string_view path);

}  // namespace reelsmith
