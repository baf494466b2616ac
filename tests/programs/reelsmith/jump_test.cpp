/*
 * Pins down which texts parse_jump_address turns into a 16-bit address and which it answers with
 * 0, and checks the helpers for hex and decimal digits on their own.
 */
#include "programs/reelsmith/jump.h"

#include <gtest/gtest.h>

#include <string>

namespace reelsmith {
namespace {

TEST(JumpAddress, ParsesDecimalAndPrefixedHexAndRefusesEverythingElse) {
  // A refusal is the value 0, so address zero is refused in each spelling too. 65536 is one past
  // the range, and twenty nines overflow even 64 bits, so a wrapped result would show up here.
  const std::pair<std::string, std::uint16_t> cases[] = {
      {"4096", 4096},     {"0x1000", 4096},   {"0X1a2B", 0x1A2B}, {"0xf", 15},
      {"0x0001", 1},      {"00010", 10},      {"65535", 65535},   {"0xFFFF", 65535},
      {"65536", 0},       {std::string(20, '9'), 0},              {"0", 0},
      {"00", 0},          {"0x0", 0},         {"0x0000", 0},      {"", 0},
      {"0x", 0},          {"0x12345", 0},     {"0x00001", 0},     {"0x1g", 0},
      {"0xx1", 0},        {"0x-1", 0},        {"+10", 0},         {"-10", 0},
      {" 10", 0},         {"10 ", 0},         {"1000h", 0},       {"$1000", 0},
      {"x10", 0},         {"0x\xB1", 0},      {"1\xB2", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_jump_address(text), value) << text;
}

TEST(HexDigits, AcceptOneToFourDigitsOfEitherCase) {
  EXPECT_TRUE(is_hex_digits("aF09"));
  EXPECT_FALSE(is_hex_digits(""));
  EXPECT_FALSE(is_hex_digits("12345"));
  EXPECT_FALSE(is_hex_digits("G"));
  EXPECT_EQ(hex_digits_value("1A"), 0x1A);
  EXPECT_EQ(hex_digits_value("fFfF"), 0xFFFF);
  EXPECT_EQ(hex_digits_value("12345"), 0);
  EXPECT_EQ(hex_digits_value("1z"), 0);
  // An empty text counts as decimal though not as hex, and the table above still expects 0 for it.
  EXPECT_TRUE(is_decimal_text(""));
  EXPECT_FALSE(is_decimal_text("1a"));
}

}  // namespace
}  // namespace reelsmith
