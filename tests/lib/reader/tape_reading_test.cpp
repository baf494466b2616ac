// The model a reading gives of a tape: blocks, their places, fields and
// pulses, runs, parts, and the verdict, checked as facts rather than words.
#include "reader/tape_reading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "cbm/cbm.h"
#include "support/cassette.h"
#include "support/tap_variants.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::reelsmith_tape;
using testing::tap_model;
using testing::TempDir;

// Seconds from the start of a version 1 TAP to `offset`, by `hz`: each
// pulse byte counts 8 cycles a unit, each pause record its 24 bits.
double seconds_to(const Bytes& tap, std::size_t offset, double hz) {
  double cycles = 0;
  for (std::size_t i = 20; i < offset && i < tap.size();) {
    if (tap[i] != 0) {
      cycles += 8.0 * tap[i++];
    } else {
      cycles += tap[i + 1] | (tap[i + 2] << 8) | (tap[i + 3] << 16);
      i += 4;
    }
  }
  return cycles / hz;
}

std::vector<BlockKind> kinds(const TapeModel& m) {
  std::vector<BlockKind> k;
  for (const Block& b : m.blocks) k.push_back(b.kind);
  return k;
}

std::size_t faults_of(const Block& b) {
  return static_cast<std::size_t>(std::count_if(b.findings.begin(), b.findings.end(),
                                                [](const Finding& f) { return f.fault; }));
}

TEST(TapeModel, AReelsmithTapesBlocksLieEndToEndWithTheirFieldsAndPulses) {
  TempDir dir;
  const Bytes prg = make_prg(0x1001, 600);
  const Bytes tap = reelsmith_tape(dir, {prg}, {"-f", "Space Race"});
  const TapeModel m = tap_model(tap);
  ASSERT_EQ(kinds(m), (std::vector{BlockKind::cbm_header, BlockKind::cbm_program, BlockKind::novaload}));
  const Block &header = m.blocks[0], &loader = m.blocks[1], &nova = m.blocks[2];
  EXPECT_EQ(header.name, "SPACE RACE");
  EXPECT_EQ(header.cbm.found, "SPACE RACE      ");
  EXPECT_EQ(loader.name, std::nullopt);
  EXPECT_EQ(nova.name, "NOVA");
  for (const Block* b : {&header, &loader}) {
    EXPECT_EQ(b->load_address, 0x0140);
    EXPECT_EQ(b->end_address, 0x0240);
  }
  EXPECT_EQ(nova.load_address, 0x1001);
  EXPECT_EQ(nova.end_address, 0x1001 + 600);

  // Each block runs up to the pause record after it, and its times are
  // those of the TAP's own clock.
  EXPECT_EQ(header.at.offset, 20u);
  for (std::size_t i = 0; i < m.blocks.size(); ++i) {
    const Block& b = m.blocks[i];
    const std::size_t next = i + 1 < m.blocks.size() ? *m.blocks[i + 1].at.offset : tap.size();
    EXPECT_EQ(*b.until.offset + 4, next) << i;
    EXPECT_NEAR(b.at.seconds, seconds_to(tap, *b.at.offset, PAL_CLOCK_HZ), 1e-9) << i;
    EXPECT_NEAR(b.until.seconds, seconds_to(tap, *b.until.offset, PAL_CLOCK_HZ), 1e-9) << i;
    EXPECT_EQ(b.pulses, *b.until.offset - *b.at.offset) << i;
    EXPECT_EQ(std::accumulate(b.histogram.begin(), b.histogram.end(), std::size_t{0}), b.pulses) << i;
    EXPECT_EQ(b.loads, true) << i;
    EXPECT_TRUE(b.findings.empty()) << i;
  }
  // The pulses lie at the lengths reelsmith writes, each class the
  // loader's, with its thresholds between them.
  const auto classes = [](const Block& b) {
    std::vector<std::pair<std::string, double>> c;
    for (const PulseClassCount& k : b.classes) c.emplace_back(k.name, k.mean_units);
    return c;
  };
  using Classes = std::vector<std::pair<std::string, double>>;
  EXPECT_EQ(classes(header), (Classes{{"short", 53}, {"medium", 104}, {"long", 209}}));
  EXPECT_EQ(classes(nova), (Classes{{"0", 37}, {"1", 67}}));
  for (const Block* b : {&header, &nova})
    for (const PulseClassCount& k : b->classes)
      EXPECT_EQ(b->histogram[static_cast<std::size_t>(k.mean_units)], k.count) << k.name;
  EXPECT_EQ(nova.thresholds, std::vector<double>{56.5});
  ASSERT_EQ(header.thresholds.size(), 2u);
  EXPECT_TRUE(53 < header.thresholds[0] && header.thresholds[0] < 104 && header.thresholds[1] < 209)
      << header.thresholds[0] << " " << header.thresholds[1];

  EXPECT_EQ(nova.part, BlockPart::starts);
  EXPECT_EQ(nova.file_name, "03-NOVA.prg");
  EXPECT_EQ(m.verdict.status(), LISTING_OK);
  EXPECT_EQ(m.verdict.blocks, 3u);
  EXPECT_EQ(m.verdict.read_clean, 3u);
  EXPECT_FALSE(m.verdict.first_fault);
}

