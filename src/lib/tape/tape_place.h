// Where something is on a tape, for the reader's listing and the machine's
// run alike.
#pragma once

#include <cstddef>
#include <optional>

namespace reelsmith {

// A place on the tape: in a TAP its byte offset and the time from the
// tape's start by the clock its header names; in a recording the time
// alone.
struct TapePlace {
  std::optional<std::size_t> offset;
  double seconds = 0;
};

// Whether `a` comes before `b` on the tape: by their offsets where both are
// in a TAP, else by their times.
inline bool before(const TapePlace& a, const TapePlace& b) {
  if (a.offset && b.offset) return *a.offset < *b.offset;
  return a.seconds < b.seconds;
}

}  // namespace reelsmith
