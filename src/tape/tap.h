// The C16/Plus4 TAP container.
//
//   offset 0   "C16-TAPE-RAW"   signature, no terminator
//          12  0x01             version 1: a 0x00 byte opens a 24-bit pause
//                               (version 2: every entry is half a pulse)
//          13  0x02             platform: C16 and Plus/4
//          14  0x00             video standard: PAL
//          15  0x00             reserved
//          16  u32 LE           number of bytes after these 20
//   offset 20  pulse bytes (tape pulse length / 8 cycles) and pause records
//
// A pause record is 00 followed by a 24-bit LE count of clock cycles.
//
// Version 2 stores half waves: each entry (a pulse byte, or 00 and a 24-bit
// count of cycles) is one half of a pulse, the half during which the
// machine's tape input reads low first, so that the two entries of a pulse
// add up to its version-1 byte. A pair with a 24-bit entry is a pause.
// VICE writes "C64-TAPE-RAW" with platform 2 for a tape of a Plus/4, and the
// machine loads such a tape as any other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reelsmith {

inline constexpr std::int64_t TAP_HEADER_SIZE = 20;
inline constexpr char TAP_SIGNATURE[12] = {'C', '1', '6', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
inline constexpr char TAP_SIGNATURE_C64[12] = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
inline constexpr std::uint8_t TAP_VERSION = 0x01;
inline constexpr std::uint8_t TAP_VERSION_HALF_WAVES = 0x02;
// The offsets of the header's fields.
inline constexpr std::size_t TAP_VERSION_OFFSET = 12;
inline constexpr std::uint8_t TAP_PLATFORM_C16 = 0x02;
inline constexpr std::uint8_t TAP_VIDEO_PAL = 0x00;
inline constexpr std::uint8_t TAP_VIDEO_NTSC = 0x01;
inline constexpr std::int64_t PAUSE_RECORD_SIZE = 4;

// A pulse byte counts units of 8 cycles of the machine's clock (a pulse is
// one full wave, falling edge to falling edge); a pause record counts cycles.
inline constexpr std::int64_t TAP_CYCLES_PER_UNIT = 8;
inline constexpr std::int64_t PAL_CLOCK_HZ = 886724;
inline constexpr std::int64_t NTSC_CLOCK_HZ = 894886;

// Gaps long enough for the reader on the machine to finish with one block
// and wait for the next.
inline constexpr std::uint32_t PAUSE_AFTER_BLOCK = 0x3DAE18;   // after each Novaload block
inline constexpr std::uint32_t PAUSE_AFTER_HEADER = 0x075F70;  // after the CBM header block
inline constexpr std::uint32_t PAUSE_AFTER_LOADER = 0x2D4A18;  // after the CBM loader block

std::uint8_t* write_pause(std::uint8_t* out, std::uint32_t cycles);

// `data_size` counts every byte of the file after the header; its low 32
// bits are stored.
std::uint8_t* write_tap_header(std::uint8_t* out, std::int64_t data_size);

}  // namespace reelsmith
