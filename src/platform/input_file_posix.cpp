#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/input_file.h"
#include "platform/system_error.h"

namespace reelsmith {

InputFile::InputFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = last_system_error();
    return;
  }
  handle_ = fd;
  open_ = true;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = st.st_size;
    return;
  }
  // A directory opens for reading but holds no bytes to read; where its end
  // lies is the file system's own business.
  if (S_ISDIR(st.st_mode)) {
    error_ = system_error_text(EISDIR);
    return;
  }
  // A device can still say how long it is by where its end lies.
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end >= 0 && lseek(fd, 0, SEEK_SET) == 0) size_ = end;
}

InputFile::~InputFile() {
  if (open_) ::close(static_cast<int>(handle_));
}

// pread leaves the file's position alone: one system call for a whole PRG.
bool InputFile::read_at(std::int64_t offset, std::uint8_t* into, std::int64_t size) const {
  if (!open_) return false;
  std::int64_t done = 0;
  while (done < size) {
    const ssize_t n = pread(static_cast<int>(handle_), into + done,
                            static_cast<std::size_t>(size - done), offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? last_system_error() : short_read_text();
      return false;
    }
    done += n;
  }
  return true;
}

// Unbuffered: a reader that seeks would only make a buffer read ahead for
// nothing.
File open_for_reading(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (file) std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace reelsmith
