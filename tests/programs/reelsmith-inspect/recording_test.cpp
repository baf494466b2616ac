// reelsmith-inspect on recordings: tapes played through a simulated
// cassette channel, and WAV files that are broken in the ways real ones are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "programs/reelsmith-inspect/inspector.h"
#include "programs/reelsmith-wav/wav_driver.h"
#include "programs/reelsmith/driver.h"
#include "support/cassette.h"
#include "support/json.h"
#include "support/tap_variants.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::Channel;
using testing::make_prg;
using testing::read_file;
using testing::TempDir;

struct Tape {
  std::vector<Bytes> prgs;
  Bytes tap;
  std::vector<std::string> extracted;  // the PRG files -x writes, in order
};

// A bootable tape of two PRGs, or an unbootable one of three.
Tape make_tape(const TempDir& dir, bool bootable) {
  Tape t;
  t.prgs = bootable ? std::vector<Bytes>{make_prg(0x1001, 300, 1), make_prg(0x2000, 40, 2)}
                    : std::vector<Bytes>{make_prg(0x1001, 600, 3), make_prg(0x4000, 2, 4),
                                         make_prg(0x0400, 257, 5)};
  std::vector<std::string> argv{"reelsmith"};
  for (std::size_t i = 0; i < t.prgs.size(); ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".prg", t.prgs[i]));
  argv.insert(argv.end(), {"-t", dir.file("tape.tap")});
  if (!bootable) argv.push_back("-u");
  std::ostringstream out, err;
  EXPECT_EQ(run(argv, out, err), 0) << out.str();
  t.tap = read_file(dir.file("tape.tap"));
  const std::size_t first = bootable ? 3 : 1;
  for (std::size_t i = 0; i < t.prgs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zu-NOVA.prg", first + i);
    t.extracted.push_back(name);
  }
  return t;
}

// How the lengths of pilots, lead-ins and trailers come back from a
// recording: exactly, or give or take a few pulses at their edges. In hiss
// or loud noise a pulse or two at the edges of a pilot or trailer may go or
// come, a dropout takes a few of a pilot's, and a steep filter rings the
// first pulse of a run away; the rest of every block line is the same.
enum class Edges { exact, may_move };

// Reads `wav` back with -x and -t; checks that every block reads clean,
// that the PRGs come back and that the TAP written reads as the original.
void expect_reads_clean(const TempDir& dir, const Tape& tape, const Bytes& wav,
                        const std::string& what, std::vector<std::string> options = {},
                        double speed = 1, Edges edges = Edges::exact) {
  const std::string path = dir.write("rec.wav", wav), out_dir = dir.file("x-" + what);
  options.insert(options.end(), {"-x", out_dir, "-t", dir.file("back.tap"), path});
  const auto r = testing::inspect_command(options);
  ASSERT_EQ(r.status, 0) << what << "\n" << r.output;
  for (std::size_t i = 0; i < tape.prgs.size(); ++i)
    EXPECT_EQ(read_file(out_dir + "/" + tape.extracted[i]), tape.prgs[i]) << what << " " << i;
  const auto original = testing::inspect_command({dir.file("tape.tap")});
  const auto back = testing::inspect_command({dir.file("back.tap")});
  EXPECT_EQ(back.status, 0) << what << "\n" << back.output;
  const auto lines = [&](const std::string& output) {
    std::vector<std::string> out = testing::block_lines(output);
    // A tape that ends inside its last block (as the ROM writes it) ends in
    // the recorder's silence.
    for (auto& line : out)
      line = std::regex_replace(line, std::regex("; no pause, end of (file|recording)$"), "; pause");
    if (edges == Edges::may_move)
      for (auto& line : out)
        line = std::regex_replace(line, std::regex(R"((pilot|lead-in|trailers?) [0-9/]+)"), "$1");
    return out;
  };
  EXPECT_EQ(lines(back.output), lines(original.output)) << what;
  EXPECT_EQ(lines(r.output), lines(original.output)) << what;
  // The silences between blocks last as long at the tape's `speed`, give or
  // take its drift.
  const auto want = testing::pauses(original.output), got = testing::pauses(back.output);
  const bool ends_in_block = original.output.find("; no pause, end of file\n") != std::string::npos;
  ASSERT_EQ(got.size(), want.size() + (ends_in_block ? 1 : 0)) << what;
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i] * speed, want[i], 0.15 * want[i]) << what;
}

// Wow: the capstan's speed swings once a turn or so.
constexpr double WOW_HZ = 2;

struct ChannelCase {
  const char* name;
  Channel channel;
  Edges edges = Edges::exact;
};

Channel with(void (*change)(Channel&)) {
  Channel c;
  change(c);
  return c;
}

