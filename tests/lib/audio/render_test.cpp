#include "audio/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "programs/reelsmith/driver.h"
#include "support/tap_variants.h"
#include "support/temp_dir.h"
#include "tape/tap.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::TempDir;

enum class Level { LOW, HIGH, SILENT };

// One run of a level as the tape's bytes make it, exactly.
struct Stretch {
  Level level;
  std::uint64_t cycles;
  // Of a pulse, its low phase or the high phase that ends it; of a pause,
  // its last run, and whether it is long enough to give the drift back
  // (longer than the longest pulse a byte holds).
  enum Role { LOW_PHASE, HIGH_PHASE, PAUSE_PART, PAUSE_END } role;
  bool long_pause = false;
};

// The runs of a TAP of either version, straight from its bytes: a pulse is
// low for its first half (of version 2, its first entry) and high for the
// rest; a pause is silence, of version 2 two half waves, low then high.
std::vector<Stretch> exact_runs(const Bytes& tap) {
  const bool halves = tap[12] == TAP_VERSION_HALF_WAVES;
  std::vector<std::uint64_t> entries;  // cycles; pauses marked by their top bit
  constexpr std::uint64_t PAUSE = std::uint64_t{1} << 63;
  for (std::size_t i = TAP_HEADER_SIZE; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      entries.push_back(PAUSE | (tap[i + 1] | tap[i + 2] << 8 | tap[i + 3] << 16));
      i += 3;
    } else {
      entries.push_back((halves ? 8u : 4u) * tap[i]);
    }
  }
  std::vector<Stretch> runs;
  if (!halves) {
    for (std::uint64_t e : entries) {
      if (e & PAUSE) {
        const std::uint64_t c = e & ~PAUSE;
        // Pause records in a row are one silence.
        if (!runs.empty() && runs.back().level == Level::SILENT) {
          runs.back().cycles += c;
          runs.back().long_pause = runs.back().long_pause || c > 2040;
        } else {
          runs.push_back({Level::SILENT, c, Stretch::PAUSE_END, c > 2040});
        }
      } else {
        runs.push_back({Level::LOW, e, Stretch::LOW_PHASE});
        runs.push_back({Level::HIGH, e, Stretch::HIGH_PHASE});
      }
    }
    return runs;
  }
  // Of half waves, entries pair up; a pair with a pause record in it is a pause.
  for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
    const std::uint64_t a = entries[i] & ~PAUSE, b = entries[i + 1] & ~PAUSE;
    const bool pause = ((entries[i] | entries[i + 1]) & PAUSE) != 0;
    runs.push_back({Level::LOW, a, pause ? Stretch::PAUSE_PART : Stretch::LOW_PHASE});
    runs.push_back(
        {Level::HIGH, b, pause ? Stretch::PAUSE_END : Stretch::HIGH_PHASE, pause && a + b > 4080});
  }
  return runs;
}

// Runs of one level as they come out of the renderer, each checked as it
// ends against the run the tape's bytes make: a pulse and its low phase each
// within half a sample of their exact lengths, a short pause likewise, and
// a long pause ending within half a sample of its exact time since the start
// of the tape, or, where the pulses before it came out long, later, at its
// own length rounded down.
class RunChecker {
 public:
  RunChecker(const std::vector<Stretch>& exact, const RenderSettings& s) : exact_(exact), s_(s) {}

  void samples(const std::uint8_t* data, std::size_t size) {
    const std::size_t width = s_.format.bytes_per_sample();
    ASSERT_EQ(size % width, 0u);
    for (std::size_t i = 0; i < size && !::testing::Test::HasFailure(); i += width) {
      const Level level = width == 1 ? level_of8(data[i]) : level_of16(data[i], data[i + 1]);
      if (length_ > 0 && level != level_) end_run();
      level_ = level;
      ++length_;
      ++n_;
    }
  }

  void end() {
    ASSERT_FALSE(::testing::Test::HasFailure());
    if (length_ > 0) end_run();
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(k_, exact_.size()) << "runs missing";
    EXPECT_LE(worst_pulse_, 0.5) << "a pulse or its low phase strays from its exact length";
    EXPECT_LE(worst_pause_, 0.5)
        << "a pause too short, or a long one neither on time nor at its length";
    EXPECT_EQ(foreign_, 0u) << "samples of no level";
    EXPECT_GT(pauses_, 0u) << "no long pause to give the drift back";
  }

