#include "audio/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "programs/reelsmith/driver.h"
#include "support/temp_dir.h"
#include "tape/tap.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::TempDir;

enum class Level { LOW, HIGH, SILENT };

struct Edge {
  std::uint64_t cycle;  // since the start of the tape
  Level level;          // from here on
};

// The exact edges of a TAP, straight from its bytes: a pulse is low for its
// first half and high for its second, a pause is silence. The last entry
// marks the end of the tape.
std::vector<Edge> exact_edges(const Bytes& tap) {
  std::vector<Edge> edges;
  const auto level_from = [&](std::uint64_t cycle, Level level) {
    if (edges.empty() || edges.back().level != level) edges.push_back({cycle, level});
  };
  std::uint64_t t = 0;
  for (std::size_t i = TAP_HEADER_SIZE; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      level_from(t, Level::SILENT);
      t += tap[i + 1] | tap[i + 2] << 8 | tap[i + 3] << 16;
      i += 3;
    } else {
      level_from(t, Level::LOW);
      t += 4u * tap[i];
      level_from(t, Level::HIGH);
      t += 4u * tap[i];
    }
  }
  edges.push_back({t, Level::SILENT});
  return edges;
}

// Runs of one level as they come out of the renderer, each checked against
// the next exact edge as it ends.
class EdgeChecker {
 public:
  EdgeChecker(const std::vector<Edge>& exact, const RenderSettings& s) : exact_(exact), s_(s) {}

  void samples(const std::uint8_t* data, std::size_t size) {
    const std::size_t width = s_.format.bytes_per_sample();
    ASSERT_EQ(size % width, 0u);
    for (std::size_t i = 0; i < size && !::testing::Test::HasFailure(); i += width) {
      const Level level = width == 1 ? level_of8(data[i]) : level_of16(data[i], data[i + 1]);
      if (n_ == 0 || level != level_) edge(level);
      ++n_;
    }
  }

  void end() {
    ASSERT_FALSE(::testing::Test::HasFailure());
    ASSERT_EQ(k_, exact_.size() - 1) << "edges missing";
    check_time(exact_.back().cycle);
    EXPECT_LE(worst_, 0.5) << "an edge strays from its exact time";
    EXPECT_EQ(foreign_, 0u) << "samples of no level";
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
  void edge(Level level) {
    ASSERT_LT(k_, exact_.size() - 1) << "more edges than the tape has, at sample " << n_;
    ASSERT_EQ(static_cast<int>(level), static_cast<int>(exact_[k_].level)) << "edge " << k_;
    check_time(exact_[k_].cycle);
    level_ = level;
    ++k_;
  }
  void check_time(std::uint64_t cycle) {
    const long double exact =
        static_cast<long double>(cycle) * s_.format.rate / static_cast<long double>(s_.clock_hz);
    worst_ = std::max(worst_, static_cast<double>(std::fabs(static_cast<long double>(n_) - exact)));
  }

  const std::vector<Edge>& exact_;
  const RenderSettings& s_;
  std::uint64_t n_ = 0;
  std::size_t k_ = 0;
  Level level_ = Level::SILENT;
  double worst_ = 0;
  std::uint64_t foreign_ = 0;
};

// A bootable tape of several minutes: the boot section, a 65535-byte PRG and
// a short one, so CBM and Novaload pulses and all three pauses occur.
const Bytes& long_tape() {
  static const Bytes tap = [] {
    TempDir dir;
    const std::string big = dir.write("big.prg", make_prg(0x0000, 65533, 7));
    const std::string small = dir.write("small.prg", make_prg(0x1001, 300, 8));
    std::ostringstream out;
    const int status =
        run({"reelsmith", big, small, "-t", dir.file("long.tap"), "-n", "nova", "-n", "two"}, out);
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
};

class WholeTape : public ::testing::TestWithParam<RenderCase> {};

TEST_P(WholeTape, EveryEdgeWithinHalfASampleOfItsExactTime) {
  const RenderCase& c = GetParam();
  const Bytes& tap = long_tape();
  const RenderSettings s{PAL_CLOCK_HZ, {c.rate, c.bits}, c.invert};
  const std::vector<Edge> exact = exact_edges(tap);
  ASSERT_GT(exact.back().cycle, 180u * PAL_CLOCK_HZ) << "not several minutes long";
  EdgeChecker checker(exact, s);
  const std::uint64_t n = render_tap(
      tap, s, [&](const std::uint8_t* data, std::size_t size) { checker.samples(data, size); },
      c.chunk);
  checker.end();
  EXPECT_EQ(n, checker.count());
  EXPECT_EQ(n, rendered_samples(tap_cycles(tap), s));
}

std::vector<RenderCase> render_cases() {
  std::vector<RenderCase> cases;
  for (std::uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u})
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}})
      for (bool invert : {false, true})
        cases.push_back({rate, bits, invert, rate == 22050 ? 997 : RENDER_CHUNK_SAMPLES});
  cases.push_back({192000, 16, false, RENDER_CHUNK_SAMPLES});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Rates, WholeTape, ::testing::ValuesIn(render_cases()),
                         [](const auto& info) {
                           const RenderCase& c = info.param;
                           return std::to_string(c.rate) + "Hz" + std::to_string(c.bits) + "bit" +
                                  (c.invert ? "Inverted" : "") +
                                  (c.chunk == RENDER_CHUNK_SAMPLES ? "" : "SmallChunks");
                         });

