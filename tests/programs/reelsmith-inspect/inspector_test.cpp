#include "programs/reelsmith-inspect/inspector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cbm/cbm.h"
#include "novaload/novaload.h"
#include "programs/reelsmith/driver.h"
#include "tape/tap.h"
#include "support/json.h"
#include "support/tape_models.h"
#include "support/tap_variants.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::cbm_scaled;
using testing::fixture;
using testing::jittered;
using testing::make_prg;
using testing::read_file;
using testing::rom_saved_tape;
using testing::shared_fixture;
using testing::stray_pulses;
using testing::with_cbm_trailers;
using testing::with_novaload_tails;
using testing::with_pulses_at_end;
using testing::with_turbo_block;
using testing::scaled;
using testing::TempDir;
using testing::to_half_waves;
using testing::uniformly_jittered;
using testing::with_signature;
using testing::tap_model;

struct Inspected {
  int status;
  std::string output, errors;
  TapeModel model;
};

// Every tape these tests make is read as the listing and as the model,
// which must agree.
Inspected inspect(const Bytes& tap, const std::optional<std::string>& dir = {}) {
  std::ostringstream out, err, json, json_err;
  const int status = inspect_tap(tap, out, err, dir);
  EXPECT_EQ(inspect_tap(tap, json, json_err, dir, {}, {true, "t.tap"}), status);
  EXPECT_EQ(testing::json_problems(json.str(), status), "") << json.str().substr(0, 2000);
  EXPECT_EQ(json_err.str(), err.str());
  return {status, out.str(), err.str(), testing::tap_model(tap)};
}

// Writes the PRGs into `dir` and runs reelsmith on them with `options`.
Bytes tape_of(const TempDir& dir, const std::vector<Bytes>& prgs, std::vector<std::string> options) {
  return testing::reelsmith_tape(dir, prgs, std::move(options));
}

// The verdict's first fault: "offset N: what".
std::string first_fault(const TapeModel& m) {
  if (!m.verdict.first_fault) return "";
  return "offset " + std::to_string(m.verdict.first_fault->at.offset.value_or(0)) + ": " +
         m.verdict.first_fault->what;
}

// Every fault or note of the tape, its blocks' and its runs', in tape
// order, as "N: what" with N its offset.
std::vector<std::string> findings(const TapeModel& m, bool faults) {
  std::vector<std::pair<std::size_t, std::string>> found;
  const auto add = [&](const std::vector<Finding>& list) {
    for (const Finding& f : list)
      if (f.fault == faults) found.emplace_back(f.at.offset.value_or(0), f.what);
  };
  if (m.tap) add(m.tap->findings);
  for (const Block& b : m.blocks) add(b.findings);
  for (const Run& r : m.runs) add(r.findings);
  add(m.verdict.findings);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [at, what] : found) out.push_back(std::to_string(at) + ": " + what);
  return out;
}
std::vector<std::string> faults(const TapeModel& m) { return findings(m, true); }
std::vector<std::string> notes(const TapeModel& m) { return findings(m, false); }

// The blocks' names, empty for a block with none.
std::vector<std::string> block_names(const TapeModel& m) {
  std::vector<std::string> out;
  for (const Block& b : m.blocks) out.push_back(b.name.value_or(""));
  return out;
}

TEST(Inspector, RecoversEveryPrgNameAndFoundString) {
  const std::vector<Bytes> prgs{make_prg(0x1001, 2), make_prg(0x0400, 256, 2), make_prg(0x2000, 257, 3),
                                make_prg(0x0000, 65533, 4)};
  for (bool bootable : {true, false}) {
    TempDir dir;
    std::vector<std::string> options{"-n", "nova", "-n", "", "-n", "level_2", "-n", "[big]"};
    if (bootable) options.insert(options.end(), {"-f", "Space Race"});
    else options.push_back("-u");
    const Bytes tap = tape_of(dir, prgs, options);
    const std::string out_dir = dir.file("out");
    std::filesystem::create_directory(out_dir);
    const Inspected r = inspect(tap, out_dir);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.model.verdict.blocks, prgs.size() + (bootable ? 2 : 0));
    const std::size_t first = bootable ? 3 : 1;
    const char* names[] = {"NOVA", "unnamed", "LEVEL_2", "BIG"};
    for (std::size_t i = 0; i < prgs.size(); ++i) {
      char file[64];
      std::snprintf(file, sizeof file, "/%02zu-%s.prg", first + i, names[i]);
      EXPECT_EQ(read_file(out_dir + file), prgs[i]) << file;
    }
    const std::vector<std::string> turbo{"NOVA", "", "LEVEL 2", "[BIG]"};
    std::vector<std::string> expected = turbo;
    if (bootable) expected.insert(expected.begin(), {"SPACE RACE", ""});
    EXPECT_EQ(block_names(r.model), expected);
    if (bootable) {
      EXPECT_EQ(r.model.blocks[0].cbm.found, "SPACE RACE      ");
      EXPECT_EQ(read_file(out_dir + "/01-header.prg").size(), 194u);
    }
  }
}

TEST(Inspector, ExtractsTheBootImagesAsTheyWereEncoded) {
  TempDir dir;
  const Bytes header = [] {
    Bytes h = make_prg(0x0332, 192, 9);
    h[2] = 0x03;
    return h;
  }();
  const Bytes loader = make_prg(0x2000, 300, 5);
  const std::string h = dir.write("h.prg", header), l = dir.write("l.prg", loader);
  const Bytes tap = tape_of(dir, {make_prg(0x1001, 10)}, {"-h", h, "-l", l, "-f", ""});
  const std::string out_dir = dir.file("out");
  const Inspected r = inspect(tap, out_dir);
  ASSERT_EQ(r.status, 0) << r.output;
  Bytes expected_header = header;  // the loader's addresses are filled in
  expected_header[3] = 0x00, expected_header[4] = 0x20, expected_header[5] = 0x2C, expected_header[6] = 0x21;
  EXPECT_EQ(read_file(out_dir + "/01-header.prg"), expected_header);
  EXPECT_EQ(r.model.blocks[0].load_address, 0x2000);
  EXPECT_EQ(r.model.blocks[0].end_address, 0x212C);
}

