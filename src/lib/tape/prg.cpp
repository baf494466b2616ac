/*
 * Judges whether a file can be loaded as a PRG, words the reason when it can't, and builds PRG
 * images. Both prg_is_invalid and prg_fault_text rest on the same rules as prg_fault, the text
 * repeating its end-address arithmetic.
 */
#include "tape/prg.h"

#include <algorithm>
#include <cstdio>

namespace reelsmith {

bool prg_is_invalid(const std::uint8_t* address, std::int64_t size) {
  return prg_fault(address, size) != PrgFault::none;
}

namespace {

// Where the last data byte of a file of `size` bytes would lie.
std::int64_t last_byte_at(const std::uint8_t* address, std::int64_t size) {
  // Two of the 3 are the address bytes, the third makes the end inclusive: 4 bytes loading at
  // 0x1001 end at 0x1002.
  return prg_load_address(address) + size - 3;
}

std::string hex_address(std::int64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04llX", static_cast<long long>(value));
  return text;
}

}  // namespace

// The size tests come first because a file under 2 bytes has no address to read.
PrgFault prg_fault(const std::uint8_t* address, std::int64_t size) {
  if (size == 0) return PrgFault::empty;
  if (size < MIN_PRG_SIZE) return PrgFault::too_short;
  if (size > MAX_PRG_SIZE) return PrgFault::too_long;
  // The last data byte must still lie in the 64K address space.
  return last_byte_at(address, size) > 0xFFFF ? PrgFault::past_top : PrgFault::none;
}

std::string prg_fault_text(PrgFault fault, const std::uint8_t* address, std::int64_t size) {
  const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  switch (fault) {
    case PrgFault::none:
      return "";
    case PrgFault::empty:
      return "the file is empty";
    case PrgFault::too_short:
      return "the file holds " + bytes + "; a PRG takes " + std::to_string(MIN_PRG_SIZE) +
             " at least: its load address and 2 bytes to load";
    case PrgFault::too_long:
      return "the file holds " + bytes + ", more than the " + std::to_string(MAX_PRG_SIZE) +
             " the 64K address space takes";
    case PrgFault::past_top:
      // The end is computed in 64 bits, so it can show as five digits, such as 0x10000, instead of
      // wrapping to 0.
      return "its " + std::to_string(size - 2) + " bytes from " +
             hex_address(prg_load_address(address)) + " would end at " +
             hex_address(last_byte_at(address, size)) + ", past 0xFFFF";
  }
  return "";
}

std::vector<std::uint8_t> prg_image(std::uint16_t address, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> image(data.size() + 2);
  image[0] = low_byte(address);
  image[1] = high_byte(address);
  std::copy(data.begin(), data.end(), image.begin() + 2);
  return image;
}

}  // namespace reelsmith
