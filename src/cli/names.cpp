#include "cli/names.h"

namespace reelsmith {

namespace {

// Length of the base name's extension, its last '.' included; 0 if none.
std::size_t extension_length(std::string_view base) {
  const auto dot = base.rfind('.');
  return dot == std::string_view::npos ? 0 : base.size() - dot;
}

}  // namespace

char map_name_character(char c) {
  // Compared as signed bytes: 0x80-0xFF are negative and never letters.
  const auto byte = static_cast<signed char>(c);
  if (byte >= 'a' && byte <= 'z') return static_cast<char>(byte - 0x20);
  if (byte < 0x20 || byte > 0x5D) return ' ';
  if (byte == '"' || byte == '\\') return ' ';
  return c;
}

void normalise_block_name(std::string& name) {
  for (char& c : name) c = map_name_character(c);
}

void make_found_field(std::uint8_t* field, std::string_view found_string) {
  const std::size_t n = found_string.size() < FOUND_FIELD_SIZE ? found_string.size() : FOUND_FIELD_SIZE;
  for (std::size_t i = 0; i < FOUND_FIELD_SIZE; ++i)
    field[i] = static_cast<std::uint8_t>(i < n ? map_name_character(found_string[i]) : ' ');
}

std::uint8_t found_field_length(const std::uint8_t* field) {
  std::uint8_t n = FOUND_FIELD_SIZE;
  while (n > 0 && field[n - 1] == ' ') --n;
  return n;
}

std::string_view prg_base_name(std::string_view path) {
  const auto slash = path.rfind(PATH_SEPARATOR);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string with_extension(std::string_view path, std::string_view extension) {
  const std::size_t drop = extension_length(prg_base_name(path));
  return std::string(path.substr(0, path.size() - drop)) + std::string(extension);
}

std::string default_tap_name(std::string_view path) { return with_extension(path, ".tap"); }

std::string default_found_string(std::string_view path) {
  const std::string_view base = prg_base_name(path);
  return std::string(base.substr(0, base.size() - extension_length(base)));
}

}  // namespace reelsmith