TEST(Inspector, KeepsExtractedNamesInsideTheDirectory) {
  TempDir dir;
  const Bytes tap = tape_of(dir, {make_prg(0x1001, 10)}, {"-u", "-n", "../../x"});
  std::filesystem::create_directories(dir.file("a/b"));
  const Inspected r = inspect(tap, dir.file("a/b"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir.file("a/b/01-X.prg")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("a/b")), {}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.prg")));
}

// Offsets of the pieces of a bootable image of one PRG named NOVA.
constexpr std::size_t BOOT = 51834;           // first Novaload block
constexpr std::size_t NOVA_HEADER = 2073 + 8 * (1 + 4 + 6 + 1);
constexpr std::size_t CBM_DATA = 20 + CBM_PILOT_LENGTH + 180;  // header block's first data byte
constexpr std::size_t LOADER = 20 + 24623 + 4;
// The same byte of the header's repeat copy: past the data, checksum, end
// mark, trailer and countdown.
constexpr std::size_t CBM_REPEAT_DATA = CBM_DATA + 20 * 193 + 2 + 79 + 180;

void set_cbm_byte(Bytes& tap, std::size_t at, std::uint8_t value) { write_cbm_byte(tap.data() + at, value); }

// The first byte of the header's data whose last pulse (its parity pair's
// second) is a medium one, as in every byte with an odd number of 1 bits.
std::size_t first_byte_ending_medium(const Bytes& tap) {
  std::size_t k = 0;
  while (tap[CBM_DATA + 20 * k + 19] != CBM_PULSE_MEDIUM) ++k;
  return k;
}

TEST(Inspector, ReportsEachFaultAtItsOffset) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  ASSERT_EQ(inspect(good).status, 0);
  const std::size_t page2 = BOOT + NOVA_HEADER + 2056;
  const std::size_t loader_repeat = LOADER + CBM_PILOT_LENGTH + 180 + 20 * 257 + 2 + 79 + 180;
  const std::size_t k = first_byte_ending_medium(good);

  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string first;
  };
  const Case cases[] = {
      {"flipped data pulse", [&](Bytes& t) { t[page2 + 83] ^= 0x25 ^ 0x43; },
       "offset " + std::to_string(page2 + 2048) + ": Novaload page 2 checksum wrong"},
      {"pulse too short for the reader", [&](Bytes& t) { t[page2 + 83] = 0x05; },
       "offset " + std::to_string(page2 + 83) + ": Novaload pulse of foreign length"},
      {"CBM parity in both copies",
       [&](Bytes& t) {
         for (std::size_t at : {CBM_DATA + 20 * 7, CBM_REPEAT_DATA + 20 * 7})
           std::swap(t[at + 4], t[at + 5]);
       },
       "offset " + std::to_string(CBM_DATA + 20 * 7) + ": parity error in both copies"},
      // A byte's last pulse of 96 units leaves the ROM too little time, in
      // either copy's loop, to be back for the next byte's marker.
      {"ROM out of time in both copies",
       [&](Bytes& t) {
         for (std::size_t at : {CBM_DATA, CBM_REPEAT_DATA}) t[at + 20 * k + 19] = 96;
       },
       "offset " + std::to_string(CBM_DATA + 20 * (k + 1)) +
           ": the ROM runs out of time between two bytes, in both copies"},
      // A pilot the ROM can't measure: it reads the repeat copy alone, and
      // has nothing to repair it from.
      // The header's first copy and nothing after it: the ROM waits for
      // the repeat copy.
      {"no repeat copy",
       [&](Bytes& t) {
         t.resize(CBM_REPEAT_DATA - 200);
         t[16] = static_cast<std::uint8_t>(t.size() - 20), t[17] = static_cast<std::uint8_t>((t.size() - 20) >> 8);
         t[18] = t[19] = 0;
       },
       "offset " + std::to_string(CBM_REPEAT_DATA - 200) +
           ": no repeat copy, which the ROM waits for"},
      {"CBM repeat copy read alone",
       [&](Bytes& t) {
         std::fill(t.begin() + LOADER, t.begin() + LOADER + CBM_PILOT_LENGTH, 0x44);
         std::swap(t[loader_repeat + 20 * 3 + 4], t[loader_repeat + 20 * 3 + 5]);
       },
       "offset " + std::to_string(loader_repeat + 20 * 3) +
           ": the only copy the ROM reads is a repeat copy, and it failed"},
      {"size field too small", [&](Bytes& t) { --t[16]; },
       "offset 16: size field is not the number of bytes after the header"},
      {"size field too large", [&](Bytes& t) { ++t[16]; },
       "offset 16: the file ends 1 byte before the end its size field gives: cut short, or a wrong "
       "size field"},
      {"truncated", [&](Bytes& t) { t.resize(BOOT + 5000); },
       "offset 16: the file is cut short: it ends in block 3, " +
           std::to_string(good.size() - BOOT - 5000) +
           " bytes before the end its size field gives"},
      {"truncated in a pause", [&](Bytes& t) { t.resize(t.size() - 2); },
       "offset 16: the file is cut short: it ends in the pause after block 3, 2 bytes before the "
       "end "
       "its size field gives"},
      {"signature", [&](Bytes& t) { t[0] = 'X'; }, "offset 0: no C16-TAPE-RAW signature"},
  };
  for (const auto& c : cases) {
    Bytes tap = good;
    c.damage(tap);
    const Inspected r = inspect(tap);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(first_fault(r.model), c.first) << c.what << "\n" << r.output;
  }
  Bytes cut = good;
  cut.resize(BOOT + 5000);
  const auto cut_faults = faults(inspect(cut).model);
  EXPECT_NE(std::find(cut_faults.begin(), cut_faults.end(), std::to_string(BOOT + 5000) + ": Novaload block cut short"),
            cut_faults.end());
  // The tape's own fault, listed before the verdict, not under a block.
  const std::string listing = inspect(cut).output;
  const std::string cut_line = "\n  FAULT at 16: the file is cut short: it ends in block 3, ";
  EXPECT_EQ(listing.find("FAULT at 16"), listing.find(cut_line) + 3) << listing;
  EXPECT_NE(listing.find(" bytes before the end its size field gives\nlength: "), std::string::npos)
      << listing;
}

// What the ROM gets past is a note under the block's line, and the tape is
// OK; with the same byte broken in both copies it loads on no machine.
TEST(Inspector, NotesWhatTheRomRepairsOrNeverLooksAt) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  const std::size_t loader_checksum = LOADER + CBM_PILOT_LENGTH + 180 + 20 * 256;
  const auto flip_parity = [](Bytes& t, std::size_t at) { std::swap(t[at + 4], t[at + 5]); };
  const std::size_t k = first_byte_ending_medium(good);
  const std::string late =
      std::to_string(CBM_DATA + 20 * (k + 1)) +
      ": byte the ROM was too late for in the first copy, repaired from the repeat copy";
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string note;
  };
  const Case cases[] = {
      // The ROM misses the next byte's marker in the first copy; the repeat
      // copy's loop does less between bytes and still keeps up with 100.
      {"out of time in the first copy", [&](Bytes& t) { t[CBM_DATA + 20 * k + 19] = 96; }, late},
      {"out of time in the first copy only",
       [&](Bytes& t) {
         for (std::size_t at : {CBM_DATA, CBM_REPEAT_DATA}) t[at + 20 * k + 19] = 100;
       },
       late},
      {"first copy", [&](Bytes& t) { flip_parity(t, CBM_DATA + 20 * 7); },
       std::to_string(CBM_DATA + 20 * 7) + ": parity error in the first copy, repaired from the repeat copy"},
      {"repeat copy", [&](Bytes& t) { flip_parity(t, CBM_REPEAT_DATA + 20 * 7); },
       std::to_string(CBM_REPEAT_DATA + 20 * 7) +
           ": parity error in the repeat copy, where the first copy's byte is kept"},
      {"checksum", [&](Bytes& t) { set_cbm_byte(t, loader_checksum, static_cast<std::uint8_t>(~0x5E)); },
       std::to_string(loader_checksum) + ": first copy's checksum wrong, which the ROM doesn't check"},
  };
  for (const auto& c : cases) {
    Bytes tap = good;
    c.damage(tap);
    const std::string out_dir = dir.file(c.what);
    const Inspected r = inspect(tap, out_dir);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    // The ROM's work after a repaired byte may cost it the next byte of the
    // repeat copy too, which is noted as well.
    const auto n = notes(r.model);
    EXPECT_NE(std::find(n.begin(), n.end(), c.note), n.end()) << c.what << "\n" << r.output;
    EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), make_prg(0x1001, 600)) << c.what;
  }
  // What the header block puts in memory is the repaired image.
  Bytes tap = good;
  flip_parity(tap, CBM_DATA + 20 * 7);
  const Inspected repaired = inspect(tap, dir.file("repaired"));
  const Inspected clean = inspect(good, dir.file("clean"));
  EXPECT_EQ(read_file(dir.file("repaired/01-header.prg")), read_file(dir.file("clean/01-header.prg")));
}

