// The C16/Plus4 TAP container.
//
//   offset 0   "C16-TAPE-RAW"   signature, no terminator
//          12  0x01             version 1: a 0x00 byte opens a 24-bit pause
//          13  0x02             platform: C16 and Plus/4
//          14  0x00             video standard: PAL
//          15  0x00             reserved
//          16  u32 LE           number of bytes after these 20
//   offset 20  pulse bytes (tape pulse length / 8 cycles) and pause records
//
// A pause record is 00 followed by a 24-bit LE count of clock cycles.
//
// Both sides of the container are here: writing the header and pauses, and
// reading a whole image back as its header and runs of pulses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace reelsmith {

inline constexpr std::int64_t TAP_HEADER_SIZE = 20;
inline constexpr char TAP_SIGNATURE[12] = {'C', '1', '6', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
inline constexpr std::uint8_t TAP_VERSION = 0x01;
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

// ---- Reading the container ----

using Pulses = std::span<const std::uint8_t>;

struct TapHeaderInfo {
  bool signature_ok = false;  // "C16-TAPE-RAW"
  std::uint8_t version = 0, platform = 0, video = 0;
  std::uint32_t size_field = 0;
};

// Empty when the file is shorter than the 20-byte header.
std::optional<TapHeaderInfo> read_tap_header(Pulses file);

struct TapSegment {
  std::size_t offset = 0;  // of its first pulse in the file
  Pulses pulses;
  std::optional<std::uint32_t> pause_after;  // absent at the end of the file
  bool cut_short = false;                    // a pause record the file ends inside
};

// Calls `visit` for each run of pulses after the header, in file order; stops
// early when `visit` returns false. A version 1 file: 0x00 opens a pause.
// `done` hears, after each segment, the offset up to which the file has been
// read, so that the pages of a mapped file can go as the reading passes.
using ReadUpTo = std::function<void(std::size_t offset)>;
void for_each_segment(Pulses file, const std::function<bool(const TapSegment&)>& visit,
                      const ReadUpTo& done = {});

struct TapContents {
  TapHeaderInfo header;
  std::vector<TapSegment> segments;
};

// The header and every segment at once, for files known to be small.
// Empty unless the header is that of a C16 TAP of version 1.
std::optional<TapContents> split_tap(Pulses file);

}  // namespace reelsmith
