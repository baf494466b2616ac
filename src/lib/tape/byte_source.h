// Where a reader's bytes come from. The format code never opens a file: the
// caller hands it a source (a file it opened, a mapping, bytes in memory)
// and the reader asks it for the bytes at an offset.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace reelsmith {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // How many bytes there are.
  virtual std::uint64_t size() const = 0;
  // Copies the bytes from `offset` on into `into`; returns how many it
  // copied, fewer than asked for only where the bytes end (or can no longer
  // be read).
  virtual std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
};

// Bytes already in memory.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    if (offset >= bytes_.size()) return 0;
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(into.size(), bytes_.size() - at);
    if (n > 0) std::memcpy(into.data(), bytes_.data() + at, n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace reelsmith
