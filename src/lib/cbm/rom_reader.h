// The ROM's reading of a CBM block (cbm.h draws the block), as the machine
// does it: each copy's pilot measured, its countdown and data read from the
// symbols its pulses were taken for, every parity bit and checksum checked,
// the first copy's failed bytes taken from the repeat copy; of a TAP's
// pulses, in the ROM's own time (rom_timing.h). The decoder doesn't care
// where the pulses came from, a TAP or a recording; it allocates no more
// than the block's data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cbm/rom_timing.h"
#include "tape/symbols.h"

namespace reelsmith {

// What the ROM's pulse routine makes of a CBM block's pulses.
class CbmPulses {
 public:
  // Pulses already classified (a recording's, or nominal pulse bytes): the
  // ROM's measuring of the pilot needs only its ten short pulses.
  explicit CbmPulses(Symbols symbols) : symbols_(symbols) {}
  // A TAP's pulses, full length and low phase in cycles, classified into
  // `scratch` by the thresholds the ROM sets on each copy's pilot.
  CbmPulses(std::span<const float> cycles, std::span<const float> low,
            std::vector<Symbol>& scratch);

  std::size_t size() const { return symbols_.size(); }
  Symbol operator[](std::size_t i) const { return symbols_[i]; }
  // Measures the pilot from pulse `from` as the ROM does before each copy;
  // returns the pulse it reads on from, empty when it never gets there.
  std::optional<std::size_t> calibrate(std::size_t from);
  Symbols symbols() const { return symbols_; }
  // Of a TAP's pulses, whose lengths are exact: the ROM's timing is
  // modelled too (its work between bytes, its watchdog).
  bool timed() const { return scratch_ != nullptr; }
  std::span<const float> cycles() const { return cycles_; }
  // Whether the ROM, with `work` cycles to do after pulse `i`, the last of a
  // byte, is back in time for the next one (always, of measured pulses).
  bool in_time_after(std::size_t i, double work) const;

 private:
  RomThresholds thresholds_ = rom_initial_thresholds();
  Symbols symbols_;
  std::span<const float> cycles_, low_;
  std::vector<Symbol>* scratch_ = nullptr;
};

// late: the ROM's work after the byte before it outlasted that byte's last
// pulse, so it missed this one's marker and its watchdog gave it up.
enum class CbmByteFault { none, parity, broken, late };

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
  bool trailing = false;  // pulses after the repeat copy that are no trailer
  std::size_t trailing_at = 0;
  // What the ROM makes of the two copies: the bytes it keeps (the first
  // copy's, each one that failed taken from the repeat copy; as many as the
  // first copy has once it is read), and whether it reports the load as
  // good.
  std::vector<std::uint8_t> loaded;
  bool loads = false;
  std::string refusal;  // why it doesn't, when it got that far
  std::size_t refusal_at = 0;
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
