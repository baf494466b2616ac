// A file as a read-only view: mapped when it can be, so a file of any size
// costs no memory of its own beyond the pages the system can drop again.
// Where mapping fails (a pipe, a device, a file system that refuses it) the
// file is read whole into memory instead, and the view is of that.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace reelsmith {

class MappedFile {
 public:
  // `ok()` is false when the file can't be opened or read.
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  bool mapped() const { return mapped_; }
  // Lets the whole pages before `offset` go from memory: a pass that reads
  // the file front to back keeps only what it is reading resident. They are
  // read in again, from the file, should anything look at them later. A
  // file read into memory keeps all of it.
  void release_before(std::size_t offset) const;
  // The same for the whole pages from the one `from` lies in up to the one
  // `to` lies in: what one of several passes at once has read. Both are
  // safe from two threads at once (a recording's reading and its replay
  // for the machine); at worst a page is read in again.
  void release(std::size_t from, std::size_t to) const;
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  // The system's side: the size of its pages, and the call that lets the
  // whole pages of [start, start + length) of the mapping go.
  static std::size_t page_size();
  void discard(std::size_t start, std::size_t length) const;

  bool ok_ = false;
  bool mapped_ = false;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::vector<std::uint8_t> copy_;  // what a file that wasn't mapped holds
  mutable std::atomic<std::size_t> released_ = 0;
};

}  // namespace reelsmith