// A block name may take the 255 bytes a file name may: its file's name is
// cut to fit, and keeps the block's number, which tells two such apart.
TEST(TapeModel, ALongBlockNameGivesAFileNameTheFileSystemTakes) {
  TempDir dir;
  const std::string name(255, 'A');
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 40), make_prg(0x2000, 40)},
                                   {"-n", name, "-n", name});
  const TapeModel m = tap_model(tap);
  ASSERT_EQ(m.blocks.size(), 4u);
  for (std::size_t i : {2u, 3u}) {
    const std::string& file = m.blocks[i].file_name;
    EXPECT_LE(file.size(), 255u) << i;
    EXPECT_EQ(file.substr(0, 3), "0" + std::to_string(i + 1) + "-") << file;
    EXPECT_TRUE(file.ends_with("AAAA.prg")) << file;
  }
  EXPECT_NE(m.blocks[2].file_name, m.blocks[3].file_name);
}

TEST(TapeModel, ATapeForAnNtscMachineRunsByItsClock) {
  TempDir dir;
  Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 100)}, {});
  tap[14] = TAP_VIDEO_NTSC;
  const TapeModel m = tap_model(tap);
  ASSERT_EQ(m.blocks.size(), 3u);
  EXPECT_NEAR(m.blocks[2].at.seconds, seconds_to(tap, *m.blocks[2].at.offset, NTSC_CLOCK_HZ), 1e-9);
}

// Offsets in a bootable tape of one PRG named NOVA.
constexpr std::size_t BOOT = 51834;  // the Novaload block
constexpr std::size_t NOVA_HEADER = 2073 + 8 * (1 + 4 + 6 + 1);
constexpr std::size_t CBM_DATA = 20 + CBM_PILOT_LENGTH + 180;
constexpr std::size_t CBM_REPEAT_DATA = CBM_DATA + 20 * 193 + 2 + 79 + 180;

TEST(TapeModel, EachFaultIsInItsBlockAtTheByteThatFails) {
  TempDir dir;
  const Bytes good = reelsmith_tape(dir, {make_prg(0x1001, 600)}, {});
  const std::size_t page2 = BOOT + NOVA_HEADER + 2056;
  struct Case {
    const char* what;
    void (*damage)(Bytes&, std::size_t page2);
    std::optional<std::size_t> block;
    std::size_t offset;
  };
  const Case cases[] = {
      {"a flipped pulse fails its page's checksum",
       [](Bytes& t, std::size_t p) { t[p + 83] ^= 0x25 ^ 0x43; }, 3, page2 + 2048},
      {"a byte's parity in both copies",
       [](Bytes& t, std::size_t) {
         for (std::size_t at : {CBM_DATA + 20 * 7, CBM_REPEAT_DATA + 20 * 7})
           std::swap(t[at + 4], t[at + 5]);
       },
       1, CBM_DATA + 20 * 7},
      {"the header's size field", [](Bytes& t, std::size_t) { --t[16]; }, std::nullopt, 16},
      // The tape's own, said once the reading knows where the file ends.
      {"a file cut short", [](Bytes& t, std::size_t) { t.pop_back(); }, std::nullopt, 16},
  };
  for (const Case& c : cases) {
    Bytes tap = good;
    c.damage(tap, page2);
    const TapeModel m = tap_model(tap);
    EXPECT_EQ(m.verdict.status(), LISTING_FAILED) << c.what;
    ASSERT_TRUE(m.verdict.first_fault) << c.what;
    const FirstFault& f = *m.verdict.first_fault;
    EXPECT_EQ(f.block, c.block) << c.what;
    EXPECT_EQ(f.at.offset, c.offset) << c.what;
    if (!c.block) {
      ASSERT_TRUE(m.tap);
      EXPECT_EQ(m.tap->findings.size() + m.verdict.findings.size(), 1u) << c.what;
      continue;
    }
    const Block& b = m.blocks[*c.block - 1];
    EXPECT_EQ(b.loads, false) << c.what;
    EXPECT_EQ(faults_of(b), 1u) << c.what;
    EXPECT_TRUE(b.at.seconds <= f.at.seconds && f.at.seconds <= b.until.seconds) << c.what;
    EXPECT_NEAR(f.at.seconds, seconds_to(tap, c.offset, PAL_CLOCK_HZ), 1e-9) << c.what;
  }
}

