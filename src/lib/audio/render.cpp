#include "audio/render.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "tape/bytes.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

constexpr auto CYCLES_PER_UNIT = static_cast<std::uint64_t>(TAP_CYCLES_PER_UNIT);
// Pulses are counted in steps of half a unit, 4 cycles: a pulse of either
// version is a whole number of them, and so is its low phase (of version 1
// half the pulse, of version 2 its first entry).
constexpr std::uint64_t CYCLES_PER_STEP = CYCLES_PER_UNIT / 2;
// The longest pulse a byte holds, of version 1 (of version 2, a pair of
// entries holds twice as much). A pause longer than that is silence to
// every loader.
constexpr std::uint64_t LONGEST_PULSE_CYCLES = 255 * CYCLES_PER_UNIT;

enum Level { LOW, HIGH, SILENT };

// Where each stretch of the tape begins and ends, in samples: what the
// renderer writes and the size function counts, from the same arithmetic.
//
// A pulse's length (falling edge to falling edge) is the whole number of
// samples nearest to its exact length, and so is its low phase; the high
// phase takes the rest. A datasette's signal is sampled, so no pulse can be
// nearer than that, and the loaders time single pulses. The rounding adds up
// within a run of pulses, most where one length rounds the same way again
// and again. A long pause is never shorter than its own length (rounded
// down), so the machine has all the time the tape gives it after a block;
// where the pulses before it came out short, it lasts longer, up to the
// sample nearest to where the exact timeline ends it, and the next block
// starts on time. Pulses that came out long make what follows that much
// late; a later pause makes up for it as far as the pulses before it came
// out short.
class Timeline {
 public:
  Timeline(const RenderSettings& s, bool half_waves)
      : clock_(static_cast<std::uint64_t>(s.clock_hz)),
        rate_(static_cast<std::uint64_t>(s.format.rate)),
        long_pause_(half_waves ? 2 * LONGEST_PULSE_CYCLES : LONGEST_PULSE_CYCLES) {
    for (std::size_t n = 0; n < nearest_.size(); ++n)
      nearest_[n] = static_cast<std::uint32_t>(nearest(n * CYCLES_PER_STEP));
  }

  // Samples nearest to `cycles` (< 2^26), halves rounding up.
  std::uint64_t nearest(std::uint64_t cycles) const {
    return (2 * cycles * rate_ + clock_) / (2 * clock_);
  }

  // The steps of the pulse at `values[i]`, and of its low phase: indices of
  // `nearest_`.
  static std::size_t pulse_steps(Pulses values, std::size_t i, bool half_waves) {
    return half_waves ? 2 * (std::size_t{values[i]} + values[i + 1]) : 2 * std::size_t{values[i]};
  }
  static std::size_t low_steps(Pulses values, std::size_t i, bool half_waves) {
    return half_waves ? 2 * std::size_t{values[i]} : std::size_t{values[i]};
  }

  // A pause of two parts, `first` (a version 1 pause has none) then
  // `second` cycles, as samples.
  std::pair<std::uint64_t, std::uint64_t> pause(std::uint64_t first, std::uint64_t second) {
    std::uint64_t a = nearest(first);
    std::uint64_t b = nearest(first + second) - a;
    cycles_ += first + second;
    if (first + second > long_pause_) {
      // The longer part waits for the exact end, if it is still to come;
      // at the least the pause lasts its own length rounded down, so that
      // pauses alone never run late.
      std::uint64_t& part = b >= a ? b : a;
      const std::uint64_t other = a + b - part;
      const std::uint64_t own = (first + second) * rate_ / clock_;
      const std::uint64_t end =
          edge_sample(cycles_, static_cast<std::int64_t>(clock_), static_cast<std::int64_t>(rate_));
      const std::uint64_t least = own - std::min(own, other);
      part = std::max(least, end - std::min(end, sample_ + other));
    }
    sample_ += a + b;
    return {a, b};
  }

  std::array<std::uint32_t, 4 * 255 + 1> nearest_{};  // samples of each number of steps
  std::uint64_t sample_ = 0;                          // where the next stretch begins
  std::uint64_t cycles_ = 0;                          // exactly, since the start of the tape

 private:
  std::uint64_t clock_, rate_;
  std::uint64_t long_pause_;
};

// The pause after `segment` as its two parts in cycles: of a version 2 tape
// the pair of entries, low then high, of version 1 silence only.
std::pair<std::uint64_t, std::uint64_t> pause_parts(Pulses file, const TapSegment& segment) {
  if (!segment.half_waves) return {0, *segment.pause_after};
  // One of the pair (or both) is a 24-bit count; the container has checked
  // that both are there.
  const std::size_t at = segment.offset + segment.pulses.size();
  const std::uint32_t first = file[at] != 0 ? file[at] * static_cast<std::uint32_t>(CYCLES_PER_UNIT)
                                            : read_little_endian(file.data() + at + 1, 3);
  return {first, *segment.pause_after - first};
}

bool has_half_waves(Pulses file) {
  return file.size() > TAP_VERSION_OFFSET && file[TAP_VERSION_OFFSET] == TAP_VERSION_HALF_WAVES;
}

// The samples go into a buffer, handed on when full for the next one. Runs are
// written in whole stores of STORE bytes, the last one reaching past the
// run's end, where the next run overwrites it: most runs are a dozen samples,
// and one store costs less than an exact fill. The buffer has room to spare
// for one whole pulse and that overreach, so the pulse loop checks for space
// once a pulse, and keeps its state in locals, out of reach of the sample
// stores.
class Renderer {
 public:
  static constexpr std::size_t STORE = 32;

