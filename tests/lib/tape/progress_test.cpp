// How far a check of a tape has come, as a front end hears it: the words
// of each pass, the machine's run of the tape the longest of them, out of
// the file's whole.
#include "tape/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "reader/boot_run.h"
#include "support/cassette.h"
#include "support/tape_models.h"

namespace reelsmith {
namespace {

using testing::Bytes;

std::mutex heard_lock;
std::vector<std::pair<std::uint64_t, std::uint64_t>> heard;

void hear(std::uint64_t done, std::uint64_t total) {
  const std::lock_guard<std::mutex> hold(heard_lock);
  heard.emplace_back(done, total);
}

// What the passes said while `check` ran, with the listener set.
template <typename Check>
std::vector<std::pair<std::uint64_t, std::uint64_t>> heard_during(Check check) {
  heard.clear();
  listen_to_progress(hear);
  check();
  listen_to_progress(nullptr);
  return heard;
}

std::uint64_t furthest(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& words) {
  std::uint64_t most = 0;
  for (const auto& [done, total] : words) most = std::max(most, done);
  return most;
}

// The reading's pass passes the boot at once; the machine's run then plays
// the 60 KB block, and says so on the way, not only where it ends.
TEST(Progress, ACheckOfATapSaysHowFarItHasComeOutOfTheFile) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 60000)}, {});
  const auto words = heard_during([&] { EXPECT_EQ(check_tap_run(tap).faults, 0u); });

  ASSERT_FALSE(words.empty());
  for (const auto& [done, total] : words) {
    EXPECT_EQ(total, tap.size());
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(furthest(words), tap.size());
  // Inside the turbo block, which is one run of pulses with no pause: only
  // the machine's datasette says where it is there.
  const auto inside = std::count_if(words.begin(), words.end(), [&](const auto& w) {
    return w.first > tap.size() / 4 && w.first < tap.size() * 3 / 4;
  });
  EXPECT_GT(inside, 10);
}

// The sum of the tape's playing time, before the run, is no progress: it
// would say the whole tape is done before the machine has played any of it.
TEST(Progress, ThePlayingTimesSumSaysNothing) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 20000)}, {});
  EXPECT_TRUE(heard_during([&] { TapReplay(tap).playing_seconds(1e9); }).empty());
}

TEST(Progress, NothingIsSaidWithNoListener) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 2000)}, {});
  heard.clear();
  check_tap_run(tap);
  EXPECT_TRUE(heard.empty());
}

// A recording's passes count the bytes of its samples.
TEST(Progress, ARecordingsCheckCountsItsSamples) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 3000)}, {});
  testing::Channel channel;
  const std::vector<float> samples = testing::play(tap, channel);
  const Bytes wav = testing::wav_file(samples, channel.rate);
  const auto words = heard_during([&] { testing::recording_model(wav); });

  ASSERT_FALSE(words.empty());
  const std::uint64_t data = wav.size() - 44;
  for (const auto& [done, total] : words) {
    EXPECT_EQ(total, data);
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(furthest(words), data);
}

}  // namespace
}  // namespace reelsmith