TEST(TapeModel, WhatIsNoBlockIsARunAndWhatItCantTellIsUnchecked) {
  TempDir dir;
  const Bytes good = reelsmith_tape(dir, {make_prg(0x1001, 600)}, {});

  const TapeModel stray = tap_model(testing::with_pulses_at_end(good, testing::stray_pulses(30, 4)));
  ASSERT_EQ(stray.runs.size(), 1u);
  EXPECT_EQ(stray.runs[0].kind, RunKind::pulses);
  EXPECT_EQ(stray.runs[0].count, 30u);
  EXPECT_EQ(stray.runs[0].at.offset, good.size());
  ASSERT_EQ(stray.runs[0].findings.size(), 1u);
  EXPECT_FALSE(stray.runs[0].findings[0].fault);
  EXPECT_EQ(stray.verdict.status(), LISTING_OK);
  EXPECT_EQ(stray.verdict.notes, 1u);

  Bytes pauses = good;
  for (int i = 0; i < 3; ++i) pauses.insert(pauses.end(), {0, 0x10, 0x27, 0});
  write_tap_header(pauses.data(), static_cast<std::int64_t>(pauses.size() - 20));
  const TapeModel p = tap_model(pauses);
  ASSERT_EQ(p.runs.size(), 1u);
  EXPECT_EQ(p.runs[0].kind, RunKind::pauses);
  EXPECT_EQ(p.runs[0].count, 3u);
  EXPECT_EQ(p.runs[0].at.offset, good.size());
  EXPECT_EQ(p.runs[0].until.offset, pauses.size());

  const TapeModel turbo = tap_model(testing::with_turbo_block(good, make_prg(0x1001, 3000, 7)));
  ASSERT_EQ(turbo.blocks.size(), 4u);
  const Block& u = turbo.blocks[3];
  EXPECT_EQ(u.kind, BlockKind::unknown);
  EXPECT_EQ(u.loads, std::nullopt);
  EXPECT_TRUE(u.thresholds.empty());
  ASSERT_EQ(u.classes.size(), 2u);
  EXPECT_NEAR(u.classes[0].mean_units, 30, 0.5);
  EXPECT_NEAR(u.classes[1].mean_units, 75, 0.5);
  EXPECT_EQ(u.pulses, 2000 + 8 * (1 + 3002u));
  EXPECT_EQ(turbo.verdict.status(), LISTING_UNCHECKED);
  EXPECT_EQ(turbo.verdict.read_clean, 3u);
  EXPECT_EQ(turbo.verdict.unchecked, 1u);

  // A Novaload block's bytes without their lead-in: no block opens there,
  // but the machine may have lost one.
  const Bytes turbo_only = reelsmith_tape(dir, {make_prg(0x1001, 600)}, {"-u"});
  Bytes lost(turbo_only.begin() + 20 + 2064 + 9, turbo_only.end() - 4);
  lost.insert(lost.begin(), 16, 100);  // opening like no known block
  const TapeModel l = tap_model(testing::with_pulses_at_end(turbo_only, lost));
  ASSERT_EQ(l.blocks.size(), 2u);
  EXPECT_EQ(l.blocks[1].kind, BlockKind::no_block);
  EXPECT_EQ(l.blocks[1].pulses, lost.size());
  EXPECT_EQ(l.blocks[1].loads, false);
  EXPECT_EQ(faults_of(l.blocks[1]), 1u);
  EXPECT_EQ(l.verdict.first_fault->block, 2u);
}

