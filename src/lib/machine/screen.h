// The screen as text: TED's screen memory, 25 rows of 40 screen codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelsmith {

inline constexpr std::size_t SCREEN_COLUMNS = 40;
inline constexpr std::size_t SCREEN_ROWS = 25;
inline constexpr std::size_t SCREEN_CHARACTERS = SCREEN_COLUMNS * SCREEN_ROWS;

// The rows as ASCII, spaces at their ends kept. `clock_register` is
// 0xFF13, whose bits 2-7 say which character set TED shows: the ROM's
// upper case and graphics (0xD000), or its lower and upper case (0xD400).
std::vector<std::string> screen_lines(const std::array<std::uint8_t, SCREEN_CHARACTERS>& codes,
                                      std::uint8_t clock_register);

}  // namespace reelsmith