const ChannelCase CLEAN_CASES[] = {
    {"clean", Channel{}},
    {"low_pass_6k", with([](Channel& c) { c.low_pass_hz = 6000; })},
    {"steep_low_pass_2500", with([](Channel& c) { c.steep_low_pass_hz = 2500; }), Edges::may_move},
    {"high_pass_100", with([](Channel& c) { c.high_pass_hz = 100; })},
    {"band_limited", with([](Channel& c) { c.low_pass_hz = 5000, c.high_pass_hz = 200; })},
    {"noise", with([](Channel& c) { c.noise = 0.05; })},
    {"hiss_in_every_pause", with([](Channel& c) { c.noise = 0.12, c.low_pass_hz = 8000; }),
     Edges::may_move},
    {"dc_offset", with([](Channel& c) { c.dc = 0.4, c.amplitude = 0.5; })},
    {"quiet", with([](Channel& c) { c.amplitude = 0.02; })},
    {"fading", with([](Channel& c) { c.fade = 0.6; })},
    {"slow", with([](Channel& c) { c.speed = 0.9; })},
    {"fast", with([](Channel& c) { c.speed = 1.1; })},
    {"drift", with([](Channel& c) { c.drift = 0.04, c.drift_hz = 0.7; })},
    {"slow_and_drifting", with([](Channel& c) { c.speed = 0.92, c.drift = 0.03; })},
    {"inverted", with([](Channel& c) { c.inverted = true; })},
    {"inverted_filtered_noisy", with([](Channel& c) {
       c.inverted = true, c.low_pass_hz = 7000, c.high_pass_hz = 50, c.noise = 0.03;
     })},
    {"22050_filtered", with([](Channel& c) { c.rate = 22050, c.low_pass_hz = 5000; })},
    {"slower", with([](Channel& c) { c.speed = 0.85; })},
    {"faster", with([](Channel& c) { c.speed = 1.15; })},
    {"snr_10_db", with([](Channel& c) { c.noise = testing::noise_for_snr(c.amplitude, 10); }),
     Edges::may_move},
    {"wow", with([](Channel& c) { c.drift = 0.05, c.drift_hz = WOW_HZ; })},
    // A thousand pulses into the first block's pilot: the loader, still
    // hunting for the data, skips what the tape lost.
    {"dropout_in_a_pilot", with([](Channel& c) { c.dropout_at = 1020; }), Edges::may_move},
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class CassetteChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(CassetteChannel, StillReadsClean) {
  const ChannelCase& c = GetParam();
  for (bool bootable : {true, false}) {
    TempDir dir;
    const Tape tape = make_tape(dir, bootable);
    expect_reads_clean(dir, tape,
                       testing::wav_file(testing::play(tape.tap, c.channel), c.channel.rate),
                       c.name, {}, c.channel.speed, c.edges);
  }
}

// The tape the Plus/4's own KERNAL wrote, through the same channel.
TEST_P(CassetteChannel, TheRomsTapeStillReadsClean) {
  const ChannelCase& c = GetParam();
  TempDir dir;
  Tape tape;
  tape.tap = read_file(testing::fixture("rom-plus4.tap"));
  tape.prgs = {read_file(testing::fixture("rom-plus4.prg"))};
  tape.extracted = {"02-ROMTEST.prg"};
  dir.write("tape.tap", tape.tap);
  expect_reads_clean(dir, tape,
                     testing::wav_file(testing::play(tape.tap, c.channel), c.channel.rate),
                     std::string(c.name) + ", the ROM's tape", {}, c.channel.speed,
                     // Its pilot's first pulse, on the heels of the ROM's
                     // pause, may go in noise.
                     Edges::may_move);
}

INSTANTIATE_TEST_SUITE_P(Cases, CassetteChannel, ::testing::ValuesIn(CLEAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

TEST(Recording, PastItsLimitsGivesFaultsNeverAnOk) {
  struct Case {
    const char* name;
    Channel channel;
    const char* fault;  // in the output
  };
  const Case cases[] = {
      {"noise louder than the signal", with([](Channel& c) { c.noise = 1.0, c.amplitude = 0.5; }),
       "FAULT at"},
      {"cut off inside the first block", with([](Channel& c) { c.cut_at = 0.1; }),
       "Novaload block cut short"},
      {"cut off inside the last block", with([](Channel& c) { c.cut_at = 0.72; }),
       "Novaload block cut short"},
      {"far too slow", with([](Channel& c) { c.speed = 0.6; }), "FAULT at"},
      {"silence", with([](Channel& c) { c.amplitude = 0; }), "no block found in the recording"},
  };
  TempDir dir;
  const Tape tape = make_tape(dir, false);
  for (const Case& c : cases) {
    const std::string wav =
        dir.write("rec.wav", testing::wav_file(testing::play(tape.tap, c.channel), 44100));
    const auto r = testing::inspect_command({wav});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.output;
    EXPECT_EQ(r.output.find("\nOK: "), std::string::npos) << c.name;
    EXPECT_NE(r.output.find(c.fault), std::string::npos) << c.name << "\n" << r.output;
  }
}

// Dull channels, their top well below what the turbo blocks need, that the
// machine doesn't load from: the ROM's blocks read, the turbo blocks come
// out of the edge finder with pulses lost or run together. The boot's
// block is lost, so the recording is never OK, and the first fault stands
// where the turbo reader would have read it.
TEST(Recording, ADullChannelThatLosesTheBootsBlockFailsWhereItWasLost) {
  const auto dull = [](void (*change)(Channel&)) {
    Channel c;
    c.rate = 22050;
    c.noise = testing::noise_for_snr(c.amplitude, 30);
    change(c);
    return c;
  };
  const ChannelCase cases[] = {
      {"low-pass 1500 Hz", dull([](Channel& c) { c.low_pass_hz = 1500; })},
      {"steep low-pass 1800 Hz", dull([](Channel& c) { c.steep_low_pass_hz = 1800; })},
      {"steep low-pass 1600 Hz", dull([](Channel& c) { c.steep_low_pass_hz = 1600; })},
      // A little fast with some wow, low- and high-passed, noisy, offset.
      {"worn", dull([](Channel& c) {
         c.speed = 1.03, c.drift = 0.02, c.drift_hz = WOW_HZ, c.steep_low_pass_hz = 2000;
         c.high_pass_hz = 100, c.noise = testing::noise_for_snr(c.amplitude, 25), c.dc = 0.3;
       })},
  };
  TempDir dir;
  const Tape tape = make_tape(dir, true);
  const std::size_t nova = 51834;  // the first Novaload block, after the boot section
  for (const ChannelCase& c : cases) {
    const TapeModel m = testing::recording_model(testing::wav_file(testing::play(tape.tap, c.channel), c.channel.rate));
    EXPECT_EQ(m.verdict.status(), LISTING_FAILED) << c.name;
    ASSERT_TRUE(m.verdict.first_fault) << c.name;
    const double at = testing::seconds_at_offset(tape.tap, c.channel, nova);
    EXPECT_NEAR(m.verdict.first_fault->at.seconds, at, 1.0) << c.name << ": " << m.verdict.first_fault->what;
    // The ROM's blocks read clean, the boot's block doesn't.
    ASSERT_GE(m.blocks.size(), 2u) << c.name;
    EXPECT_EQ(m.blocks[1].part, BlockPart::none) << c.name;
    EXPECT_TRUE(std::none_of(m.blocks.begin(), m.blocks.end(),
                             [](const Block& b) { return b.part == BlockPart::starts; }))
        << c.name;
    // Pulses run together are never taken for the ROM's.
    for (const Block& b : m.blocks)
      for (const Finding& f : b.findings)
        EXPECT_EQ(f.what.find("the ROM's lengths"), std::string::npos) << c.name << ": " << f.what;
  }
}

// The offset in `tap` of the pulse `into` pulses past the end of its first
// pilot: inside the first block's data.
std::size_t past_first_pilot(const Bytes& tap, std::size_t into) {
  std::size_t i = 20;
  while (i < tap.size() && tap[i] == 0) i += 4;
  const std::uint8_t pilot = tap[i];
  while (i < tap.size() && tap[i] == pilot) ++i;
  return i + into;
}

TEST(Recording, ADropoutInsideADataPageIsAFaultAtItsTime) {
  const auto check = [](const Bytes& tap, const std::string& what) {
    TempDir dir;
    Channel c;
    c.dropout_at = past_first_pilot(tap, 400);
    const double at = testing::seconds_at_offset(tap, c, c.dropout_at);
    const auto r = testing::inspect_command(
        {dir.write("drop.wav", testing::wav_file(testing::play(tap, c), c.rate))});
    EXPECT_EQ(r.status, 1) << what << "\n" << r.output;
    const std::size_t fault = r.output.find("\n  FAULT at ");
    ASSERT_NE(fault, std::string::npos) << what << "\n" << r.output;
    const double fault_at = std::stod(r.output.substr(fault + 12, 16));
    // At the byte the tape lost the head in: a CBM byte lasts 16 ms, a
    // Novaload one under 5.
    EXPECT_GE(fault_at, at - 0.017) << what << "\n" << r.output;
    EXPECT_LE(fault_at, at + 0.006) << what << "\n" << r.output;
  };
  // A Novaload page has one copy; a CBM block's other copy would repair it.
  TempDir dir;
  check(make_tape(dir, false).tap, "unbootable");
}

// The same dropout inside a CBM header's first copy swallows a whole byte:
// the ROM can't tell one is missing, reads the repeat copy's first byte as
// the checksum and waits for a repeat copy that never comes. The header is
// still listed as far as it was read.
TEST(Recording, ADropoutThatSwallowsAByteOfACbmCopyIsAFault) {
  TempDir dir;
  const Tape tape = make_tape(dir, true);
  Channel c;
  c.dropout_at = past_first_pilot(tape.tap, 400);
  const auto r = testing::inspect_command(
      {dir.write("drop.wav", testing::wav_file(testing::play(tape.tap, c), c.rate))});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(
      r.output.find("block 1 at 0.000 s for 14.202 s: CBM header, pilot 16382, 192 data bytes"),
      std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find(": no repeat copy, which the ROM waits for\n"), std::string::npos) << r.output;
}

TEST(Recording, FindsBlocksWithNoSilenceBetweenThem) {
  TempDir dir;
  const Tape tape = make_tape(dir, false);
  // The pause records out: each block's trailer runs into the next lead-in.
  Bytes glued(tape.tap.begin(), tape.tap.begin() + 20);
  for (std::size_t i = 20; i < tape.tap.size(); ++i) {
    if (tape.tap[i] == 0) {
      i += 3;
      continue;
    }
    glued.push_back(tape.tap[i]);
  }
  const auto r = testing::inspect_command(
      {dir.write("glued.wav", testing::wav_file(testing::play(glued, {}), 44100))});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("OK: 3 block(s)"), std::string::npos) << r.output;
}

// The tapes people have, played through the channel, get their TAPs'
// verdicts: a publisher's Novaload tape with its stray pulses is OK, a turbo
// block of its own is one block in an unknown encoding, kept in the TAP -t
// writes at the lengths measured.
TEST(Recording, TheTapesPeopleHaveGetTheVerdictsOfTheirTaps) {
  TempDir dir;
  const std::vector<Bytes> prgs{make_prg(0x1001, 300, 1), make_prg(0x2000, 2000, 2)};
  std::vector<std::string> argv{"reelsmith", dir.write("a.prg", prgs[0]), dir.write("b.prg", prgs[1]),
                                "-n", "NOVA", "-n", "", "-t", dir.file("ours.tap")};
  std::ostringstream made, made_errors;
  ASSERT_EQ(run(argv, made, made_errors), 0) << made.str();
  const Bytes ours = read_file(dir.file("ours.tap"));
  const Bytes publisher = testing::with_pulses_at_end(
      testing::with_novaload_tails(testing::with_cbm_trailers(ours, 449, 300), testing::stray_pulses(142)),
      {0x25});
  const Bytes turbo = testing::with_turbo_block(ours, make_prg(0x1001, 3000, 7));
  const ChannelCase channels[] = {
      {"clean", Channel{}},
      {"worn", with([](Channel& c) {
         c.speed = 0.95, c.drift = 0.02, c.low_pass_hz = 6000, c.high_pass_hz = 60, c.noise = 0.03;
         c.inverted = true;
       })},
  };
  for (const ChannelCase& c : channels) {
    const std::string what = c.name;
    const auto recorded = [&](const Bytes& tap, const std::string& name) {
      return dir.write(name, testing::wav_file(testing::play(tap, c.channel), c.channel.rate));
    };
    const std::string out_dir = dir.file("x-" + what);
    const auto p = testing::inspect_command({"-x", out_dir, recorded(publisher, "p.wav")});
    EXPECT_EQ(p.status, 0) << what << "\n" << p.output;
    EXPECT_NE(p.output.find("\nOK: 4 block(s), every check passed\n"), std::string::npos) << what << "\n" << p.output;
    EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), prgs[0]) << what;
    EXPECT_EQ(read_file(out_dir + "/04-unnamed.prg"), prgs[1]) << what;

    const auto t = testing::inspect_command({"-t", dir.file("back.tap"), recorded(turbo, "t.wav")});
    EXPECT_EQ(t.status, 3) << what << "\n" << t.output;
    EXPECT_NE(t.output.find("\nUNCHECKED: 4 block(s) read clean; 1 block in an encoding this reader doesn't know\n"),
              std::string::npos)
        << what << "\n" << t.output;
    // Its lead-in and its pulses counted as in the TAP (but for the first
    // pulse of the run, which a filter may ring away), their lengths at the
    // tape's speed.
    std::smatch m;
    const std::regex unknown(
        R"( for [0-9.]+ s: unknown encoding, (\d+) pulses, lead-in (\d+), pulses (\d+)/(\d+))");
    ASSERT_TRUE(std::regex_search(t.output, m, unknown)) << what << "\n" << t.output;
    EXPECT_NEAR(std::stod(m[1]), 26024, 1) << what;
    EXPECT_NEAR(std::stod(m[2]), 2000, 1) << what;
    EXPECT_NEAR(std::stod(m[3]) * c.channel.speed, 30, 1) << what;
    EXPECT_NEAR(std::stod(m[4]) * c.channel.speed, 75, 1.5) << what;
    const auto back = testing::inspect_command({dir.file("back.tap")});
    EXPECT_EQ(back.status, 3) << what << "\n" << back.output;
    EXPECT_NE(back.output.find(", " + m[1].str() + " pulses, lead-in " + m[2].str() + ", pulses " + m[3].str() +
                               "/" + m[4].str()),
              std::string::npos)
        << what << "\n" << back.output;
  }
}

