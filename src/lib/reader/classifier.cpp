#include "reader/classifier.h"

#include <algorithm>
#include <cmath>

#include "cbm/cbm.h"
#include "novaload/novaload.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

constexpr float cycles_of(Symbol pulse) { return static_cast<float>(pulse * TAP_CYCLES_PER_UNIT); }

// The pulse classes of an encoding, shortest first. The loaders split
// neighbouring classes halfway; a pulse under half the shortest or over one
// and a half times the longest is no pulse of the encoding at all.
struct Classes {
  Symbol nominal[3];
  std::size_t count;
};
constexpr Classes NOVALOAD_CLASSES{{NOVALOAD_PULSE_ZERO, NOVALOAD_PULSE_ONE, 0}, 2};
constexpr Classes CBM_CLASSES{{CBM_PULSE_SHORT, CBM_PULSE_MEDIUM, CBM_PULSE_LONG}, 3};

const Classes& classes_of(Encoding encoding) {
  return encoding == Encoding::novaload ? NOVALOAD_CLASSES : CBM_CLASSES;
}

Symbol pilot_pulse(Encoding encoding) {
  return encoding == Encoding::novaload ? NOVALOAD_PULSE_ZERO : CBM_PULSE_SHORT;
}

// The class a pulse of `cycles` at nominal speed falls in.
Symbol classify(const Classes& c, double cycles) {
  double lower = cycles_of(c.nominal[0]) / 2.0;
  if (cycles < lower) return FOREIGN_PULSE;
  for (std::size_t i = 0; i + 1 < c.count; ++i)
    if (cycles < (cycles_of(c.nominal[i]) + cycles_of(c.nominal[i + 1])) / 2.0) return c.nominal[i];
  return cycles < 1.5 * cycles_of(c.nominal[c.count - 1]) ? c.nominal[c.count - 1] : FOREIGN_PULSE;
}

// A pilot is this many pulses, each within PILOT_TOLERANCE of their mean.
constexpr std::size_t PILOT_MIN_PULSES = 64;
constexpr double PILOT_TOLERANCE = 0.2;
// How far off speed a pilot may run and still be told apart. A Novaload
// zero is 296 cycles, a CBM short 424 (432 as the ROM writes it): a Novaload
// pilot 17 % slow is at most 357 cycles, a CBM one 17 % fast at least 362,
// so the two never meet, and tapes 15 % off either way are read.
constexpr double PILOT_SPEED_RANGE = 0.17;
// Pulses of the pilot the speed is measured on.
constexpr std::size_t PILOT_MEASURED = 512;
// How close to a loader's length a pulse of a block that wasn't found lies.
constexpr double TAPE_LIKE_TOLERANCE = 0.08;
// How fast the speed follows the pulses of the block: over about this many.
constexpr double DRIFT_PULSES = 128;
// Where the tape lost the head for a moment inside a pilot, a few pulses
// run together into one of no length or of the wrong one; the loader,
// still hunting for the data, passes over them. Up to this many pulses
// that are not the pilot's, with this many of the pilot's on either side,
// are a dropout: no block's pilot ends that way (a CBM leader ends in a
// long and a medium pulse, a Novaload one in a 1 bit and the sync byte).
constexpr std::size_t DROPOUT_PULSES = 4;
constexpr std::size_t DROPOUT_MARGIN = 64;

// Reads the pulses of a dropout inside the pilot that `out` opens with as
// the pilot's.
void skip_pilot_dropouts(std::vector<Symbol>& out, Symbol pilot) {
  std::size_t i = 0;
  for (;;) {
    const std::size_t from = i;
    while (i < out.size() && out[i] == pilot) ++i;
    if (i - from < DROPOUT_MARGIN && from == 0) return;
    std::size_t end = i;
    while (end < out.size() && end - i < DROPOUT_PULSES && out[end] != pilot) ++end;
    std::size_t after = end;
    while (after < out.size() && after - end < DROPOUT_MARGIN && out[after] == pilot) ++after;
    if (end == i || after - end < DROPOUT_MARGIN) return;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(i),
              out.begin() + static_cast<std::ptrdiff_t>(end), pilot);
    i = end;
  }
}