  std::uint64_t count() const { return n_; }

 private:
  Level level_of8(std::uint8_t v) {
    const std::uint8_t low = s_.invert ? 242 : 14, high = s_.invert ? 14 : 242;
    if (v == low) return Level::LOW;
    if (v == high) return Level::HIGH;
    foreign_ += v != 128;
    return Level::SILENT;
  }
  Level level_of16(std::uint8_t lo, std::uint8_t hi) {
    const auto v = static_cast<std::int16_t>(lo | hi << 8);
    const std::int16_t low = s_.invert ? 29490 : -29490;
    if (v == low) return Level::LOW;
    if (v == -low) return Level::HIGH;
    foreign_ += v != 0;
    return Level::SILENT;
  }
  long double samples_of(std::uint64_t cycles) const {
    return static_cast<long double>(cycles) * s_.format.rate /
           static_cast<long double>(s_.clock_hz);
  }
  static double off(std::uint64_t got, long double exact) {
    return static_cast<double>(std::fabs(static_cast<long double>(got) - exact));
  }
  void end_run() {
    ASSERT_LT(k_, exact_.size()) << "more runs than the tape has, at sample " << n_;
    const Stretch& want = exact_[k_];
    ASSERT_EQ(static_cast<int>(level_), static_cast<int>(want.level)) << "run " << k_;
    cycle_ += want.cycles;
    switch (want.role) {
      case Stretch::LOW_PHASE:
        worst_pulse_ = std::max(worst_pulse_, off(length_, samples_of(want.cycles)));
        low_ = length_;
        low_cycles_ = want.cycles;
        break;
      case Stretch::HIGH_PHASE:
        worst_pulse_ =
            std::max(worst_pulse_, off(low_ + length_, samples_of(low_cycles_ + want.cycles)));
        break;
      case Stretch::PAUSE_PART:
        pause_from_ = n_ - length_;
        pause_cycles_ = want.cycles;
        break;
      case Stretch::PAUSE_END: {
        if (k_ == 0 || exact_[k_ - 1].role != Stretch::PAUSE_PART) {
          pause_from_ = n_ - length_;
          pause_cycles_ = 0;
        }
        pause_cycles_ += want.cycles;
        const long double own = samples_of(pause_cycles_), end = samples_of(cycle_);
        const std::uint64_t length = n_ - pause_from_;
        if (!want.long_pause) {
          worst_pause_ = std::max(worst_pause_, off(length, own));
        } else if (static_cast<long double>(n_) > end + 0.5L) {  // late: at its own length
          worst_pause_ = std::max(worst_pause_, off(length, std::floor(own)));
        } else {
          worst_pause_ = std::max(worst_pause_, off(n_, end));
        }
        pauses_ += want.long_pause;
        break;
      }
    }
    length_ = 0;
    ++k_;
  }

  const std::vector<Stretch>& exact_;
  const RenderSettings& s_;
  std::uint64_t n_ = 0, length_ = 0, low_ = 0, low_cycles_ = 0, cycle_ = 0, pauses_ = 0;
  std::uint64_t pause_from_ = 0, pause_cycles_ = 0;
  std::size_t k_ = 0;
  Level level_ = Level::SILENT;
  double worst_pulse_ = 0, worst_pause_ = 0;
  std::uint64_t foreign_ = 0;
};

// A bootable tape of several minutes: the boot section, a 65535-byte PRG and
// a short one, so CBM and Novaload pulses and all three pauses occur.
const Bytes& long_tape() {
  static const Bytes tap = [] {
    TempDir dir;
    const std::string big = dir.write("big.prg", make_prg(0x0000, 65533, 7));
    const std::string small = dir.write("small.prg", make_prg(0x1001, 300, 8));
    std::ostringstream out, err;
    const int status = run(
        {"reelsmith", big, small, "-t", dir.file("long.tap"), "-n", "nova", "-n", "two"}, out, err);
    EXPECT_EQ(status, 0) << out.str();
    return testing::read_file(dir.file("long.tap"));
  }();
  return tap;
}

struct RenderCase {
  std::uint32_t rate;
  std::uint16_t bits;
  bool invert;
  std::size_t chunk;
  bool half_waves = false;  // the tape split into uneven half waves, version 2
};

class WholeTape : public ::testing::TestWithParam<RenderCase> {};