// A game tape of the time, recorded: the ROM's two blocks 16 % fast, then
// a game in a turbo encoding of its own whose short pulses, near a Novaload
// lead-in's length, make steady runs wherever its bytes are 0. The ROM's
// pilots are found as the ROM's, and the runs inside the game are its data,
// not lead-ins: the recording gets the TAP's verdict.
TEST(Recording, AFastGameTapeGetsTheVerdictOfItsTap) {
  TempDir dir;
  Bytes game = make_prg(0x1001, 1200, 9);
  std::fill(game.begin() + 400, game.begin() + 700, std::uint8_t{0});
  const Bytes tap = testing::with_turbo_block(
      testing::cbm_scaled(testing::rom_saved_tape(make_prg(0x1001, 40, 8), "GAME"), 0.84), game,
      {.lead_in = 2000, .short_pulse = 44, .long_pulse = 90});
  const auto from_tap = testing::inspect_command({dir.write("game.tap", tap)});
  ASSERT_EQ(from_tap.status, 3) << from_tap.output;
  for (const std::uint32_t rate : {44100u, 48000u}) {
    Channel channel;
    channel.rate = rate;
    const std::string wav =
        dir.write("game.wav", testing::wav_file(testing::play(tap, channel), rate));
    const auto r = testing::inspect_command({wav});
    EXPECT_EQ(r.status, 3) << rate << "\n" << r.output;
    EXPECT_NE(r.output.find("\nUNCHECKED: 2 block(s) read clean; 1 block in an encoding this "
                            "reader doesn't know\n"),
              std::string::npos)
        << rate << "\n"
        << r.output;
    EXPECT_NE(r.output.find("found \"GAME"), std::string::npos) << rate << "\n" << r.output;
  }
}

