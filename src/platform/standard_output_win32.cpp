#include <io.h>

#include <algorithm>

#include "platform/standard_output.h"

namespace reelsmith {

// Through the C runtime's descriptor, in the mode it has: a listing goes
// out with the CR LF line ends it always had.
long StandardOutputBuffer::write_some(const char* data, std::size_t size) const {
  const auto want = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
  return _write(descriptor_, data, want);
}

bool is_terminal(int descriptor) { return _isatty(descriptor) != 0; }

}  // namespace reelsmith
