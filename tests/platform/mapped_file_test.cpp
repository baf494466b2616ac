#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

// File pages this process has resident, in KiB.
long resident_file_kib() {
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
      file.release_before(at);
      const auto view = file.bytes();
      ASSERT_TRUE(std::equal(view.begin(), view.end(), bytes.begin(), bytes.end())) << at;
    }
    file.release_before(bytes.size() + 1);
  }
}

TEST(MappedFile, APassThatReleasesAsItGoesKeepsLittleResident) {
  testing::TempDir dir;
  const testing::Bytes bytes = testing::make_prg(0x1001, 4 << 20, 5);
  const MappedFile file(dir.write("big.tap", bytes));
  ASSERT_TRUE(file.ok());
  if (resident_file_kib() < 0) GTEST_SKIP() << "no RssFile in /proc/self/status";
  const long before = resident_file_kib();
  unsigned sum = 0;
  for (std::uint8_t b : file.bytes()) sum += b;
  EXPECT_GT(resident_file_kib() - before, 3000) << sum;  // the whole 4 MiB read in
  file.release_before(bytes.size());
  EXPECT_LT(resident_file_kib() - before, 100);
}

}  // namespace
}  // namespace reelsmith
