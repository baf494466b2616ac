/*
 * Checks that MappedFile shows a file's exact bytes whether it was mapped or read whole, and that
 * release_before gives memory back without changing what bytes() shows. One test measures the
 * pages held through Linux's process status; another feeds the file through a named pipe, which
 * can't be mapped. The rest cover empty and missing files and directories.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

// File pages this process has resident, in KiB.
long resident_file_kib() {
  // Where this can't be opened the loop doesn't run and -1 is returned, which the caller takes as
  // a reason to skip.
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    long value = 0;
    if (key == "RssFile:" && status >> value) return value;
  }
  return -1;
}

// Pages let go behind a pass come back from the file, unchanged, for a
// second pass or a look back.
TEST(MappedFile, ReleasedPagesReadBackAsTheFileHasThem) {
  testing::TempDir dir;
  const testing::Bytes bytes = testing::make_prg(0x1001, 300000, 3);
  const MappedFile file(dir.write("big.tap", bytes));
  ASSERT_TRUE(file.ok());
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t at = 0; at <= bytes.size(); at += 12345) {
      // The second pass starts again at 0 after everything was released, so the offset may go
      // backwards; most offsets also fall inside a page.
      file.release_before(at);
      const auto view = file.bytes();
      ASSERT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.end())) << at;
    }
    // An offset past the end must be harmless too.
    file.release_before(bytes.size() + 1);
  }
}

TEST(MappedFile, APassThatReleasesAsItGoesKeepsLittleResident) {
  testing::TempDir dir;
  const testing::Bytes bytes = testing::make_prg(0x1001, 4 << 20, 5);
  const MappedFile file(dir.write("big.tap", bytes));
  ASSERT_TRUE(file.ok());
#ifdef _WIN32
  GTEST_SKIP() << "resident file pages are counted in Linux's /proc/self/status";
#endif
  if (resident_file_kib() < 0) GTEST_SKIP() << "no RssFile in /proc/self/status";
  // Taken after the mapping is made, so the differences below count what the pass itself brings
  // in.
  const long before = resident_file_kib();
  unsigned sum = 0;
  for (std::uint8_t b : file.bytes()) sum += b;
  // Printing the sum gives the loop a result that is used, so its reads can't be dropped. 4 MiB is
  // 4096 KiB, and 3000 leaves some slack.
  EXPECT_GT(resident_file_kib() - before, 3000) << sum;  // the whole 4 MiB read in
  file.release_before(bytes.size());
  EXPECT_LT(resident_file_kib() - before, 100);
}

TEST(MappedFile, AFileThatCantBeMappedIsReadWhole) {
#ifdef _WIN32
  GTEST_SKIP() << "needs mkfifo (POSIX)";
#else
  testing::TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const testing::Bytes bytes = testing::make_prg(0x1001, 200000, 9);
  // Opening a pipe waits for the other end, so the writer needs a thread of its own.
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  });
  const MappedFile file(fifo);
  // Joined before the first assertion that can return early: destroying a thread still joinable
  // would end the process.
  writer.join();
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(file.mapped());
  file.release_before(bytes.size());  // keeps what it read
  const auto view = file.bytes();
  EXPECT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.end()));
#endif
}

TEST(MappedFile, ARegularFileIsMappedAndAnEmptyOneIsEmpty) {
  testing::TempDir dir;
  const MappedFile file(dir.write("game.tap", {1, 2, 3}));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(file.mapped());
  EXPECT_EQ(file.bytes().size(), 3u);
  // mmap refuses a length of zero, yet an empty file must still count as opened.
  const MappedFile empty(dir.write("empty.tap", {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.bytes().empty());
  EXPECT_FALSE(MappedFile(dir.file("missing.tap")).ok());
  EXPECT_FALSE(MappedFile(dir.path().string()).ok());  // a directory
}

}  // namespace
}  // namespace reelsmith
