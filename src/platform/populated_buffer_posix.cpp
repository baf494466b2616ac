/*
 * On Linux this maps the block with its pages already backed, and takes it from the heap where
 * that call is absent or fails; mapped_ tells the destructor how to give it back.
 */
#include <sys/mman.h>

#include <new>

#include "platform/populated_buffer.h"

namespace reelsmith {

PopulatedBuffer::PopulatedBuffer(std::size_t size) : size_(size) {
#if defined(__linux__) && defined(MAP_POPULATE)
  // mmap refuses a length of zero, so an empty buffer still maps one byte, and munmap is given the
  // same length.
  void* p = mmap(nullptr, size == 0 ? 1 : size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p != MAP_FAILED) {
    data_ = static_cast<std::uint8_t*>(p);
    mapped_ = true;
    return;
  }
#endif
  data_ = new std::uint8_t[size == 0 ? 1 : size];
}

PopulatedBuffer::~PopulatedBuffer() {
  if (!mapped_) {
    delete[] data_;
    return;
  }
#if defined(__linux__) && defined(MAP_POPULATE)
  munmap(data_, size_ == 0 ? 1 : size_);
#endif
}

}  // namespace reelsmith