// The dump of a real game tape beside the project (never in it), as
// reelsmith-wav renders it for a datasette (its half waves each at its own
// length), read back.
TEST(Recording, TheRealGameTapeGetsTheVerdictOfItsTap) {
  const std::string path = testing::shared_fixture("world-skramble.tap");
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << "../shared/fixtures/world-skramble.tap is not there: a dump of a real "
                    "cassette, which the "
                    "repository never holds";
  TempDir dir;
  for (const char* rate : {"44100", "48000"}) {
    const std::string wav = dir.file("game.wav");
    std::ostringstream rendering;
    ASSERT_EQ(run_wav({"reelsmith-wav", "-r", rate, path, wav}, rendering, rendering), 0)
        << rendering.str();
    const auto r = testing::inspect_command({wav});
    // The tape's own loader, run on the embedded machine, starts the game.
    EXPECT_EQ(r.status, 0) << rate << "\n" << r.output;
    EXPECT_NE(r.output.find("started at 0x0FC0"), std::string::npos) << rate << "\n" << r.output;
    EXPECT_NE(r.output.find("found \"SKRAMBLE C-16"), std::string::npos) << rate << "\n"
                                                                         << r.output;
    // The game whole, as many pulses as in the TAP.
    EXPECT_NE(r.output.find("unknown encoding, 101194 pulses, lead-in 2048"), std::string::npos)
        << rate << "\n"
        << r.output;
  }
}

