// The found field and the character rule it shares with block names.
//
// The found string travels in the CBM header block as 16 bytes that the ROM
// prints after FOUND and the built-in loader copies to the screen as screen
// codes; Novaload block names are compared by the turbo reader byte for byte.
// Both therefore use one character set, what the reader and the screen show
// alike: lower-case letters become upper case, and every byte outside
// 0x20-0x5D (and the few inside it the screen codes don't match) becomes a
// space.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reelsmith {

inline constexpr std::size_t FOUND_FIELD_SIZE = 16;

using FoundField = std::array<std::uint8_t, FOUND_FIELD_SIZE>;

char map_name_character(char c);

// Writes exactly FOUND_FIELD_SIZE bytes, no terminator.
void make_found_field(std::uint8_t* field, std::string_view found_string);
// Up to and including the last byte that isn't a space: 0 to 16.
std::uint8_t found_field_length(const std::uint8_t* field);

}  // namespace reelsmith
