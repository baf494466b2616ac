#include "platform/background_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::read_file;

// Buffers of every size up to the capacity, each of its own bytes, many
// more than the ring holds: the file is them in the order handed on.
TEST(BackgroundWriter, WritesTheBuffersInTheOrderHandedOn) {
  testing::TempDir dir;
  const std::string name = dir.file("out.bin");
  for (const std::size_t count : {2u, 3u, 5u}) {
    OutputFile file;
    ASSERT_TRUE(file.open(name));
    BackgroundWriter writer(file, 64, count);
    Bytes expected;
    for (std::size_t k = 0; k < 200; ++k) {
      const std::size_t size = k % 65;
      for (std::size_t i = 0; i < size; ++i) writer.buffer()[i] = static_cast<std::uint8_t>(k + i);
      expected.insert(expected.end(), writer.buffer(), writer.buffer() + size);
      ASSERT_TRUE(writer.submit(size));
    }
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read_file(name), expected) << count;
  }
}

// The buffer handed on is still readable once the next one is given out:
// a writer carries what ran past a chunk over into the next from there.
TEST(BackgroundWriter, TheBufferHandedOnStaysReadableUntilTheNextCall) {
  testing::TempDir dir;
  OutputFile file;
  ASSERT_TRUE(file.open(dir.file("out.bin")));
  BackgroundWriter writer(file, 16, 2);
  for (std::uint8_t k = 0; k < 50; ++k) {
    std::memset(writer.buffer(), k, 16);
    const std::uint8_t* const handed = writer.buffer();
    ASSERT_TRUE(writer.submit(8));
    EXPECT_NE(writer.buffer(), handed);
    EXPECT_EQ(handed[15], k);
  }
  ASSERT_TRUE(writer.finish());
}

TEST(BackgroundWriter, AFailedWriteFailsEveryCallAfterIt) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile file;
  ASSERT_TRUE(file.open("/dev/full"));
  BackgroundWriter writer(file, 4096);
  bool failed = false;
  // The failure shows at the latest once the ring has come round.
  for (int k = 0; k < 8 && !failed; ++k) failed = !writer.submit(4096);
  EXPECT_TRUE(failed);
  EXPECT_FALSE(writer.submit(1));
  EXPECT_FALSE(writer.finish());
}

// A run that fails halfway leaves buffers queued: the writer goes without
// waiting for them, and the temporary file goes with the OutputFile.
TEST(BackgroundWriter, GoingWithBuffersQueuedLeavesNoFile) {
  testing::TempDir dir;
  {
    OutputFile file;
    ASSERT_TRUE(file.open(dir.file("out.bin")));
    BackgroundWriter writer(file, 1 << 16);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(writer.submit(1 << 16));
  }
  EXPECT_TRUE(dir.snapshot().empty());
}

}  // namespace
}  // namespace reelsmith
