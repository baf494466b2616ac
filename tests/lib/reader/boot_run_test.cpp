#include "reader/boot_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio/render.h"
#include "machine/tape_deck.h"
#include "support/boot_run.h"
#include "support/cassette.h"
#include "support/tap_variants.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;

constexpr double NO_LIMIT = 1e9;

// The run's time limit is the tape's playing time, summed over every pulse
// of the file before the tape's code runs: a pass over the whole TAP, which
// must let a mapped file's pages go behind it as the reading's pass does,
// or a long tape is in memory whole.
TEST(TapReplay, ItsPlayingTimeSaysHowFarItHasReadAsItGoes) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 60000)}, {});
  std::vector<std::size_t> heard;
  TapReplay replay(tap, [&](std::size_t offset) { heard.push_back(offset); });
  const double seconds = replay.playing_seconds(NO_LIMIT);

  EXPECT_EQ(seconds, TapReplay(tap).playing_seconds(NO_LIMIT)) << "the words change the sum";
  ASSERT_GT(heard.size(), 3u) << "only at the end, or not at all";
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
  EXPECT_LT(heard.front(), tap.size() / 2);
  EXPECT_EQ(heard.back(), tap.size());
}

// The machine plays a tape for an hour at most: a longer tape's time is
// summed only that far, and says so by the limit itself.
TEST(TapReplay, ItsPlayingTimeStopsAtTheLimit) {
  const testing::TempDir dir;
  const Bytes tap = testing::reelsmith_tape(dir, {testing::make_prg(0x1001, 60000)}, {});
  const double whole = TapReplay(tap).playing_seconds(NO_LIMIT);
  ASSERT_GT(whole, 200);
  EXPECT_EQ(TapReplay(tap).playing_seconds(whole), whole);
  EXPECT_EQ(TapReplay(tap).playing_seconds(whole + 1), whole);

  std::vector<std::size_t> heard;
  TapReplay replay(tap, [&](std::size_t offset) { heard.push_back(offset); });
  EXPECT_EQ(replay.playing_seconds(whole / 4), whole / 4);
  ASSERT_GE(heard.size(), 2u);
  EXPECT_LT(heard[heard.size() - 2], tap.size() / 2) << "read on past the limit";
  EXPECT_EQ(heard.back(), tap.size());
}

// ---- A recording's run: the tape's timeline as the TAP's ----

// A recording of a TAP, and where in it (in seconds) the pulse at each
// offset of the TAP begins.
struct Recorded {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::function<double(std::size_t offset)> seconds_at;
};

// The TAP as reelsmith-wav renders it: each pulse the whole number of
// samples nearest to its length, which the pauses make up for where they can
// (audio/render.h). Its timeline is the renderer's, found by rendering the
// TAP up to an offset.
Recorded rendered(const Bytes& tap, std::uint32_t rate) {
  RenderSettings s;
  s.format.rate = rate;
  Recorded r;
  r.rate = rate;
  render_tap(tap, s, [&](const std::uint8_t* d, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; i += 2)
      r.samples.push_back(static_cast<float>(static_cast<std::int16_t>(d[i] | d[i + 1] << 8)) /
                          32768.0f);
  });
  r.seconds_at = [tap, s](std::size_t offset) {
    Bytes prefix(tap.begin(), tap.begin() + static_cast<std::ptrdiff_t>(offset));
    const std::size_t size = offset - TAP_HEADER_SIZE;
    for (int i = 0; i < 4; ++i) prefix[16 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return static_cast<double>(rendered_samples(prefix, s)) / s.format.rate;
  };
  return r;
}

// Where the pulse or pause at `offset` of the TAP begins on the machine's
// tape.
double tap_seconds_at(const Bytes& tap, std::size_t offset) {
  TapPulses pulses(tap, PAL_CLOCK_HZ);
  for (TapePulse p; pulses.next(p);)
    if (p.at.offset && *p.at.offset >= offset) return p.at.seconds;
  return -1;
}

