/*
 * Reads a forced jump address from text, decimal or prefixed hex, and answers 0 for whatever it
 * refuses. parse_jump_address chooses the base, and the hex path checks all digits before it adds
 * them up.
 */
#include "programs/reelsmith/jump.h"

namespace reelsmith {

namespace {

constexpr std::size_t MAX_HEX_DIGITS = 4;

// Value of a hex digit, either case; -1 for anything else. Bytes are
// compared signed, so 0x80-0xFF are never digits.
int hex_digit_value(char c) {
  const auto byte = static_cast<signed char>(c);
  if (byte >= '0' && byte <= '9') return byte - '0';
  // Clearing this bit folds lower case onto upper: 'f' (0x66) becomes 'F' (0x46), giving 15.
  const int upper = byte & ~0x20;
  if (byte >= 'A' && upper >= 'A' && upper <= 'F') return upper - 'A' + 10;
  return -1;
}

}  // namespace

// Empty text passes, so parse_jump_address sums no digits and returns 0 for it.
bool is_decimal_text(std::string_view text) {
  for (char c : text)
    if (static_cast<signed char>(c) < '0' || static_cast<signed char>(c) > '9') return false;
  return true;
}

bool is_hex_digits(std::string_view text) {
  if (text.empty() || text.size() > MAX_HEX_DIGITS) return false;
  for (char c : text)
    if (hex_digit_value(c) < 0) return false;
  return true;
}

std::uint16_t hex_digits_value(std::string_view text) {
  if (!is_hex_digits(text)) return 0;
  unsigned value = 0;
  for (char c : text) value = value * 16 + static_cast<unsigned>(hex_digit_value(c));
  return static_cast<std::uint16_t>(value);
}

std::uint16_t parse_jump_address(std::string_view text) {
  if (is_decimal_text(text)) {
    unsigned long value = 0;
    for (char c : text) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // Tested after every digit, so a long number can't overflow: 65535 passes, 65536 gives 0.
      if (value > 0xFFFF) return 0;
    }
    return static_cast<std::uint16_t>(value);
  }
  // Bare "0x" is too short and gives 0.
  if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
    const std::string_view digits = text.substr(2);
    return is_hex_digits(digits) ? hex_digits_value(digits) : 0;
  }
  return 0;
}

}  // namespace reelsmith
