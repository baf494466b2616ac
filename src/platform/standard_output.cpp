/*
 * Gathers output in a fixed buffer and passes it on when the buffer fills, on a flush and at
 * destruction. Bytes reach the descriptor through write_out, which keeps the reason for a failure;
 * from then on drain drops what is held and reports failure to overflow, xsputn and sync.
 */
#include "platform/standard_output.h"

#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace reelsmith {

StandardOutputBuffer::StandardOutputBuffer(int descriptor) : descriptor_(descriptor) {
  setp(buffer_, buffer_ + CAPACITY);
}

StandardOutputBuffer::~StandardOutputBuffer() { drain(); }

bool StandardOutputBuffer::drain() {
  const auto size = static_cast<std::size_t>(pptr() - pbase());
  // The buffer is emptied whether or not the write goes through, so bytes held at a failure are
  // never tried again.
  setp(buffer_, buffer_ + CAPACITY);
  return failure_.empty() && write_out(buffer_, size);
}

StandardOutputBuffer::int_type StandardOutputBuffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StandardOutputBuffer::xsputn(const char* data, std::streamsize size) {
  const auto n = static_cast<std::size_t>(size);
  if (n <= static_cast<std::size_t>(epptr() - pptr())) {
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
    return size;
  }
  // More than the room left: what is held goes first, then this as it is.
  if (!drain() || !write_out(data, n)) return 0;
  return size;
}

int StandardOutputBuffer::sync() { return drain() ? 0 : -1; }

bool StandardOutputBuffer::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const long n = write_some(data, size);
    if (n <= 0) {
      // A write that takes nothing sets no errno, so EIO gives failure_ a text and the loop an
      // end.
      failure_ = system_error_text(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace reelsmith
