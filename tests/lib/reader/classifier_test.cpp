#include "reader/classifier.h"

#include <gtest/gtest.h>

#include <cmath>

namespace reelsmith {
namespace {

std::vector<float> cycles_of(const std::vector<std::uint8_t>& pulses, double speed = 1,
                             double drift = 0) {
  std::vector<float> out;
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    const double s = speed * (1 + drift * std::sin(static_cast<double>(i) / 3000.0));
    out.push_back(static_cast<float>(pulses[i] * 8 / s));
  }
  return out;
}

TEST(Classifier, TakesATapsTurboPulsesAsTheReadersOneThresholdDoes) {
  std::vector<Symbol> out;
  // 56 units is still a 0 bit, 57 a 1; 11 units pass the reader by.
  classify_novaload_tap(cycles_of({0x25, 0x43, 0x26, 0x42, 56, 57, 11, 12, 0xFF}), out);
  EXPECT_EQ(out, (std::vector<Symbol>{0x25, 0x43, 0x25, 0x43, 0x25, 0x43, 0, 0x25, 0x43}));
}

TEST(Classifier, JudgesCbmPulsesByTheLowPhaseAgainstThresholdsSetOnThePilot) {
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
TEST(Classifier, TheRomIsBackInTimeOnlyIfTheLastPulseOutlastsItsWork) {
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

TEST(Classifier, CalibratesOnlyOnTenShortPulsesByTheRomsFirstThresholds) {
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

TEST(Classifier, ScalesItsThresholdsToTheMeasuredSpeedAndFollowsDrift) {
  std::vector<std::uint8_t> nova(3000, 0x25), cbm(3000, 0x35);
  for (std::size_t i = 0; i < 20000; ++i) {
    nova.push_back(i % 3 ? 0x25 : 0x43);
    const std::uint8_t c[] = {0x35, 0x68, 0xD1, 0x68};
    cbm.push_back(c[i * 7 % 4]);
  }
  struct Case {
    double speed, drift;
  };
  for (const Case c :
       {Case{1, 0}, Case{0.9, 0}, Case{1.1, 0}, Case{0.95, 0.06}, Case{1.08, 0.05}}) {
    for (const auto& [pulses, encoding] :
         {std::pair{nova, Encoding::novaload}, std::pair{cbm, Encoding::cbm}}) {
      const std::vector<float> measured = cycles_of(pulses, c.speed, c.drift);
      const auto pilot = find_pilot(measured);
      ASSERT_TRUE(pilot) << c.speed;
      EXPECT_EQ(pilot->start, 0u);
      EXPECT_EQ(pilot->encoding, encoding) << c.speed;
      EXPECT_NEAR(pilot->speed, c.speed, 0.01 + c.drift);
      std::vector<Symbol> out;
      classify_measured(measured, encoding, pilot->speed, out);
      EXPECT_EQ(out, pulses) << c.speed << " " << c.drift;
    }
  }
}

TEST(Classifier, FindsThePilotAfterNoiseAndNoneInNoise) {
  std::vector<float> noise;
  std::uint32_t x = 3;
  for (int i = 0; i < 5000; ++i)
    noise.push_back(static_cast<float>(100 + ((x = x * 1103515245u + 12345u) >> 16) % 2000));
  EXPECT_FALSE(find_pilot(noise));
  std::vector<float> run = noise;
  run.resize(777);
  for (int i = 0; i < 300; ++i) run.push_back(424 * 1.04f);
  const auto pilot = find_pilot(run);
  ASSERT_TRUE(pilot);
  EXPECT_EQ(pilot->start, 777u);
  EXPECT_EQ(pilot->encoding, Encoding::cbm);
  EXPECT_NEAR(pilot->speed, 1 / 1.04, 1e-4);
  // Too short to be a pilot, or of no length the loaders use.
  EXPECT_FALSE(find_pilot(std::vector<float>(50, 296)));
  EXPECT_FALSE(find_pilot(std::vector<float>(500, 700)));
}

}  // namespace
}  // namespace reelsmith
