#include "programs/reelsmith-inspect/inspector.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "cbm/cbm.h"
#include "programs/reelsmith/driver.h"
#include "novaload/novaload.h"
#include "tape/tap.h"
#include "support/tape_models.h"
#include "support/tap_variants.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::read_file;
using testing::TempDir;
using testing::cbm_scaled;
using testing::jittered;
using testing::rom_saved_tape;
using testing::stray_pulses;
using testing::with_cbm_trailers;
using testing::with_novaload_tails;
using testing::shared_fixture;
using testing::with_pulses_at_end;
using testing::with_turbo_block;
using testing::scaled;
using testing::fixture;
using testing::to_half_waves;
using testing::with_signature;

struct Inspected {
  int status;
  std::string output;
};

// Every tape these tests make is read as the listing and as the model,
// which must agree.
Inspected inspect(const Bytes& tap, const std::optional<std::string>& dir = {}) {
  std::ostringstream out, json;
  const int status = inspect_tap(tap, out, dir);
  EXPECT_EQ(inspect_tap(tap, json, dir, {}, {true, "t.tap"}), status);
  EXPECT_EQ(testing::json_problems(json.str(), status), "") << json.str().substr(0, 2000);
  return {status, out.str()};
}

// Writes the PRGs into `dir` and runs reelsmith on them with `options`.
Bytes tape_of(const TempDir& dir, const std::vector<Bytes>& prgs, std::vector<std::string> options) {
  std::vector<std::string> argv{"reelsmith"};
  for (std::size_t i = 0; i < prgs.size(); ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".prg", prgs[i]));
  argv.insert(argv.end(), {"-t", dir.file("out.tap")});
  argv.insert(argv.end(), options.begin(), options.end());
  std::ostringstream out;
  EXPECT_EQ(run(argv, out), 0) << out.str();
  return read_file(dir.file("out.tap"));
}

// The verdict's first fault: "offset N: what".
std::string first_fault(const std::string& output) {
  const std::string mark = "; the first at ";
  const auto at = output.find(mark);
  if (at == std::string::npos) return "";
  const auto from = at + mark.size();
  return output.substr(from, output.find('\n', from) - from);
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
    EXPECT_NE(r.output.find("OK: " + std::to_string(prgs.size() + (bootable ? 2 : 0)) + " block(s)"),
              std::string::npos);
    const std::size_t first = bootable ? 3 : 1;
    const char* names[] = {"NOVA", "unnamed", "LEVEL_2", "BIG"};
    for (std::size_t i = 0; i < prgs.size(); ++i) {
      char file[64];
      std::snprintf(file, sizeof file, "/%02zu-%s.prg", first + i, names[i]);
      EXPECT_EQ(read_file(out_dir + file), prgs[i]) << file;
    }
    EXPECT_NE(r.output.find("Novaload \"LEVEL 2\""), std::string::npos);
    EXPECT_EQ(r.output.find("found \"SPACE RACE      \"") != std::string::npos, bootable);
    if (bootable) {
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
  EXPECT_NE(r.output.find("start 0x2000, end 0x212C"), std::string::npos);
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

TEST(Inspector, ReportsEachFaultAtItsOffset) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  ASSERT_EQ(inspect(good).status, 0);
  const std::size_t page2 = BOOT + NOVA_HEADER + 2056;
  const std::size_t loader_repeat = LOADER + CBM_PILOT_LENGTH + 180 + 20 * 257 + 2 + 79 + 180;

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
         for (std::size_t at : {CBM_DATA + 20 * 7, CBM_REPEAT_DATA + 20 * 7}) std::swap(t[at + 4], t[at + 5]);
       },
       "offset " + std::to_string(CBM_DATA + 20 * 7) + ": parity error in both copies"},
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
       "offset " + std::to_string(CBM_REPEAT_DATA - 200) + ": no repeat copy, which the ROM waits for"},
      {"CBM repeat copy read alone",
       [&](Bytes& t) {
         std::fill(t.begin() + LOADER, t.begin() + LOADER + CBM_PILOT_LENGTH, 0x44);
         std::swap(t[loader_repeat + 20 * 3 + 4], t[loader_repeat + 20 * 3 + 5]);
       },
       "offset " + std::to_string(loader_repeat + 20 * 3) +
           ": the only copy the ROM reads is a repeat copy, and it failed"},
      {"size field", [&](Bytes& t) { ++t[16]; },
       "offset 16: size field is not the number of bytes after the header"},
      {"truncated", [&](Bytes& t) { t.resize(BOOT + 5000); },
       "offset 16: size field is not the number of bytes after the header"},
      {"signature", [&](Bytes& t) { t[0] = 'X'; }, "offset 0: no C16-TAPE-RAW signature"},
  };
  for (const auto& c : cases) {
    Bytes tap = good;
    c.damage(tap);
    const Inspected r = inspect(tap);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(first_fault(r.output), c.first) << c.what << "\n" << r.output;
  }
  Bytes cut = good;
  cut.resize(BOOT + 5000);
  EXPECT_NE(inspect(cut).output.find("FAULT at " + std::to_string(BOOT + 5000) + ": Novaload block cut short"),
            std::string::npos);
}

