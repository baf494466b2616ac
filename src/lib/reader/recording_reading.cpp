#include "reader/recording_reading.h"

#include <span>
#include <vector>

#include "tape/failure.h"

namespace reelsmith {

namespace {

// Samples handed to the pulse extractor at a time.
constexpr std::size_t SAMPLES_PER_READ = 16384;

}  // namespace

void read_recording(WavReader& wav, std::uint64_t size, const RecordingReading& options,
                    TapeReading& reading) {
  const WavInfo& w = wav.info();
  if (options.channel >= w.channels) throw line_failure("No right channel in a mono recording");
  reading.recording_header({size, w, options.channel, options.polarity});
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
