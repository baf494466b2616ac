// Standard output as a stream buffer, written with the system's own calls:
// a write that fails is kept with the system's words for why (a full disk,
// a closed pipe), and nothing is written after it. On Windows the
// descriptor keeps the mode it has (text, for a listing, as before).
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

namespace reelsmith {

class StandardOutputBuffer : public std::streambuf {
 public:
  // The process's standard output; the tests give another descriptor.
  explicit StandardOutputBuffer(int descriptor = 1);
  ~StandardOutputBuffer() override;
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

  // Empty while every write has gone through; else why the first that
  // didn't failed ("No space left on device").
  const std::string& failure() const { return failure_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool drain();
  // Writes everything, or keeps why it couldn't in `failure_`.
  bool write_out(const char* data, std::size_t size);
  // One write of the system's, of at most `size` bytes: how many it took,
  // or -1 with errno saying why.
  long write_some(const char* data, std::size_t size) const;

  static constexpr std::size_t CAPACITY = 1 << 16;
  int descriptor_;
  char buffer_[CAPACITY];
  std::string failure_;
};

// Whether the descriptor (2, standard error) is a terminal: progress is
// shown there only then.
bool is_terminal(int descriptor);

}  // namespace reelsmith