TEST(Recording, GivesPositionsAsTimeInTheRecording) {
  TempDir dir;
  const Tape tape = make_tape(dir, false);
  Channel slow;
  slow.speed = 0.95;
  const std::vector<float> samples = testing::play(tape.tap, slow);
  const Bytes wav = testing::wav_file(samples, 44100);
  const auto r = testing::inspect_command({dir.write("rec.wav", wav)});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("block 1 at 0.000 s for 3.875 s: Novaload"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("speed 95.0 %"), std::string::npos) << r.output;
  // Damage one data pulse: the fault is placed at its time, to the millisecond.
  std::vector<float> damaged = samples;
  const std::size_t at = 44100 * 2;  // two seconds in: inside the first block's data
  for (std::size_t i = at; i < at + 12; ++i) damaged[i] = -0.9f;
  const auto d =
      testing::inspect_command({dir.write("bad.wav", testing::wav_file(damaged, 44100))});
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.output.find("FAILED: 1 fault(s); the first at 2."), std::string::npos) << d.output;
}

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// A small recording of an unbootable tape, as a WAV file.
Bytes small_wav(const TempDir& dir, const testing::WavLayout& layout = {},
                std::uint32_t rate = 44100) {
  std::vector<std::string> argv{"reelsmith", dir.write("s.prg", make_prg(0x1001, 20)), "-u", "-t",
                                dir.file("s.tap")};
  std::ostringstream out, err;
  EXPECT_EQ(run(argv, out, err), 0);
  Channel c;
  c.rate = rate;
  return testing::wav_file(testing::play(read_file(dir.file("s.tap")), c), rate, layout);
}