// What the ROM gets past is a note under the block's line, and the tape is
// OK; with the same byte broken in both copies it loads on no machine.
TEST(Inspector, NotesWhatTheRomRepairsOrNeverLooksAt) {
  TempDir dir;
  const Bytes good = tape_of(dir, {make_prg(0x1001, 600)}, {});
  const std::size_t loader_checksum = LOADER + CBM_PILOT_LENGTH + 180 + 20 * 256;
  const auto flip_parity = [](Bytes& t, std::size_t at) { std::swap(t[at + 4], t[at + 5]); };
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    std::string note;
  };
  const Case cases[] = {
      {"first copy", [&](Bytes& t) { flip_parity(t, CBM_DATA + 20 * 7); },
       "NOTE at " + std::to_string(CBM_DATA + 20 * 7) + ": parity error in the first copy, repaired from the repeat copy"},
      {"repeat copy", [&](Bytes& t) { flip_parity(t, CBM_REPEAT_DATA + 20 * 7); },
       "NOTE at " + std::to_string(CBM_REPEAT_DATA + 20 * 7) +
           ": parity error in the repeat copy, where the first copy's byte is kept"},
      {"checksum", [&](Bytes& t) { set_cbm_byte(t, loader_checksum, static_cast<std::uint8_t>(~0x5E)); },
       "NOTE at " + std::to_string(loader_checksum) + ": first copy's checksum wrong, which the ROM doesn't check"},
  };
  for (const auto& c : cases) {
    Bytes tap = good;
    c.damage(tap);
    const std::string out_dir = dir.file(c.what);
    const Inspected r = inspect(tap, out_dir);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("\n  " + c.note + "\n"), std::string::npos) << c.what << "\n" << r.output;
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
    EXPECT_NE(r.output.find("CBM header, pilot 16382, 192 data bytes, countdowns ok, parity errors 0/0, "
                            "checksums 5B/5B ok, copies agree, trailers 192/193, pulses 54/107/214; type 01, "
                            "start 0x1001, end 0x101D, found \"ROMTEST         \""),
              std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(out_dir + "/02-ROMTEST.prg"), read_file(fixture("rom-plus4.prg")));
  }
  EXPECT_NE(inspect(with_signature(rom, "C64-TAPE-RAW")).output.find("header: signature C64-TAPE-RAW, version 1"),
            std::string::npos);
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
      {"CBM blocks fast by 15 %: too fast for the ROM", cbm_scaled(good, 0.85), 1},
      {"fast by 20 %: the turbo reader's 1 bits read as 0", scaled(good, 0.8), 1},
      {"jitter of 2 units", jittered(good, 2, 1), 0},
      {"jitter of 5 units", jittered(good, 5, 1), 1},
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
  EXPECT_EQ(first_fault(r.output),
            "offset 12: TAP version 0 is not read here: its 00 bytes are pauses of no stated length, "
            "and emulators of the C16 and Plus/4 play no such tape");
}

