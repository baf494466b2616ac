// Byte-level helpers of the tape and WAV formats, for writing them and for
// reading them back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace reelsmith {

// The target machine stores 16-bit values low byte first.
inline constexpr std::uint8_t low_byte(std::uint16_t value) {
  return static_cast<std::uint8_t>(value & 0xFFu);
}
inline constexpr std::uint8_t high_byte(std::uint16_t value) {
  return static_cast<std::uint8_t>(value >> 8);
}

// The 16-bit value at `in`, low byte first: a PRG's load address, a turbo
// block's fields, a WAV sample or field.
inline constexpr std::uint16_t word_at(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | in[1] << 8);
}

// Little-endian fields of `bytes` bytes (up to 4), as the TAP and WAV
// containers store them.
inline std::uint32_t read_little_endian(const std::uint8_t* in, unsigned bytes) {
  std::uint32_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = value << 8 | in[i];
  return value;
}
inline std::uint8_t* write_little_endian(std::uint8_t* out, std::uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) *out++ = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

// `value` as `digits` upper-case hex digits, as listings show bytes and words.
std::string to_hex(unsigned value, int digits);

// A buffer allocated once at its final size; its bytes start undefined
// because every encoder overwrites all of them.
struct ByteBuffer {
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data;
  std::size_t size = 0;

  // Throws std::bad_alloc when the memory can't be had.
  static ByteBuffer allocate(std::size_t size);
  std::uint8_t* begin() { return data.get(); }
  std::uint8_t* end() { return data.get() + size; }
  const std::uint8_t* begin() const { return data.get(); }
  const std::uint8_t* end() const { return data.get() + size; }
};

}  // namespace reelsmith
