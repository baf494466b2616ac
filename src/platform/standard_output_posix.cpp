/*
 * Makes single writes to the descriptor and tells whether it is a terminal.
 */
#include <unistd.h>

#include <cerrno>

#include "platform/standard_output.h"

namespace reelsmith {

long StandardOutputBuffer::write_some(const char* data, std::size_t size) const {
  for (;;) {
    const ssize_t n = ::write(descriptor_, data, size);
    // A signal can interrupt a write before it takes any byte; that is no failure, so it is made
    // again.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace reelsmith