// The part each Novaload block plays, by the names given to reelsmith's
// PRGs, in order; 0 for a block that shadows none.
TEST(TapeParts, EachNovaloadBlockGetsItsPartOnATapeWithTheBuiltInBoot) {
  TempDir dir;
  const Bytes loader = make_prg(0x2000, 300, 5);
  const Bytes header = [] {
    Bytes h = make_prg(0x0332, 192, 9);
    h[2] = 0x03;
    return h;
  }();
  const std::string custom_loader = dir.write("l.prg", loader), custom_header = dir.write("h.prg", header);
  using P = BlockPart;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<P> parts;
    std::vector<std::size_t> found_first;
  };
  const Case cases[] = {
      {"one part", {"-n", "nova"}, {P::starts}, {0}},
      {"a decoy before the first NOVA", {"-n", "decoy", "-n", "nova"}, {P::passed_over, P::starts}, {0, 0}},
      {"parts by name", {"-n", "nova", "-n", "part2", "-n", "data"}, {P::starts, P::by_name, P::by_name},
       {0, 0, 0}},
      {"a name twice", {"-n", "nova", "-n", "x", "-n", "y", "-n", "x", "-n", "x"},
       {P::starts, P::by_name, P::by_name, P::shadowed, P::shadowed}, {0, 0, 0, 4, 6}},
      {"NOVA twice: the second loads by name", {"-n", "nova", "-n", "nova"}, {P::starts, P::by_name}, {0, 0}},
      {"the decoy's name after NOVA", {"-n", "decoy", "-n", "nova", "-n", "decoy"},
       {P::passed_over, P::starts, P::by_name}, {0, 0, 0}},
      {"a found string and a jump: the built-in boot still",
       {"-n", "nova", "-n", "x", "-f", "Game", "-j", "0x1001"}, {P::starts, P::by_name}, {0, 0}},
      {"unbootable", {"-u", "-n", "nova", "-n", "x"}, {P::none, P::none}, {0, 0}},
      {"a loader of its own", {"-n", "nova", "-n", "x", "-l", custom_loader}, {P::none, P::none}, {0, 0}},
      {"a header of its own", {"-n", "nova", "-n", "x", "-h", custom_header}, {P::none, P::none}, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<Bytes> prgs;
    for (std::size_t i = 0; i < c.parts.size(); ++i) prgs.push_back(make_prg(0x1001, 50, static_cast<std::uint8_t>(i)));
    const TapeModel m = tap_model(reelsmith_tape(dir, prgs, c.options));
    std::vector<P> parts;
    std::vector<std::size_t> found_first;
    std::size_t notes = 0;
    for (const Block& b : m.blocks) {
      if (b.kind != BlockKind::novaload) continue;
      parts.push_back(b.part);
      found_first.push_back(b.found_first.value_or(0));
      for (const Finding& f : b.findings) {
        EXPECT_FALSE(f.fault) << c.what;
        // The note of a block another hides is at the block's start.
        EXPECT_EQ(f.at.offset, b.at.offset) << c.what;
        ++notes;
      }
    }
    EXPECT_EQ(parts, c.parts) << c.what;
    EXPECT_EQ(found_first, c.found_first) << c.what;
    EXPECT_EQ(notes, static_cast<std::size_t>(std::count(c.parts.begin(), c.parts.end(), P::shadowed))) << c.what;
    EXPECT_EQ(m.verdict.status(), LISTING_OK) << c.what;
  }
}