TEST_P(WholeTape, EveryPulseWithinHalfASampleOfItsLengthAndEveryLongPauseOnTime) {
  const RenderCase& c = GetParam();
  const Bytes tap = c.half_waves ? testing::to_half_waves(long_tape(), 0.45) : long_tape();
  const RenderSettings s{PAL_CLOCK_HZ, {c.rate, c.bits}, c.invert};
  const std::vector<Stretch> exact = exact_runs(tap);
  ASSERT_GT(tap_cycles(tap), 180u * PAL_CLOCK_HZ) << "not several minutes long";
  RunChecker checker(exact, s);
  const std::uint64_t n = render_tap(
      tap, s, [&](const std::uint8_t* data, std::size_t size) { checker.samples(data, size); },
      c.chunk);
  checker.end();
  EXPECT_EQ(n, checker.count());
  EXPECT_EQ(n, rendered_samples(tap, s));
  // The tape ends in a pause, so it ends on time or late, never early.
  EXPECT_GE(n, edge_sample(tap_cycles(tap), PAL_CLOCK_HZ, c.rate));
}

std::vector<RenderCase> render_cases() {
  std::vector<RenderCase> cases;
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u})
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}})
      for (bool invert : {false, true})
        cases.push_back({rate, bits, invert, rate == 22050 ? 997 : RENDER_CHUNK_SAMPLES});
  cases.push_back({192000, 16, false, RENDER_CHUNK_SAMPLES});
  for (std::uint32_t rate : {22050u, 44100u, 48000u})
    cases.push_back({rate, 16, false, RENDER_CHUNK_SAMPLES, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, WholeTape, ::testing::ValuesIn(render_cases()),
                         [](const auto& info) {
                           const RenderCase& c = info.param;
                           return std::to_string(c.rate) + "Hz" + std::to_string(c.bits) + "bit" +
                                  (c.invert ? "Inverted" : "") +
                                  (c.chunk == RENDER_CHUNK_SAMPLES ? "" : "SmallChunks") +
                                  (c.half_waves ? "HalfWaves" : "");
                         });

TEST(Render, NtscTapeCountsTheNtscClock) {
  Bytes tap = long_tape();
  tap[14] = TAP_VIDEO_NTSC;
  ASSERT_EQ(tap_clock_hz(tap[14]), NTSC_CLOCK_HZ);
  const RenderSettings s{NTSC_CLOCK_HZ, {44100, 16}, false};
  const std::vector<Stretch> exact = exact_runs(tap);
  RunChecker checker(exact, s);
  render_tap(tap, s, [&](const std::uint8_t* d, std::size_t n) { checker.samples(d, n); });
  checker.end();
  EXPECT_EQ(tap_clock_hz(TAP_VIDEO_PAL), PAL_CLOCK_HZ);
  EXPECT_EQ(tap_clock_hz(2), std::nullopt);
}

Bytes small_tap(const Bytes& data) {
  Bytes tap(TAP_HEADER_SIZE);
  write_tap_header(tap.data(), static_cast<std::int64_t>(data.size()));
  tap.insert(tap.end(), data.begin(), data.end());
  return tap;
}

Bytes render_all(const Bytes& tap, const RenderSettings& s) {
  Bytes out;
  const std::uint64_t n = render_tap(
      tap, s, [&](const std::uint8_t* d, std::size_t size) { out.insert(out.end(), d, d + size); },
      5);
  EXPECT_EQ(out.size(), n * s.format.bytes_per_sample());
  return out;
}

// A pulse, a pause of exactly one second and a pulse, at 44100 Hz: the
// 296-cycle pulse spans 14.72 samples and its low phase 7.36, so the edges
// fall at 7 and 15; the pause ends where its exact end is nearest, 44115
// (44114.72), and the second pulse takes 7 and 15 samples again: 44122, 44130.
TEST(Render, PulsesAndPauseAsLevels) {
  const Bytes tap = small_tap({0x25, 0x00, 0xC4, 0x87, 0x0D, 0x25});
  ASSERT_EQ(tap_cycles(tap), 886724u + 2 * 296);
  struct Case {
    std::uint16_t bits;
    bool invert;
    int low, high, silent;
  } cases[] = {{16, false, -29490, 29490, 0},
               {16, true, 29490, -29490, 0},
               {8, false, 14, 242, 128},
               {8, true, 242, 14, 128}};
  for (const Case& c : cases) {
    const RenderSettings s{PAL_CLOCK_HZ, {44100, c.bits}, c.invert};
    std::vector<int> expected;
    const auto run_of = [&](int value, std::size_t until) { expected.resize(until, value); };
    run_of(c.low, 7);
    run_of(c.high, 15);
    run_of(c.silent, 44115);
    run_of(c.low, 44122);
    run_of(c.high, 44130);
    const Bytes out = render_all(tap, s);
    std::vector<int> got;
    for (std::size_t i = 0; i < out.size(); i += c.bits / 8)
      got.push_back(c.bits == 8 ? out[i] : static_cast<std::int16_t>(out[i] | out[i + 1] << 8));
    EXPECT_EQ(got, expected) << c.bits << " bit" << (c.invert ? ", inverted" : "");
    EXPECT_EQ(rendered_samples(tap, s), expected.size());
  }
}

// Of a version 2 tape each entry is one half wave, the low one first: a
// pulse at the samples nearest its length, its low half likewise. A pause is
// a pair of entries too, and the machine hears it as two half waves like any
// other, low then high: a loader that counts half waves counts these. At
// 44100 Hz a sample is 20.107 cycles:
// - 128 + 384 cycles: 6 (6.37) and 25 (25.46) samples;
// - a pause of 443362 + 443362 cycles, one second: long, so it ends where
//   its exact end is nearest, 44125 (44125.46), its low half 22050;
// - 384 + 128 cycles: 19 (19.10) and 25: 44144, 44150;
// - 512 + 256 cycles, a pause no longer than a pulse, whose first entry is an
//   ordinary one: 25 (25.46) and 38 (38.20), as a pulse: 44175, 44188;
// - 256 + 256 cycles: 13 (12.73) and 25: 44201, 44213. (Each edge at the
//   sample nearest its exact time would have put the last three a sample
//   later: the drift of a run of pulses waits for a long pause.)
TEST(Render, HalfWavesEachAtTheirOwnLength) {
  Bytes tap = small_tap({0x10, 0x30, 0x00, 0xE2, 0xC3, 0x06, 0x00, 0xE2, 0xC3, 0x06, 0x30, 0x10,
                         0x40, 0x00, 0x00, 0x01, 0x00, 0x20, 0x20});
  tap[12] = TAP_VERSION_HALF_WAVES;
  const RenderSettings s{PAL_CLOCK_HZ, {44100, 16}, false};
  ASSERT_EQ(tap_cycles(tap), 512 + 2 * 443362 + 512 + 768 + 512u);
  const std::size_t ends[] = {6, 25, 22075, 44125, 44144, 44150, 44175, 44188, 44201, 44213};
  std::vector<int> expected;
  for (std::size_t i = 0; i < 10; ++i) expected.resize(ends[i], i % 2 == 0 ? -29490 : 29490);
  const Bytes out = render_all(tap, s);
  std::vector<int> got;
  for (std::size_t i = 0; i < out.size(); i += 2) got.push_back(static_cast<std::int16_t>(out[i] | out[i + 1] << 8));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(rendered_samples(tap, s), expected.size());
}

// Runs of one level as rendered: level and length.
std::vector<std::pair<int, std::size_t>> runs_of(const Bytes& out) {
  std::vector<std::pair<int, std::size_t>> runs;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    const int v = static_cast<std::int16_t>(out[i] | out[i + 1] << 8);
    if (runs.empty() || runs.back().first != v) runs.push_back({v, 0});
    ++runs.back().second;
  }
  return runs;
}

