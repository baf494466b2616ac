#include "cbm/rom_timing.h"

#include "cbm/cbm.h"

namespace reelsmith {

namespace {

// The ROM's pulse routine (0xE5FD) starts TED timers 2 and 3 on the falling
// edge and looks at the line when each runs out. Before it has measured the
// pilot it uses the table at 0xE917: short below 0x0102 counts, medium below
// 0x0202, long below another 0x020D after that.
constexpr double ROM_INITIAL_SHORT = 0x0102, ROM_INITIAL_MEDIUM = 0x0202, ROM_INITIAL_LONG = 0x020D;
// 0xE928: ten short pulses in a row, then (0xE939) 16 pulses, every other
// one of 32, counted by a loop of 10 cycles of the double clock (the screen
// is off while the ROM reads tape), 5 timer counts; the short threshold is a
// quarter of the counts' sum, medium and long add twice that each. An 8-bit
// count that wraps starts the measure over.
constexpr std::size_t ROM_MEASURED_PULSES = 16;
// The ROM looks at the line a little after each timer runs out: it starts
// timer 2 some 13 cycles of the double clock after the falling edge (6
// counts) and timer 3 some 29 (14), and polls their flags in loops of 12 and
// 7 cycles; the long phase's timer is restarted some 16 cycles later still.
// In the emulator a medium pulse whose low phase is 344 cycles reads as a
// short one after a pilot of 53 units (a threshold of 339), one of 352 as
// medium.
constexpr double ROM_SHORT_LATE = 10, ROM_MEDIUM_LATE = 18, ROM_LONG_LATE = 30;
// Once it has seen a medium or long pulse, the ROM takes some 60 cycles of
// the double clock to be back waiting for the next falling edge; a pulse
// that ends before then hides that edge from it. In the emulator a medium
// pulse of 88 units with a low phase of 52 no longer reads.
constexpr double ROM_REARM = 32;
// Between two bytes the ROM does more: after the parity pair (0xE724) it
// goes back through 0xE6A5 and 0xE73F-0xE74A, then stores the byte and
// counts (the first copy at 0xE7A3-0xE7E5, with the RAM read at 0x07D9;
// the repeat copy at 0xE853-0xE8A4; a countdown byte at 0xE9B0-0xE9C3),
// and comes back through 0xE6EC, 0xE6D5 and 0xE691 to the pulse routine. In
// plus4emu that takes 116 cycles from the return of the last pulse to
// 0xE60B in the first copy, 98 in the repeat and 72-80 in a countdown.
// Measured as a whole on the machines, past the medium threshold: with a
// pilot of 53 units, medium pulses of 102 units read on both, of 101 no
// longer in plus4emu; VICE, whose datasette wobbles, reads 100 but not 98.
// With a pilot of 48 units, 94 reads on both, 93 in VICE only, 92 on
// neither. The first copy's constant lies between the two machines. The
// repeat copy's loop has no RAM read (36 cycles of the double clock fewer),
// the countdown's does nothing but test the byte (72 fewer); taking a byte
// from the repeat copy into the first copy's place (0xE86C-0xE894) costs
// some 86 more.
//
// Whatever the speed, the budget is the part of the pulse after the ROM
// has told it apart: a medium pulse 1.6 times the pilot's pulse long or
// less leaves nothing, and reelsmith's medium pulses (104 against a pilot
// of 53) leave less of it than the ROM's own (107 against 54).
constexpr double ROM_COUNT_CYCLES = 5;
constexpr double ROM_LONGEST_COUNTED = 256 * ROM_COUNT_CYCLES;

}  // namespace

RomThresholds rom_initial_thresholds() {
  return {ROM_INITIAL_SHORT + ROM_SHORT_LATE, ROM_INITIAL_MEDIUM + ROM_MEDIUM_LATE,
          ROM_INITIAL_MEDIUM + ROM_INITIAL_LONG + ROM_LONG_LATE};
}

double rom_short_counts(const RomThresholds& t) { return t.short_below - ROM_SHORT_LATE; }

Symbol rom_classify(const RomThresholds& t, float cycles, float low) {
  // The line must still be high when the ROM looks at it at the threshold
  // that ends a medium or long low phase, and until it is ready for the
  // next pulse.
  if (low < t.short_below) return CBM_PULSE_SHORT;
  if (low < t.medium_below)
    return cycles >= t.medium_below + ROM_REARM ? CBM_PULSE_MEDIUM : FOREIGN_PULSE;
  if (low < t.long_below)
    return cycles >= t.long_below + ROM_REARM ? CBM_PULSE_LONG : FOREIGN_PULSE;
  return FOREIGN_PULSE;
}

bool rom_in_time(const RomThresholds& t, Symbol last, float cycles, float low, double work) {
  if (last == CBM_PULSE_MEDIUM) return cycles >= t.medium_below + work;
  if (last == CBM_PULSE_SHORT) return cycles - low >= ROM_SHORT_LATE + work;
  return true;
}

std::optional<RomCalibration> rom_calibrate(std::span<const float> cycles,
                                            std::span<const float> low, std::size_t from) {
  const RomThresholds initial = rom_initial_thresholds();
  std::size_t i = from, shorts = 0;
  for (; i < cycles.size() && shorts < ROM_CALIBRATION_SHORTS; ++i)
    shorts = rom_classify(initial, cycles[i], low[i]) == CBM_PULSE_SHORT ? shorts + 1 : 0;
  if (shorts < ROM_CALIBRATION_SHORTS) return std::nullopt;
  for (;;) {
    double counts = 0;
    std::size_t measured = 0, j = i;
    for (; measured < ROM_MEASURED_PULSES && j < cycles.size(); ++measured, j += 2) {
      if (cycles[j] >= ROM_LONGEST_COUNTED) break;
      counts += cycles[j] / ROM_COUNT_CYCLES;
    }
    if (measured == ROM_MEASURED_PULSES) {
      const double t = counts / 4;
      return RomCalibration{{t + ROM_SHORT_LATE, 2 * t + ROM_MEDIUM_LATE, 4 * t + ROM_LONG_LATE},
                            j,
                            counts * ROM_COUNT_CYCLES / ROM_MEASURED_PULSES};
    }
    if (j >= cycles.size()) return std::nullopt;
    i = j + 1;  // the count wrapped: the ROM measures again
  }
}

}  // namespace reelsmith
