#include "platform/background_writer.h"

#include <system_error>

namespace reelsmith {

BackgroundWriter::BackgroundWriter(OutputFile& file, std::size_t capacity, std::size_t count)
    : file_(file), capacity_(capacity), sizes_(count < 2 ? 2 : count, 0) {
  for (std::size_t k = 0; k < sizes_.size(); ++k)
    buffers_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_));
  try {
    thread_ = start_quiet_thread([](void* self) { static_cast<BackgroundWriter*>(self)->work(); },
                                 this);
  } catch (const std::system_error&) {
    // Written in turn by `submit` instead.
  }
}

BackgroundWriter::~BackgroundWriter() { stop(); }

void BackgroundWriter::stop() {
  if (!thread_.joinable()) return;
  handed_on_.fetch_or(STOP, std::memory_order_release);
  handed_on_.notify_one();
  thread_.join();
}

void BackgroundWriter::work() {
  for (std::uint32_t done = 0;;) {
    std::uint32_t handed = handed_on_.load(std::memory_order_acquire);
    while (handed == done) {
      handed_on_.wait(handed, std::memory_order_acquire);
      handed = handed_on_.load(std::memory_order_acquire);
    }
    if (handed & STOP) return;
    // After a failure nothing more reaches the file; the buffers are still
    // taken so that no one waits for them.
    const std::size_t k = done % buffers_.size();
    if (!failed_.load(std::memory_order_relaxed) && !file_.write(buffers_[k].get(), sizes_[k]))
      failed_.store(true, std::memory_order_relaxed);
    written_.store(++done, std::memory_order_release);
    written_.notify_one();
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
  handed_on_.store(++filling_, std::memory_order_release);
  handed_on_.notify_one();
  // The next buffer is free once the writing thread is done with what it
  // held before: all but count - 1 of those handed on.
  for (std::uint32_t w = written_.load(std::memory_order_acquire); filling_ - w >= count;
       w = written_.load(std::memory_order_acquire))
    written_.wait(w, std::memory_order_acquire);
  return !failed_.load(std::memory_order_relaxed);
}

bool BackgroundWriter::finish() {
  if (thread_.joinable()) {
    for (std::uint32_t w = written_.load(std::memory_order_acquire); w != filling_;
         w = written_.load(std::memory_order_acquire))
      written_.wait(w, std::memory_order_acquire);
  }
  stop();
  return !failed_.load(std::memory_order_relaxed);
}

}  // namespace reelsmith
