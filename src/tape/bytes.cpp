#include "tape/bytes.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace reelsmith {

namespace {

// A turbo section of many PRGs runs to tens of megabytes, written once and
// then handed to write(). On 4 KiB pages both steps are dominated by page
// faults and TLB misses, so large buffers ask the kernel for huge pages.
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

std::string to_hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

void ByteBuffer::Free::operator()(std::uint8_t* p) const { std::free(p); }

ByteBuffer ByteBuffer::allocate(std::size_t size) {
  const bool large = size >= HUGE_PAGE;
  void* p = large ? std::aligned_alloc(HUGE_PAGE, (size + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE)
                  : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  // Only whole huge pages inside the buffer: the tail stays on small pages,
  // so no more memory becomes resident than the buffer's own size.
  if (large) madvise(p, size / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
  return ByteBuffer{std::unique_ptr<std::uint8_t, Free>(static_cast<std::uint8_t*>(p)), size};
}

}  // namespace reelsmith
