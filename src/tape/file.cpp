#include "tape/file.h"

#include <filesystem>
#include <system_error>

namespace reelsmith {

bool read_from_start(std::FILE* file, std::uint8_t* into, std::int64_t size) {
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  const auto wanted = static_cast<std::size_t>(size);
  return std::fread(into, 1, wanted, file) == wanted;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace reelsmith
