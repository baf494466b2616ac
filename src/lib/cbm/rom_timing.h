// The ROM's timing as it reads a CBM block (cbm.h draws the block): the
// thresholds by which it tells the pulses apart, measured on each copy's
// pilot, and the time its work between two bytes and its watchdog take.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "tape/symbols.h"

namespace reelsmith {

// How the ROM tells the pulses of a CBM block apart. It times only the low
// phase of a pulse (falling edge to rising edge), against three thresholds
// it derives from the pilot's own pulses, so a tape's speed doesn't matter
// to it but the balance of a pulse's two halves does.
struct RomThresholds {
  double short_below = 0;   // a low phase shorter than this: short
  double medium_below = 0;  // and still high then: medium
  double long_below = 0;    // still high then, but not before: long
};

// The ROM measures a pilot once it has seen this many short pulses in a row.
inline constexpr std::size_t ROM_CALIBRATION_SHORTS = 10;

// The thresholds the ROM starts from, before it has measured the pilot.
RomThresholds rom_initial_thresholds();

// Calibrates as the ROM does on the pilot of a copy, from pulse `from`: ten
// short pulses in a row by the initial thresholds, then the mean of every
// other one of the next 32 pulses. Returns the thresholds and the index of
// the first pulse after the calibration; empty when the pulses run out.
struct RomCalibration {
  RomThresholds thresholds;
  std::size_t next = 0;
  double mean = 0;  // of the pulses it measured, in cycles
};

std::optional<RomCalibration> rom_calibrate(std::span<const float> cycles,
                                            std::span<const float> low, std::size_t from);

// What the ROM keeps of its measure (0xE939 stores it at 0x07B8/0x07B9):
// the short threshold in counts of its timers, before the lateness of its
// look at the line.
double rom_short_counts(const RomThresholds& t);

// The ROM's verdict on one pulse: CBM_PULSE_SHORT, _MEDIUM, _LONG or
// FOREIGN_PULSE.
Symbol rom_classify(const RomThresholds& t, float cycles, float low);

// What the ROM does between two bytes takes the same time at any tape
// speed, and it starts once the ROM has told the last pulse of a byte apart:
// a medium pulse when its threshold runs out, a short one at its rising
// edge. The ROM is back waiting for a falling edge only this many cycles
// later (see rom_timing.cpp); when the last pulse has ended by then, it
// misses the first pulse of the next byte's marker.
inline constexpr double ROM_WORK_AFTER_COUNTDOWN_BYTE = 77;
inline constexpr double ROM_WORK_AFTER_FIRST_COPY_BYTE = 113;
inline constexpr double ROM_WORK_AFTER_REPEAT_BYTE = 95;
inline constexpr double ROM_WORK_AFTER_REPAIR = 138;

// Whether the ROM, after a byte whose last pulse it took for `last`, is
// back in time for the next falling edge, with `work` cycles to do first.
bool rom_in_time(const RomThresholds& t, Symbol last, float cycles, float low, double work);

// The ROM's watchdog while it looks for a byte's marker (0xE6D5, with
// interrupts on): 0xE403 sets TED timer 1 to this many counts at every
// marker it finds; when it runs out, 0xE3E4 sets it again to the second
// and fails the byte the ROM was looking for, which then reads on to the
// next marker.
inline constexpr double ROM_WATCHDOG = 0x48A8;
inline constexpr double ROM_WATCHDOG_AGAIN = 0x3390;

}  // namespace reelsmith
