/*
 * Formats numbers as hex and allocates byte buffers, pairing malloc with a deleter that calls
 * free.
 */
#include "tape/bytes.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace reelsmith {

std::string to_hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

ByteBuffer ByteBuffer::allocate(std::size_t size) {
  // malloc(0) may return null, which would pass for exhausted memory.
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return ByteBuffer{std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p)), size};
}

}  // namespace reelsmith
