#include "cbm/rom_timing.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelsmith {
namespace {

TEST(RomTiming, JudgesCbmPulsesByTheLowPhaseAgainstThresholdsSetOnThePilot) {
  // A pilot of 54 units (432 cycles), as the ROM writes it.
  const std::vector<float> pilot(100, 432);
  const std::vector<float> low(100, 216);
  const auto calibration = rom_calibrate(pilot, low, 0);
  ASSERT_TRUE(calibration);
  EXPECT_EQ(calibration->next, 10u + 32u);  // ten shorts, then 16 of the next 32 measured
  EXPECT_NEAR(calibration->thresholds.short_below, 0.8 * 432 + 10, 1e-3);
  struct Case {
    float cycles, low;
    Symbol symbol;
  };
  const Case cases[] = {
      {432, 216, 0x35},  {424, 212, 0x35},  {856, 428, 0x68}, {832, 416, 0x68},
      {1712, 856, 0xD1}, {1672, 836, 0xD1},
      {832, 0.45f * 832, 0x68},  // a version 2 pulse split 45/55 still reads as medium
      {832, 0.40f * 832, 0x35},  // 40/60 no longer
      {832, 0.60f * 832, 0x68},
      {700, 400, 0},     // the next pulse begins before the ROM looks for a medium one
      {1800, 1500, 0},   // a low phase longer than any long pulse's
  };
  for (const Case& c : cases)
    EXPECT_EQ(rom_classify(calibration->thresholds, c.cycles, c.low), c.symbol) << c.cycles << " " << c.low;
}

// After a byte the ROM has its work to do before it waits for the next
// falling edge: it starts once it has told the last pulse apart, a medium
// one at the medium threshold, a short one at its rising edge.
TEST(RomTiming, TheRomIsBackInTimeOnlyIfTheLastPulseOutlastsItsWork) {
  const auto calibration = rom_calibrate(std::vector<float>(100, 424), std::vector<float>(100, 212), 0);
  ASSERT_TRUE(calibration);
  const RomThresholds& t = calibration->thresholds;
  const double work = ROM_WORK_AFTER_FIRST_COPY_BYTE;
  const float medium = static_cast<float>(t.medium_below + work);
  EXPECT_TRUE(rom_in_time(t, 0x68, medium, medium / 2, work));
  EXPECT_FALSE(rom_in_time(t, 0x68, medium - 1, medium / 2, work));
  EXPECT_TRUE(rom_in_time(t, 0x68, 832, 416, work));  // reelsmith's own medium pulse
  EXPECT_FALSE(rom_in_time(t, 0x68, 800, 400, work));
  EXPECT_TRUE(rom_in_time(t, 0x68, 800, 400, ROM_WORK_AFTER_REPEAT_BYTE));
  EXPECT_TRUE(rom_in_time(t, 0x35, 424, 212, work));  // what is left of a short one is its high phase
  EXPECT_FALSE(rom_in_time(t, 0x35, 424, 424 - 100, work));
}

TEST(RomTiming, CalibratesOnlyOnTenShortPulsesByTheRomsFirstThresholds) {
  // Short pulses whose low phase is longer than the ROM's first threshold
  // never let it measure the pilot; a run of nine doesn't either.
  EXPECT_FALSE(rom_calibrate(std::vector<float>(100, 432), std::vector<float>(100, 280), 0));
  std::vector<float> cycles(100, 432), low(100, 216);
  for (std::size_t i = 9; i < cycles.size(); i += 10) low[i] = 400;
  EXPECT_FALSE(rom_calibrate(cycles, low, 0));
  const auto later = rom_calibrate(std::vector<float>(100, 432), std::vector<float>(100, 216), 30);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->next, 30u + 42u);
}

}  // namespace
}  // namespace reelsmith
