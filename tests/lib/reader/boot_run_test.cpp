#include "reader/boot_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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