// The ROM's own tape: its pulses (54/107/214), the gap between its copies
// (a stretched pulse among some 430 short ones), a program block that runs
// to the end of the file.
TEST(Inspector, ReadsWhatTheRomWroteAndGivesItsProgramBack) {
  TempDir dir;
  const Bytes rom = read_file(fixture("rom-plus4.tap"));
  ASSERT_FALSE(rom.empty());
  for (const Bytes& tap : {rom, with_signature(rom, "C64-TAPE-RAW"), to_half_waves(rom, 0.5)}) {
    const std::string out_dir = dir.file("out" + std::to_string(tap[12]) + std::to_string(tap[1]));
    const Inspected r = inspect(tap, out_dir);
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_EQ(r.model.blocks.size(), 2u) << r.output;
    const Block& header = r.model.blocks[0];
    EXPECT_EQ(header.kind, BlockKind::cbm_header);
    EXPECT_EQ(header.cbm.pilot, 16382);
    EXPECT_EQ(header.cbm.trailers[0], 192);
    EXPECT_EQ(header.cbm.trailers[1], 193);
    std::vector<long long> means;
    for (const PulseClassCount& c : header.classes) means.push_back(std::llround(c.mean_units));
    EXPECT_EQ(means, (std::vector<long long>{54, 107, 214}));
    EXPECT_EQ(header.cbm.type, 0x01);
    EXPECT_EQ(header.load_address, 0x1001);
    EXPECT_EQ(header.end_address, 0x101D);
    EXPECT_EQ(header.name, "ROMTEST");
    EXPECT_TRUE(header.findings.empty()) << r.output;
    EXPECT_EQ(read_file(out_dir + "/02-ROMTEST.prg"), read_file(fixture("rom-plus4.prg")));
  }
  const TapeModel vice = inspect(with_signature(rom, "C64-TAPE-RAW")).model;
  ASSERT_TRUE(vice.tap && vice.tap->info);
  EXPECT_TRUE(vice.tap->info->c64_signature);
  // Its medium pulses leave the ROM more time after a byte than
  // reelsmith's: 12 % fast it still loads, as on the machine; 35 % fast no
  // longer.
  EXPECT_EQ(inspect(scaled(rom, 0.88)).status, 0);
  const Inspected fast = inspect(scaled(rom, 0.65));
  EXPECT_EQ(fast.status, 1);
  EXPECT_NE(fast.output.find("the ROM runs out of time between two bytes"), std::string::npos) << fast.output;
}

// Where the reader's verdict meets the machine's: each case is one the
// emulator tests boot too, on both sides of each limit.
TEST(Inspector, SaysOkExactlyWhenTheMachineLoadsTheTape) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  struct Case {
    const char* what;
    Bytes tap;
    int status;
  };
  const Case cases[] = {
      {"half waves 50/50", to_half_waves(good, 0.5), 0},
      {"half waves 45/55", to_half_waves(good, 0.45), 0},
      {"half waves 40/60: a medium pulse's low phase reads as short", to_half_waves(good, 0.40), 1},
      {"half waves 60/40", to_half_waves(good, 0.60), 0},
      {"half waves 66/34: no short pulse for the ROM to start on", to_half_waves(good, 0.66), 1},
      {"slow by 15 %", scaled(good, 1.15), 0},
      {"slow by 30 %: the ROM finds no pilot", scaled(good, 1.3), 1},
      {"fast by 10 %", scaled(good, 0.9), 0},
      {"CBM blocks fast by 10 %", cbm_scaled(good, 0.90), 0},
      {"CBM blocks fast by 15 %: the ROM runs out of time between bytes", cbm_scaled(good, 0.85), 1},
      {"CBM blocks fast by 17 %", cbm_scaled(good, 0.83), 1},
      {"fast by 20 %: the turbo reader's 1 bits read as 0", scaled(good, 0.8), 1},
      {"jitter of 2 units", jittered(good, 2, 1), 0},
      {"jitter of 5 units", jittered(good, 5, 1), 1},
      {"jitter of up to 4 units", uniformly_jittered(good, 4, 1), 0},
      {"jitter of up to 10 units: bytes lost in both copies", uniformly_jittered(good, 10, 1), 1},
      {"the same, another draw", uniformly_jittered(good, 10, 2), 1},
  };
  for (const Case& c : cases) {
    const Inspected r = inspect(c.tap);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.output;
  }
}

TEST(Inspector, RefusesVersion0AndSaysWhy) {
  TempDir dir;
  Bytes tap = tape_of(dir, {make_prg(0x1001, 10)}, {"-u"});
  tap[12] = 0;
  const Inspected r = inspect(tap);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(first_fault(r.model),
            "offset 12: TAP version 0 is not read here: its 00 bytes are pauses of no stated length, "
            "and emulators of the C16 and Plus/4 play no such tape");
}

// A block that can't be written is said on the error stream and fails the
// run, in its one verdict line; no file is left half written.
TEST(Inspector, ABlockThatCantBeWrittenFailsTheRun) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 10), make_prg(0x1001, 20, 2)}, {"-u"});
  Bytes bad = good;
  bad[20 + NOVA_HEADER + 83] ^= 0x25 ^ 0x43;  // the first block's page fails
  dir.write("taken", Bytes{1});  // a file where the folder should be
  const std::string taken = dir.file("taken");
  const struct {
    const Bytes& tap;
    std::string errors, verdict;
  } cases[] = {
      {good, "can't write " + taken + "/01-NOVA.prg\ncan't write " + taken + "/02-NOVA.prg\n",
       "FAILED: 2 file(s) could not be written; every check of the 2 block(s) passed\n"},
      {bad, "can't write " + taken + "/02-NOVA.prg\n",
       "FAILED: 1 fault(s); the first at offset " + first_fault(testing::tap_model(bad)).substr(7) +
           "; 1 file(s) could not be written\n"},
  };
  for (const auto& c : cases) {
    const Inspected r = inspect(c.tap, taken);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_TRUE(r.output.ends_with("\n" + c.verdict)) << r.output;
    for (const char* verdict : {"OK: ", "FAILED: "})
      EXPECT_EQ(r.output.find(verdict), r.output.rfind(verdict)) << "one verdict line\n"
                                                                 << r.output;
  }
  EXPECT_EQ(read_file(taken), Bytes{1});
}

