// An OutputFile written on a thread of its own: while one buffer goes into
// the page cache, the next is filled. The bytes and their order are what
// the same writes made in turn would give; a failed write fails every call
// after it.
//
// The thread takes none of the signals that remove a temporary file (on
// POSIX): they reach the thread that opened the file, as they did before.
// Where no thread can be started (a system without them, an address space
// too small for another stack), each buffer is written as it is handed on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/output_file.h"

namespace reelsmith {

class BackgroundWriter {
 public:
  // Buffers of `capacity` bytes, `count` of them (at least 2) taken in turn;
  // they are allocated here (std::bad_alloc when that fails), before
  // anything reaches the file.
  BackgroundWriter(OutputFile& file, std::size_t capacity, std::size_t count = 3);
  // Waits for the write under way; what is still queued is dropped.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The buffer to fill, `capacity` bytes.
  std::uint8_t* buffer() const { return buffers_[filling_ % buffers_.size()].get(); }
  std::size_t capacity() const { return capacity_; }

  // Hands the first `size` bytes of the buffer on and makes the next one
  // `buffer()`, waiting until it is free. The one handed on can still be
  // read until the next call. False once any write has failed.
  bool submit(std::size_t size);

  // Waits until everything handed on is written; false if any write failed.
  bool finish();

 private:
  void work();
  void stop();
  // Waits until `ready()` holds, having woken up to check it when `wake`
  // was called after a change.
  template <typename Ready>
  void wait(Ready ready);
  void wake();

  // The two threads meet at two counters, each written by one side. A side
  // that must wait sleeps, and is woken only then: most steps find the
  // other side with work in hand and cost no call to the system.
  static constexpr std::uint32_t STOP = 0x80000000u;  // in `handed_on_`

  OutputFile& file_;
  std::size_t capacity_;
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
  std::vector<std::size_t> sizes_;            // of each buffer handed on
  std::uint32_t filling_ = 0;                 // buffers handed on so far, by this thread
  std::atomic<std::uint32_t> handed_on_{0};   // the same, for the writing thread; STOP
  std::atomic<std::uint32_t> written_{0};     // buffers the writing thread is done with
  std::atomic<bool> failed_{false};
  std::atomic<int> sleepers_{0};
  std::mutex lock_;
  std::condition_variable woken_;
  std::thread thread_;
};

// Starts `work` on a new thread that none of the signals OutputFile
// answers are delivered to; throws std::system_error where it can't.
std::thread start_quiet_thread(void (*work)(void*), void* argument);

}  // namespace reelsmith
