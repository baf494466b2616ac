#include "machine/screen.h"

namespace reelsmith {

namespace {

constexpr std::uint8_t LOWER_CASE_SET = 0xD4;  // 0xFF13's bits 2-7 for the ROM's set at 0xD400

// A screen code (bit 7, reverse, dropped) as ASCII: 0x00-0x1F are '@', the
// letters and "[£]^" plus the left arrow; 0x20-0x3F are ASCII's own; 0x40-0x7F
// graphics, or of the lower-case set the capitals at 0x41-0x5A.
char ascii(std::uint8_t code, bool lower_case) {
  code &= 0x7F;
  if (code == 0x00) return '@';
  if (code <= 0x1A) return static_cast<char>((lower_case ? 'a' : 'A') + code - 1);
  if (code == 0x1B) return '[';
  if (code == 0x1C) return '#';  // the pound sign
  if (code == 0x1D) return ']';
  if (code == 0x1E) return '^';  // the up arrow
  if (code == 0x1F) return '<';  // the left arrow
  if (code < 0x40) return static_cast<char>(code);
  if (lower_case && code >= 0x41 && code <= 0x5A) return static_cast<char>('A' + code - 0x41);
  return '.';
}

}  // namespace

std::vector<std::string> screen_lines(const std::array<std::uint8_t, SCREEN_CHARACTERS>& codes,
                                      std::uint8_t clock_register) {
  const bool lower_case = (clock_register & 0xFC) == LOWER_CASE_SET;
  std::vector<std::string> lines(SCREEN_ROWS);
  for (std::size_t row = 0; row < SCREEN_ROWS; ++row) {
    std::string& line = lines[row];
    line.reserve(SCREEN_COLUMNS);
    for (std::size_t column = 0; column < SCREEN_COLUMNS; ++column) {
      line.push_back(ascii(codes[row * SCREEN_COLUMNS + column], lower_case));
    }
  }
  return lines;
}

}  // namespace reelsmith
