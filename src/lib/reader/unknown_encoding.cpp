#include "reader/unknown_encoding.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cbm/cbm.h"
#include "novaload/novaload.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

// Pulse lengths are counted in bins 4 % wide, from 8 units up: a class of a
// jittery dump (45 units give or take 3) spans four or five of them, and two
// classes of a loader lie many bins apart.
constexpr double BIN_RATIO = 1.04;
constexpr double SHORTEST_BINNED = 64;
constexpr std::size_t BINS = 128;
// A class holds at least this share of the stretch's pulses and spans no
// more than this ratio of lengths; hiss spreads wider.
constexpr std::size_t CLASS_SHARE = 100;
constexpr std::size_t CLASS_MIN_PULSES = 8;
constexpr double CLASS_WIDEST = 1.35;
// A bin with fewer pulses than this share of the stretch ends a class,
// unless a full one follows within this many: a TAP's lengths come in whole
// units, each 4 % or more apart below 25 units, and the two halves of a
// dump's pulse may never add up to some length between.
constexpr std::size_t BIN_SHARE = 1000;
constexpr std::size_t BIN_GAP = 2;

// A lead-in is at least this long, and repeats a pattern of at most this
// many pulses at least four times; it starts within this many pulses of the
// stretch's beginning.
constexpr std::size_t LEAD_IN_MIN = 64;
constexpr std::size_t LEAD_IN_LONGEST_PATTERN = 16;
constexpr std::size_t LEAD_IN_SEARCHED = 512;
// The data after it: this many pulses at least, nearly all in a class (one
// in fifty may be a glitch); a run of this many pulses in no class ends it.
constexpr std::size_t DATA_MIN = 64;
constexpr std::size_t GLITCH_SHARE = 50;
constexpr std::size_t END_MISSES = 16;

// A known encoding's classes as written, and how far a loader lets a tape
// run off speed (and a dump's pulses scatter) before it gives up: wider than
// any loader, so that what could be such a block is never called unknown.
constexpr double NOVALOAD_NOMINAL[] = {NOVALOAD_PULSE_ZERO * TAP_CYCLES_PER_UNIT,
                                       NOVALOAD_PULSE_ONE* TAP_CYCLES_PER_UNIT};
constexpr double CBM_NOMINAL[] = {CBM_PULSE_SHORT * TAP_CYCLES_PER_UNIT,
                                  CBM_PULSE_MEDIUM* TAP_CYCLES_PER_UNIT,
                                  CBM_PULSE_LONG* TAP_CYCLES_PER_UNIT};
constexpr double KNOWN_SPEED_RANGE = 0.25;
constexpr double KNOWN_LEAD_INS[] = {NOVALOAD_PULSE_ZERO * TAP_CYCLES_PER_UNIT,
                                     CBM_PULSE_SHORT* TAP_CYCLES_PER_UNIT};
// Classes of one encoding keep their ratios to each other to within this.
constexpr double KNOWN_RATIO_SPREAD = 1.08;
// Pulses that open no block are a known block's when this share of them
// (9 in 10) is in its classes.
constexpr std::size_t KNOWN_SHARE = 9, KNOWN_SHARE_OUT_OF = 10;

constexpr std::size_t NO_CLASS = static_cast<std::size_t>(-1);

std::size_t bin_of(float cycles) {
  if (cycles < SHORTEST_BINNED) return NO_CLASS;
  const auto bin =
      static_cast<std::size_t>(std::log(cycles / SHORTEST_BINNED) / std::log(BIN_RATIO));
  return bin < BINS ? bin : NO_CLASS;
}

float bin_edge(std::size_t bin) {
  return static_cast<float>(SHORTEST_BINNED * std::pow(BIN_RATIO, static_cast<double>(bin)));
}

std::size_t class_of(std::span<const PulseClass> classes, float cycles) {
  for (std::size_t c = 0; c < classes.size(); ++c)
    if (cycles >= classes[c].from && cycles < classes[c].below) return c;
  return NO_CLASS;
}

// The lead-in that starts at `at`: the longest repetition of a pattern, the
// shortest such pattern when two repeat as far.
std::optional<LeadIn> lead_in_at(const std::vector<std::size_t>& index, std::size_t at) {
  std::optional<LeadIn> best;
  for (std::size_t period = 1; period <= LEAD_IN_LONGEST_PATTERN; ++period) {
    if (at + period > index.size()) break;
    if (std::any_of(index.begin() + static_cast<std::ptrdiff_t>(at),
                    index.begin() + static_cast<std::ptrdiff_t>(at + period),
                    [](std::size_t c) { return c == NO_CLASS; }))
      break;
    std::size_t length = period;
    while (at + length < index.size() && index[at + length] == index[at + length - period])
      ++length;
    if (length >= LEAD_IN_MIN && length >= 4 * period && (!best || length > best->pulses))
      best = LeadIn{length, period};
  }
  return best;
}

}  // namespace

std::vector<PulseClass> measure_pulse_classes(std::span<const float> cycles, std::size_t& classed) {
  std::array<std::size_t, BINS> counts{};
  for (const float c : cycles)
    if (const std::size_t bin = bin_of(c); bin != NO_CLASS) ++counts[bin];
  const std::size_t floor = std::max<std::size_t>(1, cycles.size() / BIN_SHARE);
  const std::size_t least = std::max(CLASS_MIN_PULSES, cycles.size() / CLASS_SHARE);
  std::vector<PulseClass> classes;
  for (std::size_t bin = 0; bin < BINS;) {
    if (counts[bin] < floor) {
      ++bin;
      continue;
    }
    const std::size_t first = bin;
    std::size_t count = 0, end = bin;
    for (; bin < BINS && bin <= end + BIN_GAP; ++bin)
      if (counts[bin] >= floor) count += counts[bin], end = bin + 1;
    bin = end;
    const float from = bin_edge(first), below = bin_edge(end);
    if (count >= least && below <= CLASS_WIDEST * from) classes.push_back({0, 0, from, below});
  }
  // The pulses of each class, counted again over their exact lengths.
  std::vector<double> sums(classes.size());
  classed = 0;
  for (const float c : cycles) {
    const std::size_t k = class_of(classes, c);
    if (k == NO_CLASS) continue;
    sums[k] += c;
    ++classes[k].count;
    ++classed;
  }
  for (std::size_t k = 0; k < classes.size(); ++k)
    classes[k].mean = sums[k] / static_cast<double>(classes[k].count);
  return classes;
}