TEST(Inspector, SurvivesInputThatIsNoTape) {
  Bytes random(100000);
  std::uint32_t x = 7;
  for (auto& b : random) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  Bytes fake_header = random;
  std::copy_n("C16-TAPE-RAW\x01\x02\0\0\xFF\xFF\xFF\xFF", 20, fake_header.begin());
  for (const Bytes& input : {Bytes{}, Bytes(19, 0x25), random, fake_header}) {
    const Inspected r = inspect(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("FAILED: "), std::string::npos);
    EXPECT_LT(r.output.size(), 20000u);  // junk is summed up, not listed pulse by pulse
  }
}

// ---- The tapes people have ----

// A publisher's Novaload tape: a boot section like reelsmith's with the long
// trailers the ROM leaves, a block named NOVA and an unnamed one that NOVA's
// program loads, stray pulses after each block's trailer and a lone pulse at
// the end. The machine loads every block; the stray pulses are notes.
TEST(TapesPeopleHave, APublishersNovaloadTapeIsOkWithNotes) {
  TempDir dir;
  const Bytes nova = make_prg(0x1001, 300, 1), game = make_prg(0x2000, 12286, 2);
  const Bytes ours = tape_of(dir, {nova, game}, {"-n", "NOVA", "-n", ""});
  const Bytes tap = with_pulses_at_end(
      with_novaload_tails(with_cbm_trailers(ours, 449, 300), stray_pulses(142)), {0x25});
  const std::string out_dir = dir.file("out");
  const Inspected r = inspect(tap, out_dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const TapeModel& m = r.model;
  EXPECT_EQ(m.verdict.faults, 0u) << r.output;
  ASSERT_EQ(m.blocks.size(), 4u) << r.output;
  EXPECT_EQ(m.blocks[0].kind, BlockKind::cbm_header);
  EXPECT_EQ(m.blocks[0].at.offset, 20u);
  EXPECT_EQ(m.blocks[0].cbm.trailers[0], 449);
  EXPECT_EQ(m.blocks[0].cbm.trailers[1], 300);
  // Each Novaload block's tail is a note in it, at its first pulse.
  for (const std::size_t i : {2, 3}) {
    ASSERT_EQ(m.blocks[i].findings.size(), 1u) << r.output;
    EXPECT_EQ(m.blocks[i].findings[0].what, "142 pulses after the trailer, which no loader reads");
    EXPECT_LT(*m.blocks[i].findings[0].at.offset, *m.blocks[i].until.offset);
  }
  const std::size_t lone = tap.size() - 1;
  ASSERT_EQ(m.runs.size(), 1u) << r.output;
  EXPECT_EQ(m.runs[0].kind, RunKind::pulses);
  EXPECT_EQ(m.runs[0].at.offset, lone);
  EXPECT_EQ(m.runs[0].until.offset, lone + 1);
  EXPECT_EQ(m.verdict.notes, 3u);
  EXPECT_EQ(block_names(m)[3], "");
  EXPECT_EQ(m.blocks[3].load_address, 0x2000);
  EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), nova);
  EXPECT_EQ(read_file(out_dir + "/04-unnamed.prg"), game);
}

// Trailers of any length the ROM passes over, and what lies between blocks
// that no loader reads, each in a tape otherwise reelsmith's own.
TEST(TapesPeopleHave, WhatTheMachinePassesOverIsANoteNotAFault) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  // A run of pulses between the loader's pause and the Novaload block.
  const auto with_run_before_last = [&](const Bytes& pulses) {
    Bytes tap(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(BOOT));
    tap.insert(tap.end(), pulses.begin(), pulses.end());
    tap.insert(tap.end(), {0, 0x10, 0x27, 0});  // a pause of 10000 cycles
    tap.insert(tap.end(), good.begin() + static_cast<std::ptrdiff_t>(BOOT), good.end());
    write_tap_header(tap.data(), static_cast<std::int64_t>(tap.size() - 20));
    return tap;
  };
  struct Case {
    const char* what;
    Bytes tap;
    std::string note;
  };
  const Case cases[] = {
      {"trailers of the ROM's length", with_cbm_trailers(good, 192, 193), ""},
      {"trailers of hundreds of pulses", with_cbm_trailers(good, 700, 900), ""},
      {"stray pulses after a Novaload trailer", with_novaload_tails(good, stray_pulses(20, 3)),
       "20 pulses after the trailer, which no loader reads"},
      {"a lone pulse at the end", with_pulses_at_end(good, {0x80}),
       "1 pulse that belongs to no block, which no loader reads"},
      {"a short burst at the end", with_pulses_at_end(good, stray_pulses(30, 4)),
       "30 pulses that belong to no block, which no loader reads"},
      {"hiss between blocks", with_run_before_last(stray_pulses(500, 5)),
       "500 pulses that belong to no block, which no loader reads"},
      // A burst of pilot with silence after it: the loader waits through it
      // for the next one.
      {"a CBM pilot with silence after it", with_run_before_last(Bytes(133, 45)),
       "133 pulses that belong to no block, which no loader reads"},
      {"a Novaload lead-in with silence after it", with_run_before_last(Bytes(500, 0x25)),
       "500 pulses that belong to no block, which no loader reads"},
  };
  for (const Case& c : cases) {
    const std::string out_dir = dir.file(c.what);
    const Inspected r = inspect(c.tap, out_dir);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    EXPECT_EQ(r.model.verdict.blocks, 3u) << c.what << "\n" << r.output;
    EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), make_prg(0x1001, 600)) << c.what;
    const auto found = notes(r.model);
    if (c.note.empty()) {
      EXPECT_TRUE(found.empty()) << c.what << "\n" << r.output;
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what << "\n" << r.output;
    EXPECT_TRUE(found[0].ends_with(": " + c.note)) << c.what << "\n" << found[0];
  }
}

