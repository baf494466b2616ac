// What the systems' file identities share: two names for one file.
#include "platform/input_file.h"

namespace reelsmith {

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto x = file_identity(a);
  if (!x) return false;
  const auto y = file_identity(b);
  return y && *x == *y;
}

}  // namespace reelsmith
