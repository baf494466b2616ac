#include "audio/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "tape/bytes.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

constexpr auto CYCLES_PER_UNIT = static_cast<std::uint64_t>(TAP_CYCLES_PER_UNIT);

enum Level { LOW, HIGH, SILENT };

// Edges and samples together. An edge `cycles` after the start goes at
// sample floor((cycles × rate + clock / 2) / clock): the state is that sample
// and the remainder, advanced by each half wave's precomputed whole samples
// and rest, so it stays exact however long the tape and never multiplies
// large numbers.
//
// The samples go into one reused buffer, handed on when full. Runs are
// written in whole stores of STORE bytes, the last one reaching past the
// run's end, where the next run overwrites it: most runs are a dozen samples,
// and one store costs less than an exact fill. The buffer has room to spare
// for one whole pulse and that overreach, so the pulse loop checks for space
// once a pulse, and keeps its state in locals, out of reach of the sample
// stores.
class Renderer {
 public:
  static constexpr std::size_t STORE = 32;

  // `half_waves`: each pulse byte is half a pulse, as in a version 2 TAP.
  Renderer(const RenderSettings& s, const SampleSink& sink, std::size_t chunk_samples,
           bool half_waves)
      : sink_(sink),
        clock_(static_cast<std::uint64_t>(s.clock_hz)),
        rate_(static_cast<std::uint64_t>(s.format.rate)),
        width_(s.format.bytes_per_sample()),
        rest_(clock_ / 2) {
    std::uint64_t longest_half = 0;
    const std::uint64_t per_half = half_waves ? CYCLES_PER_UNIT : CYCLES_PER_UNIT / 2;
    for (std::size_t value = 1; value < half_.size(); ++value) {
      const std::uint64_t scaled = value * per_half * rate_;
      half_[value] = {scaled / clock_, scaled % clock_};
      longest_half = std::max(longest_half, half_[value].whole + 1);
    }
    pulse_room_ = static_cast<std::size_t>(2 * longest_half) * width_;
    capacity_ = std::max(std::max<std::size_t>(chunk_samples, 1) * width_, pulse_room_);
    buffer_.resize(capacity_ + STORE);
    make_patterns(s.invert);
  }

  // Each value is a whole pulse, or of half waves one half of it, the low
  // one first.
  void pulses(Pulses values, bool half_waves) {
    std::uint8_t* const start = buffer_.data();
    std::uint8_t* const last_start = start + capacity_ - pulse_room_;
    std::uint8_t* out = start + used_;
    std::uint64_t sample = sample_, rest = rest_;
    const auto half = [&](std::uint8_t value, Level level) {
      const std::uint64_t before = sample;
      rest += half_[value].rest;
      const bool carry = rest >= clock_;
      sample += half_[value].whole + carry;
      rest -= carry ? clock_ : 0;
      const auto n = static_cast<std::size_t>(sample - before) * width_;
      const std::uint8_t* pattern = patterns_[level].data();
      std::size_t done = 0;
      do std::memcpy(out + done, pattern, STORE);
      while ((done += STORE) < n);
      out += n;
    };
    const std::size_t step = half_waves ? 2 : 1;
    for (std::size_t i = 0; i + step <= values.size(); i += step) {
      if (out > last_start) {
        used_ = static_cast<std::size_t>(out - start);
        flush();
        out = start;
      }
      half(values[i], LOW);
      half(values[i + step - 1], HIGH);
    }
    used_ = static_cast<std::size_t>(out - start);
    sample_ = sample;
    rest_ = rest;
  }

  // A pause of version 1 is silence; of version 2, each of its two entries
  // is a half wave like any other, low then high, which is how the machine
  // hears it: a loader that counts half waves counts these too.
  void pause(std::uint64_t cycles, Level level = SILENT) {
    // cycles < 2^25 and rate < 2^18 for a pause record: no overflow.
    const std::uint64_t scaled = cycles * rate_;
    const std::uint64_t before = sample_;
    rest_ += scaled % clock_;
    sample_ += scaled / clock_ + (rest_ >= clock_);
    if (rest_ >= clock_) rest_ -= clock_;
    fill(level, (sample_ - before) * width_);
  }