// A TAP run opens a block when its first pulses have, on average, the length
// of a turbo lead-in (37 units) or of a ROM pilot (53-54 units), at any
// speed either loader still reads.
constexpr std::size_t BLOCK_OPENING_PULSES = 16;
constexpr double LEAD_IN_FROM = 200, LEAD_IN_BELOW = 360, PILOT_BELOW = 560;
constexpr double FIRST_MARK = 1.6, CBM_MARK = 2.8;

// The turbo reader (the header image's code at 0x03C7) restarts TED timer 2
// at 0x018F on every falling edge and takes bit 7 of its high byte on the
// next: a 1 bit once the timer has run out. In the emulator a pulse of 57
// units (456 cycles) reads as a 1, one of 56 (448) as a 0, some 50 cycles
// later than the timer's 400 counts alone would say; the line is drawn
// between. A pulse shorter than the reader's own loop (about 60 cycles,
// more between bytes) ends before it looks again.
constexpr float NOVALOAD_ONE_FROM = 452;
constexpr float NOVALOAD_SHORTEST_SEEN = 96;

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
// neither. The first copy's constant lies between the two machines. The repeat copy's loop has no RAM read (36 cycles of
// the double clock fewer), the countdown's does nothing but test the byte
// (72 fewer); taking a byte from the repeat copy into the first copy's
// place (0xE86C-0xE894) costs some 86 more.
//
// Whatever the speed, the budget is the part of the pulse after the ROM
// has told it apart: a medium pulse 1.6 times the pilot's pulse long or
// less leaves nothing, and reelsmith's medium pulses (104 against a pilot
// of 53) leave less of it than the ROM's own (107 against 54).
constexpr double ROM_COUNT_CYCLES = 5;
constexpr double ROM_LONGEST_COUNTED = 256 * ROM_COUNT_CYCLES;

std::optional<Encoding> pilot_encoding(double mean) {
  for (Encoding e : {Encoding::novaload, Encoding::cbm}) {
    const double ratio = cycles_of(pilot_pulse(e)) / mean;
    if (std::abs(ratio - 1.0) <= PILOT_SPEED_RANGE) return e;
  }
  return std::nullopt;
}

}  // namespace

double seconds_at(const PulseRun& run, std::size_t index) {
  double cycles = 0;
  for (std::size_t i = 0; i < index && i < run.cycles.size(); ++i) cycles += run.cycles[i];
  return run.start_seconds.value_or(0) + cycles / static_cast<double>(PAL_CLOCK_HZ);
}

std::span<const Symbol> pulse_classes(Encoding encoding) {
  const Classes& c = classes_of(encoding);
  return {c.nominal, c.count};
}

std::optional<Encoding> tap_block_encoding(std::span<const float> cycles) {
  const std::size_t n = std::min(cycles.size(), BLOCK_OPENING_PULSES);
  if (n == 0) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += cycles[i];
  const double mean = sum / static_cast<double>(n);
  if (mean < LEAD_IN_FROM || mean >= PILOT_BELOW) return std::nullopt;
  // The first pulse after the pilot tells, whatever the tape's speed: a
  // Novaload 1 bit is under twice a 0, a CBM countdown's marker about four
  // times a short pulse.
  for (const float c : cycles)
    if (c > FIRST_MARK * mean) return c >= CBM_MARK * mean ? Encoding::cbm : Encoding::novaload;
  return mean < LEAD_IN_BELOW ? Encoding::novaload : Encoding::cbm;
}