  Renderer(const RenderSettings& s, std::size_t chunk_samples, bool half_waves)
      : width_(s.format.bytes_per_sample()), time_(s, half_waves) {
    const std::uint64_t longest = time_.nearest_[half_waves ? 4 * 255 : 2 * 255];
    pulse_room_ = static_cast<std::size_t>(longest) * width_;
    capacity_ = std::max(std::max<std::size_t>(chunk_samples, 1) * width_, pulse_room_);
    make_patterns(s.invert);
  }

  // What each buffer holds: a chunk and the last store's overreach.
  std::size_t buffer_bytes() const { return capacity_ + STORE; }

  void start(std::uint8_t* first, const SampleBuffers& buffers) {
    buffer_ = first;
    buffers_ = &buffers;
  }

  // Each value is a whole pulse, or of half waves one half of it, the low
  // one first.
  void pulses(Pulses values, bool half_waves) {
    std::uint8_t* start = buffer_;
    std::uint8_t* last_start = start + capacity_ - pulse_room_;
    std::uint8_t* out = start + used_;
    const std::uint32_t* const nearest = time_.nearest_.data();
    std::uint64_t steps = 0, samples = 0;
    const auto run = [&](std::size_t n, Level level) {
      n *= width_;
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
        start = out = buffer_;
        last_start = start + capacity_ - pulse_room_;
      }
      const std::size_t whole = Timeline::pulse_steps(values, i, half_waves);
      const std::uint32_t n = nearest[whole];
      const std::uint32_t low = nearest[Timeline::low_steps(values, i, half_waves)];
      steps += whole;
      samples += n;
      run(low, LOW);
      run(n - low, HIGH);
    }
    used_ = static_cast<std::size_t>(out - start);
    time_.sample_ += samples;
    time_.cycles_ += steps * CYCLES_PER_STEP;
  }

  // A pause of version 1 is silence; of version 2, each of its two entries
  // is a half wave like any other, low then high, which is how the machine
  // hears it: a loader that counts half waves counts these too.
  void pause(std::uint64_t first, std::uint64_t second, bool half_waves) {
    const auto [a, b] = time_.pause(first, second);
    fill(LOW, a * width_);
    fill(half_waves ? HIGH : SILENT, b * width_);
  }

  std::uint64_t finish() {
    flush();
    return time_.sample_;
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
      std::uint8_t* out = buffer_ + used_;
      for (std::size_t done = 0; done < n; done += STORE) std::memcpy(out + done, pattern, STORE);
      used_ += n;
      count -= n;
      if (used_ == capacity_) flush();
    }
  }

  void flush() {
    if (used_ > 0) buffer_ = (*buffers_)(buffer_, used_);
    used_ = 0;
  }

  std::size_t width_;  // bytes per sample
  Timeline time_;
  std::size_t pulse_room_ = 0;  // bytes of the longest pulse
  std::size_t capacity_ = 0;    // bytes handed on at most at a time
  std::uint8_t* buffer_ = nullptr;             // the one being filled
  const SampleBuffers* buffers_ = nullptr;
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

std::uint64_t rendered_samples(Pulses file, const RenderSettings& settings, const ReadUpTo& done) {
  Timeline time(settings, has_half_waves(file));
  for_each_segment(
      file,
      [&](const TapSegment& segment) {
        const Pulses values = segment.pulses;
        const std::size_t step = segment.half_waves ? 2 : 1;
        std::uint64_t steps = 0, samples = 0;
        for (std::size_t i = 0; i + step <= values.size(); i += step) {
          const std::size_t whole = Timeline::pulse_steps(values, i, segment.half_waves);
          steps += whole;
          samples += time.nearest_[whole];
        }
        time.sample_ += samples;
        time.cycles_ += steps * CYCLES_PER_STEP;
        if (segment.pause_after) {
          const auto [first, second] = pause_parts(file, segment);
          time.pause(first, second);
        }
        return true;
      },
      done);
  return time.sample_;
}

std::size_t render_buffer_bytes(Pulses file, const RenderSettings& settings,
                                std::size_t chunk_samples) {
  return Renderer(settings, chunk_samples, has_half_waves(file)).buffer_bytes();
}

std::uint64_t render_tap_into(Pulses file, const RenderSettings& settings, std::uint8_t* first,
                              const SampleBuffers& buffers, std::size_t chunk_samples,
                              const ReadUpTo& done) {
  Renderer renderer(settings, chunk_samples, has_half_waves(file));
  renderer.start(first, buffers);
  for_each_segment(
      file,
      [&](const TapSegment& segment) {
        renderer.pulses(segment.pulses, segment.half_waves);
        if (!segment.pause_after) return true;
        const auto [first_part, second_part] = pause_parts(file, segment);
        renderer.pause(first_part, second_part, segment.half_waves);
        return true;
      },
      done);
  return renderer.finish();
}

std::uint64_t render_tap(Pulses file, const RenderSettings& settings, const SampleSink& sink,
                         std::size_t chunk_samples, const ReadUpTo& done) {
  std::vector<std::uint8_t> buffer(render_buffer_bytes(file, settings, chunk_samples));
  return render_tap_into(
      file, settings, buffer.data(),
      [&](std::uint8_t* filled, std::size_t size) {
        sink(filled, size);
        return filled;
      },
      chunk_samples, done);
}

}  // namespace reelsmith
