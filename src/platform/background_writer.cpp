#include "platform/background_writer.h"

#include <system_error>

namespace reelsmith {

BackgroundWriter::BackgroundWriter(OutputFile& file, std::size_t capacity, std::size_t count)
    : file_(file), capacity_(capacity), sizes_(count < 2 ? 2 : count, 0) {
  // Left as they come (no zeroing): each is filled before it is written.
  // Not make_unique_for_overwrite, which the page's libc++ lacks.
  for (std::size_t k = 0; k < sizes_.size(); ++k)
    buffers_.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[capacity_]));
  try {
    thread_ = start_quiet_thread([](void* self) { static_cast<BackgroundWriter*>(self)->work(); },
                                 this);
  } catch (const std::system_error&) {
    // Written in turn by `submit` instead.
  }
}

BackgroundWriter::~BackgroundWriter() { stop(); }

// A change is made to a counter (sequentially consistent) before `wake`
// looks for sleepers; a sleeper counts itself before it looks at the
// counters again. So either the waker sees the sleeper, or the sleeper sees
// the change.
template <typename Ready>
void BackgroundWriter::wait(Ready ready) {
  if (ready()) return;
  std::unique_lock<std::mutex> held(lock_);
  ++sleepers_;
  woken_.wait(held, ready);
  --sleepers_;
}

void BackgroundWriter::wake() {
  if (sleepers_.load() == 0) return;
  { const std::lock_guard<std::mutex> held(lock_); }
  woken_.notify_all();
}

void BackgroundWriter::stop() {
  if (!thread_.joinable()) return;
  handed_on_.fetch_or(STOP);
  wake();
  thread_.join();
}

void BackgroundWriter::work() {
  for (std::uint32_t done = 0;;) {
    wait([&] { return handed_on_.load() != done; });
    if (handed_on_.load() & STOP) return;
    // After a failure nothing more reaches the file; the buffers are still
    // taken so that no one waits for them.
    const std::size_t k = done % buffers_.size();
    if (!failed_.load() && !file_.write(buffers_[k].get(), sizes_[k])) failed_.store(true);
    written_.store(++done);
    wake();
  }
}

bool BackgroundWriter::submit(std::size_t size) {
  const auto count = static_cast<std::uint32_t>(buffers_.size());
  sizes_[filling_ % count] = size;
  if (!thread_.joinable()) {
    if (!failed_ && !file_.write(buffer(), size)) failed_ = true;
    ++filling_;
    return !failed_;
  }
  handed_on_.store(++filling_);
  wake();
  // The next buffer is free once the writing thread is done with what it
  // held before: all but count - 1 of those handed on.
  wait([&] { return filling_ - written_.load() < count; });
  return !failed_.load();
}

bool BackgroundWriter::finish() {
  if (thread_.joinable()) wait([&] { return written_.load() == filling_; });
  stop();
  return !failed_.load();
}

}  // namespace reelsmith