// The built-in loader asks the turbo reader for the first block named NOVA
// and waits until one comes: a boot section without one never starts.
TEST(TapeParts, ABootWhoseBlockNeverComesIsAFaultAtTheEndOfTheTape) {
  TempDir dir;
  const Bytes nova = reelsmith_tape(dir, {make_prg(0x1001, 50)}, {});
  const std::size_t boot = 51834;  // the built-in boot section's size
  struct Case {
    const char* what;
    Bytes tap;
  };
  const Case cases[] = {
      {"its only block named OTHER", reelsmith_tape(dir, {make_prg(0x1001, 50)}, {"-n", "other"})},
      {"two blocks, neither NOVA",
       reelsmith_tape(dir, {make_prg(0x1001, 50), make_prg(0x2000, 9)}, {"-n", "decoy", "-n", "novas"})},
      {"the tape ends after the boot", [&] {
         Bytes t(nova.begin(), nova.begin() + static_cast<std::ptrdiff_t>(boot));
         write_tap_header(t.data(), static_cast<std::int64_t>(t.size() - 20));
         return t;
       }()},
  };
  for (const Case& c : cases) {
    const TapeModel m = tap_model(c.tap);
    EXPECT_EQ(m.verdict.status(), LISTING_FAILED) << c.what;
    EXPECT_EQ(m.verdict.faults, 1u) << c.what;
    ASSERT_TRUE(m.verdict.first_fault) << c.what;
    EXPECT_FALSE(m.verdict.first_fault->block) << c.what;
    EXPECT_EQ(m.verdict.first_fault->at.offset, c.tap.size()) << c.what;
    EXPECT_EQ(m.verdict.first_fault->what,
              "the boot's loader asks the turbo reader for a block named NOVA and finds none: the "
              "machine waits for ever")
        << c.what;
    ASSERT_EQ(m.verdict.findings.size(), 1u) << c.what;
    EXPECT_TRUE(m.verdict.findings[0].fault) << c.what;
  }
}

// The bytes of a Novaload block whose lead-in the tape lost: where they lie
// decides whether the boot can still start.
TEST(TapeParts, ALostBlockIsAFaultUnlessTheBootHasLoadedAllItNeeds) {
  TempDir dir;
  const Bytes one = reelsmith_tape(dir, {make_prg(0x1001, 300)}, {"-u"});
  Bytes lost(one.begin() + 20 + 2064 + 9, one.end() - 4);
  lost.insert(lost.begin(), 16, 100);  // opening like no known block
  const std::size_t boot = 51834;
  // The boot section and Novaload blocks of `names`, the lost bytes before
  // them or after them.
  const auto tape = [&](const std::vector<std::string>& names, bool lost_first) {
    std::vector<std::string> options;
    std::vector<Bytes> prgs;
    for (const std::string& n : names) {
      options.insert(options.end(), {"-n", n});
      prgs.push_back(make_prg(0x1001, 300));
    }
    const Bytes whole = reelsmith_tape(dir, prgs, options);
    Bytes t(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(boot));
    const auto pause = [&] { t.insert(t.end(), {0, 0x10, 0x27, 0}); };
    if (lost_first) t.insert(t.end(), lost.begin(), lost.end()), pause();
    t.insert(t.end(), whole.begin() + static_cast<std::ptrdiff_t>(boot), whole.end());
    if (!lost_first) t.insert(t.end(), lost.begin(), lost.end()), pause();
    write_tap_header(t.data(), static_cast<std::int64_t>(t.size() - 20));
    return t;
  };
  // Before NOVA, or in place of it: the machine may have lost the block the
  // boot needs.
  for (const auto& [what, t] : {std::pair{"before NOVA", tape({"nova"}, true)},
                                std::pair{"in place of NOVA", tape({"other"}, true)}}) {
    const TapeModel m = tap_model(t);
    EXPECT_EQ(m.verdict.status(), LISTING_FAILED) << what;
    ASSERT_GE(m.blocks.size(), 3u) << what;
    const Block& b = m.blocks[2];
    EXPECT_EQ(b.kind, BlockKind::no_block) << what;
    EXPECT_EQ(b.at.offset, boot) << what;
    ASSERT_TRUE(m.verdict.first_fault) << what;
    EXPECT_EQ(m.verdict.first_fault->block, 3u) << what;
    EXPECT_EQ(m.verdict.first_fault->at.offset, boot) << what;
    EXPECT_EQ(m.verdict.first_fault->what,
              "pulses in the turbo reader's lengths where no block begins: the machine may have "
              "lost a block here")
        << what;
  }
  const TapeModel replaced = tap_model(tape({"other"}, true));
  ASSERT_EQ(replaced.verdict.findings.size(), 1u);
  EXPECT_EQ(replaced.verdict.findings[0].at.offset, boot);
  EXPECT_NE(replaced.verdict.findings[0].what.find("may have lost it here"), std::string::npos);

  // After NOVA has loaded clean the boot has all it needs; what follows may
  // be a block the program loads by name, which no reading can tell.
  const TapeModel after = tap_model(tape({"nova"}, false));
  EXPECT_EQ(after.verdict.status(), LISTING_OK);
  ASSERT_EQ(after.blocks.size(), 4u);
  EXPECT_EQ(after.blocks[3].kind, BlockKind::no_block);
  EXPECT_EQ(faults_of(after.blocks[3]), 0u);
  ASSERT_EQ(after.blocks[3].findings.size(), 1u);
  EXPECT_NE(after.blocks[3].findings[0].what.find("a block a program loads by name may have been lost"),
            std::string::npos);
}

