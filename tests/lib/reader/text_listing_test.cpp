// The listing, one rendering of the model, against a few listings kept in
// tests/fixtures/listings: a tape in one part, one of several parts, a tape
// with what the machine stumbles over and what it passes over, the ROM's own
// tape and a recording. Run with REELSMITH_WRITE_LISTINGS set, the test
// writes them afresh instead; review the difference before keeping it.
#include "reader/text_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio/wav_reader.h"
#include "reader/recording_reading.h"
#include "reader/tape_reading.h"
#include "support/cassette.h"
#include "support/tap_variants.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"
#include "tape/byte_source.h"
#include "tape/bytes.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::read_file;
using testing::reelsmith_tape;
using testing::TempDir;

std::string tap_listing(const Bytes& tap) {
  std::ostringstream out;
  TextListing text(out, false);
  TapeReading reading(text, false);
  read_tap(tap, reading);
  text.finish(reading.finish());
  return out.str();
}

std::string recording_listing(const Bytes& wav) {
  std::ostringstream out;
  TextListing text(out, true);
  TapeReading reading(text, true);
  MemorySource source(wav);
  WavReader reader(source);
  read_recording(reader, wav.size(), {}, reading);
  text.finish(reading.finish());
  return out.str();
}

void expect_listing(const std::string& name, const std::string& listing) {
  const std::string path = testing::fixture("listings/" + name);
  if (std::getenv("REELSMITH_WRITE_LISTINGS")) {
    std::ofstream(path, std::ios::binary) << listing;
    return;
  }
  const Bytes kept = read_file(path);
  EXPECT_EQ(listing, std::string(kept.begin(), kept.end())) << name;
}

TEST(Listing, OfATapeInOnePart) {
  TempDir dir;
  expect_listing("one-part.txt", tap_listing(reelsmith_tape(dir, {make_prg(0x1001, 86)}, {"-f", "Hello"})));
}

// The parts, a decoy before the first NOVA and a name given twice.
TEST(Listing, OfATapeInSeveralParts) {
  TempDir dir;
  std::vector<Bytes> prgs;
  for (std::uint8_t i = 0; i < 5; ++i) prgs.push_back(make_prg(0x1001, 40, i));
  expect_listing("parts.txt", tap_listing(reelsmith_tape(
                                  dir, prgs, {"-n", "decoy", "-n", "nova", "-n", "level", "-n", "music", "-n", "level"})));
}

// A byte the ROM repairs, a page that fails, stray pulses after a trailer,
// pauses with nothing between them and a block in an encoding of its own.
TEST(Listing, OfATapeWithWhatTheMachineStumblesOverAndPassesOver) {
  TempDir dir;
  Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 600), make_prg(0x2000, 100, 2)}, {});
  const std::size_t cbm_data = 20 + 16382 + 180;
  std::swap(tap[cbm_data + 20 * 7 + 4], tap[cbm_data + 20 * 7 + 5]);
  tap[51834 + 2073 + 8 * 12 + 2056 + 83] ^= 0x25 ^ 0x43;
  tap = testing::with_novaload_tails(tap, testing::stray_pulses(20, 3));
  for (int i = 0; i < 2; ++i) tap.insert(tap.end(), {0, 0x10, 0x27, 0});
  tap = testing::with_turbo_block(tap, make_prg(0x1001, 100, 7));
  expect_listing("damaged.txt", tap_listing(tap));
}

// A block of 120 pages: its 121 checksums, the header's first, sixteen to
// a line under the block's line, in their order.
TEST(Listing, WrapsALongBlocksChecksums) {
  TempDir dir;
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 120 * 256)}, {"-u"});
  const std::string listing = tap_listing(tap);
  const TapeModel model = testing::tap_model(tap);
  ASSERT_EQ(model.blocks.size(), 1u);
  const std::vector<std::uint8_t>& sums = model.blocks[0].novaload.checksums;
  ASSERT_EQ(sums.size(), 121u);
  std::istringstream in(listing);
  std::string line, joined;
  std::size_t lines = 0;
  while (std::getline(in, line) && !line.starts_with("block 1 ")) {
  }
  EXPECT_NE(line.find(", pages 120, checksums below, trailer 2064, "), std::string::npos) << line;
  while (std::getline(in, line) && line.starts_with("  checksums ")) {
    const std::string values = line.substr(std::string("  checksums").size());
    EXPECT_LE(values.size(), 16u * 3) << line;
    joined += values;
    ++lines;
  }
  EXPECT_TRUE(line.starts_with("length: ")) << line;
  EXPECT_EQ(lines, 8u);
  std::string expected;
  for (std::uint8_t c : sums) expected += " " + to_hex(c, 2);
  EXPECT_EQ(joined, expected);
}

TEST(Listing, OfTheRomsOwnTape) {
  expect_listing("rom-plus4.txt", tap_listing(read_file(testing::fixture("rom-plus4.tap"))));
}

TEST(Listing, OfARecording) {
  TempDir dir;
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 300)}, {});
  testing::Channel channel;
  channel.speed = 0.97;
  channel.low_pass_hz = 6000;
  expect_listing("recording.txt",
                 recording_listing(testing::wav_file(testing::play(tap, channel), channel.rate)));
}

}  // namespace
}  // namespace reelsmith