void set_u16(Bytes& b, std::size_t at, unsigned v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(Recording, ReadsEveryLayoutARecorderWrites) {
  const std::pair<const char*, testing::WavLayout> layouts[] = {
      {"8 bit", {8, false, false, 1, 0}},
      {"16 bit", {16, false, false, 1, 0}},
      {"24 bit", {24, false, false, 1, 0}},
      {"32 bit", {32, false, false, 1, 0}},
      {"float", {32, true, false, 1, 0}},
      {"extensible 24 bit", {24, false, true, 1, 0}},
      {"extensible float stereo", {32, true, true, 2, 0}},
      {"stereo, left", {16, false, false, 2, 0}},
  };
  TempDir dir;
  for (const auto& [name, layout] : layouts) {
    const auto r = testing::inspect_command({dir.write("l.wav", small_wav(dir, layout))});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.output;
  }
  // The right channel only when asked for; the left one then holds no tape.
  const std::string right = dir.write("r.wav", small_wav(dir, {16, false, false, 2, 1}));
  EXPECT_EQ(testing::inspect_command({"-c", "right", right}).status, 0);
  EXPECT_EQ(testing::inspect_command({right}).status, 1);
  EXPECT_EQ(testing::inspect_command({"-c", "middle", right}).status, 2);
}

// A stereo recording whose left channel is silent is read on its right one,
// and the reader says so; -c still has the last word.
TEST(Recording, PicksTheChannelThatHoldsTheSignalAndSaysSo) {
  TempDir dir;
  const std::string note =
      "note: the left channel is silent; reading the right one (-c left reads the left)\n";
  const struct {
    const char* what;
    testing::WavLayout layout;
    std::vector<std::string> options;
    int status;
    std::string errors, format;
  } cases[] = {
      {"right, left silent",
       {16, false, false, 2, 1, true},
       {},
       0,
       note,
       "stereo, right channel (the left is silent)"},
      {"right, left silent, -c left",
       {16, false, false, 2, 1, true},
       {"-c", "left"},
       1,
       "",
       "stereo, left channel"},
      {"right, left silent, -c right",
       {16, false, false, 2, 1, true},
       {"-c", "right"},
       0,
       "",
       "stereo, right channel,"},
      {"left, right silent", {16, false, false, 2, 0, true}, {}, 0, "", "stereo, left channel"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back(dir.write("s.wav", small_wav(dir, c.layout)));
    const auto r = testing::inspect_command(args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
    EXPECT_EQ(r.errors, c.errors) << c.what;
    EXPECT_NE(r.output.find("\nformat: PCM 16 bit, " + c.format), std::string::npos)
        << c.what << "\n"
        << r.output;
    args.insert(args.begin(), "--json");
    args.insert(args.begin(), "reelsmith-inspect");
    std::ostringstream json, err;
    run_inspect(args, json, err);
    const testing::Json header = testing::Json::parse(json.str())["header"];
    EXPECT_EQ(header["channel_picked"].boolean(), !c.errors.empty()) << c.what;
    EXPECT_EQ(err.str(), c.errors) << c.what;
  }
}

TEST(Recording, ForcedPolarityIsUsedAsGiven) {
  TempDir dir;
  const std::string wav = dir.write("n.wav", small_wav(dir));
  const auto found = testing::inspect_command({wav});
  EXPECT_NE(found.output.find("polarity normal"), std::string::npos);
  // Read the wrong way round, the halves of neighbouring pulses get paired.
  const auto forced = testing::inspect_command({"-i", wav});
  EXPECT_NE(forced.output.find("polarity inverted"), std::string::npos);
  EXPECT_EQ(forced.status, 1) << forced.output;
}

// The warning is the error stream's; the listing is the honest file's but
// for the file's name, and the JSON document stays one document.
TEST(Recording, ReadsADataChunkThatClaimsTooMuchAsFarAsItGoes) {
  TempDir dir;
  const Bytes honest = small_wav(dir);
  Bytes wav = honest;
  set_u32(wav, 40, 0xFFFFFFF0u);  // as a recorder that never finished writes it
  const std::string warning = "warning: the data chunk claims 4294967280 bytes, the file holds " +
                              std::to_string(wav.size() - 44) + " of them; reading what there is\n";
  const auto cut = testing::inspect_command({dir.write("lie.wav", wav)});
  const auto whole = testing::inspect_command({dir.write("ok.wav", honest)});
  EXPECT_EQ(cut.status, 0) << cut.output;
  EXPECT_EQ(cut.errors, warning);
  EXPECT_EQ(whole.errors, "");
  const auto without_name = [](const std::string& listing) {
    return listing.substr(listing.find('\n'));
  };
  EXPECT_EQ(without_name(cut.output), without_name(whole.output));

  const auto json = testing::inspect_command({"--json", dir.file("lie.wav")});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.errors, warning);
  EXPECT_EQ(testing::Json::parse(json.output)["verdict"]["status"].text(), "ok") << json.output;
}

TEST(Recording, JunkWavsAreRefusedWithAClearLine) {
  TempDir dir;
  const Bytes good = small_wav(dir);
  const auto changed = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  Bytes random_chunks(good.begin(), good.begin() + 12);
  std::uint32_t x = 99;
  for (int i = 0; i < 3000; ++i)
    random_chunks.push_back(static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16));
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(good.begin(), good.begin() + 12), "Unreadable WAV file: no format chunk"},
      {Bytes(good.begin(), good.begin() + 30),
       "Unreadable WAV file: cut off inside its format chunk"},
      {Bytes(good.begin(), good.begin() + 40), "Unreadable WAV file: no data chunk"},
      {changed([](Bytes& b) { b.resize(b.size() / 10); }), "Novaload no 1 bit after the lead-in"},
      {changed([](Bytes& b) { set_u32(b, 40, 1000); }),
       "FAULT at 0.000 s: no block found in the recording"},
      {changed([](Bytes& b) { set_u16(b, 22, 0); }),
       "Unreadable WAV file: the format chunk gives 0 channels"},
      {changed([](Bytes& b) { set_u16(b, 22, 6); }),
       "Unreadable WAV file: 6 channels; only mono and stereo are read"},
      {changed([](Bytes& b) { set_u32(b, 24, 4000000000u); }),
       "Unreadable WAV file: sample rate 4000000000 Hz; only 8000 to 192000 Hz are read"},
      {changed([](Bytes& b) { set_u32(b, 24, 0); }),
       "Unreadable WAV file: sample rate 0 Hz; only 8000 to 192000 Hz are read"},
      {changed([](Bytes& b) { set_u16(b, 20, 0x55); }),
       "Unreadable WAV file: format 0x0055 is compressed audio; save the recording as PCM or "
       "32-bit float"},
      {changed([](Bytes& b) { set_u16(b, 34, 12); }),
       "Unreadable WAV file: 12-bit PCM; only 8, 16, 24 and 32 bits are read"},
      {changed([](Bytes& b) { set_u16(b, 32, 3); }),
       "Unreadable WAV file: block align 3 doesn't fit 1 channel(s) of 16 bits"},
      {changed([](Bytes& b) { set_u32(b, 16, 14); }),
       "Unreadable WAV file: format chunk of 14 bytes"},
      {changed([](Bytes& b) { b.resize(44); }),
       "FAULT at 0.000 s: no block found in the recording"},
      {changed([](Bytes& b) { b[36] = 'x'; }), "Unreadable WAV file: no data chunk"},
      {random_chunks, "Unreadable WAV file: no format chunk"},
  };
  for (const auto& [wav, line] : cases) {
    const std::string tap = dir.file("t.tap");
    const auto r = testing::inspect_command({"-t", tap, dir.write("junk.wav", wav)});
    EXPECT_EQ(r.status, 1) << line << "\n" << r.output;
    // A WAV that can't be read is an error, a tape that doesn't read a
    // finding of the listing; a file cut short is read with a warning.
    const bool unreadable = line.starts_with("Unreadable");
    const std::string warning = "warning: the data chunk claims " +
                                std::to_string(good.size() - 44) + " bytes, the file holds " +
                                std::to_string(wav.size() - std::min<std::size_t>(wav.size(), 44)) +
                                " of them; reading what there is\n";
    EXPECT_EQ(r.errors, unreadable ? line + "\n" : wav.size() < good.size() ? warning : "") << line;
    if (!unreadable) {
      EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << line << "\n" << r.output;
    }
    EXPECT_EQ(r.output.find("OK: "), std::string::npos) << line;
    if (unreadable) {
      EXPECT_FALSE(std::filesystem::exists(tap)) << line;
      // Its verdict all the same, as a TAP that can't be read has one.
      EXPECT_TRUE(r.output.ends_with("\nFAILED: 1 fault(s); the first at 0.000 s: " + line + "\n"))
          << r.output;
      const auto json = testing::inspect_command({"--json", dir.file("junk.wav")});
      EXPECT_EQ(json.status, 1);
      EXPECT_EQ(json.errors, "");
      EXPECT_EQ(testing::Json::parse(json.output)["verdict"]["first_fault"]["what"].text(), line);
    }
    std::filesystem::remove(tap);
  }
  const auto mono_right = testing::inspect_command({"-c", "right", dir.write("m.wav", good)});
  EXPECT_EQ(mono_right.status, 1);
  EXPECT_EQ(mono_right.errors, "No right channel in a mono recording\n");
}