// A recording has times alone; each block's speed is measured on its
// pilot, and its thresholds are the loader's at that speed.
TEST(TapeModel, ARecordingsBlocksAreTimedAndMeasured) {
  TempDir dir;
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 300)}, {});
  testing::Channel channel;
  channel.speed = 1.05;
  const Bytes wav = testing::wav_file(testing::play(tap, channel), channel.rate);
  const TapeModel m = testing::recording_model(wav);
  const TapeModel t = tap_model(tap);
  ASSERT_EQ(kinds(m), kinds(t));
  ASSERT_TRUE(m.recording_header);
  EXPECT_EQ(m.recording_header->wav.rate, channel.rate);
  for (std::size_t i = 0; i < m.blocks.size(); ++i) {
    const Block& b = m.blocks[i];
    EXPECT_FALSE(b.at.offset) << i;
    EXPECT_NEAR(b.at.seconds, testing::seconds_at_offset(tap, channel, *t.blocks[i].at.offset), 0.002) << i;
    ASSERT_TRUE(b.speed) << i;
    EXPECT_NEAR(*b.speed, 1.05, 0.01) << i;
    ASSERT_EQ(b.thresholds.size() + 1, b.classes.size()) << i;
    for (std::size_t k = 0; k + 1 < b.classes.size(); ++k) {
      EXPECT_LT(b.classes[k].mean_units, b.thresholds[k]) << i;
      EXPECT_LT(b.thresholds[k], b.classes[k + 1].mean_units) << i;
      // The thresholds as a TAP's, scaled to the speed.
      EXPECT_NEAR(b.classes[k].mean_units, t.blocks[i].classes[k].mean_units / 1.05, 1) << i;
    }
    EXPECT_EQ(std::accumulate(b.histogram.begin(), b.histogram.end(), std::size_t{0}), b.pulses) << i;
  }
  EXPECT_EQ(m.verdict.status(), LISTING_OK);
}

// The reading hands each block on as soon as its run of pulses is read, so
// that a listing of a long tape prints as it goes.
TEST(TapeModel, EachBlockIsHandedOnAsItIsRead) {
  TempDir dir;
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 300), make_prg(0x2000, 40)}, {});
  struct Heard : TapeListener {
    std::vector<std::size_t> blocks;
    void block(const Block& b) override { blocks.push_back(b.number); }
  } heard;
  TapeReading reading(heard, false);
  ASSERT_TRUE(reading.tap_header(tap));
  std::vector<std::size_t> after_each;
  for_each_segment(tap, [&](const TapSegment& s) {
    reading.tap_segment(s);
    after_each.push_back(heard.blocks.size());
    return true;
  });
  EXPECT_EQ(after_each, (std::vector<std::size_t>{1, 2, 3, 4}));
  EXPECT_EQ(reading.finish().blocks, 4u);
}

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// The tape's pulses with every pause record taken out: its blocks in one run.
Bytes without_pauses(const Bytes& tap) {
  Bytes out(tap.begin(), tap.begin() + 20);
  for (std::size_t i = 20; i < tap.size();) {
    if (tap[i] == 0) {
      i += 4;
    } else {
      out.push_back(tap[i++]);
    }
  }
  return out;
}

