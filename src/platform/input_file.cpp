// What the systems' file identities share: two names for one file.
#include "platform/input_file.h"

namespace reelsmith {

std::string short_read_text() { return "it ends before the length it was measured at"; }

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto x = file_identity(a);
  if (!x) return false;
  const auto y = file_identity(b);
  return y && *x == *y;
}

}  // namespace reelsmith