// Blocks glued together in one run of a TAP, with stray pulses between
// them or none, are each read; what could be a known block that didn't
// read stays a fault.
TEST(TapesPeopleHave, AStretchThatCouldBeADamagedBlockStaysAFault) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {"-u"});
  const auto glued = [&](const Bytes& between) {
    // The tape's one run, then the same again with `between` in front and
    // no pause between them.
    Bytes tap(good.begin(), good.end() - 4);
    tap.insert(tap.end(), between.begin(), between.end());
    tap.insert(tap.end(), good.begin() + 20, good.end());
    write_tap_header(tap.data(), static_cast<std::int64_t>(tap.size() - 20));
    return tap;
  };
  const Inspected straight = inspect(glued({}));
  EXPECT_EQ(straight.status, 0) << straight.output;
  EXPECT_EQ(straight.model.verdict.blocks, 2u) << straight.output;
  const Inspected stray = inspect(glued(stray_pulses(40, 6)));
  EXPECT_EQ(stray.status, 0) << stray.output;
  const auto stray_notes = notes(stray.model);
  ASSERT_EQ(stray_notes.size(), 1u) << stray.output;
  EXPECT_TRUE(stray_notes[0].ends_with(": 40 pulses after the trailer, which no loader reads")) << stray_notes[0];

  // The Novaload block's bytes without its lead-in: a block that lost its
  // opening, which the machine can't load.
  const Bytes data_only(good.begin() + 20 + 2064 + 9, good.end() - 4);
  struct Case {
    const char* what;
    Bytes tap;
    std::string first;
  };
  const Case cases[] = {
      {"after a trailer", glued(data_only), "Novaload pulses after the trailer"},
      {"a run of its own", with_pulses_at_end(good, [&] {
         Bytes run(16, 100);  // opening like no known block
         run.insert(run.end(), data_only.begin(), data_only.end());
         return run;
       }()),
       "pulses in the turbo reader's lengths where no block begins"},
      // A lead-in the tape ends in: a block cut off.
      {"a lead-in at the end", with_pulses_at_end(good, Bytes(2064, 0x25)), "Novaload no 1 bit after the lead-in"},
  };
  for (const Case& c : cases) {
    const Inspected r = inspect(c.tap);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(first_fault(r.model).find(c.first), std::string::npos) << c.what << "\n" << r.output;
  }
}

// A block in a turbo encoding of its own, after reelsmith's blocks: listed
// as one block with what was measured of it; the verdict says what was
// checked and what wasn't, with status 3.
TEST(TapesPeopleHave, AnEncodingTheReaderDoesntKnowIsUncheckedNotAFault) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  const Bytes game = make_prg(0x1001, 3000, 7);
  const Bytes tap = with_turbo_block(good, game);
  const std::string out_dir = dir.file("out");
  const Inspected r = inspect(tap, out_dir);
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_EQ(r.model.verdict.read_clean, 3u);
  EXPECT_EQ(r.model.verdict.unchecked, 1u);
  EXPECT_EQ(r.model.verdict.faults, 0u) << r.output;
  const std::size_t pulses = 2000 + 8 * (1 + game.size());
  ASSERT_EQ(r.model.blocks.size(), 4u) << r.output;
  const Block& b = r.model.blocks[3];
  EXPECT_EQ(b.kind, BlockKind::unknown);
  EXPECT_EQ(b.at.offset, good.size());
  EXPECT_EQ(*b.until.offset - *b.at.offset, pulses);
  EXPECT_EQ(b.pulses, pulses);
  EXPECT_NEAR(static_cast<double>(b.unknown.lead_in), 2000, 99);
  ASSERT_EQ(b.classes.size(), 2u);
  EXPECT_EQ(std::llround(b.classes[0].mean_units), 30);
  EXPECT_EQ(std::llround(b.classes[1].mean_units), 75);
  EXPECT_EQ(b.pause_cycles, 4042264u);
  // The blocks it knows are written; the game is not.
  EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), make_prg(0x1001, 600));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir), {}), 3);
  // Two of them: counted.
  const Inspected two = inspect(with_turbo_block(tap, game, {500, 36, 90, 0x99}));
  EXPECT_EQ(two.status, 3) << two.output;
  EXPECT_EQ(two.model.verdict.read_clean, 3u);
  EXPECT_EQ(two.model.verdict.unchecked, 2u);
  // With a fault in a known block the verdict is the fault's.
  Bytes broken = tap;
  broken[BOOT + NOVA_HEADER + 100] ^= 0x25 ^ 0x43;
  const Inspected failed = inspect(broken);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_EQ(failed.model.verdict.status(), LISTING_FAILED);
}

// A block of random pulses between the boot and the program: the turbo
// reader passes over it seeking its pilot and the program starts, but
// nothing loaded anything from the block, so nothing checked it.
TEST(TapesPeopleHave, ABlockThatNothingDecodedIsntReadClean) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  Bytes boot(good.begin(), good.begin() + BOOT);
  const auto size = [](Bytes& t) {
    const std::size_t n = t.size() - 20;
    for (int i = 0; i < 4; ++i) t[16 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  };
  size(boot);
  Bytes tap = with_turbo_block(boot, make_prg(0x1001, 1000, 9));
  tap.insert(tap.end(), good.begin() + BOOT, good.end());
  size(tap);
  const Inspected r = inspect(tap);
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_NE(r.output.find("run: plus4 PAL, started at 0x1001"), std::string::npos) << r.output;
  EXPECT_EQ(r.model.verdict.unchecked, 1u) << r.output;
  ASSERT_EQ(r.model.blocks.size(), 4u) << r.output;
  EXPECT_EQ(r.model.blocks[2].kind, BlockKind::unknown);
  EXPECT_FALSE(r.model.blocks[2].loads);
  EXPECT_TRUE(r.model.blocks[2].loaded.empty());
}

// The ROM's own layout, run 17 % fast: the CBM blocks of a real dump load
// on the machine so.
TEST(TapesPeopleHave, TheRomsLayoutSeventeenPercentFastLoads) {
  TempDir dir;
  const Bytes prg = make_prg(0x1001, 28, 8);
  const Bytes rom = rom_saved_tape(prg, "ROMTEST");
  for (const double speed : {1.0, 0.83}) {
    const std::string out_dir = dir.file("out" + std::to_string(speed));
    const Inspected r = inspect(scaled(rom, speed), out_dir);
    EXPECT_EQ(r.status, 0) << speed << "\n" << r.output;
    EXPECT_EQ(read_file(out_dir + "/02-ROMTEST.prg"), prg) << speed;
  }
}

TEST(TapesPeopleHave, TheRomsLayoutMadeHereReadsAsTheRomsOwnTape) {
  TempDir dir;
  const Bytes prg = make_prg(0x1001, 28, 8);
  const std::string out_dir = dir.file("out");
  const Inspected r = inspect(rom_saved_tape(prg, "ROMTEST"), out_dir);
  ASSERT_EQ(r.status, 0) << r.output;
  const TapeModel rom = tap_model(read_file(fixture("rom-plus4.tap")));
  ASSERT_EQ(r.model.blocks.size(), 2u) << r.output;
  // Its header as the ROM's own tape's: the same pulses, trailers and fields.
  const Block &made = r.model.blocks[0], &own = rom.blocks[0];
  EXPECT_EQ(made.kind, BlockKind::cbm_header);
  EXPECT_EQ(made.cbm.trailers[0], own.cbm.trailers[0]);
  EXPECT_EQ(made.cbm.trailers[1], own.cbm.trailers[1]);
  for (std::size_t c = 0; c < 3; ++c)
    EXPECT_EQ(std::llround(made.classes[c].mean_units), std::llround(own.classes[c].mean_units)) << c;
  EXPECT_EQ(made.cbm.type, own.cbm.type);
  EXPECT_EQ(made.load_address, own.load_address);
  EXPECT_EQ(made.end_address, own.end_address);
  EXPECT_EQ(made.cbm.found, own.cbm.found);
  EXPECT_EQ(read_file(out_dir + "/02-ROMTEST.prg"), prg);
}