// Blocks in one run are each read over their own pulses and placed by a
// sum kept from block to block: every place the same as counted from the
// start, whichever block or finding it is.
TEST(TapeModel, BlocksInOneRunArePlacedAsCountedFromTheStart) {
  TempDir dir;
  const Bytes tap = without_pauses(reelsmith_tape(
      dir, {make_prg(0x1001, 3000), make_prg(0x2000, 40), make_prg(0x3000, 700)}, {"-u"}));
  const TapeModel m = tap_model(tap);
  ASSERT_EQ(m.blocks.size(), 3u);
  for (const Block& b : m.blocks) {
    EXPECT_EQ(faults_of(b), 0u) << b.number;
    ASSERT_TRUE(b.at.offset && b.until.offset);
    EXPECT_DOUBLE_EQ(b.at.seconds, seconds_to(tap, *b.at.offset, PAL_CLOCK_HZ)) << b.number;
    EXPECT_DOUBLE_EQ(b.until.seconds, seconds_to(tap, *b.until.offset, PAL_CLOCK_HZ)) << b.number;
  }
  EXPECT_EQ(m.blocks[1].load_address, 0x2000);
  EXPECT_EQ(m.blocks[2].at.offset, m.blocks[1].until.offset);
  // A block whose page fails takes the rest of the run with it, and its
  // fault is placed where the page's checksum is.
  Bytes bad = tap;
  // Block 2's last data bit: before its page's checksum and its trailer.
  bad[*m.blocks[1].until.offset - 2064 - 8 - 1] ^= 0x43 ^ 0x25;
  const TapeModel b = tap_model(bad);
  ASSERT_EQ(b.blocks.size(), 2u);
  ASSERT_EQ(faults_of(b.blocks[1]), 1u);
  const TapePlace at = b.blocks[1].findings.front().at;
  EXPECT_DOUBLE_EQ(at.seconds, seconds_to(bad, *at.offset, PAL_CLOCK_HZ));
  EXPECT_EQ(b.blocks[1].until.offset, bad.size());
}


// A run longer than the stretch of pulses the reading holds at a time: each
// block comes out as it does with a pause after it, whichever stretch it
// starts, ends or is found in, and the pulses after a faulty one are its own.
TEST(TapeModel, BlocksOfALongRunReadAsTheyDoWithPausesBetweenThem) {
  TempDir dir;
  std::vector<Bytes> prgs;
  for (std::uint16_t k = 0; k < 7; ++k)
    prgs.push_back(make_prg(static_cast<std::uint16_t>(0x1001 + k), k == 3 ? 60000 : 20000 + 3000 * k));
  const Bytes paused = reelsmith_tape(dir, prgs, {"-u"});
  const Bytes tap = without_pauses(paused);
  const TapeModel with = tap_model(paused);
  const TapeModel m = tap_model(tap);
  ASSERT_EQ(m.blocks.size(), with.blocks.size());
  for (std::size_t i = 0; i < m.blocks.size(); ++i) {
    const Block& a = m.blocks[i];
    const Block& b = with.blocks[i];
    EXPECT_EQ(a.load_address, b.load_address) << i;
    // The 0 bits up to the next block's 1 bit are counted with the block
    // they follow: its trailer, and the next one's lead-in.
    const std::size_t lead_in = i + 1 < m.blocks.size() ? 2064 : 0;
    PulseHistogram histogram = b.histogram;
    histogram[0x25] += static_cast<std::uint32_t>(lead_in);
    EXPECT_EQ(a.pulses, b.pulses + lead_in) << i;
    EXPECT_EQ(a.histogram, histogram) << i;
    EXPECT_EQ(a.novaload.checksums, b.novaload.checksums) << i;
    EXPECT_EQ(faults_of(a), 0u) << i;
    EXPECT_DOUBLE_EQ(a.at.seconds, seconds_to(tap, *a.at.offset, PAL_CLOCK_HZ)) << i;
    EXPECT_DOUBLE_EQ(a.until.seconds, seconds_to(tap, *a.until.offset, PAL_CLOCK_HZ)) << i;
  }
  EXPECT_DOUBLE_EQ(m.verdict.seconds, seconds_to(tap, tap.size(), PAL_CLOCK_HZ));
  // Block 5's first data bit flipped: its page fails, and it reads on to
  // the end of the run, every pulse after it counted as its own.
  Bytes bad = tap;
  bad[*m.blocks[4].at.offset + 2064 + 1 + 8 + 8 * 8] ^= 0x43 ^ 0x25;
  const TapeModel f = tap_model(bad);
  ASSERT_EQ(f.blocks.size(), 5u);
  EXPECT_EQ(faults_of(f.blocks[4]), 1u);
  EXPECT_EQ(f.blocks[4].until.offset, bad.size());
  EXPECT_EQ(f.blocks[4].pulses, bad.size() - *m.blocks[4].at.offset);
}

}  // namespace
}  // namespace reelsmith
