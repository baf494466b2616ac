#include "tape/mapped_file.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace reelsmith {
namespace {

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

}  // namespace
}  // namespace reelsmith
