/*
 * Maps a regular file, or reads the input whole into copy_ when it isn't regular or mmap fails;
 * data_ and size_ describe the bytes either way. The descriptor is closed before the constructor
 * returns, and mapped_ tells the destructor whether there is a mapping to undo.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/mapped_file.h"

namespace reelsmith {

namespace {

// Everything up to the end of the file, however it comes.
bool read_to_end(int fd, std::vector<std::uint8_t>& into) {
  std::size_t have = 0;
  into.resize(std::size_t{64} << 10);
  for (;;) {
    // Growing first leaves room for at least one byte: a read of none would return 0 and pass for
    // the end.
    if (have == into.size()) into.resize(into.size() * 2);
    const ssize_t n = ::read(fd, into.data() + have, into.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  into.resize(have);
  into.shrink_to_fit();
  return true;
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    ::close(fd);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file succeeds unmapped, with an empty view.
    if (size_ == 0) {
      ok_ = true;
      ::close(fd);
      return;
    }
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      madvise(p, size_, MADV_SEQUENTIAL);
      data_ = static_cast<const std::uint8_t*>(p);
      ok_ = mapped_ = true;
      ::close(fd);  // the mapping keeps the file
      return;
    }
  }
  ok_ = read_to_end(fd, copy_);
  ::close(fd);
  data_ = copy_.data();
  size_ = ok_ ? copy_.size() : 0;
}

std::size_t MappedFile::page_size() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

void MappedFile::discard(std::size_t start, std::size_t length) const {
  // Nothing writes to this read-only mapping, so dropped pages lose nothing and come back from the
  // file.
  madvise(const_cast<std::uint8_t*>(data_) + start, length, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace reelsmith
