#include "inspect/tap_transcript.h"

#include <gtest/gtest.h>

namespace reelsmith {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes data_of(const TapTranscript& t) { return Bytes(t.data().begin(), t.data().end()); }

TEST(TapTranscript, WritesBlocksAtTheirClassesAndAllElseAsMeasured) {
  TapTranscript t;
  const std::vector<float> cycles{300.0f, 530.0f, 303.0f, 3.0f, 2043.0f, 2047.0f, 5000.0f};
  const std::vector<Symbol> symbols{0x25, 0x43, FOREIGN_PULSE};
  t.pulses(cycles, symbols);
  // A pulse too long for a byte is a pause of its length; under one unit, one unit.
  EXPECT_EQ(data_of(t), (Bytes{0x25, 0x43, 38, 1, 255, 0, 0xFF, 0x07, 0x00, 0, 0x88, 0x13, 0x00}));
}

TEST(TapTranscript, SplitsPausesLongerThanOneRecordHolds) {
  TapTranscript t;
  t.pause(0);
  t.pause(0x1000000 + 5);
  EXPECT_EQ(data_of(t), (Bytes{0, 0xFF, 0xFF, 0xFF, 0, 6, 0, 0}));
  EXPECT_EQ(t.header(), (Bytes{'C', '1', '6', '-', 'T', 'A', 'P', 'E', '-', 'R',
                               'A', 'W', 1,   2,   0,   0,   8,   0,   0,   0}));
}

}  // namespace
}  // namespace reelsmith