// The TAP played through the test's cassette channel at its exact timing:
// each edge where the machine's clock puts it, between samples.
Recorded played(const Bytes& tap, std::uint32_t rate) {
  testing::Channel exact;
  exact.rate = rate;
  return {testing::play(tap, exact), rate,
          [tap](std::size_t offset) { return tap_seconds_at(tap, offset); }};
}

struct Copy {
  const char* name;
  testing::Channel channel;  // its filters and noise; its rate is the recording's
  bool inverted = false;
};

testing::Channel with(void (*change)(testing::Channel&)) {
  testing::Channel c;
  change(c);
  return c;
}

// The example tape's hand-over, the ROM's LOAD of the boot done, is where
// the program block ends and the pause after it begins; the machine plays
// the pause next, and the turbo block after it. A recording hands over at
// that pulse too, by its own timeline, and stores the turbo block's first
// byte at the same pulse: within less than the block's shortest pulse (a
// CBM short one, 424 cycles, 0.48 ms), where a pulse too many or too few,
// let alone the pause, is more. What is left is the reader's edge timing:
// each edge within a sample of where the signal as recorded crosses the
// threshold, a channel's filters make every edge later by the time their
// step response takes to get there (under 0.2 ms at 2 kHz), and the last
// wave of a run, running into the silence, can come out long by a fifth of
// a pulse.
constexpr double SHORTEST_PULSE_SECONDS = 424.0 / PAL_CLOCK_HZ;

