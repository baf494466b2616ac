// reelsmith-inspect on recordings: tapes played through a simulated
// cassette channel, and WAV files that are broken in the ways real ones are.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/driver.h"
#include "inspect/inspector.h"
#include "support/cassette.h"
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
  std::ostringstream out;
  EXPECT_EQ(run(argv, out), 0) << out.str();
  t.tap = read_file(dir.file("tape.tap"));
  const std::size_t first = bootable ? 3 : 1;
  for (std::size_t i = 0; i < t.prgs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zu-NOVA.prg", first + i);
    t.extracted.push_back(name);
  }
  return t;
}

// Reads `wav` back with -x and -t; checks that every block reads clean,
// that the PRGs come back and that the TAP written reads as the original.
void expect_reads_clean(const TempDir& dir, const Tape& tape, const Bytes& wav, const std::string& what,
                        std::vector<std::string> options = {}) {
  const std::string path = dir.write("rec.wav", wav), out_dir = dir.file("x-" + what);
  options.insert(options.end(), {"-x", out_dir, "-t", dir.file("back.tap"), path});
  const auto r = testing::inspect_command(options);
  ASSERT_EQ(r.status, 0) << what << "\n" << r.output;
  for (std::size_t i = 0; i < tape.prgs.size(); ++i)
    EXPECT_EQ(read_file(out_dir + "/" + tape.extracted[i]), tape.prgs[i]) << what << " " << i;
  const auto original = testing::inspect_command({dir.file("tape.tap")});
  const auto back = testing::inspect_command({dir.file("back.tap")});
  EXPECT_EQ(back.status, 0) << what << "\n" << back.output;
  EXPECT_EQ(testing::block_lines(back.output), testing::block_lines(original.output)) << what;
  EXPECT_EQ(testing::block_lines(r.output), testing::block_lines(original.output)) << what;
}

struct ChannelCase {
  const char* name;
  Channel channel;
};

Channel with(void (*change)(Channel&)) {
  Channel c;
  change(c);
  return c;
}

const ChannelCase CLEAN_CASES[] = {
    {"clean", Channel{}},
    {"low_pass_6k", with([](Channel& c) { c.low_pass_hz = 6000; })},
    {"high_pass_100", with([](Channel& c) { c.high_pass_hz = 100; })},
    {"band_limited", with([](Channel& c) { c.low_pass_hz = 5000, c.high_pass_hz = 200; })},
    {"noise", with([](Channel& c) { c.noise = 0.05; })},
    {"dc_offset", with([](Channel& c) { c.dc = 0.4, c.amplitude = 0.5; })},
    {"quiet", with([](Channel& c) { c.amplitude = 0.02; })},
    {"fading", with([](Channel& c) { c.fade = 0.6; })},
    {"slow", with([](Channel& c) { c.speed = 0.9; })},
    {"fast", with([](Channel& c) { c.speed = 1.1; })},
    {"drift", with([](Channel& c) { c.drift = 0.04, c.drift_hz = 0.7; })},
    {"slow_and_drifting", with([](Channel& c) { c.speed = 0.92, c.drift = 0.03; })},
    {"inverted", with([](Channel& c) { c.inverted = true; })},
    {"inverted_filtered_noisy",
     with([](Channel& c) { c.inverted = true, c.low_pass_hz = 7000, c.high_pass_hz = 50, c.noise = 0.03; })},
    {"22050_filtered", with([](Channel& c) { c.rate = 22050, c.low_pass_hz = 5000; })},
};

void PrintTo(const ChannelCase& c, std::ostream* out) { *out << c.name; }

class CassetteChannel : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(CassetteChannel, StillReadsClean) {
  const ChannelCase& c = GetParam();
  for (bool bootable : {true, false}) {
    TempDir dir;
    const Tape tape = make_tape(dir, bootable);
    expect_reads_clean(dir, tape, testing::wav_file(testing::play(tape.tap, c.channel), c.channel.rate),
                       c.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CassetteChannel, ::testing::ValuesIn(CLEAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace reelsmith
