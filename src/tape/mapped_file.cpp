/*
 * Opens a regular file and maps it whole for reading; a forward pass can hand back the pages
 * behind it. The destructor undoes whichever steps the constructor reached.
 */
#include "tape/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace reelsmith {

MappedFile::MappedFile(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY);
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  size_ = static_cast<std::size_t>(st.st_size);
  ok_ = true;
  // mmap refuses a length of zero, so an empty file is ok without a mapping.
  if (size_ == 0) return;
  void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (p == MAP_FAILED) {
    ok_ = false;
    return;
  }
  madvise(p, size_, MADV_SEQUENTIAL);
  data_ = static_cast<const std::uint8_t*>(p);
}

void MappedFile::release_before(std::size_t offset) const {
  if (!data_) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounded down to a page: with 4096-byte pages, offset 10000 gives 8192.
  const std::size_t end = std::min(offset, size_) / page * page;
  if (end < released_) released_ = 0;  // a new pass from the front
  if (end == released_) return;
  madvise(const_cast<std::uint8_t*>(data_) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  if (fd_ >= 0) close(fd_);
}

}  // namespace reelsmith
