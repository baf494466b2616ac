#include "audio/pulses.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tape/tap.h"

namespace reelsmith {

namespace {

// Hiss over the whole band of a recording is cut before edges are taken by
// a second-order Butterworth low-pass well above what the pulses need: the
// shortest, a Novaload zero on a tape 15 % fast, is 257 cycles, a wave of
// 3.5 kHz. (Samples at under 13.3 kHz hold no band above it to cut.)
constexpr double LOW_PASS_HZ = 6000;
constexpr double LOW_PASS_Q = 0.70710678;

// The signal's running top and bottom: they follow every new extreme at
// once and close in on the signal over this long, a few pulses. Half their
// distance is the amplitude. The hysteresis is small: behind a steep
// low-pass at 2.5 kHz a turbo 0 bit after a 1 swings less than half as far
// as the 1 did.
constexpr double ENVELOPE_SECONDS = 0.02;
constexpr float HYSTERESIS = 0.15f;
// The level the edges cross is the signal's mean over a few pulses, as
// behind a datasette's AC-coupled amplifier: each pulse is low for half its
// length and high for the other half, so the mean is its middle. It is kept
// within the middle half of the top and bottom, so that a recording that
// starts inside a block, or a tape that holds a level for a while (a pause
// written as one long wave), has its level at once. Why not that middle
// itself: where a DC offset clips one side and noise peaks stretch the
// other, it is off the signal's own, and a short fade of a worn tape (10 ms
// at -6 dB) then leaves one side of every faded wave short of the gate,
// splitting the block the machine reads on through; the mean stays put.
constexpr double LEVEL_SECONDS = 0.015;
// Noise in the silence between blocks is kept out by a gate set by the
// loudest signal of the last half minute or so.
constexpr double GATE_SECONDS = 30;
constexpr float GATE = 0.25f;
// Quieter than this is silence, whatever came before (-54 dB).
constexpr float FLOOR = 1.0f / 512;
// Neither need keep out more than the hiss, though, and a dull tape needs
// them lower: behind a low-pass near 1.5 kHz a Novaload lead-in comes out a
// fifth as loud as the CBM blocks before it, and a 0 bit after a 1 dips
// past the level by a tenth of the 1's swing, where the machine's
// comparator still sees the edge. So once a silence has shown how loud the
// hiss is (the least amplitude in it, past the first few envelope times,
// a little over twice its deviation), the gate a run starts at is capped at
// this many times that, and the threshold inside a run at the second
// margin: enough that hiss seldom crosses either, nor wobbles an edge
// twice. Before any silence, the hiss is not known and nothing is capped.
constexpr float GATE_HISS_MARGIN = 4;
constexpr float HISS_MARGIN = 3;
constexpr double SETTLE_SECONDS = 5 * ENVELOPE_SECONDS;
// On a recording without hiss the caps would go to nothing; these keep the
// gate and the hysteresis where a ringing filter's tail at the end of a
// run still crosses neither.
constexpr float LEAST_GATE = 0.1f;
constexpr float LEAST_HYSTERESIS = 0.05f;
// No half wave of any pulse the loaders know comes near this, even 10 %
// slow: the longest, a CBM long pulse, has half waves of 836 cycles.
constexpr double SILENCE_CYCLES = 4000;
// Halves this far apart, as a fraction of their mean, are no one pulse's;
// and this many more such pulses say the pairing is the wrong one.
constexpr double UNEVEN_HALVES = 0.4;
constexpr std::size_t POLARITY_MARGIN = 8;
// How much later than the signal as recorded the filtered one crosses a
// threshold, at most: a few times the filter's delay.
constexpr double LAG_SECONDS = 0.0002;
// Runs never hold more than the longest block: a CBM block of 65533 bytes.
constexpr std::size_t MAX_RUN_PULSES = 3'000'000;

// A rendered recording's pauses are exact zeros, and through a long one the
// envelope and the level decay into the subnormal floats, where each
// operation costs a hundred cycles and more; that made a rendered hour's
// pauses take longer than its blocks. Every threshold is at least FLOOR, and
// a value this small added to any sample of a signal vanishes in the
// rounding, so taking such values as zero changes no edge.
constexpr float NEGLIGIBLE = 1e-30f;

float flushed(float v) { return std::fabs(v) < NEGLIGIBLE ? 0.0f : v; }

// How far past the level the signal must swing for an edge: out of a
// silence, the gate; inside a run, the hysteresis.
float threshold(float amplitude, float slow, float hiss, int state) {
  const float loud = std::max(HYSTERESIS * amplitude, GATE * slow);
  if (state == 0)
    return std::max(std::max(std::min(loud, GATE_HISS_MARGIN * hiss), LEAST_GATE * slow), FLOOR);
  return std::max(std::max(std::min(loud, HISS_MARGIN * hiss), LEAST_HYSTERESIS * amplitude),
                  FLOOR);
}

float decay_per_sample(double seconds, std::uint32_t rate) {
  return static_cast<float>(std::exp(-1.0 / (seconds * rate)));
}

}  // namespace

SignalConditioner::Section SignalConditioner::low_pass_section(double hz, double rate, double q) {
  Section s;
  if (hz <= 0 || hz >= 0.45 * rate) return s;
  // The bilinear transform of the analogue section, prewarped to `hz`.
  const double k = std::tan(std::numbers::pi * hz / rate), norm = 1 / (1 + k / q + k * k);
  s.b0 = static_cast<float>(k * k * norm);
  s.b1 = 2 * s.b0;
  s.b2 = s.b0;
  s.a1 = static_cast<float>(2 * (k * k - 1) * norm);
  s.a2 = static_cast<float>((1 - k / q + k * k) * norm);
  return s;
}

SignalConditioner::SignalConditioner(std::uint32_t rate)
    : low_pass_(low_pass_section(LOW_PASS_HZ, rate, LOW_PASS_Q)),
      envelope_rate_(1.0f - decay_per_sample(ENVELOPE_SECONDS, rate)),
      level_rate_(1.0f - decay_per_sample(LEVEL_SECONDS, rate)),
      slow_decay_(decay_per_sample(GATE_SECONDS, rate)) {}

void SignalConditioner::condition(std::span<const float> samples, ConditionedSample* out) {
  // The state is kept in locals through the loop, so that it stays in
  // registers: in the members it would go to memory and back at every
  // sample, as the samples might be any float, the members included.
  Section low_pass = low_pass_;
  float top = top_, bottom = bottom_, slow = slow_, level = level_;
  const float envelope_rate = envelope_rate_, level_rate = level_rate_, slow_decay = slow_decay_;
  for (const float sample : samples) {
    const float x = low_pass(sample);
    top = flushed(std::max(x, top + (x - top) * envelope_rate));
    bottom = flushed(std::min(x, bottom + (x - bottom) * envelope_rate));
    const float amplitude = (top - bottom) / 2;
    const float middle = (top + bottom) / 2;
    level = flushed(
        std::clamp(level + (x - level) * level_rate, middle - amplitude / 2, middle + amplitude / 2));
    slow = flushed(std::max(amplitude, slow * slow_decay));
    *out++ = {x - level, sample - level, amplitude, slow};
  }
  low_pass_ = low_pass;
  top_ = top, bottom_ = bottom, slow_ = slow, level_ = level;
}

PulseExtractor::PulseExtractor(std::uint32_t rate, Polarity polarity, Sink sink)
    : conditioner_(rate),
      sink_(std::move(sink)),
      polarity_(polarity),
      cycles_per_sample_(static_cast<double>(PAL_CLOCK_HZ) / rate),
      silence_samples_(SILENCE_CYCLES / cycles_per_sample_),
      settle_samples_(static_cast<std::uint64_t>(SETTLE_SECONDS * rate)),
      rate_(rate),
      lag_samples_(LAG_SECONDS * rate + 1) {}

void PulseExtractor::feed(std::span<const float> samples) {
  // A piece at a time, so the conditioned samples stay in the cache.
  constexpr std::size_t PIECE = 4096;
  conditioned_.resize(PIECE);
  for (std::size_t i = 0; i < samples.size(); i += PIECE) {
    const auto piece = samples.subspan(i, std::min(PIECE, samples.size() - i));
    conditioner_.condition(piece, conditioned_.data());
    feed(std::span<const ConditionedSample>(conditioned_.data(), piece.size()));
  }
}

void PulseExtractor::feed(std::span<const ConditionedSample> samples) {
  // As in the conditioner, the state lives in locals through the loop. The
  // members hold it again before every edge, which reads them.
  float hiss = hiss_, least = silence_least_, previous = previous_, raw_previous = raw_previous_;
  int state = state_, raw_state = raw_state_;
  double raw_down = raw_down_, raw_up = raw_up_, last_edge = last_edge_, swing = swing_;
  std::uint64_t count = samples_, silent_from = silent_from_;
  const double silence = silence_samples_, lag = lag_samples_;
  const std::uint64_t settle = settle_samples_;
  // Hands an edge over with the members up to date, and takes back what
  // the edge changes: where the last one was, and the run's swing.
  const auto edge_at = [&](double at, bool falling) {
    samples_ = count;
    swing_ = swing;
    edge(at, falling);
    swing = swing_;
    last_edge = last_edge_;
  };
  for (const ConditionedSample& c : samples) {
    const float d = c.filtered, raw = c.recorded, amplitude = c.amplitude;
    // Some way into a silence, the signal's amplitude is the hiss's.
    if (state == 0 && count > silent_from + settle) hiss = least = std::min(least, amplitude);
    const float h = threshold(amplitude, c.loudest, hiss, state);
    const auto n = static_cast<double>(count);
    // An edge is found on the filtered signal, where it crosses the
    // threshold; it is placed where the signal as recorded crossed it last,
    // between two samples, which the filter would delay by more at the
    // start of a run than in it. All edges of one direction are alike, so
    // the delay that placement gives them is the same for each and drops
    // out of every pulse.
    if (raw < -h && raw_state != -1) {
      raw_down = n - 1 + std::clamp((raw_previous + h) / (raw_previous - raw), 0.0f, 1.0f);
      raw_state = -1;
    } else if (raw > h && raw_state != 1) {
      raw_up = n - 1 + std::clamp((h - raw_previous) / (raw - raw_previous), 0.0f, 1.0f);
      raw_state = 1;
    }
    raw_previous = raw;
    if (d < -h && state != -1) {
      const double at = n - 1 + std::clamp((previous + h) / (previous - d), 0.0f, 1.0f);
      edge_at(raw_down > last_edge && raw_down <= at && at - raw_down < lag ? raw_down : at, true);
      state = -1;
    } else if (d > h && state != 1) {
      const double at = n - 1 + std::clamp((h - previous) / (d - previous), 0.0f, 1.0f);
      edge_at(raw_up > last_edge && raw_up <= at && at - raw_up < lag ? raw_up : at, false);
      state = 1;
    } else if (state != 0 && n - last_edge > silence && std::fabs(d) <= h) {
      // Silence, once the signal is back at the level: one that is still
      // past the threshold, as slow hum is while the level follows it, has
      // crossed nothing, and takes no edge from it.
      state = 0;
      silent_from = count;
      least = std::numeric_limits<float>::infinity();
    }
    swing += std::fabs(d);
    previous = d;
    ++count;
  }
  hiss_ = hiss, silence_least_ = least, previous_ = previous, raw_previous_ = raw_previous;
  state_ = state, raw_state_ = raw_state;
  raw_down_ = raw_down, raw_up_ = raw_up, swing_ = swing;
  samples_ = count, silent_from_ = silent_from;
}

void PulseExtractor::edge(double at, bool falling) {
  if (!edges_.empty() && at - edges_.back() > silence_samples_) emit(edges_.size());
  if (edges_.empty()) {
    first_falling_ = falling;
    swing_ = 0;
    run_from_ = samples_;
  }
  // How loud the run is: its mean swing from the level up to its last edge.
  gathering_amplitude_ = static_cast<float>(
      swing_ / static_cast<double>(std::max<std::uint64_t>(1, samples_ - run_from_)));
  edges_.push_back(at);
  last_edge_ = at;
  // A run this long is no block: it goes on as a new run, with no pause.
  if (edges_.size() > 2 * MAX_RUN_PULSES) emit(edges_.size() - 1);
}

void PulseExtractor::finish() {
  if (!edges_.empty()) emit(edges_.size());
  hand_over(std::nullopt);
}

// The pairing of half waves that gives pulses with equal halves. Paired
// the wrong way, every change between two pulse lengths gives a "pulse"
// whose halves differ by a quarter of the two lengths' difference or more;
// paired right, only noise does. A run of equal pulses (a pilot and nothing
// else) pairs alike both ways and is taken as it comes.
//
// A level the edges are found against that is off the signal's middle (an
// offset that clips one side, or loud noise on the other) makes one half of
// every pulse longer than the other, by much the same share in every pulse.
// So each pairing is judged by how far its pulses' halves stray from the
// balance that pairing shows on average, not from equal halves: the share
// every pulse has drops out, and the changes between lengths still show.
bool PulseExtractor::choose_inverted(std::size_t count) const {
  if (polarity_ != Polarity::found) return polarity_ == Polarity::inverted;
  const auto balance = [&](std::size_t j) {
    const double first = edges_[j + 1] - edges_[j], second = edges_[j + 2] - edges_[j + 1];
    return (first - second) / std::max(first + second, 1e-9);
  };
  double mean[2] = {0, 0};
  std::size_t pairs[2] = {0, 0};
  for (std::size_t j = 0; j + 2 < count; ++j) {
    mean[j % 2] += balance(j);
    ++pairs[j % 2];
  }
  for (int k = 0; k < 2; ++k) mean[k] /= static_cast<double>(std::max<std::size_t>(1, pairs[k]));
  std::size_t uneven[2] = {0, 0};
  for (std::size_t j = 0; j + 2 < count; ++j)
    if (std::abs(balance(j) - mean[j % 2]) > UNEVEN_HALVES / 2) ++uneven[j % 2];
  // uneven[0] pairs from the first edge, right when that edge falls.
  const std::size_t normal = uneven[first_falling_ ? 0 : 1], other = uneven[first_falling_ ? 1 : 0];
  return 2 * other + POLARITY_MARGIN < normal;
}

void PulseExtractor::emit(std::size_t count) {
  const bool inverted = choose_inverted(count);
  // Each pulse starts at an edge that falls in the chosen polarity.
  const std::size_t first = first_falling_ != inverted ? 0 : 1;
  gathering_.clear();
  std::size_t j = first;
  for (; j + 2 < count; j += 2)
    gathering_.push_back(static_cast<float>((edges_[j + 2] - edges_[j]) * cycles_per_sample_));
  double end = edges_[count - 1];
  if (j + 1 < count) {
    // The last wave runs into silence, so only its first half has a
    // closing edge: both halves are as long.
    const double half = edges_[j + 1] - edges_[j];
    gathering_.push_back(static_cast<float>(2 * half * cycles_per_sample_));
    end = edges_[j] + 2 * half;
  }
  // A lone edge (a click, or a pause written as one long wave) is part of
  // the silence around it.
  if (!gathering_.empty()) {
    const double start = edges_[std::min(first, count - 1)];
    hand_over(start);
    std::swap(ready_, gathering_);
    ready_start_ = start;
    ready_end_ = end;
    ready_inverted_ = inverted;
    ready_amplitude_ = gathering_amplitude_;
    have_ready_ = true;
  }
  edges_.erase(edges_.begin(), edges_.begin() + static_cast<std::ptrdiff_t>(count));
}

void PulseExtractor::hand_over(std::optional<double> next_start) {
  if (!have_ready_) return;
  have_ready_ = false;
  const double until = next_start.value_or(static_cast<double>(samples_));
  std::optional<std::uint64_t> pause;
  if (next_start || until - ready_end_ > silence_samples_)
    pause = static_cast<std::uint64_t>(
        std::llround(std::max(0.0, until - ready_end_) * cycles_per_sample_));
  sink_(RecordedRun{ready_, std::max(0.0, ready_start_ / rate_), pause, ready_inverted_,
                    ready_amplitude_});
}

}  // namespace reelsmith
