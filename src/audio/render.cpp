#include "audio/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "reader/tap_reader.h"

namespace reelsmith {

namespace {

constexpr auto CYCLES_PER_UNIT = static_cast<std::uint64_t>(TAP_CYCLES_PER_UNIT);

// The edge position as a whole sample and what is left over, in units of
// 1 / (clock × rate) seconds: sample = floor((cycles × rate + clock / 2) / clock),
// kept exact however long the tape without ever multiplying large numbers.
class EdgeClock {
 public:
  EdgeClock(std::int64_t clock_hz, std::int64_t rate)
      : clock_(static_cast<std::uint64_t>(clock_hz)),
        rate_(static_cast<std::uint64_t>(rate)),
        rest_(clock_ / 2) {
    // Each pulse value's half wave, 4 × value cycles, as whole samples and rest.
    for (std::uint64_t value = 1; value < half_.size(); ++value) {
      const std::uint64_t scaled = value * (CYCLES_PER_UNIT / 2) * rate_;
      half_[value] = {scaled / clock_, scaled % clock_};
    }
  }

  std::uint64_t sample() const { return sample_; }

  void half_pulse(std::uint8_t value) { step(half_[value].whole, half_[value].rest); }

  void cycles(std::uint64_t count) {
    // count < 2^24 and rate < 2^18 for a pause record: no overflow.
    const std::uint64_t scaled = count * rate_;
    step(scaled / clock_, scaled % clock_);
  }

 private:
  void step(std::uint64_t whole, std::uint64_t rest) {
    sample_ += whole;
    rest_ += rest;
    if (rest_ >= clock_) {
      rest_ -= clock_;
      ++sample_;
    }
  }

  struct Step {
    std::uint64_t whole = 0, rest = 0;
  };
  std::uint64_t clock_, rate_;
  std::uint64_t sample_ = 0, rest_;
  std::array<Step, 256> half_{};
};

enum Level { LOW, HIGH, SILENT };

// Fills one reused buffer with runs of a level and hands it on when full.
class SampleWriter {
 public:
  SampleWriter(const RenderSettings& s, const SampleSink& sink, std::size_t chunk_samples)
      : sink_(sink),
        bytes_(s.format.bytes_per_sample()),
        capacity_(std::max<std::size_t>(chunk_samples, 1)),
        buffer_(capacity_) {
    const bool low_first = !s.invert;
    if (bytes_ == 1) {
      const auto low = static_cast<std::uint8_t>(WAV_SILENCE_8 - RENDER_PEAK_8);
      const auto high = static_cast<std::uint8_t>(WAV_SILENCE_8 + RENDER_PEAK_8);
      value_ = {low_first ? low : high, low_first ? high : low, WAV_SILENCE_8};
    } else {
      const auto low = static_cast<std::int16_t>(-RENDER_PEAK_16);
      value_ = {as_stored(low_first ? low : RENDER_PEAK_16),
                as_stored(low_first ? RENDER_PEAK_16 : low), as_stored(0)};
    }
  }

  std::uint64_t written() const { return written_; }

  // The level from the current sample up to (not including) `end`.
  void level_until(Level level, std::uint64_t end) {
    std::uint64_t count = end - written_;
    written_ = end;
    while (count > 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, capacity_ - used_));
      if (bytes_ == 1)
        std::memset(bytes() + used_, static_cast<int>(value_[level]), n);
      else
        std::fill_n(buffer_.data() + used_, n, value_[level]);
      used_ += n;
      count -= n;
      if (used_ == capacity_) flush();
    }
  }

  void flush() {
    if (used_ > 0) sink_(bytes(), used_ * bytes_);
    used_ = 0;
  }

 private:
  // A 16-bit sample whose bytes in memory are the little-endian ones.
  static std::uint16_t as_stored(std::int16_t sample) {
    const auto u = static_cast<std::uint16_t>(sample);
    const std::uint8_t le[2] = {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)};
    std::uint16_t stored = 0;
    std::memcpy(&stored, le, sizeof stored);
    return stored;
  }
  std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(buffer_.data()); }

  const SampleSink& sink_;
  std::size_t bytes_;
  std::size_t capacity_;
  std::vector<std::uint16_t> buffer_;  // room for 16-bit samples; 8-bit ones use its bytes
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::array<std::uint16_t, 3> value_{};
};

}  // namespace

std::optional<std::int64_t> tap_clock_hz(std::uint8_t video) {
  if (video == TAP_VIDEO_PAL) return PAL_CLOCK_HZ;
  if (video == TAP_VIDEO_NTSC) return NTSC_CLOCK_HZ;
  return std::nullopt;
}

std::uint64_t edge_sample(std::uint64_t cycles, std::int64_t clock_hz, std::int64_t rate) {
  const auto clock = static_cast<std::uint64_t>(clock_hz);
  const auto r = static_cast<std::uint64_t>(rate);
  // Whole seconds apart from the rest, so that nothing overflows.
  return cycles / clock * r + (cycles % clock * r + clock / 2) / clock;
}

std::uint64_t tap_cycles(TapBytes file) {
  std::uint64_t units = 0, cycles = 0;
  for_each_segment(file, [&](const TapSegment& segment) {
    for (std::uint8_t value : segment.pulses) units += value;
    if (segment.pause_after) cycles += *segment.pause_after;
    return true;
  });
  return units * CYCLES_PER_UNIT + cycles;
}

std::uint64_t render_tap(TapBytes file, const RenderSettings& settings, const SampleSink& sink,
                         std::size_t chunk_samples) {
  EdgeClock edge(settings.clock_hz, settings.format.rate);
  SampleWriter out(settings, sink, chunk_samples);
  for_each_segment(file, [&](const TapSegment& segment) {
    for (std::uint8_t value : segment.pulses) {
      edge.half_pulse(value);
      out.level_until(LOW, edge.sample());
      edge.half_pulse(value);
      out.level_until(HIGH, edge.sample());
    }
    if (segment.pause_after) {
      edge.cycles(*segment.pause_after);
      out.level_until(SILENT, edge.sample());
    }
    return true;
  });
  out.flush();
  return out.written();
}

}  // namespace reelsmith