// A block that can't be written is said under its line and fails the run;
// no file is left half written.
TEST(Inspector, ABlockThatCantBeWrittenFailsTheRun) {
  TempDir dir;
  const Bytes tap = tape_of(dir, {make_prg(0x1001, 10)}, {"-u"});
  dir.write("taken", Bytes{1});  // a file where the folder should be
  const Inspected r = inspect(tap, dir.file("taken"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("\n  can't write " + dir.file("taken") + "/01-NOVA.prg\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("OK: 1 block(s), every check passed\nFAILED: 1 block(s) could not be written\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(read_file(dir.file("taken")), Bytes{1});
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

// The lines of `output` that start with `prefix` (after any indent).
std::vector<std::string> lines_with(const std::string& output, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);)
    if (line.substr(line.find_first_not_of(' ')).rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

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
  EXPECT_NE(r.output.find("\nOK: 4 block(s), every check passed\n"), std::string::npos) << r.output;
  EXPECT_EQ(lines_with(r.output, "FAULT").size(), 0u) << r.output;
  EXPECT_EQ(lines_with(r.output, "block ").size(), 4u) << r.output;
  EXPECT_EQ(lines_with(r.output, "block 1 at 20: CBM header, pilot 16382, 192 data bytes, countdowns ok, parity "
                                 "errors 0/0, checksums ").size(), 1u)
      << r.output;
  EXPECT_NE(r.output.find(", trailers 449/300, pulses 53/104/209; type 03"), std::string::npos) << r.output;
  // Each Novaload block's tail is a note under it, at its first pulse.
  const auto tails = lines_with(r.output, "NOTE");
  ASSERT_EQ(tails.size(), 3u) << r.output;
  for (const std::size_t i : {0, 1})
    EXPECT_TRUE(std::regex_match(tails[i], std::regex(R"(  NOTE at \d+: 142 pulses after the trailer, which no loader reads)")))
        << tails[i];
  const std::size_t lone = tap.size() - 1;
  EXPECT_NE(r.output.find("\nat " + std::to_string(lone) + ": no block, 1 run(s) of pulses up to " +
                          std::to_string(lone + 1) + "\n  NOTE at " + std::to_string(lone) +
                          ": 1 pulse that belongs to no block, which no loader reads\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("block 4 at "), std::string::npos);
  EXPECT_NE(r.output.find(": Novaload \"\", lead-in 2064, load 0x2000"), std::string::npos) << r.output;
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
    std::string note;  // with NN for the offset
  };
  const Case cases[] = {
      {"trailers of the ROM's length", with_cbm_trailers(good, 192, 193), ""},
      {"trailers of hundreds of pulses", with_cbm_trailers(good, 700, 900), ""},
      {"stray pulses after a Novaload trailer", with_novaload_tails(good, stray_pulses(20, 3)),
       "NOTE at NN: 20 pulses after the trailer, which no loader reads"},
      {"a lone pulse at the end", with_pulses_at_end(good, {0x80}),
       "NOTE at NN: 1 pulse that belongs to no block, which no loader reads"},
      {"a short burst at the end", with_pulses_at_end(good, stray_pulses(30, 4)),
       "NOTE at NN: 30 pulses that belong to no block, which no loader reads"},
      {"hiss between blocks", with_run_before_last(stray_pulses(500, 5)),
       "NOTE at NN: 500 pulses that belong to no block, which no loader reads"},
      // A burst of pilot with silence after it: the loader waits through it
      // for the next one.
      {"a CBM pilot with silence after it", with_run_before_last(Bytes(133, 45)),
       "NOTE at NN: 133 pulses that belong to no block, which no loader reads"},
      {"a Novaload lead-in with silence after it", with_run_before_last(Bytes(500, 0x25)),
       "NOTE at NN: 500 pulses that belong to no block, which no loader reads"},
  };
  for (const Case& c : cases) {
    const std::string out_dir = dir.file(c.what);
    const Inspected r = inspect(c.tap, out_dir);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.output;
    EXPECT_NE(r.output.find("\nOK: 3 block(s), every check passed\n"), std::string::npos) << c.what << "\n" << r.output;
    EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), make_prg(0x1001, 600)) << c.what;
    const auto notes = lines_with(r.output, "NOTE");
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << c.what << "\n" << r.output;
      continue;
    }
    ASSERT_EQ(notes.size(), 1u) << c.what << "\n" << r.output;
    EXPECT_TRUE(std::regex_match(notes[0], std::regex("  " + std::regex_replace(c.note, std::regex("NN"), R"(\d+)"))))
        << c.what << "\n" << notes[0];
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
  EXPECT_NE(straight.output.find("OK: 2 block(s)"), std::string::npos) << straight.output;
  const Inspected stray = inspect(glued(stray_pulses(40, 6)));
  EXPECT_EQ(stray.status, 0) << stray.output;
  EXPECT_EQ(lines_with(stray.output, "NOTE").size(), 1u) << stray.output;
  EXPECT_NE(stray.output.find(": 40 pulses after the trailer, which no loader reads\n"), std::string::npos)
      << stray.output;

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
       "pulses that belong to no block"},
      // A lead-in the tape ends in: a block cut off.
      {"a lead-in at the end", with_pulses_at_end(good, Bytes(2064, 0x25)), "Novaload no 1 bit after the lead-in"},
  };
  for (const Case& c : cases) {
    const Inspected r = inspect(c.tap);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.output;
    EXPECT_NE(first_fault(r.output).find(c.first), std::string::npos) << c.what << "\n" << r.output;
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
  EXPECT_TRUE(r.output.ends_with("\nUNCHECKED: 3 block(s) read clean; 1 block in an encoding this reader doesn't know\n"))
      << r.output;
  EXPECT_EQ(lines_with(r.output, "FAULT").size(), 0u) << r.output;
  const std::size_t at = good.size();
  const std::size_t pulses = 2000 + 8 * (1 + game.size());
  const auto line = lines_with(r.output, "block 4 ");
  ASSERT_EQ(line.size(), 1u) << r.output;
  EXPECT_TRUE(std::regex_match(line[0], std::regex("block 4 at " + std::to_string(at) + ": unknown encoding, " +
                                                   std::to_string(pulses) + R"( bytes, from \d+\.\d{3} s for \d+\.\d{3} s, )" +
                                                   std::to_string(pulses) +
                                                   " pulses, lead-in 20\\d\\d, pulses 30/75; pause 4042264 cycles")))
      << line[0];
  // The blocks it knows are written; the game is not.
  EXPECT_EQ(read_file(out_dir + "/03-NOVA.prg"), make_prg(0x1001, 600));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir), {}), 3);
  // Two of them: counted.
  const Inspected two = inspect(with_turbo_block(tap, game, {500, 36, 90, 0x99}));
  EXPECT_EQ(two.status, 3) << two.output;
  EXPECT_NE(two.output.find("\nUNCHECKED: 3 block(s) read clean; 2 blocks in an encoding this reader doesn't know\n"),
            std::string::npos)
      << two.output;
  // With a fault in a known block the verdict is the fault's.
  Bytes broken = tap;
  broken[BOOT + NOVA_HEADER + 100] ^= 0x25 ^ 0x43;
  const Inspected failed = inspect(broken);
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_EQ(failed.output.find("UNCHECKED"), std::string::npos) << failed.output;
}

