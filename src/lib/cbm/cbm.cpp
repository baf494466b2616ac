/*
 * Turns an image in PRG form into the pulse bytes of one ROM tape block. Each writer stores at a
 * cursor and returns it advanced without checking for room, so the buffer must already hold
 * cbm_block_size bytes. write_cbm_block puts out the pilot, then countdown, data and end mark
 * twice over; its bytes are copied from a table that put_byte fills at compile time.
 */
#include "cbm/cbm.h"

#include <array>
#include <cstring>
#include <span>

#include "tape/prg.h"

namespace reelsmith {

namespace {

constexpr std::uint8_t* put_bit(std::uint8_t* out, unsigned bit) {
  *out++ = bit ? CBM_PULSE_MEDIUM : CBM_PULSE_SHORT;
  *out++ = bit ? CBM_PULSE_SHORT : CBM_PULSE_MEDIUM;
  return out;
}

constexpr std::uint8_t* put_byte(std::uint8_t* out, std::uint8_t value) {
  *out++ = CBM_PULSE_LONG;
  *out++ = CBM_PULSE_MEDIUM;
  // Starting from 1 makes the ones among the nine bits odd: value 0x00 gets parity bit 1, value
  // 0x01 gets 0.
  unsigned parity = 1;
  for (unsigned i = 0; i < 8; ++i) {
    const unsigned bit = (static_cast<unsigned>(value) >> i) & 1u;
    out = put_bit(out, bit);
    parity ^= bit;
  }
  return put_bit(out, parity);
}

// The twenty pulses of every byte value, so a byte is one copy.
constexpr auto BYTE_PULSES = [] {
  std::array<std::array<std::uint8_t, CBM_BYTE_PULSES>, 256> table{};
  for (unsigned value = 0; value < 256; ++value)
    put_byte(table[value].data(), static_cast<std::uint8_t>(value));
  return table;
}();

std::uint8_t* write_short_pulses(std::uint8_t* out, std::int64_t count) {
  std::memset(out, CBM_PULSE_SHORT, static_cast<std::size_t>(count));
  return out + count;
}

using DataParts = std::array<std::span<const std::uint8_t>, 3>;

// One copy: the data bytes and their XOR checksum.
std::uint8_t* write_cbm_copy(std::uint8_t* out, const DataParts& parts) {
  // Runs on across the parts, so data split around the found field gives the same checksum as one
  // unbroken run; empty parts add nothing.
  std::uint8_t checksum = 0;
  for (auto part : parts)
    for (std::uint8_t byte : part) {
      out = write_cbm_byte(out, byte);
      checksum ^= byte;
    }
  return write_cbm_byte(out, checksum);
}

std::uint8_t* write_end_of_data(std::uint8_t* out, std::int64_t trailer) {
  out = write_cbm_pulse(out, CBM_PULSE_MEDIUM);
  out = write_cbm_pulse(out, CBM_PULSE_SHORT);
  return write_short_pulses(out, trailer);
}

}  // namespace

std::uint8_t* write_cbm_pulse(std::uint8_t* out, std::uint8_t value) {
  *out = value;
  return out + 1;
}

std::uint8_t* write_cbm_byte(std::uint8_t* out, std::uint8_t value) {
  std::memcpy(out, BYTE_PULSES[value].data(), CBM_BYTE_PULSES);
  return out + CBM_BYTE_PULSES;
}

std::uint8_t* write_cbm_sync(std::uint8_t* out, bool repeat) {
  for (unsigned i = 0; i < CBM_SYNC_BYTES; ++i) {
    const auto n = static_cast<std::uint8_t>(CBM_SYNC_FIRST - i);
    // The first copy counts 0x89 to 0x81; the mask turns that into 0x09 to 0x01.
    out = write_cbm_byte(out, repeat ? static_cast<std::uint8_t>(n & CBM_SYNC_REPEAT_MASK) : n);
  }
  return out;
}

bool has_found_slot(const std::uint8_t* image, std::int64_t size) {
  // The size includes the two address bytes. The found field ends at image byte 22, so this bound
  // keeps both slices in write_cbm_block within the data.
  return prg_load_address(image) == CBM_HEADER_ADDRESS && size >= 48;
}

std::uint8_t* write_cbm_block(std::uint8_t* out, const std::uint8_t* image, std::int64_t size,
                              const FoundField* found_field, std::uint32_t pilot_length) {
  // A size below 2 would wrap to a huge length here.
  const std::span<const std::uint8_t> data(image + 2, static_cast<std::size_t>(size - 2));
  // The substitution is encoded from the found field directly, so the
  // caller's image never changes and no copy of it is needed.
  DataParts parts{data, {}, {}};
  if (found_field && has_found_slot(image, size)) {
    // Image byte 7 is data byte 5, as the address is left out; the data resumes at byte 21.
    constexpr std::size_t slot = CBM_FOUND_OFFSET - 2;
    parts = {data.first(slot), std::span<const std::uint8_t>(*found_field),
             data.subspan(slot + CBM_FOUND_LENGTH)};
  }
  out = write_short_pulses(out, pilot_length);
  out = write_cbm_sync(out, false);
  out = write_cbm_copy(out, parts);
  out = write_end_of_data(out, CBM_TRAILER_FIRST);
  out = write_cbm_sync(out, true);
  out = write_cbm_copy(out, parts);
  return write_end_of_data(out, CBM_TRAILER_REPEAT);
}

std::int64_t cbm_block_size(std::int64_t size, std::uint32_t pilot_length) {
  constexpr std::int64_t sync = CBM_SYNC_BYTES * CBM_BYTE_PULSES;
  // For each copy: countdown (180 pulses), checksum (20) and end pair (2), so 404 + 79 + 78 = 561.
  // Must be kept in step with write_cbm_block.
  constexpr std::int64_t fixed =
      2 * (sync + CBM_BYTE_PULSES + 2) + CBM_TRAILER_FIRST + CBM_TRAILER_REPEAT;
  // Each data byte costs 40 pulses over both copies: a 194-byte image with a pilot of 16382 takes
  // 7680 + 561 + 16382 = 24623.
  return 2 * static_cast<std::int64_t>(CBM_BYTE_PULSES) * (size - 2) + fixed + pilot_length;
}

}  // namespace reelsmith
