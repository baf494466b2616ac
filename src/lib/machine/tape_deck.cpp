/*
 * Turns a TAP file or a sampled recording into a stream of single pulses, each with its length in
 * ticks, its low part and the place where it begins. Both sources work on demand: a call to next()
 * gives one pulse and reads further only when nothing is left in hand. The TAP side walks the file
 * segment by segment and keeps a running cycle count for the times; the recording side feeds
 * samples to an extractor whose callback fills a queue.
 */
#include "machine/tape_deck.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "tape/progress.h"

namespace reelsmith {

namespace {

// Pulses between two words of how far the machine has played a TAP.
constexpr std::uint32_t PULSES_PER_REPORT = 4096;

TapePulse pulse_of(std::uint64_t cycles, std::uint64_t low_cycles, TapePlace at) {
  // A pulse whose phases the file doesn't give is even; none is shorter
  // than a tick each way.
  const std::uint64_t ticks = std::max<std::uint64_t>(cycles * TICKS_PER_CYCLE, 2);
  // The minimum of 2 ticks above keeps the bounds in order, as clamp needs 1 <= ticks - 1. Half
  // waves of 10 and 12 units of 8 cycles arrive as 176 cycles with 80 low, and leave as 352 ticks
  // with 160 low.
  const std::uint64_t low = std::clamp<std::uint64_t>(low_cycles * TICKS_PER_CYCLE, 1, ticks - 1);
  return {ticks, low, at};
}

}  // namespace

TapPulses::TapPulses(Pulses file, std::int64_t clock_hz)
    : file_(file), clock_hz_(static_cast<double>(clock_hz)) {
  const auto header = read_tap_header(file);
  // Starting at the file's end makes the first next() return false.
  next_segment_ = header && !tap_header_problems(*header).any()
                      ? static_cast<std::size_t>(TAP_HEADER_SIZE)
                      : file.size();
}

bool TapPulses::next(TapePulse& pulse) {
  for (;;) {
    if (!have_segment_) {
      const auto segment = next_segment(file_, next_segment_);
      if (!segment) return false;
      segment_ = *segment;
      in_segment_ = 0;
      pause_given_ = false;
      have_segment_ = true;
    }
    const std::uint64_t unit = TAP_CYCLES_PER_UNIT;
    // Taken before cycles_ grows, so it marks the pulse's start. A half-wave pulse takes two
    // bytes: pulse 3 of a segment at offset 20 begins at byte 26.
    const TapePlace at{segment_.offset + in_segment_ * (segment_.half_waves ? 2 : 1),
                       static_cast<double>(cycles_) / clock_hz_};
    if (in_segment_ < segment_.pulse_count()) {
      std::uint64_t cycles = 0, low = 0;
      if (segment_.half_waves) {
        low = segment_.pulses[2 * in_segment_] * unit;
        cycles = low + segment_.pulses[2 * in_segment_ + 1] * unit;
      } else {
        cycles = segment_.pulses[in_segment_] * unit;
        low = cycles / 2;
      }
      ++in_segment_;
      if (++since_report_ == PULSES_PER_REPORT) {
        since_report_ = 0;
        report_progress(*at.offset, file_.size());
      }
      pulse = pulse_of(cycles, low, at);
      cycles_ += cycles;
      return true;
    }
    // Cleared before the pause is returned, so the call after it goes on to the next segment.
    have_segment_ = false;
    if (segment_.pause_after && *segment_.pause_after > 0 && !pause_given_) {
      pause_given_ = true;
      const std::uint64_t cycles = *segment_.pause_after;
      pulse = pulse_of(cycles, cycles / 2, at);
      cycles_ += cycles;
      return true;
    }
    if (segment_.cut_short) {
      next_segment_ = file_.size();
      return false;
    }
  }
}

// The recording's runs of pulses as the extractor hands them over, queued
// until the machine takes them: one run's pulses at a time.
struct RecordingPulses::Runs {
  static constexpr std::size_t SAMPLES_PER_READ = 16384;
  // The callback holds this object's address, so a Runs must stay where it was built. Lengths are
  // scaled to the machine's clock, but the seconds advance by the unscaled PAL cycles and so keep
  // the recording's own time.
  Runs(WavReader& w, unsigned c, Polarity polarity, double s)
      : wav(w),
        channel(c),
        scale(s),
        extractor(w.info().rate, polarity, [this](const RecordedRun& r) {
          double seconds = r.start_seconds;
          const double pal = static_cast<double>(PAL_CLOCK_HZ);
          for (const float cycles : r.cycles) {
            queued.push_back({cycles * scale, seconds});
            seconds += cycles / pal;
          }
          if (r.pause_after)
            queued.push_back({static_cast<double>(*r.pause_after) * scale, seconds});
        }) {}
  struct Queued {
    double cycles, seconds;
  };
  WavReader& wav;
  unsigned channel;
  double scale;  // the machine's cycles to a PAL cycle
  PulseExtractor extractor;
  std::deque<Queued> queued;
  std::vector<float> samples = std::vector<float>(SAMPLES_PER_READ);
  bool finished = false;
};

RecordingPulses::RecordingPulses(WavReader& wav, unsigned channel, Polarity polarity,
                                 std::int64_t clock_hz)
    : runs_(std::make_unique<Runs>(
          wav, channel, polarity,
          static_cast<double>(clock_hz) / static_cast<double>(PAL_CLOCK_HZ))) {}

// Defined here because the unique_ptr can delete Runs only where its type is complete.
RecordingPulses::~RecordingPulses() = default;

bool RecordingPulses::next(TapePulse& pulse) {
  Runs& r = *runs_;
  // One read may complete no run, so reading goes on until something is queued or the input ends.
  // finish() can still queue pulses, hence the second look at the queue below.
  while (r.queued.empty() && !r.finished) {
    const std::size_t n = r.channel < r.wav.info().channels
                              ? r.wav.read(r.channel, r.samples.data(), r.samples.size())
                              : 0;
    if (n > 0) {
      r.extractor.feed(std::span<const float>(r.samples.data(), n));
    } else {
      r.extractor.finish();
      r.finished = true;
    }
  }
  if (r.queued.empty()) return false;
  const Runs::Queued q = r.queued.front();
  r.queued.pop_front();
  const auto ticks = static_cast<std::uint64_t>(
      std::llround(std::max(q.cycles * static_cast<double>(TICKS_PER_CYCLE), 2.0)));
  pulse = {ticks, ticks / 2, {std::nullopt, q.seconds}};
  return true;
}

}  // namespace reelsmith
