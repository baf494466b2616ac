// The page arithmetic of letting a mapped file's pages go, the same on
// every system: only whole pages go, and only those the file covers.
#include "platform/mapped_file.h"

#include <algorithm>

namespace reelsmith {

void MappedFile::release_before(std::size_t offset) const {
  if (!mapped_) return;
  const std::size_t page = page_size();
  const std::size_t end = std::min(offset, size_) / page * page;
  std::size_t from = released_.load();
  if (end < from) from = 0;  // a new pass from the front
  if (end == from) return;
  release(from, end);
  released_.store(end);
}

void MappedFile::release(std::size_t from, std::size_t to) const {
  if (!mapped_) return;
  const std::size_t page = page_size();
  const std::size_t start = std::min(from, size_) / page * page;
  const std::size_t end = std::min(to, size_) / page * page;
  if (end > start) discard(start, end - start);
}

}  // namespace reelsmith
