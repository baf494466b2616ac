// A file as a read-only view: mapped when it can be, so a file of any size
// costs no memory of its own beyond the pages the kernel can drop again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace reelsmith {

class MappedFile {
 public:
  // Only regular files are mapped; anything else leaves `ok()` false.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  // Lets the whole pages before `offset` go from memory: a pass that reads
  // the file front to back keeps only what it is reading resident. They are
  // read in again, from the file, should anything look at them later.
  void release_before(std::size_t offset) const;
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  mutable std::size_t released_ = 0;
};

}  // namespace reelsmith
