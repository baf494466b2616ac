#include "reader/classifier.h"

#include <algorithm>
#include <cmath>
#include <functional>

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

// A pilot's pulses are each within PILOT_TOLERANCE of their mean.
constexpr double PILOT_TOLERANCE = 0.2;
// How far off speed a pilot may run and still be found. A Novaload zero is
// 296 cycles, a CBM short 424 (432 as the ROM writes it). The ROM measures
// its thresholds on the pilot, so tapes of the time run its blocks 20 % fast
// and more; a pilot that fast, 339-357 cycles, may also be a Novaload one
// 17 % slow, and only how it ends tells them apart (see pilot_encoding).
constexpr double PILOT_SPEED_RANGE = 0.17;
constexpr double CBM_PILOT_FAST_RANGE = 0.25;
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
// The furthest the judging of a dropout looks past the pulses it fills.
static_assert(PILOT_DROPOUT_REACH == DROPOUT_PULSES + DROPOUT_MARGIN);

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

// How much faster than written a pilot of pulses `mean` long runs for `e`.
double pilot_ratio(Encoding e, double mean) { return cycles_of(pilot_pulse(e)) / mean; }

// The encoding of a pilot of pulses `mean` long. A pilot faster than the
// common range is the ROM's only where it ends as the ROM's does, in a byte
// marker's long pulse about four pilot pulses long (`mark`: the first pulse
// after the pilot, relative to it); a Novaload lead-in ends in a 1 bit,
// under two, and so do runs of like pulses in other turbo encodings.
std::optional<Encoding> pilot_encoding(double mean, const std::function<double()>& mark) {
  const auto in_range = [](double ratio) { return std::abs(ratio - 1.0) <= PILOT_SPEED_RANGE; };
  const double cbm = pilot_ratio(Encoding::cbm, mean);
  const bool cbm_fast = cbm > 1.0 + PILOT_SPEED_RANGE && cbm <= 1.0 + CBM_PILOT_FAST_RANGE;
  if (cbm_fast && mark() >= CBM_MARK) return Encoding::cbm;
  if (in_range(pilot_ratio(Encoding::novaload, mean))) return Encoding::novaload;
  if (in_range(cbm)) return Encoding::cbm;
  return std::nullopt;
}

}  // namespace

RunClock run_clock_at(const PulseRun& run, std::size_t index) {
  RunClock clock(run.start_seconds.value_or(0), run.cycles_before);
  for (std::size_t i = 0; i < index && i < run.cycles.size(); ++i) clock.pass(run.cycles[i]);
  return clock;
}

std::span<const Symbol> pulse_classes(Encoding encoding) {
  const Classes& c = classes_of(encoding);
  return {c.nominal, c.count};
}

std::optional<Encoding> tap_block_encoding(std::span<const float> cycles, std::size_t* looked) {
  std::size_t unused;
  std::size_t& upto = looked ? *looked : unused;
  const std::size_t n = std::min(cycles.size(), BLOCK_OPENING_PULSES);
  upto = cycles.size();
  if (n == 0) return std::nullopt;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += cycles[i];
  const double mean = sum / static_cast<double>(n);
  upto = n;
  if (mean < LEAD_IN_FROM || mean >= PILOT_BELOW) return std::nullopt;
  // The first pulse after the pilot tells, whatever the tape's speed: a
  // Novaload 1 bit is under twice a 0, a CBM countdown's marker about four
  // times a short pulse.
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const float c = cycles[i];
    if (c > FIRST_MARK * mean) {
      upto = std::max(n, i + 1);
      return c >= CBM_MARK * mean ? Encoding::cbm : Encoding::novaload;
    }
  }
  upto = cycles.size();
  return mean < LEAD_IN_BELOW ? Encoding::novaload : Encoding::cbm;
}

std::optional<Pilot> find_pilot(std::span<const float> cycles, std::size_t* looked) {
  std::size_t start = 0, mark_at = 0;
  double sum = 0;
  // How far the pulses were read: to where the answer was found, and as
  // far as a pilot's end was looked for.
  const auto read_to = [&](std::size_t end, std::optional<Pilot> pilot) {
    if (looked) *looked = std::max(end, mark_at > 0 ? std::min(mark_at + 1, cycles.size()) : 0);
    return pilot;
  };
  // The run from `start` to `end`, judged once it is long enough.
  const auto judge = [&](std::size_t end) -> std::optional<Pilot> {
    const std::size_t length = end - start;
    if (length < PILOT_MIN_PULSES) return std::nullopt;
    const double mean = sum / static_cast<double>(length);
    const auto mark = [&] {
      // A long pilot is judged every PILOT_MEASURED pulses: where it ends is
      // looked for once.
      if (mark_at <= end) {
        mark_at = end;
        while (mark_at < cycles.size() &&
               std::abs(cycles[mark_at] - mean) <= PILOT_TOLERANCE * mean)
          ++mark_at;
      }
      return mark_at < cycles.size() ? cycles[mark_at] / mean : 0.0;
    };
    const auto e = pilot_encoding(mean, mark);
    if (!e) return std::nullopt;
    return Pilot{start, *e, cycles_of(pilot_pulse(*e)) / mean, mean};
  };
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const std::size_t length = i - start;
    if (length > 0 &&
        std::abs(cycles[i] * static_cast<double>(length) - sum) > PILOT_TOLERANCE * sum) {
      if (const auto pilot = judge(i)) return read_to(i + 1, pilot);
      start = i;
      sum = 0;
    }
    sum += cycles[i];
    if (i + 1 - start == PILOT_MEASURED) {
      if (const auto pilot = judge(i + 1)) return read_to(i + 1, pilot);
      start = i + 1;
      sum = 0;
    }
  }
  return read_to(cycles.size(), judge(cycles.size()));
}

TapeLikePulses tape_like_pulses(std::span<const float> cycles, double speed) {
  const auto near = [&](float c, Symbol s) {
    return std::abs(c * speed / cycles_of(s) - 1.0) <= TAPE_LIKE_TOLERANCE;
  };
  const auto near_any = [&](float c, const Classes& k) {
    return std::any_of(k.nominal, k.nominal + k.count, [&](Symbol s) { return near(c, s); });
  };
  TapeLikePulses count;
  for (const float c : cycles) {
    if (near_any(c, NOVALOAD_CLASSES)) {
      ++count.novaload;
      if (near(c, NOVALOAD_PULSE_ZERO)) ++count.novaload_pilot;
    } else if (near_any(c, CBM_CLASSES)) {
      ++count.cbm;
      if (near(c, CBM_PULSE_SHORT)) ++count.cbm_pilot;
    }
  }
  return count;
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

std::vector<double> measured_thresholds(Encoding encoding, double speed) {
  const Classes& c = classes_of(encoding);
  std::vector<double> lines;
  for (std::size_t i = 0; i + 1 < c.count; ++i)
    lines.push_back((cycles_of(c.nominal[i]) + cycles_of(c.nominal[i + 1])) / 2.0 / speed);
  return lines;
}

}  // namespace reelsmith
