// How far a pass over a tape has come, for a front end that shows a long
// check's progress while the check runs and can't look inside it otherwise
// (the page's worker). The passes that take the time say where they are
// now and then: the reading of a TAP after each of its segments, the
// machine's datasette every few thousand pulses, a recording's reader at
// every stretch of samples it reads. Nothing is said while no listener is
// set, and the command-line programs set none.
#pragma once

#include <cstdint>

namespace reelsmith {

// `done` of `total` units of the file (bytes of a TAP, of a recording's
// samples) have been read by the pass that speaks. Passes come one after
// another, and each starts from the tape's front: a listener that wants a
// share that only grows keeps the largest. It may be called from any of
// the threads a reading runs on.
using ProgressListener = void (*)(std::uint64_t done, std::uint64_t total);

// The listener from now on; null for none.
void listen_to_progress(ProgressListener listener);

void report_progress(std::uint64_t done, std::uint64_t total);

// While one lives, this thread's passes say nothing: a pass that only sums
// the tape up (its playing time) is none of the check's progress.
class ProgressHeld {
 public:
  ProgressHeld();
  ~ProgressHeld();
  ProgressHeld(const ProgressHeld&) = delete;
  ProgressHeld& operator=(const ProgressHeld&) = delete;

 private:
  bool was_;
};

}  // namespace reelsmith
