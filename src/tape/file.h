// Files opened with the C library, closed when they go out of scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace reelsmith {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Unbuffered: every read goes straight to the file (read_from_start), so a
// buffer would only make each seek read ahead for nothing.
inline File open_for_reading(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// Reads exactly `size` bytes from the start of the file; false when the file
// holds fewer. The stream's read position is left as it was.
bool read_from_start(std::FILE* file, std::uint8_t* into, std::int64_t size);

// The same name, or the same file through another path or a hard link.
bool same_file(const std::string& a, const std::string& b);

}  // namespace reelsmith
