/*
 * Checks the bytes a TapTranscript writes for measured pulse lengths, matched symbols and pauses.
 * Each test feeds a transcript, has written() commit it to a temporary file and read it back, and
 * compares that with header_for() plus hand-made data.
 */
#include "programs/reelsmith-inspect/tap_transcript.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;

// The file the transcript writes.
Bytes written(TapTranscript& t) {
  // The directory must outlive the read in the return statement, and commit() comes before it.
  testing::TempDir dir;
  OutputFile out;
  EXPECT_TRUE(out.open(dir.file("t.tap")));
  EXPECT_TRUE(t.write_to(out));
  EXPECT_TRUE(out.commit());
  return testing::read_file(dir.file("t.tap"));
}

Bytes header_for(std::uint32_t size) {
  Bytes h{'C', '1', '6', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 2, 0, 0};
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  return h;
}

TEST(TapTranscript, WritesBlocksAtTheirClassesAndAllElseAsMeasured) {
  TapTranscript t;
  const std::vector<float> cycles{300.0f, 530.0f, 303.0f, 3.0f, 2043.0f, 2047.0f, 5000.0f};
  const std::vector<Symbol> symbols{0x25, 0x43, FOREIGN_PULSE};
  t.pulses(cycles, symbols);
  // A pulse too long for a byte is a pause of its length; under one unit, one unit.
  Bytes want = header_for(13);
  // 303 cycles / 8 rounds to 38. 2043 still rounds to 255, but 2047 would round to 256, so it
  // becomes a zero and three length bytes, low byte first.
  want.insert(want.end(), {0x25, 0x43, 38, 1, 255, 0, 0xFF, 0x07, 0x00, 0, 0x88, 0x13, 0x00});
  EXPECT_EQ(written(t), want);
}

TEST(TapTranscript, SplitsPausesLongerThanOneRecordHolds) {
  TapTranscript t;
  t.pause(0);
  t.pause(0x1000000 + 5);
  Bytes want = header_for(8);
  // The zero pause leaves nothing; 0x1000005 cycles split into 0xFFFFFF and 6.
  want.insert(want.end(), {0, 0xFF, 0xFF, 0xFF, 0, 6, 0, 0});
  EXPECT_EQ(written(t), want);
}

TEST(TapTranscript, KeepsEveryByteOfALongRecording) {
  TapTranscript t;
  std::vector<float> cycles;
  Bytes want = header_for(300000);
  for (std::size_t i = 0; i < 300000; ++i) {
    cycles.push_back(static_cast<float>(8 * (1 + i % 200)));
    want.push_back(static_cast<std::uint8_t>(1 + i % 200));
  }
  t.pulses(cycles, {});
  EXPECT_EQ(written(t), want);
}

}  // namespace
}  // namespace reelsmith