// A dump of a real cassette beside the project, never in its repository: two
// CBM blocks 17 % fast with the ROM's long trailers, a burst of pilot
// between them, then a game in a turbo encoding of its own.
std::optional<Bytes> real_dump() {
  const std::string path = shared_fixture("world-skramble.tap");
  if (!std::filesystem::exists(path)) return std::nullopt;
  return read_file(path);
}
constexpr const char* NO_REAL_DUMP =
    "../shared/fixtures/world-skramble.tap is not there: a dump of a real cassette, which the "
    "repository never holds";

TEST(RealTapes, TheTurboGameIsOneBlockInAnUnknownEncoding) {
  const auto tap = real_dump();
  if (!tap) GTEST_SKIP() << NO_REAL_DUMP;
  const Inspected r = inspect(*tap);
  const TapeModel& m = r.model;
  ASSERT_EQ(m.blocks.size(), 3u) << r.output;
  const Block& game = m.blocks[2];
  EXPECT_EQ(game.kind, BlockKind::unknown);
  EXPECT_EQ(game.at.offset, 92136u);
  EXPECT_EQ(*game.until.offset - *game.at.offset, 202388u);
  EXPECT_EQ(game.pulses, 101194u);
  EXPECT_EQ(game.unknown.lead_in, 2048u);
  EXPECT_EQ(game.unknown.lead_in_period, 8u);
  EXPECT_EQ(std::llround(game.classes[0].mean_units), 45);
  EXPECT_EQ(std::llround(game.classes[1].mean_units), 90);
  const auto stray = std::find_if(m.runs.begin(), m.runs.end(), [](const reelsmith::Run& run) { return run.kind == RunKind::pulses; });
  ASSERT_NE(stray, m.runs.end()) << r.output;
  EXPECT_EQ(stray->at.offset, 50270u);
  EXPECT_EQ(stray->count, 133u);
  const auto found = notes(m);
  EXPECT_NE(std::find(found.begin(), found.end(), "294532: pause record cut short by the end of the file"),
            found.end())
      << r.output;
  // Faults, if any, are on the CBM blocks alone, whose speed is the ROM
  // model's to judge.
  for (const std::string& fault : faults(m))
    EXPECT_TRUE(fault.starts_with("44: CBM") || fault.starts_with("50544: CBM")) << fault;
}

