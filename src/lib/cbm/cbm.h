// The ROM tape encoding of the C16 and Plus/4, as pulse bytes.
//
//   pilot       `pilot_length` short pulses
//   countdown   0x89 .. 0x81                      first copy
//   data        image bytes 2 .. size-1, then their XOR checksum
//   end         medium, short, then 79 short pulses
//   countdown   0x09 .. 0x01                      repeat copy
//   data        the same bytes and checksum again
//   end         medium, short, then 78 short pulses
//
// A byte is a marker (long, medium), eight bits least significant first and
// an odd-parity bit; a bit is two pulses: 1 = medium, short; 0 = short, medium.
// The image's own 2-byte address is never written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tape/found_field.h"

namespace reelsmith {

inline constexpr std::uint8_t CBM_PULSE_SHORT = 0x35;
inline constexpr std::uint8_t CBM_PULSE_MEDIUM = 0x68;
inline constexpr std::uint8_t CBM_PULSE_LONG = 0xD1;
// A byte: marker pair, eight data bits and a parity bit, two pulses each.
inline constexpr std::size_t CBM_BYTE_PULSES = 20;
// Each copy opens with a countdown of nine bytes from 0x89; the repeat copy
// has bit 7 of every countdown byte cleared.
inline constexpr std::uint8_t CBM_SYNC_FIRST = 0x89;
inline constexpr unsigned CBM_SYNC_BYTES = 9;
inline constexpr std::uint8_t CBM_SYNC_REPEAT_MASK = 0x7F;
// The short pulses after each copy's end-of-data pair.
inline constexpr std::int64_t CBM_TRAILER_FIRST = 79;
inline constexpr std::int64_t CBM_TRAILER_REPEAT = 78;
// Both boot blocks use the same pilot; 0x3FFE rather than 0x4000 short pulses.
inline constexpr std::uint32_t CBM_PILOT_LENGTH = 16382;

// Where the ROM keeps the tape header, so an image loaded there is a header
// whose bytes 7-22 are the found string.
inline constexpr std::uint16_t CBM_HEADER_ADDRESS = 0x0332;
inline constexpr std::size_t CBM_FOUND_OFFSET = 7;
inline constexpr std::size_t CBM_FOUND_LENGTH = FOUND_FIELD_SIZE;

std::uint8_t* write_cbm_pulse(std::uint8_t* out, std::uint8_t value);
std::uint8_t* write_cbm_byte(std::uint8_t* out, std::uint8_t value);
std::uint8_t* write_cbm_sync(std::uint8_t* out, bool repeat);

bool has_found_slot(const std::uint8_t* image, std::int64_t size);

// Writes one block of an image in PRG form (size at least 2). With a
// `found_field`, and when the image has a found slot, that field is encoded
// in place of image bytes 7-22; the image itself is only read. Writes
// exactly cbm_block_size(size, pilot_length) pulse bytes.
std::uint8_t* write_cbm_block(std::uint8_t* out, const std::uint8_t* image, std::int64_t size,
                              const FoundField* found_field, std::uint32_t pilot_length);

std::int64_t cbm_block_size(std::int64_t size, std::uint32_t pilot_length);

}  // namespace reelsmith
