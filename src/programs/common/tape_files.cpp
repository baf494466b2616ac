/*
 * Compares a file's first bytes with both TAP signatures, and words the failure for files of
 * neither kind.
 */
#include "programs/common/tape_files.h"

#include <algorithm>
#include <cstring>

namespace reelsmith {

// memcmp over zero bytes reports a match, so an empty file is refused first; TAP_SIGNATURE's size
// bounds both comparisons, so TAP_SIGNATURE_C64 must be no shorter.
bool starts_like_tap(Pulses file) {
  if (file.empty()) return false;
  const std::size_t n = std::min(file.size(), sizeof TAP_SIGNATURE);
  return std::memcmp(file.data(), TAP_SIGNATURE, n) == 0 ||
         std::memcmp(file.data(), TAP_SIGNATURE_C64, n) == 0;
}

Failure no_tape(const std::string& name) {
  return line_failure(name + " is neither a C16 TAP nor a WAV recording: " + NO_TAP_SIGNATURE +
                      ", " + NO_WAV_HEADER);
}

}  // namespace reelsmith
