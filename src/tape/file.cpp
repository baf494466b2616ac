#include "tape/file.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace reelsmith {

// pread leaves the stream's position alone and skips its buffer: one
// system call for a whole PRG.
bool read_from_start(std::FILE* file, std::uint8_t* into, std::int64_t size) {
  const int fd = fileno(file);
  off_t at = 0;
  while (at < size) {
    const ssize_t n = pread(fd, into + at, static_cast<std::size_t>(size - at), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
  }
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

}  // namespace reelsmith
