// PRG files: a 2-byte little-endian load address, then the bytes the
// machine places from that address on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tape/bytes.h"

namespace reelsmith {

// The largest file the 16-bit address space can take (the two address bytes
// included, at least one data byte must lie at 0xFFFF or below).
inline constexpr std::int64_t MAX_PRG_SIZE = 0xFFFF;
// The smallest usable one: the address and two data bytes.
inline constexpr std::int64_t MIN_PRG_SIZE = 4;

// Whether a file of `size` bytes starting with `address` (its first two
// bytes) is no usable PRG: a usable one has 4 to 65535 bytes, the last data
// byte still in the 64K address space.
bool prg_is_invalid(const std::uint8_t* address, std::int64_t size);

// Why a file is no usable PRG: `none` for one that is.
enum class PrgFault { none, empty, too_short, too_long, past_top };

// `address` is read only when `size` holds it and the rest of the file.
PrgFault prg_fault(const std::uint8_t* address, std::int64_t size);

// The fault in words, for a person choosing files: empty for `none`.
std::string prg_fault_text(PrgFault fault, const std::uint8_t* address, std::int64_t size);

inline std::uint16_t prg_load_address(const std::uint8_t* image) { return word_at(image); }

// The address just past the last data byte; 0 when the data end at 0xFFFF.
inline std::uint16_t prg_end_address(const std::uint8_t* image, std::int64_t size) {
  const std::int64_t end = prg_load_address(image) + size - 2;
  return end <= 0xFFFF ? static_cast<std::uint16_t>(end) : 0;
}

// An image in PRG form: the address, low byte first, then the data.
std::vector<std::uint8_t> prg_image(std::uint16_t address, std::span<const std::uint8_t> data);

}  // namespace reelsmith
