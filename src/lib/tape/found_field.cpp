/*
 * Maps text to the tape's character set and pads it to the fixed found field.
 */
#include "tape/found_field.h"

namespace reelsmith {

char map_name_character(char c) {
  // Compared as signed bytes: 0x80-0xFF are negative and never letters.
  const auto byte = static_cast<signed char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  // The test above has already taken a-z, so 'a' (0x61) became 'A' (0x41) and never gets here.
  if (byte < 0x20 || byte > 0x5D) return ' ';
  if (byte == '"' || byte == '\\') return ' ';
  return c;
}

void make_found_field(std::uint8_t* field, std::string_view found_string) {
  const std::size_t n =
      found_string.size() < FOUND_FIELD_SIZE ? found_string.size() : FOUND_FIELD_SIZE;
  for (std::size_t i = 0; i < FOUND_FIELD_SIZE; ++i)
    field[i] = static_cast<std::uint8_t>(i < n ? map_name_character(found_string[i]) : ' ');
}

std::uint8_t found_field_length(const std::uint8_t* field) {
  // Spaces inside the text count: "A B" padded to 16 gives 3.
  std::uint8_t n = FOUND_FIELD_SIZE;
  while (n > 0 && field[n - 1] == ' ') --n;
  return n;
}

}  // namespace reelsmith