// The game loader of a real tape restarts a timer on each falling edge and
// resets the machine on a pulse longer than about 758 cycles; its longest
// pulses are 744 (half waves of 46 and 47 units). Wherever such a pulse
// falls between samples, after short pulses that leave every fraction of a
// sample behind them, it lasts the whole number of samples nearest 744
// cycles: at 44100 Hz 37 (37.002), never 38 (764 cycles).
TEST(Render, ALongPulsePlaysAtItsNearestLengthWhereverItStarts) {
  Bytes data;
  for (int i = 0; i < 200; ++i) data.insert(data.end(), {6, 7, 46, 47});
  Bytes tap = small_tap(data);
  tap[12] = TAP_VERSION_HALF_WAVES;
  const struct {
    std::uint32_t rate;
    std::size_t samples;
  } cases[] = {{22050, 19}, {44100, 37}, {48000, 40}, {96000, 81}};  // 18.50, 37.00, 40.27, 80.55
  for (const auto& c : cases) {
    const std::vector<std::pair<int, std::size_t>> runs =
        runs_of(render_all(tap, {PAL_CLOCK_HZ, {c.rate, 16}, false}));
    ASSERT_EQ(runs.size(), 800u) << c.rate;
    std::set<std::size_t> lengths;
    for (std::size_t i = 2; i < runs.size(); i += 4)
      lengths.insert(runs[i].second + runs[i + 1].second);
    EXPECT_EQ(lengths, std::set<std::size_t>{c.samples}) << c.rate << " Hz";
  }
}

