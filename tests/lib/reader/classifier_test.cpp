/*
 * Feeds made-up pulse lengths to the classifier in place of a recording. Cases are written in TAP
 * units and turned into cycles at a chosen speed; find_pilot then has to report the pilot's start,
 * encoding and speed. That speed goes on to classify_measured, which must give back the very units
 * the pulses were made from. tape_like_pulses is checked apart, on short lists.
 */
#include "reader/classifier.h"

#include <gtest/gtest.h>

#include <cmath>

namespace reelsmith {
namespace {

// A TAP unit is 8 cycles and a faster tape gives shorter pulses, so 37 units at speed 1.1 come to
// 296 / 1.1, about 269 cycles. The drift is a sine of the pulse's index: 0 at the first pulse, a
// full swing in about 18850.
std::vector<float> cycles_of(const std::vector<std::uint8_t>& pulses, double speed = 1,
                             double drift = 0) {
  std::vector<float> out;
  for (std::size_t i = 0; i < pulses.size(); ++i) {
    const double s = speed * (1 + drift * std::sin(static_cast<double>(i) / 3000.0));
    out.push_back(static_cast<float>(pulses[i] * 8 / s));
  }
  return out;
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
      // Within the 3000 pilot pulses the drift already reaches sin(1), 84 % of its full amount, so
      // the tolerance widens with it.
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
  // 424 cycles are 53 units; 4 % longer means a speed of 1 / 1.04, about 0.96.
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

// Which loader's lengths pulses have, also where a dull channel ran two or
// three of them together into one (in TAP units: Novaload 37 and 67, the
// ROM's 53, 105 and 211).
TEST(Classifier, TellsWhichLoadersLengthsPulsesHave) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> pulses;
    std::size_t tape_like;
    // With nothing tape-like counted, novaload is the answer expected.
    Encoding loader;
  };
  const Case cases[] = {
      {"Novaload bits", {37, 67, 37, 37, 67}, 5, Encoding::novaload},
      {"the ROM's pulses", {53, 53, 105, 211, 53}, 5, Encoding::cbm},
      {"Novaload 1s and sums of 0s and 1s", {67, 104, 67, 141, 104, 178, 67, 104}, 6, Encoding::novaload},
      {"the ROM's medium and long pulses alone", {105, 211, 105, 105}, 4, Encoding::cbm},
      {"lengths of neither", {20, 45, 88, 130, 250}, 0, Encoding::novaload},
  };
  for (const Case& c : cases) {
    const TapeLikePulses t = tape_like_pulses(cycles_of(c.pulses), 1);
    EXPECT_EQ(t.total(), c.tape_like) << c.what;
    EXPECT_EQ(t.loader(), c.loader) << c.what;
  }
  // At the tape's speed: the same pulses 10 % fast.
  EXPECT_EQ(tape_like_pulses(cycles_of({53, 105, 211}, 1.1), 1.1).cbm, 3u);
  // Taken at speed 1 the same pulses measure about 48, 95 and 192 units, too far off to count.
  EXPECT_EQ(tape_like_pulses(cycles_of({53, 105, 211}, 1.1), 1).cbm, 0u);
}

}  // namespace
}  // namespace reelsmith