// The machine's verdict on the dump: both CBM blocks load, and the game,
// in an encoding of its own, is loaded by the tape's own loader on the
// embedded machine, which starts it at 0x0FC0 as plus4emu does.
TEST(RealTapes, TheTurboGamesDumpGetsTheMachinesVerdict) {
  const auto tap = real_dump();
  if (!tap) GTEST_SKIP() << NO_REAL_DUMP;
  TempDir dir;
  const Inspected r = inspect(*tap, dir.file("out"));
  EXPECT_EQ(r.status, 0) << r.output;
  const TapeModel& m = r.model;
  EXPECT_EQ(m.verdict.read_clean, 2u);
  EXPECT_NE(r.output.find("run: plus4 PAL, started at 0x0FC0"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(dir.file("out/03-loaded-0fc0.prg")).size(), 2u + 0x4000 - 0x0FC0 + 1)
      << r.output;
  ASSERT_EQ(m.blocks.size(), 3u) << r.output;
  EXPECT_EQ(m.blocks[0].kind, BlockKind::cbm_header);
  EXPECT_EQ(m.blocks[0].at.offset, 44u);
  EXPECT_TRUE(m.blocks[0].cbm.found.starts_with("SKRAMBLE C-16")) << r.output;
  EXPECT_EQ(m.blocks[1].kind, BlockKind::cbm_program);
  EXPECT_EQ(m.blocks[1].at.offset, 50544u);
  EXPECT_EQ(m.blocks[1].cbm.pilot, 16227);
  EXPECT_EQ(m.blocks[1].cbm.data_bytes, 88u);
  EXPECT_EQ(m.verdict.faults, 0u) << r.output;
  EXPECT_EQ(read_file(dir.file("out/02-SKRAMBLE_C_16.prg")).size(), 90u);
}

// --json writes the model and nothing else, with the listing's exit status,
// and writes the files the user asked for as the listing does.
TEST(InspectCommand, WritesTheModelAsJson) {
  TempDir dir;
  const std::string tap = dir.write(
      "parts.tap", tape_of(dir, {make_prg(0x1001, 10), make_prg(0x1001, 20, 2), make_prg(0x2000, 30, 3)},
                           {"-n", "decoy", "-n", "nova", "-n", "level"}));
  std::ostringstream out, err;
  ASSERT_EQ(run_inspect({"reelsmith-inspect", "--json", "-x", dir.file("x"), tap}, out, err), 0)
      << err.str();
  EXPECT_EQ(err.str(), "");
  const testing::Json d = testing::Json::parse(out.str());
  EXPECT_EQ(d["file"].text(), tap);
  EXPECT_EQ(d["kind"].text(), "tap");
  EXPECT_EQ(d["header"]["video"].text(), "PAL");
  std::vector<std::string> blocks;
  for (const testing::Json& b : d["blocks"].items())
    blocks.push_back(b["kind"].text() + " " + (b["name"].is_null() ? "-" : b["name"].bytes()) + " " +
                     (b["part"].is_null() ? "-" : b["part"].text()));
  EXPECT_EQ(blocks, (std::vector<std::string>{"cbm-header P0 -", "cbm-program - -", "novaload DECOY passed-over",
                                              "novaload NOVA starts", "novaload LEVEL by-name"}));
  EXPECT_EQ(d["blocks"][4]["load"].number(), 0x2000);
  EXPECT_EQ(d["verdict"]["status"].text(), "ok");
  EXPECT_EQ(read_file(dir.file("x/05-LEVEL.prg")), make_prg(0x2000, 30, 3));

  // A recording that can't be read is a document too, its fault the
  // message the listing gives.
  const std::string wav = dir.write("bad.wav", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
  std::ostringstream listing, errors, json, json_errors;
  const int status = run_inspect({"reelsmith-inspect", wav}, listing, errors);
  EXPECT_EQ(run_inspect({"reelsmith-inspect", "--json", wav}, json, json_errors), status);
  EXPECT_EQ(json_errors.str(), "");
  EXPECT_EQ(testing::json_problems(json.str(), status), "") << json.str();
  const testing::Json bad = testing::Json::parse(json.str());
  EXPECT_EQ(bad["kind"].text(), "recording");
  EXPECT_TRUE(bad["header"].is_null());
  EXPECT_EQ(errors.str(), bad["verdict"]["first_fault"]["what"].text() + "\n");
}

// Each run's status, and what goes to each stream: the listing or the JSON
// on the output, a file that can't be read and a malformed command line
// (one line, pointing to --help where the usage shows the way) on the
// error stream.
TEST(InspectCommand, ChecksItsArgumentsAndKeepsErrorsOffTheOutput) {
  TempDir dir;
  const std::string tap = dir.write("t.tap", tape_of(dir, {make_prg(0x1001, 10)}, {"-u"}));
  const std::string turbo = dir.write("turbo.tap", with_turbo_block(read_file(tap), make_prg(0x1001, 100)));
  const std::string none = dir.file("none.tap");
  const std::string prg = dir.write("game.prg", make_prg(0x1001, 10));
  const std::string no_tape =
      prg + " is neither a C16 TAP nor a WAV recording: no C16-TAPE-RAW signature, no RIFF WAVE header\n";
  const std::string help = " (see reelsmith-inspect --help)\n";
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string output_starts, errors;
  } cases[] = {
      {{turbo}, 3, "tap: ", ""},
      {{}, 2, "", "No TAP or WAV file given" + help},
      {{"-x"}, 2, "", "Option -x needs a value" + help},
      {{"-x", "d"}, 2, "", "No TAP or WAV file given" + help},
      {{tap, tap}, 0, tap + ": OK: ", ""},
      {{"-x", "d", tap, tap}, 2, "", "Option -x is for one tape only\n"},
      {{"-t", "o.tap", dir.path().string()}, 2, "", "Option -t is for one tape only\n"},
      {{"-j", "0", tap}, 2, "", "Invalid number of jobs 0; use 1 or more\n"},
      {{"--jobs=x", tap, tap}, 2, "", "Invalid number of jobs x; use 1 or more\n"},
      {{"-j2", "-v", tap}, 0, "tap: ", ""},
      {{"-q", tap}, 2, "", "Unknown option -q" + help},
      {{"-c", "middle", tap}, 2, "", "Invalid channel middle; use left or right\n"},
      {{"-i", tap},
       2,
       "",
       tap + " is not a recording (a WAV file); options -c, -i and -t are for recordings only\n"},
      {{none}, 1, "", "Can't read " + none + "\n"},
      {{"--json", none}, 1, "", "Can't read " + none + "\n"},
      {{dir.path().string()}, 3, dir.path().string() + "/", ""},
      {{tap}, 0, "tap: ", ""},
      {{"-x", dir.file("d"), tap}, 0, "tap: ", ""},
      {{"--json", turbo}, 3, "{", ""},
      {{"--json", "--json", tap}, 2, "", "Option --json given twice" + help},
      {{"--json", "-i", tap},
       2,
       "",
       tap + " is not a recording (a WAV file); options -c, -i and -t are for recordings only\n"},
      // Options as getopt_long reads them.
      {{"--machine=c16", tap}, 0, "tap: ", ""},
      {{tap, "--mach", "c16-64k"}, 0, "tap: ", ""},
      {{"-x" + dir.file("joined"), tap}, 0, "tap: ", ""},
      {{tap, "--json"}, 0, "{", ""},
      {{"--", tap}, 0, "tap: ", ""},
      {{"-x", dir.file("e"), "--", "-i"}, 1, "", "Can't read -i\n"},
      {{"-ix", dir.file("e"), tap},
       2,
       "",
       tap + " is not a recording (a WAV file); options -c, -i and -t are for recordings only\n"},
      {{"--quiet", tap}, 2, "", "Unknown option --quiet" + help},
      {{"-iq", tap}, 2, "", "Unknown option -q" + help},
      {{"--json=yes", tap}, 2, "", "Option --json takes no value" + help},
      {{"--v", tap}, 2, "", "Ambiguous option --v (--video or --version)" + help},
      {{tap, "--machine"}, 2, "", "Option --machine needs a value" + help},
      {{"--machine", "c16", "--machine=plus4", tap}, 2, "", "Option --machine given twice" + help},
      {{"-xa", "-x", "b", tap}, 2, "", "Option -x given twice" + help},
      // A file that is no tape: one line; the JSON's readers get the
      // header's faults in the document, as before.
      {{prg}, 1, "", no_tape},
      {{"-i", prg}, 1, "", no_tape},
      {{"--json", prg}, 1, "{", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{"reelsmith-inspect"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::ostringstream out, err;
    const std::string line = ::testing::PrintToString(c.args);
    EXPECT_EQ(run_inspect(argv, out, err), c.status) << line << err.str();
    EXPECT_EQ(err.str(), c.errors) << line;
    EXPECT_TRUE(c.output_starts.empty() ? out.str().empty()
                                        : out.str().starts_with(c.output_starts))
        << line << out.str().substr(0, 200);
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("d/01-NOVA.prg")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("joined/01-NOVA.prg")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("e")));
}

// A file that starts as a TAP but isn't the C16's, or is cut short, is
// listed with its faults as before; only a file that starts as neither a
// TAP nor a recording is refused in one line.
TEST(InspectCommand, ATapHeaderCutShortOrAnotherMachinesIsStillListed) {
  TempDir dir;
  const Bytes tap = tape_of(dir, {make_prg(0x1001, 10)}, {"-u"});
  Bytes c64 = tap;
  std::copy_n("C64-TAPE-RAW", 12, c64.begin());
  Bytes other_platform = c64;
  other_platform[13] = 0;  // a C64's tape
  const std::pair<Bytes, std::string> cases[] = {
      {Bytes(tap.begin(), tap.begin() + 8), "FAILED: 1 fault(s); the first at offset 0: shorter than the 20-byte TAP header\n"},
      {c64, "OK: "},
      {other_platform, "FAILED: "},
  };
  for (const auto& [bytes, verdict] : cases) {
    const std::string path = dir.write("t.tap", bytes);
    std::ostringstream out, err, json, json_err;
    const int status = run_inspect({"reelsmith-inspect", path}, out, err);
    EXPECT_EQ(run_inspect({"reelsmith-inspect", "--json", path}, json, json_err), status);
    EXPECT_EQ(err.str(), "") << verdict;
    EXPECT_TRUE(out.str().starts_with("tap: " + path + "\n")) << out.str();
    EXPECT_NE(out.str().find("\n" + verdict), std::string::npos) << out.str();
    EXPECT_EQ(testing::json_problems(json.str(), status), "") << json.str();
  }
}

}  // namespace
}  // namespace reelsmith

