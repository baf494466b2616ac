#include "reader/recording_reading.h"

#include <algorithm>
#include <span>
#include <vector>

#include "tape/failure.h"

namespace reelsmith {

namespace {

// Samples handed to the pulse extractor at a time.
constexpr std::size_t SAMPLES_PER_READ = 16384;

// A channel whose samples stay this close together is silent: a swing
// under the level the pulse extractor takes for silence (-54 dB), top to
// bottom.
constexpr float SILENT_SWING = 2.0f / 512;
// How long the right channel must hold a signal while the left stays
// silent: longer than any click, shorter than any pilot.
constexpr double SIGNAL_SECONDS = 1.0;

// The swing of a channel's samples so far.
struct Swing {
  float low = 0, high = 0;
  bool any = false;
  void add(std::span<const float> samples) {
    for (const float x : samples) {
      low = any ? std::min(low, x) : x;
      high = any ? std::max(high, x) : x;
      any = true;
    }
  }
  bool silent() const { return high - low < SILENT_SWING; }
};

}  // namespace

unsigned channel_with_signal(ByteSource& source) {
  WavReader left(source), right(source);
  const WavInfo& w = left.info();
  if (w.channels < 2) return 0;
  Swing swing[2];
  std::vector<float> samples(SAMPLES_PER_READ);
  std::uint64_t right_frames = 0;  // read since the right channel's signal began
  for (;;) {
    const std::size_t n = left.read(0, samples.data(), samples.size());
    swing[0].add(std::span<const float>(samples.data(), n));
    if (!swing[0].silent()) return 0;
    const std::size_t m = right.read(1, samples.data(), samples.size());
    swing[1].add(std::span<const float>(samples.data(), m));
    if (!swing[1].silent()) right_frames += m;
    if (n == 0 || static_cast<double>(right_frames) >= SIGNAL_SECONDS * w.rate)
      return swing[1].silent() ? 0 : 1;
  }
}

void read_recording(WavReader& wav, std::uint64_t size, const RecordingReading& options,
                    TapeReading& reading) {
  const WavInfo& w = wav.info();
  if (options.channel >= w.channels) throw line_failure("No right channel in a mono recording");
  reading.recording_header({size, w, options.channel, options.polarity, options.channel_picked});
  PulseExtractor pulses(w.rate, options.polarity, [&](const RecordedRun& r) {
    reading.recorded_run(PulseRun{r.cycles, 0, r.start_seconds, r.pause_after, false, {}, 1},
                         r.inverted, r.amplitude);
  });
  std::vector<float> samples(SAMPLES_PER_READ);
  while (const std::size_t n = wav.read(options.channel, samples.data(), samples.size()))
    pulses.feed(std::span<const float>(samples.data(), n));
  pulses.finish();
  reading.flush();
}

}  // namespace reelsmith
