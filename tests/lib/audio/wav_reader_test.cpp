/*
 * Writes known samples into WAV images in memory and reads them back through WavReader, checking
 * the reported format, the samples and the place where the data begins. The tests share one helper
 * that reads a single channel to its end.
 */
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include "support/cassette.h"
#include "tape/failure.h"

namespace reelsmith {
namespace {

std::vector<float> read_all(testing::Bytes wav, unsigned channel, WavInfo& info) {
  MemorySource source(wav);
  WavReader reader(source);
  info = reader.info();
  std::vector<float> out(100);
  // The 100 slots exceed the samples in these files, so the first read returns them all and the
  // buffer shrinks to that count; the next read must then return 0.
  out.resize(reader.read(channel, out.data(), out.size()));
  EXPECT_EQ(reader.read(channel, out.data(), 1), 0u);
  return out;
}

TEST(WavReader, GivesTheSamplesOfEveryLayout) {
  const std::vector<float> samples{-1.0f, -0.5f, 0.0f, 0.25f, 0.99f};
  const testing::WavLayout layouts[] = {
      {8, false, false, 1, 0},  {16, false, false, 1, 0}, {24, false, false, 1, 0},
      {32, false, false, 1, 0}, {32, true, false, 1, 0},  {16, false, true, 1, 0},
      {24, false, true, 2, 1},  {32, true, true, 2, 0},
  };
  for (const auto& layout : layouts) {
    WavInfo info;
    const auto got =
        read_all(testing::wav_file(samples, 48000, layout), layout.signal_channel, info);
    EXPECT_EQ(info.rate, 48000u);
    EXPECT_EQ(info.channels, layout.channels);
    EXPECT_EQ(info.extensible, layout.extensible);
    ASSERT_EQ(got.size(), samples.size()) << layout.bits;
    // One quantisation step: 1/128 at 8 bits, 1/32768 at 16. The shift stops at 23 because a float
    // holds 24 significant bits, and shifting by 31 would not fit an int.
    const float step =
        layout.is_float
            ? 0
            : 1.0f / static_cast<float>(1 << (layout.bits - 1 > 23 ? 23 : layout.bits - 1));
    for (std::size_t i = 0; i < samples.size(); ++i)
      EXPECT_NEAR(got[i], samples[i], 1.5f * step + 1e-6f) << layout.bits;
  }
}

TEST(WavReader, SkipsChunksItDoesNotKnowPaddedToEvenSizes) {
  testing::Bytes wav = testing::wav_file({0.5f, -0.5f}, 22050);
  const testing::Bytes list{'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  wav.insert(wav.begin() + 12, list.begin(), list.end());
  WavInfo info;
  const auto got = read_all(wav, 0, info);
  // The 12 inserted bytes are an 8-byte chunk head, 3 bytes of content and a pad byte the size
  // field does not count: 44 + 12 = 56.
  EXPECT_EQ(info.data_offset, 56u);
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace reelsmith