namespace reelsmith {
namespace {

// A program at `load` of `size` bytes, `fill` up to a JMP to itself.
Bytes looping_prg(std::uint16_t load, std::size_t size) {
  Bytes prg = {static_cast<std::uint8_t>(load & 0xFF), static_cast<std::uint8_t>(load >> 8)};
  prg.resize(2 + size - 3, 0xEA);
  prg.insert(prg.end(), {0x4C, static_cast<std::uint8_t>(load & 0xFF), static_cast<std::uint8_t>(load >> 8)});
  return prg;
}

// The machine runs the boot's loader: where it starts the program the tape
// is OK, where it stalls the run is a fault at its place.
TEST(Inspector, TheMachinesRunOfTheBootDecides) {
  struct Case {
    const char* what;
    Bytes prg;
    const char* jump;
    RunSettings settings;
    int status;
    const char* run_line;
  };
  RunSettings c16;
  c16.model = Model::c16;
  const std::vector<Case> cases = {
      {"a program BASIC runs", looping_prg(0x1001, 86), nullptr, {}, 0,
       "run: plus4 PAL, started at 0x1001: BASIC runs the program at 0x1001;"},
      // RUN finds reset's empty program at 0x1001 and shows READY.
      {"machine code elsewhere, started by RUN", looping_prg(0x2000, 8), nullptr, {}, 1,
       "run: plus4 PAL, stalled at 0x800D: RUN finds no BASIC program at 0x1001 (its link word is "
       "0x0000) and BASIC shows READY.; the tape's program loaded at 0x2000-0x2007; to start it at "
       "its first byte, give -j 0x2000;"},
      {"the C64's BASIC", {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99, 0x22, 0x48, 0x49, 0x22, 0x00, 0x00, 0x00},
       nullptr, {}, 1,
       "run: plus4 PAL, stalled at 0x800D: RUN finds no BASIC program at 0x1001 (its link word is "
       "0x0000) and BASIC shows READY.; the tape's program is BASIC at 0x0801-0x080C, where the C64 "
       "keeps it; BASIC here runs from 0x1001: give a PRG of BASIC saved at 0x1001 (on a C16 or "
       "Plus/4);"},
      {"a program jumped to", looping_prg(0x1001, 86), "0x1001", {}, 0,
       "run: plus4 PAL, started at 0x1001: jumps to 0x1001, which the tape loaded;"},
      {"a block over the turbo reader at 0x0333-0x03F1", looping_prg(0x0300, 512), "0x0300", {}, 1,
       "run: plus4 PAL, stalled at 0x0392: runs 0x0392, code of its own that the tape's data overwrote;"},
      {"30 KB on a Plus/4", looping_prg(0x1001, 0x7800), "0x1001", {}, 0,
       "run: plus4 PAL, started at 0x1001"},
      {"30 KB on a C16, which wraps at 0x4000 over the reader", looping_prg(0x1001, 0x7800), "0x1001", c16,
       1, "run: c16 PAL, stalled at 0x0392"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::vector<std::string> options;
    if (c.jump) options = {"-j", c.jump};
    const Bytes tap = tape_of(dir, {c.prg}, options);
    std::ostringstream out, json, err;
    const int status = inspect_tap(tap, out, err, {}, {}, {}, c.settings);
    EXPECT_EQ(status, c.status) << c.what << "\n" << out.str();
    EXPECT_NE(out.str().find(c.run_line), std::string::npos) << c.what << "\n" << out.str();
    EXPECT_EQ(inspect_tap(tap, json, err, {}, {}, {true, "t.tap"}, c.settings), status) << c.what;
    EXPECT_EQ(testing::json_problems(json.str(), status), "") << c.what;
    if (c.status == 1) {
      EXPECT_NE(out.str().find("FAULT at "), std::string::npos) << c.what;
      EXPECT_NE(out.str().find("the machine's run stalls: "), std::string::npos) << c.what;
    }
  }
}

TEST(InspectCommand, TheMachineAndARecordingsVideoAreOptions) {
  TempDir dir;
  const Bytes tap = tape_of(dir, {looping_prg(0x1001, 86)}, {});
  const std::string path = dir.write("t.tap", tap);
  for (const auto& [args, status] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"--machine", "c16-64k", path}, 0},
           {{"--machine", "vic20", path}, 2},
           {{"--video", "ntsc", path}, 2},  // a TAP's header names its own
           {{"--video", "secam", path}, 2}}) {
    std::vector<std::string> argv = {"reelsmith-inspect"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out, err;
    EXPECT_EQ(run_inspect(argv, out, err), status) << args[1] << "\n" << out.str() << err.str();
  }
}

// Code the idle skipping can't pass runs to the check's budget of cycles,
// however long the tape plays: the run ends unchecked, where it was.
TEST(Inspector, CodeThatRunsOnEndsAtTheChecksBudget) {
  struct Case {
    const char* what;
    Bytes code;  // at 0x0332
    double pause_seconds;
    const char* run_line;
  };
  const std::vector<Case> cases = {
      // The screen blanked, TED's three timers at 1, the motor on, then
      // INX / BNE / INY / JMP for ever, behind 7 hours of pauses.
      {"a counting loop",
       {0x78, 0xAD, 0x06, 0xFF, 0x29, 0xEF, 0x8D, 0x06, 0xFF, 0xA9, 0x01, 0x8D, 0x00, 0xFF, 0x8D,
        0x02, 0xFF, 0x8D, 0x04, 0xFF, 0xA9, 0x00, 0x8D, 0x01, 0xFF, 0x8D, 0x03, 0xFF, 0x8D, 0x05,
        0xFF, 0xA5, 0x01, 0x29, 0xF7, 0x85, 0x01, 0xE8, 0xD0, 0xFD, 0xC8, 0x4C, 0x57, 0x03},
       7 * 3600.0,
       "run: plus4 PAL, unchecked at 0x035"},
      // The keyboard's columns latched and read until a key is down, on a
      // tape that plays an hour.
      {"a wait for a key",
       {0x78, 0xA9, 0x7F, 0x8D, 0x30, 0xFD, 0x8D, 0x08, 0xFF, 0xAD, 0x08, 0xFF, 0xC9, 0xFF, 0xF0,
        0xF1, 0x4C, 0x42, 0x03},
       3600.0,
       "run: plus4 PAL, unchecked at 0x03"},
  };
  const std::string why = "runs longer than the check allows (" +
                          std::to_string(RUN_CYCLE_BUDGET) + " CPU cycles of its code)";
  for (const Case& c : cases) {
    const Bytes tap = testing::autostart_tape(c.code, c.pause_seconds);
    std::ostringstream out, err;
    const int status = inspect_tap(tap, out, err, {});
    EXPECT_EQ(status, 3) << c.what << "\n" << out.str();  // UNCHECKED
    const std::string text = out.str();
    EXPECT_NE(text.find(c.run_line), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find(": " + why + "; the tape at offset "), std::string::npos) << c.what << "\n" << text;
    EXPECT_NE(text.find("UNCHECKED: 2 block(s) read clean; the machine's run can't be judged: " + why),
              std::string::npos)
        << c.what << "\n" << text;
  }
}

}  // namespace
}  // namespace reelsmith
