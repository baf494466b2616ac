// Input files, through the operating system's own calls: names are UTF-8
// on every system (the wide API takes them on Windows), offsets 64 bits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace reelsmith {

// A file opened for reading and measured once: a pass over a PRG is the
// open, one status call, one read and the close.
class InputFile {
 public:
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool ok() const { return open_; }
  // Why the open or the last read failed, in the system's words ("No such
  // file or directory"); a directory opens, measures 0 bytes and says so
  // here. Empty while nothing failed.
  const std::string& error() const { return error_; }
  // Its length as it was opened: a regular file by its status, anything
  // else by seeking to its end; 0 when it can't be measured.
  std::int64_t size() const { return size_; }
  // Reads exactly `size` bytes from `offset` on; false when the file holds
  // fewer. Nothing else about the file changes.
  bool read_at(std::int64_t offset, std::uint8_t* into, std::int64_t size) const;

 private:
  std::intptr_t handle_ = -1;  // the descriptor, or the HANDLE on Windows
  bool open_ = false;
  std::int64_t size_ = 0;
  mutable std::string error_;
};

// What error() says of a file that ended before the length it was measured
// at: it shrank since, or never held what its size said.
std::string short_read_text();

// A C stream, for readers that go through one front to back; binary.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
File open_for_reading(const std::string& path);

// What tells two names of one file apart from two files: the device and
// the inode on POSIX, the volume serial number and the file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// Empty when there is no such file.
std::optional<FileIdentity> file_identity(const std::string& path);

// The same name, or the same file through another path or a hard link.
bool same_file(const std::string& a, const std::string& b);

}  // namespace reelsmith