  std::uint64_t finish() {
    flush();
    return sample_;
  }

 private:
  void make_patterns(bool invert) {
    const int peak = width_ == 1 ? RENDER_PEAK_8 : RENDER_PEAK_16;
    const int low = invert ? peak : -peak;
    const int levels[] = {low, -low, 0};
    for (std::size_t level = 0; level < patterns_.size(); ++level) {
      // 8-bit samples are unsigned around 128, 16-bit ones signed and little-endian.
      const auto sample = width_ == 1 ? static_cast<unsigned>(WAV_SILENCE_8 + levels[level])
                                      : static_cast<std::uint16_t>(levels[level]);
      for (std::size_t i = 0; i < STORE; ++i)
        patterns_[level][i] = static_cast<std::uint8_t>(sample >> (8 * (i % width_)));
    }
  }

  // A run of any length, `count` bytes, across as many buffers as it takes.
  void fill(Level level, std::uint64_t count) {
    const std::uint8_t* pattern = patterns_[level].data();
    while (count > 0) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, capacity_ - used_));
      std::uint8_t* out = buffer_.data() + used_;
      for (std::size_t done = 0; done < n; done += STORE) std::memcpy(out + done, pattern, STORE);
      used_ += n;
      count -= n;
      if (used_ == capacity_) flush();
    }
  }

  void flush() {
    if (used_ > 0) sink_(buffer_.data(), used_);
    used_ = 0;
  }

  struct Step {
    std::uint64_t whole = 0, rest = 0;
  };
  const SampleSink& sink_;
  std::uint64_t clock_, rate_;
  std::size_t width_;  // bytes per sample
  std::uint64_t sample_ = 0, rest_;
  std::array<Step, 256> half_{};  // a half wave of each value as samples and rest
  std::size_t pulse_room_ = 0;    // bytes of the longest pulse
  std::size_t capacity_ = 0;      // bytes handed on at most at a time
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::array<std::array<std::uint8_t, STORE>, 3> patterns_{};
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

std::uint64_t tap_cycles(Pulses file, const ReadUpTo& done) {
  std::uint64_t units = 0, cycles = 0;
  for_each_segment(
      file,
      [&](const TapSegment& segment) {
        for (std::uint8_t value : segment.pulses) units += value;
        if (segment.pause_after) cycles += *segment.pause_after;
        return true;
      },
      done);
  return units * CYCLES_PER_UNIT + cycles;
}

std::uint64_t render_tap(Pulses file, const RenderSettings& settings, const SampleSink& sink,
                         std::size_t chunk_samples, const ReadUpTo& done) {
  const bool half_waves =
      file.size() > TAP_VERSION_OFFSET && file[TAP_VERSION_OFFSET] == TAP_VERSION_HALF_WAVES;
  Renderer renderer(settings, sink, chunk_samples, half_waves);
  for_each_segment(
      file,
      [&](const TapSegment& segment) {
        renderer.pulses(segment.pulses, segment.half_waves);
        if (!segment.pause_after) return true;
        if (!segment.half_waves) {
          renderer.pause(*segment.pause_after);
          return true;
        }
        // The pair of entries after the pulses, one of them (or both) a
        // 24-bit count; the container has checked that both are there.
        const std::size_t at = segment.offset + segment.pulses.size();
        const std::uint32_t first = file[at] != 0
                                        ? file[at] * static_cast<std::uint32_t>(CYCLES_PER_UNIT)
                                        : read_little_endian(file.data() + at + 1, 3);
        renderer.pause(first, LOW);
        renderer.pause(*segment.pause_after - first, HIGH);
        return true;
      },
      done);
  return renderer.finish();
}

}  // namespace reelsmith
