// A block of memory whose pages are all in place from the start: the system
// backs the whole block in the one call that makes it, where memory from
// the heap gets each page at the first touch, one page fault at a time. On
// a virtual machine such a fault can cost microseconds (9 µs a page
// measured here, against half a microsecond a page for the same pages
// backed at once), more than filling the page does, so a buffer that a
// writer fills over and over is made this way. The bytes are left as they
// come: every user fills them before reading them.
//
// Where the system has no such call (Windows, the page's WebAssembly), the
// block comes from the heap as before.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelsmith {

class PopulatedBuffer {
 public:
  // `size` bytes; std::bad_alloc when the system has no room.
  explicit PopulatedBuffer(std::size_t size);
  ~PopulatedBuffer();
  PopulatedBuffer(const PopulatedBuffer&) = delete;
  PopulatedBuffer& operator=(const PopulatedBuffer&) = delete;

  std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // from the system's own call, not the heap
};

}  // namespace reelsmith