bool classes_of_a_known_encoding(std::span<const PulseClass> classes) {
  const auto matches = [&](std::span<const double> nominal) {
    if (classes.size() != nominal.size()) return false;
    double slowest = 0, fastest = 0;
    for (std::size_t k = 0; k < classes.size(); ++k) {
      const double speed = nominal[k] / classes[k].mean;
      if (std::abs(speed - 1) > KNOWN_SPEED_RANGE) return false;
      slowest = k == 0 ? speed : std::min(slowest, speed);
      fastest = k == 0 ? speed : std::max(fastest, speed);
    }
    return fastest <= KNOWN_RATIO_SPREAD * slowest;
  };
  return matches(NOVALOAD_NOMINAL) || matches(CBM_NOMINAL);
}

namespace {

// Whether a lead-in's pulses, a pattern's taken together, have the length of
// a Novaload lead-in's or a CBM pilot's: a lead-in measured badly (a
// recording at too low a rate makes a pattern of one).
bool known_lead_in(std::span<const float> cycles, const LeadIn& lead_in) {
  const std::size_t whole = lead_in.pulses / lead_in.period * lead_in.period;
  double sum = 0;
  for (std::size_t i = 0; i < whole; ++i) sum += cycles[i];
  const double mean = sum / static_cast<double>(whole);
  return std::any_of(std::begin(KNOWN_LEAD_INS), std::end(KNOWN_LEAD_INS), [&](double nominal) {
    return std::abs(nominal / mean - 1) <= KNOWN_SPEED_RANGE;
  });
}

struct Stretch {
  std::optional<UnknownBlock> block;  // built like a block in an unknown encoding
  bool known = false;                 // built like a known block instead
};

Stretch analyse(std::span<const float> cycles) {
  Stretch s;
  if (cycles.size() < LEAD_IN_MIN) return s;
  std::size_t classed = 0;
  const std::vector<PulseClass> classes = measure_pulse_classes(cycles, classed);
  s.known = classed * KNOWN_SHARE_OUT_OF >= cycles.size() * KNOWN_SHARE &&
            classes_of_a_known_encoding(classes);
  if (s.known || classes.size() < 2 || cycles.size() < LEAD_IN_MIN + DATA_MIN) return s;
  std::vector<std::size_t> index(cycles.size());
  for (std::size_t i = 0; i < cycles.size(); ++i) index[i] = class_of(classes, cycles[i]);

  UnknownBlock block;
  std::optional<LeadIn> lead_in;
  for (std::size_t at = 0; at < std::min(cycles.size(), LEAD_IN_SEARCHED) && !lead_in; ++at) {
    lead_in = lead_in_at(index, at);
    block.start = at;
  }
  if (!lead_in) return s;
  block.lead_in = *lead_in;

  // The data runs on as long as its pulses keep to the classes.
  const std::size_t data = block.start + lead_in->pulses;
  std::size_t end = data, misses = 0, missed = 0;
  for (std::size_t i = data; i < cycles.size() && missed < END_MISSES; ++i) {
    if (index[i] == NO_CLASS) {
      ++missed;
      continue;
    }
    misses += missed;
    missed = 0;
    end = i + 1;
  }
  block.end = end;
  if (end - data < DATA_MIN || misses * GLITCH_SHARE > block.pulses()) return s;
  std::vector<std::size_t> in_data(classes.size());
  for (std::size_t i = data; i < end; ++i)
    if (index[i] != NO_CLASS) ++in_data[index[i]];
  const std::size_t least = std::max(CLASS_MIN_PULSES, (end - data) / CLASS_SHARE);
  if (std::count_if(in_data.begin(), in_data.end(), [&](std::size_t n) { return n >= least; }) < 2)
    return s;

  block.classes = measure_pulse_classes(cycles.subspan(block.start, block.pulses()), classed);
  if (block.classes.size() < 2) return s;
  // A known loader's data after a lead-in of its own, or its lead-in
  // before data of its own, is no encoding of its own either.
  s.known =
      known_lead_in(cycles.subspan(block.start), block.lead_in) ||
      classes_of_a_known_encoding(block.classes) ||
      classes_of_a_known_encoding(measure_pulse_classes(cycles.subspan(data, end - data), classed));
  if (!s.known) s.block = std::move(block);
  return s;
}

}  // namespace

bool could_be_a_known_block(std::span<const float> cycles) { return analyse(cycles).known; }

std::optional<UnknownBlock> find_unknown_block(std::span<const float> cycles) {
  return analyse(cycles).block;
}

bool carries_on(const UnknownBlock& b, std::span<const float> cycles) {
  std::size_t missed = 0;
  for (const float c : cycles) {
    const bool in_a_class =
        std::any_of(b.classes.begin(), b.classes.end(),
                    [&](const PulseClass& k) { return c >= k.from && c < k.below; });
    missed = in_a_class ? 0 : missed + 1;
    if (missed >= END_MISSES) return false;
  }
  return true;
}

}  // namespace reelsmith
