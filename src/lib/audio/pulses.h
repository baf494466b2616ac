// From the samples of a recording to tape pulses.
//
// A datasette signal is a square wave, more or less: band-limited, maybe
// inverted, with noise, a DC offset and a level that changes slowly. Edges
// are found where the signal, low-passed to the band the pulses use, swings
// across its own running level, with hysteresis scaled to its own running
// amplitude and no larger than the hiss of the last silence needs, so
// neither hiss, offset, level nor a dull tape's small short waves matter;
// each edge is placed
// between samples where the signal as recorded crossed.
//
// A pulse is one full wave, falling edge to falling edge, as a TAP measures
// it: the loaders on the machine trigger on one edge only. Which edge that
// is, in a recording that may be inverted, shows in the signal itself: each
// pulse is low for half its length and high for the other half, so pairing
// the half waves the right way makes the two halves of every pulse equal.
// The choice is made for each run of pulses between two silences, unless
// the caller forces it.
//
// Silence longer than any pulse ends a run and is a pause. The runs come out
// one at a time: memory holds one block's pulses, however long the recording.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "tape/tap.h"

namespace reelsmith {

enum class Polarity { found, normal, inverted };

struct RecordedRun {
  std::span<const float> cycles;  // each pulse's length in PAL clock cycles
  double start_seconds = 0;       // of the first pulse; each starts where the one before ends
  std::optional<std::uint64_t> pause_after;  // cycles of silence after it; absent at the end
  bool inverted = false;                     // the polarity the pulses were measured in
  // Its mean swing from the level, full scale 1: hiss is quieter than a tape.
  float amplitude = 0;
};

// Where the pulses of a recorded run begin: the run's start, then the
// lengths of the pulses before, added one at a time from the run's first.
// The reader's places and the pulses the machine plays are both counted so,
// in the same order, so that one pulse is at one place in both, to the last
// bit: the machine plays the ROM's block up to where the reader ends it, and
// the silence after it comes next. Two sums of the same lengths in another
// order (from a later pulse on, say) can round apart, and a pause that
// begins a hair before the block's end is played as the block's.
class RunClock {
 public:
  explicit RunClock(double start_seconds, double cycles = 0)
      : start_seconds_(start_seconds), cycles_(cycles) {}
  void pass(float pulse_cycles) { cycles_ += pulse_cycles; }
  // Where the next pulse begins.
  double seconds() const { return start_seconds_ + cycles_ / static_cast<double>(PAL_CLOCK_HZ); }
  // The cycles passed since the run's start.
  double cycles() const { return cycles_; }

 private:
  double start_seconds_, cycles_;
};

// What the edges are found against, a sample at a time: the low-passed
// signal and the sample as recorded, each less the level, and how loud the
// signal is now and has been of late. None of it depends on an edge found,
// so it can be worked out on one thread and the edges found on another.
struct ConditionedSample {
  float filtered = 0;   // low-passed, less the level
  float recorded = 0;   // as recorded, less the level
  float amplitude = 0;  // half the running top's distance from the bottom
  float loudest = 0;    // the largest amplitude of the last half minute or so
};

class SignalConditioner {
 public:
  explicit SignalConditioner(std::uint32_t rate);
  // Conditions `samples` into `out`, which has room for them.
  void condition(std::span<const float> samples, ConditionedSample* out);

 private:
  // The low-pass the samples go through before edges are found: one
  // second-order section (transposed direct form), its state.
  struct Section {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;
    float operator()(float x) {
      const float y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      return y;
    }
  };
  static Section low_pass_section(double hz, double rate, double q);
  Section low_pass_;
  // The signal's running top and bottom, how loud it was lately, and the
  // level the edges cross.
  float top_ = 0, bottom_ = 0, slow_ = 0, level_ = 0;
  float envelope_rate_, level_rate_, slow_decay_;
};

class PulseExtractor {
 public:
  using Sink = std::function<void(const RecordedRun&)>;
  PulseExtractor(std::uint32_t rate, Polarity polarity, Sink sink);

  void feed(std::span<const float> samples);
  // The samples as a SignalConditioner of the same rate made them, from the
  // first on: the same runs as feeding the samples themselves.
  void feed(std::span<const ConditionedSample> samples);
  // The end of the recording: hands over the last run.
  void finish();

 private:
  void edge(double at, bool falling);
  // Makes the pulses of the first `count` edges the run to hand over next,
  // once the silence after it is known.
  void emit(std::size_t count);
  // Hands over that run; its silence lasts until `next_start` (absent at the
  // end of the recording).
  void hand_over(std::optional<double> next_start);
  bool choose_inverted(std::size_t count) const;

  SignalConditioner conditioner_;
  std::vector<ConditionedSample> conditioned_;  // for samples fed as they are

  Sink sink_;
  Polarity polarity_;
  double cycles_per_sample_;
  double silence_samples_;
  // How loud the hiss of the last silence was: the least amplitude in it.
  float hiss_ = std::numeric_limits<float>::infinity(), silence_least_ = hiss_;
  std::uint64_t silent_from_ = 0, settle_samples_;
  double rate_;
  float previous_ = 0;     // the last sample, less the level
  int state_ = 0;          // 1 high, -1 low, 0 not known after silence
  double last_edge_ = -1;  // where the last edge was, in samples
  // The samples as recorded, less the level: the last one, and where they
  // last crossed the threshold each way.
  float raw_previous_ = 0;
  int raw_state_ = 0;
  double raw_down_ = -1, raw_up_ = -1, lag_samples_;
  std::uint64_t samples_ = 0;
  // The edges of the run being gathered, in samples, directions alternating
  // from the first.
  std::vector<double> edges_;
  bool first_falling_ = true;
  // The pulses of the run being made, and of the one made before it.
  std::vector<float> gathering_, ready_;
  double ready_start_ = 0, ready_end_ = 0;
  bool ready_inverted_ = false, have_ready_ = false;
  float gathering_amplitude_ = 0, ready_amplitude_ = 0;
  double swing_ = 0;  // summed over the run being gathered
  std::uint64_t run_from_ = 0;
};

}  // namespace reelsmith
