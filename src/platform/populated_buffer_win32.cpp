#include "platform/populated_buffer.h"

namespace reelsmith {

// VirtualAlloc commits pages without touching them either, so the heap
// serves as well: each page is still found at its first touch.
PopulatedBuffer::PopulatedBuffer(std::size_t size)
    : data_(new std::uint8_t[size == 0 ? 1 : size]), size_(size) {}

PopulatedBuffer::~PopulatedBuffer() {
  if (!mapped_) delete[] data_;
}

}  // namespace reelsmith
