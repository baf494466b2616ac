#include "novaload/novaload_reader.h"

#include <gtest/gtest.h>

namespace reelsmith {
namespace {

// The cycles of a TAP's pulse bytes.
std::vector<float> tap_cycles(const std::vector<std::uint8_t>& pulses) {
  std::vector<float> out;
  for (const std::uint8_t p : pulses) out.push_back(static_cast<float>(p * 8));
  return out;
}

TEST(TurboReader, TakesATapsPulsesAsItsOneThresholdDoes) {
  std::vector<Symbol> out;
  // 56 units is still a 0 bit, 57 a 1; 11 units pass the reader by.
  classify_novaload_tap(tap_cycles({0x25, 0x43, 0x26, 0x42, 56, 57, 11, 12, 0xFF}), out);
  EXPECT_EQ(out, (std::vector<Symbol>{0x25, 0x43, 0x25, 0x43, 0x25, 0x43, 0, 0x25, 0x43}));
}

}  // namespace
}  // namespace reelsmith
