#include "inspect/inspector.h"

#include <gtest/gtest.h>

#include <sstream>

#include "boot/cbm.h"
#include "cli/driver.h"
#include "novaload/novaload.h"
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
using testing::scaled;
using testing::shared_fixture;
using testing::to_half_waves;
using testing::uniformly_jittered;
using testing::with_signature;

struct Inspected {
  int status;
  std::string output;
};

Inspected inspect(const Bytes& tap, const std::optional<std::string>& dir = {}) {
  std::ostringstream out;
  const int status = inspect_tap(tap, out, dir);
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
         for (std::size_t at : {CBM_DATA + 20 * 7, CBM_REPEAT_DATA + 20 * 7}) std::swap(t[at + 4], t[at + 5]);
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
  const std::size_t k = first_byte_ending_medium(good);
  const std::string late = "NOTE at " + std::to_string(CBM_DATA + 20 * (k + 1)) +
                           ": broken byte in the first copy, repaired from the repeat copy";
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
  const Bytes rom = read_file(shared_fixture("rom-plus4.tap"));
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
    EXPECT_EQ(read_file(out_dir + "/02-ROMTEST.prg"), read_file(shared_fixture("rom-plus4.prg")));
  }
  EXPECT_NE(inspect(with_signature(rom, "C64-TAPE-RAW")).output.find("header: signature C64-TAPE-RAW, version 1"),
            std::string::npos);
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

TEST(InspectCommand, ChecksItsArguments) {
  TempDir dir;
  const std::string tap = dir.write("t.tap", tape_of(dir, {make_prg(0x1001, 10)}, {"-u"}));
  const std::pair<std::vector<std::string>, int> cases[] = {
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
