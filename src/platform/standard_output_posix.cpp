#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/standard_output.h"

namespace reelsmith {

bool StandardOutputBuffer::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(descriptor_, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = n < 0 ? std::generic_category().message(errno) : "nothing was written";
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace reelsmith
