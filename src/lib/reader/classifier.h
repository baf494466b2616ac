// From pulses to what the machine's loaders see of them.
//
// A pulse comes from a source with its length in cycles of the PAL clock: a
// TAP stores it exactly (pulse byte x 8), a recording gives it as measured,
// a few per cent off speed and drifting. The loaders tell pulses apart by
// comparing their length with thresholds, so the classifier does the same:
// every pulse becomes the nominal pulse byte of the class it falls in (a
// symbol). A TAP's pulses are exact, so they are judged by the loaders' own
// thresholds, as the machine would judge them; a recording's by thresholds
// scaled to the speed measured on the block's own pilot and following slow
// drift, which reads more than the machine would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tape/symbols.h"

namespace reelsmith {

enum class Encoding { novaload, cbm };

// One run of pulses between two pauses, from a TAP or from a recording.
struct PulseRun {
  std::span<const float> cycles;  // length of each pulse, in PAL clock cycles
  // Where the pulses are: in a TAP the file offset of the first, each pulse
  // one byte (two of version 2); in a recording the time of the first, each
  // pulse starting where the one before it ends.
  std::size_t offset = 0;
  std::optional<double> start_seconds;
  std::optional<std::uint64_t> pause_after;  // cycles; absent at the end
  bool cut_short = false;                    // a pause record the file ends inside
  std::span<const float> low;                // of a TAP's pulses: each one's low phase
  std::size_t bytes_per_pulse = 1;
  bool exact() const { return !start_seconds; }
};

// The time at which pulse `index` of a recorded run starts.
double seconds_at(const PulseRun& run, std::size_t index);

// The nominal pulse bytes of an encoding's classes, shortest first.
std::span<const Symbol> pulse_classes(Encoding encoding);

// The block a run of TAP pulses opens with, from the mean of its first
// pulses: the turbo reader's lead-in and the ROM's pilot lie far apart.
std::optional<Encoding> tap_block_encoding(std::span<const float> cycles);

struct Pilot {
  std::size_t start = 0;  // index of its first pulse
  Encoding encoding = Encoding::novaload;
  double speed = 1;  // nominal length / measured length (above 1: the tape runs fast)
};

// The first pilot or lead-in in measured pulses: a steady run of pulses of
// the length that opens a Novaload or a CBM block, at up to about 15 % off
// speed. Empty when there is none.
std::optional<Pilot> find_pilot(std::span<const float> cycles);

// How many of the measured pulses have, within 8 % and at `speed`, a length
// that some loader uses: nearly all of a block's pulses do, few of hiss's.
std::size_t tape_like_pulses(std::span<const float> cycles, double speed);

// The turbo reader's verdict on each of a TAP's pulses, in a Novaload
// block: a 0 or a 1 bit by its one threshold, FOREIGN_PULSE for a pulse too
// short for the reader to see.
void classify_novaload_tap(std::span<const float> cycles, std::vector<Symbol>& out);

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

// The ROM's verdict on one pulse: CBM_PULSE_SHORT, _MEDIUM, _LONG or
// FOREIGN_PULSE.
Symbol rom_classify(const RomThresholds& t, float cycles, float low);

// What the ROM does between two bytes takes the same time at any tape
// speed, and it starts once the ROM has told the last pulse of a byte apart:
// a medium pulse when its threshold runs out, a short one at its rising
// edge. The ROM is back waiting for a falling edge only this many cycles
// later (see classifier.cpp); when the last pulse has ended by then, it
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

// Symbols for measured pulses, by thresholds scaled to `speed` and then to
// the drift the block's own pulses show.
void classify_measured(std::span<const float> cycles, Encoding encoding, double speed,
                       std::vector<Symbol>& out);

// Where the classes part, in cycles, shortest first: for a TAP's Novaload
// pulses, the turbo reader's one threshold; for measured pulses at `speed`,
// those that classify_measured starts the block with.
std::vector<double> novaload_tap_thresholds();
std::vector<double> measured_thresholds(Encoding encoding, double speed);

}  // namespace reelsmith