TEST(Recording, OptionsForRecordingsAreRefusedForATap) {
  TempDir dir;
  small_wav(dir);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", dir.file("s.tap")},
                                               {"-c", "left", dir.file("s.tap")},
                                               {"-t", dir.file("o.tap"), dir.file("s.tap")}})
    EXPECT_EQ(testing::inspect_command(args).status, 2);
  const std::string wav = dir.write("w.wav", small_wav(dir));
  const auto r = testing::inspect_command({"-t", wav, wav});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "TAP file would overwrite " + wav + "\n");
  EXPECT_EQ(read_file(wav), small_wav(dir));
  // A TAP that can't be written is said so, and nothing is left of it.
  const std::string nowhere = dir.file("no/such/dir/out.tap");
  const auto w = testing::inspect_command({"-t", nowhere, wav});
  EXPECT_EQ(w.status, 1);
  EXPECT_EQ(w.errors, "can't write " + nowhere + "\n");
  EXPECT_TRUE(w.output.ends_with(
      "\nFAILED: 1 file(s) could not be written; every check of the 1 block(s) passed\n"))
      << w.output;
  EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// The round trip a user makes: a TAP rendered as a WAV and read back.
struct RoundTrip {
  std::uint32_t rate;
  std::uint16_t bits;
  bool inverted;
};

void PrintTo(const RoundTrip& r, std::ostream* out) {
  *out << r.rate << " Hz, " << r.bits << " bit" << (r.inverted ? ", inverted" : "");
}

// The WAV reelsmith-wav renders of the tape.
Bytes rendered(const TempDir& dir, const RoundTrip& r) {
  std::vector<std::string> argv{"reelsmith-wav", "-r", std::to_string(r.rate), "-b",
                                std::to_string(r.bits)};
  if (r.inverted) argv.push_back("-i");
  argv.insert(argv.end(), {dir.file("tape.tap"), dir.file("rendered.wav")});
  std::ostringstream out;
  EXPECT_EQ(run_wav(argv, out, out), 0) << out.str();
  return read_file(dir.file("rendered.wav"));
}

