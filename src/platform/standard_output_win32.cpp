#include <io.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/standard_output.h"

namespace reelsmith {

// Through the C runtime's descriptor, in the mode it has: a listing goes
// out with the CR LF line ends it always had.
bool StandardOutputBuffer::write_out(const char* data, std::size_t size) {
  while (size > 0) {
    const auto want = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
    const int n = _write(descriptor_, data, want);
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
