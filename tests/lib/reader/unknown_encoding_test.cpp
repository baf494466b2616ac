#include "reader/unknown_encoding.h"

#include <gtest/gtest.h>

#include <random>

namespace reelsmith {
namespace {

// Pulse lengths in cycles from lengths in TAP units.
struct Stretch {
  std::vector<float> cycles;
  Stretch& pulses(std::size_t count, double units) {
    cycles.insert(cycles.end(), count, static_cast<float>(units * 8));
    return *this;
  }
  // Bytes of varied data, each bit a `zero` or a `one` pulse.
  Stretch& data(std::size_t bytes, double zero, double one, std::uint32_t seed = 1) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < 8 * bytes; ++i) pulses(1, random() & 1 ? one : zero);
    return *this;
  }
  Stretch& hiss(std::size_t count, std::uint32_t seed = 2) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> units(20, 250);
    for (std::size_t i = 0; i < count; ++i) pulses(1, units(random));
    return *this;
  }
  // Every pulse moved by up to `units` either way, as a dump's are.
  Stretch& jitter(double units, std::uint32_t seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> by(-units * 8, units * 8);
    for (float& c : cycles) c += static_cast<float>(by(random));
    return *this;
  }
};

TEST(UnknownEncoding, MeasuresABlockWithItsLeadInAndClasses) {
  Stretch s;
  s.hiss(40).pulses(2000, 75).data(300, 30, 75).hiss(50, 9);
  const auto b = find_unknown_block(s.cycles);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start, 40u);
  // The data's first 1 bits still repeat the lead-in.
  EXPECT_GE(b->lead_in.pulses, 2000u);
  EXPECT_LT(b->lead_in.pulses, 2010u);
  EXPECT_EQ(b->lead_in.period, 1u);
  // Hiss after it is no part of it: it ends at or just after the data's last pulse.
  EXPECT_GE(b->end, 40u + 2000 + 2400);
  EXPECT_LE(b->end, 40u + 2000 + 2400 + 2);
  ASSERT_EQ(b->classes.size(), 2u);
  EXPECT_NEAR(b->classes[0].mean, 240, 0.5);
  EXPECT_NEAR(b->classes[1].mean, 600, 0.5);
  EXPECT_GT(b->classes[0].count, 1000u);
  EXPECT_EQ(b->classes[0].count + b->classes[1].count, b->pulses());
}

// The real dump's turbo game opens with one byte sent over and over: seven
// long pulses and a short one, its two halves jittering by a unit or two.
TEST(UnknownEncoding, TakesARepeatedByteForALeadIn) {
  Stretch s;
  for (int i = 0; i < 256; ++i) s.pulses(7, 90).pulses(1, 45);
  s.data(2000, 45, 90).jitter(3);
  const auto b = find_unknown_block(s.cycles);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->start, 0u);
  EXPECT_EQ(b->lead_in.period, 8u);
  EXPECT_GE(b->lead_in.pulses, 2048u);
  EXPECT_LT(b->lead_in.pulses, 2048u + 16);
  EXPECT_EQ(b->end, s.cycles.size());
  ASSERT_EQ(b->classes.size(), 2u);
  EXPECT_NEAR(b->classes[0].mean / 8, 45, 0.3);
  EXPECT_NEAR(b->classes[1].mean / 8, 90, 0.3);
}

// What is no block in an unknown encoding: stretches a loader passes over,
// and stretches that could be a known block that didn't read, which the
// listing keeps as faults.
TEST(UnknownEncoding, FindsNoneWhereThereIsNoBlockOrAKnownOne) {
  struct Case {
    const char* what;
    Stretch stretch;
    bool known;
  };
  const Case cases[] = {
      {"hiss", Stretch().hiss(5000), false},
      {"a lead-in and nothing after it", Stretch().pulses(3000, 75), false},
      {"data in one class after the lead-in", Stretch().pulses(2000, 75).pulses(2000, 30), false},
      {"too little data", Stretch().pulses(2000, 75).data(7, 30, 75), false},
      {"data mostly of no class",
       [] {
         Stretch s;
         s.pulses(2000, 75);
         for (int i = 0; i < 200; ++i) s.data(1, 30, 75, i).hiss(4, i);
         return s;
       }(),
       false},
      // Novaload's bits (37 and 67 units) after a lead-in of its own.
      {"Novaload's classes", Stretch().pulses(2000, 100).data(300, 37, 67), true},
      {"Novaload's bits without their lead-in", Stretch().data(300, 37, 67), true},
      {"Novaload's, 10 % fast", Stretch().pulses(2000, 100).data(300, 33.3, 60.3), true},
      {"the ROM's three classes", Stretch().pulses(2000, 100).data(300, 53, 104).data(30, 53, 209),
       true},
      // A lead-in of a CBM pilot's length, 17 % fast, before data of two
      // classes: a CBM block read badly.
      {"a CBM pilot before the data", Stretch().pulses(2000, 44).data(300, 20, 100), true},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(find_unknown_block(c.stretch.cycles)) << c.what;
    EXPECT_EQ(could_be_a_known_block(c.stretch.cycles), c.known) << c.what;
  }
}

TEST(UnknownEncoding, ClassesAreTheLengthsPulsesClusterAround) {
  Stretch s;
  s.data(500, 30, 75).jitter(2).hiss(20);
  std::size_t classed = 0;
  const auto classes = measure_pulse_classes(s.cycles, classed);
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_NEAR(classes[0].mean / 8, 30, 0.3);
  EXPECT_NEAR(classes[1].mean / 8, 75, 0.3);
  EXPECT_GE(classed, 4000u);
  EXPECT_LE(classed, 4020u);
  for (const PulseClass& c : classes) {
    EXPECT_LT(c.from, c.mean);
    EXPECT_GT(c.below, c.mean);
  }
  EXPECT_TRUE(measure_pulse_classes(Stretch().hiss(5000).cycles, classed).empty());
}

}  // namespace
}  // namespace reelsmith
