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
inline constexpr char TAP_SIGNATURE_C64[12] = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W'};
inline constexpr std::uint8_t TAP_VERSION = 0x01;
inline constexpr std::uint8_t TAP_VERSION_HALF_WAVES = 0x02;
// The offsets of the header's fields.
inline constexpr std::size_t TAP_VERSION_OFFSET = 12;
inline constexpr std::size_t TAP_PLATFORM_OFFSET = 13;
inline constexpr std::size_t TAP_VIDEO_OFFSET = 14;
inline constexpr std::size_t TAP_SIZE_OFFSET = 16;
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
  bool signature_ok = false;   // "C16-TAPE-RAW", or VICE's "C64-TAPE-RAW"
  bool c64_signature = false;  // the latter
  std::uint8_t version = 0, platform = 0, video = 0;
  std::uint32_t size_field = 0;
};

// Empty when the file is shorter than the 20-byte header.
std::optional<TapHeaderInfo> read_tap_header(Pulses file);

// What keeps a header's bytes from being read as a C16 tape, each on its
// own: the one rule the inspector, reelsmith-wav and split_tap share, each
// saying it in its own words.
struct TapHeaderProblems {
  bool signature = false;  // neither C16-TAPE-RAW nor C64-TAPE-RAW
  bool version = false;    // not version 1 or 2
  bool platform = false;   // not the C16 and Plus/4
  bool any() const { return signature || version || platform; }
};
TapHeaderProblems tap_header_problems(const TapHeaderInfo& header);

struct TapSegment {
  std::size_t offset = 0;  // of its first pulse in the file
  Pulses pulses;           // pulse bytes; of a version 2 file, two halves a pulse
  bool half_waves = false;
  std::optional<std::uint32_t> pause_after;  // absent at the end of the file
  bool cut_short = false;                    // a pause record the file ends inside
  std::size_t pulse_count() const { return half_waves ? pulses.size() / 2 : pulses.size(); }
  // Pulse `i`'s length in cycles.
  std::uint32_t pulse_cycles(std::size_t i) const {
    const unsigned units = half_waves ? pulses[2 * i] + pulses[2 * i + 1] : pulses[i];
    return units * static_cast<std::uint32_t>(TAP_CYCLES_PER_UNIT);
  }
  // A pulse's length and the length of its low phase, in cycles.
  void cycles(std::vector<float>& full, std::vector<float>& low) const;
  // The same of pulses `from` to `to`, after those already in the vectors.
  void append_cycles(std::size_t from, std::size_t to, std::vector<float>& full,
                     std::vector<float>& low) const;
};

// Versions 1 and 2 say what their bytes mean.
bool readable_tap_version(std::uint8_t version);

// Calls `visit` for each run of pulses after the header, in file order; stops
// early when `visit` returns false. A version 1 file: 0x00 opens a pause; a
// version 2 file (by its header): a pair of entries with a 24-bit one is a
// pause of both, and a half wave the file ends after is cut short.
// `done` hears, after each segment, the offset up to which the file has been
// read, so that the pages of a mapped file can go as the reading passes.
using ReadUpTo = std::function<void(std::size_t offset)>;
void for_each_segment(Pulses file, const std::function<bool(const TapSegment&)>& visit,
                      const ReadUpTo& done = {});

// The segment that starts at `start` (the header's end, if before it), for
// a reader that takes one at a time; moves `start` on to the next. None at
// the file's end. `scanned` hears how far the search for the segment's end
// has read, a long segment's pages going behind it: the reading of its
// pulses takes them in again as it comes to them.
std::optional<TapSegment> next_segment(Pulses file, std::size_t& start,
                                       const ReadUpTo& scanned = {});

struct TapContents {
  TapHeaderInfo header;
  std::vector<TapSegment> segments;
};

// The header and every segment at once, for files known to be small.
// Empty unless the header is that of a C16 TAP of version 1 or 2.
std::optional<TapContents> split_tap(Pulses file);

}  // namespace reelsmith