TEST(Render, NtscTapeCountsTheNtscClock) {
  Bytes tap = long_tape();
  tap[14] = TAP_VIDEO_NTSC;
  ASSERT_EQ(tap_clock_hz(tap[14]), NTSC_CLOCK_HZ);
  const RenderSettings s{NTSC_CLOCK_HZ, {44100, 16}, false};
  const std::vector<Edge> exact = exact_edges(tap);
  EdgeChecker checker(exact, s);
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
// 148-cycle half waves span 7.36 samples, so the edges fall at 7, 15 (14.72),
// then 44115, 44122 and 44129 after the second of silence.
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
    run_of(c.high, 44129);
    const Bytes out = render_all(tap, s);
    std::vector<int> got;
    for (std::size_t i = 0; i < out.size(); i += c.bits / 8)
      got.push_back(c.bits == 8 ? out[i] : static_cast<std::int16_t>(out[i] | out[i + 1] << 8));
    EXPECT_EQ(got, expected) << c.bits << " bit" << (c.invert ? ", inverted" : "");
    EXPECT_EQ(rendered_samples(tap_cycles(tap), s), expected.size());
  }
}

// Of a version 2 tape each entry is one half wave at its own length, the
// low one first. A pause is a pair of entries too, and the machine hears it
// as two half waves like any other, low then high: a loader that counts
// half waves counts these. The second pair here is a pause whose first
// entry is an ordinary one.
TEST(Render, HalfWavesEachAtTheirOwnLength) {
  Bytes tap = small_tap({0x10, 0x30, 0x00, 0xE2, 0xC3, 0x06, 0x00, 0xE2, 0xC3, 0x06, 0x30, 0x10,
                         0x40, 0x00, 0x00, 0x01, 0x00, 0x20, 0x20});
  tap[12] = TAP_VERSION_HALF_WAVES;
  const RenderSettings s{PAL_CLOCK_HZ, {44100, 16}, false};
  const std::uint64_t pause = 0x06C3E2, tail = 512 + 2 * pause + 512;
  // Where each half wave ends; they alternate low and high throughout.
  const std::uint64_t ends[] = {128,  512,        512 + pause, 512 + 2 * pause, 512 + 2 * pause + 384,
                                tail, tail + 512, tail + 768,  tail + 1024,     tail + 1280};
  ASSERT_EQ(tap_cycles(tap), ends[9]);
  std::vector<int> expected;
  for (std::size_t i = 0; i < 10; ++i)
    expected.resize(edge_sample(ends[i], PAL_CLOCK_HZ, 44100), i % 2 == 0 ? -29490 : 29490);
  const Bytes out = render_all(tap, s);
  std::vector<int> got;
  for (std::size_t i = 0; i < out.size(); i += 2) got.push_back(static_cast<std::int16_t>(out[i] | out[i + 1] << 8));
  EXPECT_EQ(got, expected);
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