// At 44100 Hz pulses of 192 cycles (9.549 samples) play as 10, of 208
// (10.344) as 10 too. A pause no longer than a pulse (1000 cycles, 49.73)
// keeps its own length, 50, however early or late it comes. A long one keeps
// its own length rounded down (2100 cycles, 104.44: 104) after pulses that
// came out long, and lasts until its exact end after pulses that came out
// short.
TEST(Render, ALongPauseEndsOnTimeUnlessThePulsesBeforeItCameOutLong) {
  const auto tape = [](std::uint8_t value, std::uint32_t pause) {
    Bytes data(1000, value);
    data.insert(data.end(), {0x00, 0xE8, 0x03, 0x00});  // 1000 cycles
    data.insert(data.end(), 10, value);
    data.insert(data.end(),
                {0x00, static_cast<std::uint8_t>(pause), static_cast<std::uint8_t>(pause >> 8),
                 static_cast<std::uint8_t>(pause >> 16)});
    return small_tap(data);
  };
  const RenderSettings s{PAL_CLOCK_HZ, {44100, 16}, false};
  const struct {
    std::uint8_t value;
    std::uint32_t pause;
    std::size_t last;  // samples of the long pause
  } cases[] = {
      {24, 2100, 104},      // 1010 × 0.451 + 0.27 late: at its own length
      {24, 886724, 44100},  // a second, late too
      {26, 2100, 0},        // 1010 × 0.344 - 0.27 early: it ends on time
      {26, 886724, 0},
  };
  for (const auto& c : cases) {
    const Bytes tap = tape(c.value, c.pause);
    const Bytes out = render_all(tap, s);
    const auto runs = runs_of(out);
    std::vector<std::size_t> silences;
    for (const auto& [level, length] : runs)
      if (level == 0) silences.push_back(length);
    ASSERT_EQ(silences.size(), 2u);
    EXPECT_EQ(silences[0], 50u) << int{c.value};
    EXPECT_EQ(runs.size(), 2 * 1010 + 2u) << "every pulse a low and a high run";
    if (c.last > 0) {
      EXPECT_EQ(silences[1], c.last) << int{c.value};
    } else {
      EXPECT_EQ(out.size() / 2, edge_sample(tap_cycles(tap), PAL_CLOCK_HZ, 44100));
    }
    EXPECT_EQ(rendered_samples(tap, s), out.size() / 2);
  }
}

TEST(Render, CutShortPauseRecordRendersNothing) {
  const Bytes tap = small_tap({0x25, 0x00, 0x10});
  EXPECT_EQ(tap_cycles(tap), 296u);
  EXPECT_EQ(render_all(tap, {PAL_CLOCK_HZ, {44100, 8}, false}).size(), 15u);
  EXPECT_EQ(render_all(small_tap({}), {PAL_CLOCK_HZ, {44100, 8}, false}).size(), 0u);
}

TEST(Render, EdgeSampleIsExactForAnyLength) {
  __extension__ using Wide = unsigned __int128;
  for (std::uint64_t cycles : {std::uint64_t{0}, std::uint64_t{443361}, std::uint64_t{443362},
                               std::uint64_t{1} << 40, (std::uint64_t{1} << 54) + 12345}) {
    for (std::int64_t rate : {WAV_MIN_RATE, std::int64_t{44100}, WAV_MAX_RATE}) {
      const Wide exact = (Wide{cycles} * static_cast<Wide>(rate) + PAL_CLOCK_HZ / 2) / PAL_CLOCK_HZ;
      EXPECT_EQ(edge_sample(cycles, PAL_CLOCK_HZ, rate), static_cast<std::uint64_t>(exact))
          << cycles << " at " << rate;
    }
  }
}

}  // namespace
}  // namespace reelsmith
