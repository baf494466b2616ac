// The -j argument: a decimal address, or 0x/0X and 1 to 4 hex digits.
#pragma once

#include <cstdint>
#include <string_view>

namespace reelsmith {

// The address, or 0 when the text is not a valid one (0 itself included:
// it stands for "no forced jump").
std::uint16_t parse_jump_address(std::string_view text);

bool is_decimal_text(std::string_view text);
bool is_hex_digits(std::string_view text);
std::uint16_t hex_digits_value(std::string_view text);

}  // namespace reelsmith