class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(RoundTrips, EveryBlockReadsCleanAndThePrgsComeBack) {
  for (bool bootable : {true, false}) {
    TempDir dir;
    const Tape tape = make_tape(dir, bootable);
    expect_reads_clean(dir, tape, rendered(dir, GetParam()), bootable ? "bootable" : "unbootable");
  }
}

std::vector<RoundTrip> round_trips() {
  std::vector<RoundTrip> all;
  for (std::uint32_t rate : {22050u, 44100u, 48000u, 96000u})
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}})
      for (bool inverted : {false, true}) all.push_back({rate, bits, inverted});
  return all;
}

INSTANTIATE_TEST_SUITE_P(Renders, RoundTrips, ::testing::ValuesIn(round_trips()),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz_" +
                                  std::to_string(info.param.bits) + "bit" +
                                  (info.param.inverted ? "_inverted" : "");
                         });

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// The worn recording an emulated datasette (plus4emu, its band-pass filter
// set to the recording's band) loads: 10 % slow with 3 % wow, band-limited
// to 200 Hz-3.5 kHz, white noise at 14 dB SNR, inverted, a DC offset of 0.3
// that clips the tops. The offset makes one half of every pulse longer than
// the other, which once turned the Novaload blocks' polarity over.
Channel worn() {
  Channel c;
  c.speed = 0.9;
  c.drift = 0.03, c.drift_hz = WOW_HZ;
  c.high_pass_hz = 200, c.steep_low_pass_hz = 3500;
  c.noise = testing::noise_for_snr(c.amplitude, 14);
  c.inverted = true;
  c.dc = 0.3;
  return c;
}

Channel worn_with(void (*change)(Channel&)) {
  Channel c = worn();
  change(c);
  return c;
}

// The worn recording, and it made worse by one impairment up to where the
// machine still loads it (bench/tolerance.sh, the README's table): the
// reader reads every one clean and gives the programs back.
const ChannelCase WORN_CASES[] = {
    {"worn", worn()},
    {"worn_at_seed_2", worn_with([](Channel& c) { c.seed = 2; })},
    // The band's top at 3 kHz: the machine's last step on that row.
    {"worn_low_pass_3000", worn_with([](Channel& c) { c.steep_low_pass_hz = 3000; })},
    // Fades of 10 ms at -6 dB every 1.5 s, inside pilots and data of both
    // CBM blocks: the machine's last step on that row. The offset keeps the
    // faded waves off the middle of the full ones' top and bottom, which
    // once split a block in two at a fade.
    {"worn_dropouts_6_db", worn_with([](Channel& c) {
       c.dropout_every = 1.5, c.dropout_seconds = 0.01, c.dropout_depth_db = 6;
     })},
    {"worn_dropouts_6_db_at_seed_3", worn_with([](Channel& c) {
       c.dropout_every = 1.5, c.dropout_seconds = 0.01, c.dropout_depth_db = 6, c.seed = 3;
     })},
};

class WornRecording : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(WornRecording, ReadsCleanWhereTheMachineLoads) {
  const ChannelCase& c = GetParam();
  TempDir dir;
  const Tape tape = make_tape(dir, true);
  const std::string path =
      dir.write("rec.wav", testing::wav_file(testing::play(tape.tap, c.channel), c.channel.rate));
  const auto r = testing::inspect_command({"-x", dir.file("x"), path});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("OK: 4 block(s)"), std::string::npos) << r.output;
  for (std::size_t i = 0; i < tape.prgs.size(); ++i)
    EXPECT_EQ(read_file(dir.file("x/" + tape.extracted[i])), tape.prgs[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, WornRecording, ::testing::ValuesIn(WORN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// A dull tape: a second-order roll-off, hiss at 30 dB SNR, recorded at
// 22050 Hz. Behind the low-pass a Novaload lead-in is much quieter than the
// CBM blocks before it, and a 0 bit after a 1 only dips past the level;
// plus4emu's datasette, its band-pass filter on, loads such a recording of
// a two-program tape down to 1600 Hz and not at 1400 (bench/tolerance.sh's
// channel at 22050 Hz), and so must the reader read it: every block clean,
// the programs back.
TEST(Recording, ADullTapeReadsCleanWhereTheMachineLoadsIt) {
  for (const double hz : {2000.0, 1600.0}) {
    TempDir dir;
    const Tape tape = make_tape(dir, true);
    Channel c;
    c.rate = 22050;
    c.dull_low_pass_hz = hz;
    c.noise = testing::noise_for_snr(c.amplitude, 30);
    const std::string path =
        dir.write("dull.wav", testing::wav_file(testing::play(tape.tap, c), c.rate));
    const auto r = testing::inspect_command({"-x", dir.file("x"), path});
    ASSERT_EQ(r.status, 0) << hz << "\n" << r.output;
    EXPECT_NE(r.output.find("\nOK: 4 block(s), every check passed\n"), std::string::npos)
        << hz << "\n"
        << r.output;
    for (std::size_t i = 0; i < tape.prgs.size(); ++i)
      EXPECT_EQ(read_file(dir.file("x/" + tape.extracted[i])), tape.prgs[i]) << hz << " " << i;
  }
}

}  // namespace
}  // namespace reelsmith