std::optional<Pilot> find_pilot(std::span<const float> cycles) {
  std::size_t start = 0;
  double sum = 0;
  // The run from `start` to `end`, judged once it is long enough.
  const auto judge = [&](std::size_t end) -> std::optional<Pilot> {
    const std::size_t length = end - start;
    if (length < PILOT_MIN_PULSES) return std::nullopt;
    const double mean = sum / static_cast<double>(length);
    const auto e = pilot_encoding(mean);
    if (!e) return std::nullopt;
    return Pilot{start, *e, cycles_of(pilot_pulse(*e)) / mean};
  };
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const std::size_t length = i - start;
    if (length > 0 &&
        std::abs(cycles[i] * static_cast<double>(length) - sum) > PILOT_TOLERANCE * sum) {
      if (const auto pilot = judge(i)) return pilot;
      start = i;
      sum = 0;
    }
    sum += cycles[i];
    if (i + 1 - start == PILOT_MEASURED) {
      if (const auto pilot = judge(i + 1)) return pilot;
      start = i + 1;
      sum = 0;
    }
  }
  return judge(cycles.size());
}

std::size_t tape_like_pulses(std::span<const float> cycles, double speed) {
  constexpr Symbol lengths[] = {NOVALOAD_PULSE_ZERO, NOVALOAD_PULSE_ONE, CBM_PULSE_SHORT,
                                CBM_PULSE_MEDIUM, CBM_PULSE_LONG};
  std::size_t count = 0;
  for (const float c : cycles)
    for (const Symbol s : lengths)
      if (std::abs(c * speed / cycles_of(s) - 1.0) <= TAPE_LIKE_TOLERANCE) {
        ++count;
        break;
      }
  return count;
}

void classify_novaload_tap(std::span<const float> cycles, std::vector<Symbol>& out) {
  out.resize(cycles.size());
  for (std::size_t i = 0; i < cycles.size(); ++i)
    out[i] = cycles[i] < NOVALOAD_SHORTEST_SEEN ? FOREIGN_PULSE
             : cycles[i] < NOVALOAD_ONE_FROM    ? NOVALOAD_PULSE_ZERO
                                                : NOVALOAD_PULSE_ONE;
}

RomThresholds rom_initial_thresholds() {
  return {ROM_INITIAL_SHORT + ROM_SHORT_LATE, ROM_INITIAL_MEDIUM + ROM_MEDIUM_LATE,
          ROM_INITIAL_MEDIUM + ROM_INITIAL_LONG + ROM_LONG_LATE};
}

Symbol rom_classify(const RomThresholds& t, float cycles, float low) {
  // The line must still be high when the ROM looks at it at the threshold
  // that ends a medium or long low phase, and until it is ready for the
  // next pulse.
  if (low < t.short_below) return CBM_PULSE_SHORT;
  if (low < t.medium_below)
    return cycles >= t.medium_below + ROM_REARM ? CBM_PULSE_MEDIUM : FOREIGN_PULSE;
  if (low < t.long_below) return cycles >= t.long_below + ROM_REARM ? CBM_PULSE_LONG : FOREIGN_PULSE;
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
      return RomCalibration{{t + ROM_SHORT_LATE, 2 * t + ROM_MEDIUM_LATE, 4 * t + ROM_LONG_LATE}, j,
                            counts * ROM_COUNT_CYCLES / ROM_MEASURED_PULSES};
    }
    if (j >= cycles.size()) return std::nullopt;
    i = j + 1;  // the count wrapped: the ROM measures again
  }
}

void classify_measured(std::span<const float> cycles, Encoding encoding, double speed,
                       std::vector<Symbol>& out) {
  const Classes& c = classes_of(encoding);
  out.resize(cycles.size());
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const Symbol s = classify(c, cycles[i] * speed);
    out[i] = s;
    if (s != FOREIGN_PULSE) speed += (cycles_of(s) / cycles[i] - speed) / DRIFT_PULSES;
  }
  skip_pilot_dropouts(out, pilot_pulse(encoding));
}

std::vector<double> novaload_tap_thresholds() { return {NOVALOAD_ONE_FROM}; }

std::vector<double> measured_thresholds(Encoding encoding, double speed) {
  const Classes& c = classes_of(encoding);
  std::vector<double> lines;
  for (std::size_t i = 0; i + 1 < c.count; ++i)
    lines.push_back((cycles_of(c.nominal[i]) + cycles_of(c.nominal[i + 1])) / 2.0 / speed);
  return lines;
}

}  // namespace reelsmith
