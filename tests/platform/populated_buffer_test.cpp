/*
 * Checks that a PopulatedBuffer has its pages in memory from the start and can be written over its
 * whole length. Residency is asked of the Linux kernel, so that test is skipped elsewhere.
 */
#include "platform/populated_buffer.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <vector>

namespace reelsmith {
namespace {

// Every page is there before the first touch: none of them costs a page
// fault when the writer first fills it.
TEST(PopulatedBuffer, EveryPageIsResidentBeforeItIsTouched) {
#ifndef __linux__
  GTEST_SKIP() << "the pages are found at the first touch here, as from the heap";
#else
  const std::size_t size = (std::size_t{128} << 10) + 4096 * 3 + 17;
  const PopulatedBuffer buffer(size);
  ASSERT_EQ(buffer.size(), size);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up: with 4096-byte pages, 143377 bytes are 35 full pages and 17 bytes, so 36.
  const std::size_t pages = (size + page - 1) / page;
  std::vector<unsigned char> resident(pages);
  // mincore reports on pages without touching them, and fails unless the buffer starts on a page
  // boundary.
  ASSERT_EQ(mincore(buffer.data(), size, resident.data()), 0);
  for (std::size_t k = 0; k < pages; ++k) EXPECT_TRUE(resident[k] & 1) << "page " << k;
#endif
}

TEST(PopulatedBuffer, HoldsWhatIsWrittenToItsLastByte) {
  // Size 0 is included because data() must not be null even then.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{200000}}) {
    const PopulatedBuffer buffer(size);
    ASSERT_NE(buffer.data(), nullptr);
    std::vector<std::uint8_t> pattern(size);
    for (std::size_t k = 0; k < size; ++k) pattern[k] = static_cast<std::uint8_t>(k * 7 + 3);
    std::copy(pattern.begin(), pattern.end(), buffer.data());
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), buffer.data())) << size;
  }
}

}  // namespace
}  // namespace reelsmith
