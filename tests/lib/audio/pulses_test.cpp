#include "audio/pulses.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/cassette.h"

namespace reelsmith {
namespace {

using testing::Bytes;

// A TAP of `count` pulses of the lengths the loaders use, in a varied
// order, then a pause of `pause` cycles and a short pilot.
Bytes tap_of(std::size_t count, std::uint32_t pause) {
  const std::uint8_t lengths[] = {0x25, 0x43, 0x35, 0x68, 0xD1};
  Bytes tap(20, 0);
  std::uint32_t x = 5;
  for (std::size_t i = 0; i < count; ++i)
    tap.push_back(lengths[(x = x * 1103515245u + 12345u) >> 16 & 3 ? (x >> 20) % 5 : 0]);
  tap.insert(tap.end(), {0, static_cast<std::uint8_t>(pause), static_cast<std::uint8_t>(pause >> 8),
                         static_cast<std::uint8_t>(pause >> 16)});
  tap.insert(tap.end(), 100, 0x35);
  return tap;
}

std::vector<RecordedRun> runs_of(const std::vector<float>& samples, std::uint32_t rate,
                                 Polarity polarity, std::vector<std::vector<float>>& pulses,
                                 std::size_t chunk = 65536) {
  std::vector<RecordedRun> runs;
  PulseExtractor extractor(rate, polarity, [&](const RecordedRun& r) {
    pulses.emplace_back(r.cycles.begin(), r.cycles.end());
    runs.push_back(r);
  });
  for (std::size_t i = 0; i < samples.size(); i += chunk)
    extractor.feed(std::span<const float>(samples).subspan(i, std::min(chunk, samples.size() - i)));
  extractor.finish();
  return runs;
}

TEST(PulseExtractor, MeasuresEveryPulseAndNeverDrifts) {
  const Bytes tap = tap_of(200000, 900000);  // over a minute and a half of pulses
  for (std::uint32_t rate : {22050u, 44100u, 48000u, 96000u}) {
    testing::Channel channel;
    channel.rate = rate;
    std::vector<std::vector<float>> pulses;
    const auto runs = runs_of(testing::play(tap, channel), rate, Polarity::found, pulses);
    ASSERT_EQ(runs.size(), 2u) << rate;
    ASSERT_EQ(pulses[0].size(), 200000u) << rate;
    const double sample = 886724.0 / rate;
    double exact = 0, measured = 0, worst = 0;
    for (std::size_t i = 0; i < pulses[0].size(); ++i) {
      exact += tap[20 + i] * 8.0;
      measured += pulses[0][i];
      worst = std::max(worst, std::abs(measured - exact));
    }
    // Every edge within a sample of where it belongs, from the first to the last.
    EXPECT_LT(worst, sample) << rate;
    EXPECT_NEAR(static_cast<double>(*runs[0].pause_after), 900000.0, 2 * sample) << rate;
    EXPECT_FALSE(runs[0].inverted);
    EXPECT_EQ(pulses[1].size(), 100u) << rate;
  }
}

TEST(PulseExtractor, FindsThePolarityFromTheSignal) {
  const Bytes tap = tap_of(5000, 100000);
  for (bool inverted : {false, true}) {
    testing::Channel channel;
    channel.inverted = inverted;
    std::vector<std::vector<float>> found, forced, wrong;
    const auto runs = runs_of(testing::play(tap, channel), 44100, Polarity::found, found);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].inverted, inverted);
    runs_of(testing::play(tap, channel), 44100, inverted ? Polarity::inverted : Polarity::normal,
            forced);
    EXPECT_EQ(found[0], forced[0]);
    ASSERT_EQ(found[0].size(), 5000u);
    for (std::size_t i = 0; i < 5000; ++i) ASSERT_NEAR(found[0][i], tap[20 + i] * 8.0, 45.0) << i;
    // Paired the other way, neighbouring halves make pulses the tape never had.
    runs_of(testing::play(tap, channel), 44100, inverted ? Polarity::normal : Polarity::inverted,
            wrong);
    EXPECT_NE(found[0], wrong[0]);
  }
}

TEST(PulseExtractor, GivesTheSameRunsWhateverTheSamplesArriveIn) {
  const Bytes tap = tap_of(3000, 50000);
  testing::Channel channel;
  channel.noise = 0.02;
  const std::vector<float> samples = testing::play(tap, channel);
  std::vector<std::vector<float>> whole, dribbled;
  runs_of(samples, 44100, Polarity::found, whole);
  runs_of(samples, 44100, Polarity::found, dribbled, 7);
  EXPECT_EQ(whole, dribbled);
}

TEST(PulseExtractor, FindsNothingInSilenceOrHum) {
  std::vector<float> silence(44100 * 3, 0.0f), hum(44100 * 3);
  for (std::size_t n = 0; n < hum.size(); ++n)
    hum[n] = 0.5f * static_cast<float>(std::sin(2 * 3.14159265 * 50 * n / 44100.0));
  for (const auto* samples : {&silence, &hum}) {
    std::vector<std::vector<float>> pulses;
    runs_of(*samples, 44100, Polarity::found, pulses);
    for (const auto& run : pulses)
      for (float p : run) EXPECT_GT(p, 4000.0f);  // 50 Hz is no tape pulse
  }
}

}  // namespace
}  // namespace reelsmith
