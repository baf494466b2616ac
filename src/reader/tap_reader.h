// The reading side of the tape formats, as the machine sees them: the TAP
// header, the runs of pulses between pause records, and Novaload and CBM
// blocks decoded from the symbols their pulses were taken for (see
// classifier.h) with every checksum and parity bit checked. The decoders
// don't care where the pulses came from, a TAP or a recording. Nothing here
// allocates more than one block's data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/classifier.h"

namespace reelsmith {

using Pulses = std::span<const std::uint8_t>;

struct TapHeaderInfo {
  bool signature_ok = false;   // "C16-TAPE-RAW", or VICE's "C64-TAPE-RAW"
  bool c64_signature = false;  // the latter
  std::uint8_t version = 0, platform = 0, video = 0;
  std::uint32_t size_field = 0;
};

// Empty when the file is shorter than the 20-byte header.
std::optional<TapHeaderInfo> read_tap_header(Pulses file);

struct TapSegment {
  std::size_t offset = 0;  // of its first pulse in the file
  Pulses pulses;           // pulse bytes; of a version 2 file, two halves a pulse
  bool half_waves = false;
  std::optional<std::uint32_t> pause_after;  // absent at the end of the file
  bool cut_short = false;                    // a pause record the file ends inside
  std::size_t pulse_count() const { return half_waves ? pulses.size() / 2 : pulses.size(); }
  // A pulse's length and the length of its low phase, in cycles.
  void cycles(std::vector<float>& full, std::vector<float>& low) const;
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

struct TapContents {
  TapHeaderInfo header;
  std::vector<TapSegment> segments;
};

// The header and every segment at once, for files known to be small.
// Empty unless the header is that of a C16 TAP of version 1 or 2.
std::optional<TapContents> split_tap(Pulses file);

// An image in PRG form: the address, low byte first, then the data.
std::vector<std::uint8_t> prg_image(std::uint16_t address, Pulses data);

struct NovaloadRead {
  std::string error;         // empty when the block reads back cleanly
  std::size_t error_at = 0;  // pulse index of the fault within the block
  std::int64_t lead_in_zeros = 0;
  std::string name;
  std::uint16_t load_field = 0, end_field = 0, length_field = 0;
  std::vector<std::uint8_t> checksums;  // header first, then one per page
  std::vector<std::uint8_t> data;
  std::int64_t trailer_zeros = 0;
  bool trailing = false;  // the one fault is pulses after the trailer

  std::uint16_t load_address() const { return static_cast<std::uint16_t>(load_field + 0x100); }
  std::size_t data_length() const { return static_cast<std::uint16_t>(length_field - 0x100); }
  // The PRG the block came from: load address, then the data.
  std::vector<std::uint8_t> prg() const { return prg_image(load_address(), data); }
};

NovaloadRead read_novaload_block(Symbols symbols);

// What the ROM's pulse routine makes of a CBM block's pulses.
class CbmPulses {
 public:
  // Pulses already classified (a recording's, or nominal pulse bytes): the
  // ROM's measuring of the pilot needs only its ten short pulses.
  explicit CbmPulses(Symbols symbols) : symbols_(symbols) {}
  // A TAP's pulses, full length and low phase in cycles, classified into
  // `scratch` by the thresholds the ROM sets on each copy's pilot.
  CbmPulses(std::span<const float> cycles, std::span<const float> low, std::vector<Symbol>& scratch);

  std::size_t size() const { return symbols_.size(); }
  Symbol operator[](std::size_t i) const { return symbols_[i]; }
  // Measures the pilot from pulse `from` as the ROM does before each copy;
  // returns the pulse it reads on from, empty when it never gets there.
  std::optional<std::size_t> calibrate(std::size_t from);
  Symbols symbols() const { return symbols_; }
  // Of a TAP's pulses: the mean length of the pilot pulses the first
  // calibration measured.
  std::optional<double> pilot_mean() const { return pilot_mean_; }

 private:
  std::optional<double> pilot_mean_;
  Symbols symbols_;
  std::span<const float> cycles_, low_;
  std::vector<Symbol>* scratch_ = nullptr;
};

enum class CbmByteFault { none, parity, broken };

struct CbmCopy {
  bool found = false;           // its countdown was read
  std::size_t start = 0;        // pulse index of its first countdown byte
  std::size_t checksum_at = 0;  // pulse index of its checksum byte
  std::vector<std::uint8_t> countdown;
  std::vector<std::uint8_t> data;  // without the checksum byte
  std::uint8_t checksum = 0;       // as read
  bool checksum_ok = false;
  bool says_repeat = false;  // bit 7 of its last countdown byte is clear
  // The bytes that didn't read, in order: index into `data`, pulse index, why.
  struct Bad {
    std::size_t index = 0, at = 0;
    CbmByteFault fault = CbmByteFault::none;
  };
  std::vector<Bad> bad;
  std::int64_t trailer_shorts = 0;
  std::int64_t errors(CbmByteFault fault) const;
  // The countdown as written: 0x89..0x81 for the first copy, 0x09..0x01 for
  // the repeat (the ROM itself only looks for a last byte ending in 1).
  bool countdown_ok(bool repeat) const;
};

struct CbmRead {
  std::string error;         // the ROM gets no copy out of the block at all
  std::size_t error_at = 0;  // pulse index of it within the block
  std::int64_t pilot = 0;
  CbmCopy first, repeat;
  bool trailing = false;      // pulses after the repeat copy that are no trailer
  std::size_t trailing_at = 0;
  // What the ROM makes of the two copies: the bytes it keeps (the first
  // copy's, each one that failed taken from the repeat copy; as many as the
  // first copy has once it is read), and whether it reports the load as
  // good.
  std::vector<std::uint8_t> loaded;
  bool loads = false;
  std::string refusal;  // why it doesn't, when it got that far
  std::size_t refusal_at = 0;
  bool too_many_errors = false;
  // Cleanly read, as reelsmith writes a block: both countdowns as written,
  // every byte read, both checksums right, both copies the same.
  bool clean() const;
};

// Longest CBM copy accepted: the largest image the ROM can load.
inline constexpr std::size_t CBM_MAX_DATA = 65533;
// Countdown bytes that may fail before the ROM measures the pilot again
// (0xE9A0).
inline constexpr int CBM_COUNTDOWN_FAILURES = 3;
// The first copy's failed bytes that the ROM notes for repair (0xE7BE).
inline constexpr std::size_t CBM_REPAIRABLE = 30;

// Reads a CBM block as the ROM reads it. `announced` is the data length a
// header before it gave; without one the block's own first copy says it.
CbmRead read_cbm_block(CbmPulses pulses, std::optional<std::size_t> announced = std::nullopt);
inline CbmRead read_cbm_block(Symbols symbols) { return read_cbm_block(CbmPulses(symbols)); }

}  // namespace reelsmith