// The ROM's own layout, run 17 % fast: the CBM blocks of a real dump load
// on the machine so. Waits for the ROM model's speed limit to be the
// machine's (ROM_SHORTEST_PILOT_PULSE refuses these blocks today).
TEST(TapesPeopleHave, DISABLED_TheRomsLayoutSeventeenPercentFastLoads) {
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
  EXPECT_NE(r.output.find(", trailers 192/193, pulses 54/107/214; type 01, start 0x1001, end 0x101D, found "
                          "\"ROMTEST         \""),
            std::string::npos)
      << r.output;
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
  EXPECT_NE(r.output.find("\nblock 3 at 92136: unknown encoding, 202388 bytes, from 21.751 s for 67.963 s, "
                          "101194 pulses, lead-in 2048 (a pattern of 8), pulses 45/90; pause 40227 cycles\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\nat 50270: no block, 1 run(s) of pulses up to 50536\n"
                          "  NOTE at 50270: 133 pulses that belong to no block, which no loader reads\n"),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("\n  NOTE at 294532: pause record cut short by the end of the file\n"), std::string::npos)
      << r.output;
  // Faults, if any, are on the CBM blocks alone, whose speed is the ROM
  // model's to judge.
  for (const std::string& fault : lines_with(r.output, "FAULT"))
    EXPECT_TRUE(fault.starts_with("  FAULT at 44: CBM") || fault.starts_with("  FAULT at 50544: CBM")) << fault;
}

// The machine's verdict on the dump. Waits for the ROM model's speed limit
// to be the machine's: today ROM_SHORTEST_PILOT_PULSE refuses both CBM
// blocks, which load on the machine.
TEST(RealTapes, DISABLED_TheTurboGamesDumpGetsTheMachinesVerdict) {
  const auto tap = real_dump();
  if (!tap) GTEST_SKIP() << NO_REAL_DUMP;
  TempDir dir;
  const Inspected r = inspect(*tap, dir.file("out"));
  EXPECT_EQ(r.status, 3) << r.output;
  EXPECT_TRUE(r.output.ends_with("\nUNCHECKED: 2 block(s) read clean; 1 block in an encoding this reader doesn't know\n"))
      << r.output;
  EXPECT_NE(r.output.find("block 1 at 44: CBM header, "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("found \"SKRAMBLE C-16"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("block 2 at 50544: CBM program, pilot 16227, 88 data bytes, "), std::string::npos) << r.output;
  EXPECT_EQ(lines_with(r.output, "FAULT").size(), 0u) << r.output;
  EXPECT_EQ(read_file(dir.file("out/02-SKRAMBLE_C_16.prg")).size(), 90u);
}

TEST(InspectCommand, ChecksItsArguments) {
  TempDir dir;
  const std::string tap = dir.write("t.tap", tape_of(dir, {make_prg(0x1001, 10)}, {"-u"}));
  const std::string turbo = dir.write("turbo.tap", with_turbo_block(read_file(tap), make_prg(0x1001, 100)));
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{turbo}, 3},
      {{}, 2}, {{"-x"}, 2}, {{"-x", "d"}, 2}, {{tap, tap}, 2}, {{"-q", tap}, 2},
      {{dir.file("none.tap")}, 1}, {{dir.path().string()}, 1}, {{tap}, 0}, {{"-x", dir.file("d"), tap}, 0},
  };
  for (const auto& [args, status] : cases) {
    std::vector<std::string> argv{"reelsmith-inspect"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::ostringstream out;
    EXPECT_EQ(run_inspect(argv, out), status) << out.str();
  }
  EXPECT_TRUE(std::filesystem::exists(dir.file("d/01-NOVA.prg")));
}

}  // namespace
}  // namespace reelsmith
