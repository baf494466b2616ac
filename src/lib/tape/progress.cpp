/*
 * Passes progress reports to one process-wide listener unless the reporting thread is held.
 */
#include "tape/progress.h"

#include <atomic>

namespace reelsmith {

namespace {

std::atomic<ProgressListener> listener{nullptr};
thread_local bool held = false;

}  // namespace

void listen_to_progress(ProgressListener l) { listener.store(l, std::memory_order_relaxed); }

void report_progress(std::uint64_t done, std::uint64_t total) {
  // Loaded once, so the pointer tested is the pointer called.
  const ProgressListener l = listener.load(std::memory_order_relaxed);
  if (l && !held) l(done, total);
}

// Saving the old state lets holds nest.
ProgressHeld::ProgressHeld() : was_(held) { held = true; }

ProgressHeld::~ProgressHeld() { held = was_; }

}  // namespace reelsmith