TEST(RecordingReplay, HandsOverWhereTheTapDoesAndPlaysThePauseNext) {
  const testing::TempDir dir;
  const Bytes tap =
      testing::reelsmith_tape(dir, {testing::read_file(testing::example("hello.prg"))}, {});
  const testing::BootRun from_tap = testing::run_boot(tap);
  ASSERT_TRUE(from_tap.ran) << testing::describe(from_tap);
  const std::size_t handover = *from_tap.handover_place.offset;
  const auto turbo_load =
      std::find_if(from_tap.outcome.loaded.begin(), from_tap.outcome.loaded.end(),
                   [](const LoadedRange& r) { return r.first == 0x1001; });
  ASSERT_NE(turbo_load, from_tap.outcome.loaded.end()) << testing::describe(from_tap);
  // Where in its pulse the machine was when it stored the program's first
  // byte: the same in every recording.
  const double into_pulse =
      turbo_load->from.seconds - tap_seconds_at(tap, *turbo_load->from.offset);

  const Copy copies[] = {
      {"as recorded", testing::Channel{}},
      {"inverted", testing::Channel{}, true},
      {"high-passed at 100 Hz", with([](testing::Channel& c) { c.high_pass_hz = 100; })},
      {"low-passed at 3 kHz", with([](testing::Channel& c) { c.low_pass_hz = 3000; })},
      // As sox's lowpass 2000 with 30 dB of hiss: a copy that skipped the
      // pause.
      {"low-passed at 2 kHz, with hiss", with([](testing::Channel& c) {
         c.dull_low_pass_hz = 2000, c.noise = testing::noise_for_snr(0.9, 30);
       })},
      {"band-limited and inverted, with hiss", with([](testing::Channel& c) {
         c.steep_low_pass_hz = 4000, c.high_pass_hz = 200,
         c.noise = testing::noise_for_snr(0.9, 25);
       }),
       true},
  };
  struct Source {
    const char* name;
    Recorded (*make)(const Bytes&, std::uint32_t);
    std::uint32_t rate;
  };
  const Source sources[] = {{"reelsmith-wav", rendered, 44100},
                            {"reelsmith-wav", rendered, 22050},
                            {"the exact channel", played, 48000},
                            {"the exact channel", played, 96000}};
  // Each case's recording read from a stereo file: the tape on either
  // channel, the other silent or a louder tone, or on both.
  struct Stereo {
    const char* name;
    testing::WavLayout layout;
    unsigned channel;
  };
  const Stereo stereo[] = {
      {"mono", {}, 0},
      {"the left of two, the right silent", {16, false, false, 2, 0, true}, 0},
      {"the right of two, the left silent", {16, false, false, 2, 1, true}, 1},
      {"the right of two, a tone on the left", {16, false, false, 2, 1, false}, 1},
      {"the left of two alike", {16, false, false, 2, 0, false, true}, 0},
      {"the right of two alike", {16, false, false, 2, 0, false, true}, 1},
  };
  const auto check = [&](const Recorded& recorded, const Copy& copy, const Stereo& file,
                         const std::string& what) {
    testing::Channel channel = copy.channel;
    channel.rate = recorded.rate;
    std::vector<float> samples = recorded.samples;
    testing::through_channel(samples, channel);
    if (copy.inverted)
      for (float& x : samples) x = -x;
    testing::BootRunOptions options;
    options.channel = file.channel;
    const testing::BootRun run =
        testing::run_boot(testing::wav_file(samples, recorded.rate, file.layout), options);
    ASSERT_TRUE(run.ran) << what << "\n" << testing::describe(run);
    EXPECT_EQ(run.outcome.end, RunEnd::started) << what << "\n" << testing::describe(run);
    EXPECT_NEAR(run.handover_place.seconds, recorded.seconds_at(handover), SHORTEST_PULSE_SECONDS)
        << what;
    const auto load = std::find_if(run.outcome.loaded.begin(), run.outcome.loaded.end(),
                                   [](const LoadedRange& r) { return r.first == 0x1001; });
    ASSERT_NE(load, run.outcome.loaded.end()) << what << "\n" << testing::describe(run);
    EXPECT_NEAR(load->from.seconds, recorded.seconds_at(*turbo_load->from.offset) + into_pulse,
                SHORTEST_PULSE_SECONDS)
        << what;
  };
  for (const Source& source : sources) {
    const Recorded recorded = source.make(tap, source.rate);
    const std::string from =
        std::string(source.name) + " at " + std::to_string(source.rate) + " Hz";
    for (const Copy& copy : copies) check(recorded, copy, stereo[0], from + ", " + copy.name);
  }
  const Recorded recorded = rendered(tap, 44100);
  for (const Stereo& file : std::span(stereo).subspan(1))
    for (const Copy& copy : {copies[1], copies[4]})
      check(recorded, copy, file, std::string(file.name) + ", " + copy.name);
}

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// A BASIC program the ROM loaded (header type 1, at 0x1001): RUN, typed at
// READY., runs it when its first line is there.
TEST(RunFromHandover, RunTypedAtReadyFindsTheProgramTheRomLoaded) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> program;
    RunEnd end;
    std::string said;
  };
  const Case cases[] = {
      {"10 PRINT", {0x0B, 0x10, 0x0A, 0x00, 0x99, 0x00, 0x00, 0x00}, RunEnd::started,
       "BASIC runs the program at 0x1001 when RUN is typed"},
      {"an empty program", {0x00, 0x00}, RunEnd::stalled,
       "RUN finds no BASIC program at 0x1001 (its link word is 0x0000) and BASIC "
       "shows READY.; the tape's program loaded at 0x1001-0x1002"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> header(ROM_TAPE_HEADER_BYTES, 0x20);
    header[0] = ROM_TYPE_RELOCATABLE;
    Machine m({});
    const RomHandover h = set_up_rom_handover(m, header, c.program);
    ASSERT_EQ(h.next, RomNext::basic_ready) << c.what;
    ModelledRom rom;
    const RunOutcome o = run_from_handover(m, rom, h, 1);
    EXPECT_EQ(o.end, c.end) << c.what;
    EXPECT_EQ(o.what, c.said) << c.what;
  }
}

}  // namespace
}  // namespace reelsmith
