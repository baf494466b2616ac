/*
 * Checks the text print_report writes for a run's settings: whole reports for a bootable and an
 * unbootable run, and single lines for jump addresses and custom images. Each test starts from
 * settings_for, changes the settings it is about and compares what report returns. The whole-text
 * comparisons also fix the order of the lines and the blank line at the end.
 */
#include "programs/reelsmith/report.h"

#include <gtest/gtest.h>

#include <sstream>

#include "programs/reelsmith/names.h"

namespace reelsmith {
namespace {

// Gives each program the block name NOVA, so block_names has one entry for each of prg_names; a
// test that replaces one list must keep the lengths equal.
RunSettings settings_for(std::vector<std::string> prgs, std::string found) {
  RunSettings s;
  s.prg_names = prgs;
  s.block_names.assign(prgs.size(), "NOVA");
  s.tap_name = "game.tap";
  make_found_field(s.found_field.data(), found);
  return s;
}

std::string report(const RunSettings& s) {
  std::ostringstream out;
  print_report(s, out);
  return out.str();
}

TEST(Report, BootableRunWithBuiltInImages) {
  EXPECT_EQ(report(settings_for({"game.prg"}, "game")),
            "TAP name     : game.tap\n"
            "Header       : (built-in)\n"
            "Loader       : (built-in)\n"
            "Found        : \"GAME            \"\n"
            "Start mode   : Basic RUN\n"
            "Novaload prg : game.prg (name: NOVA)\n"
            "\n");
}

TEST(Report, UnbootableRunShowsNoneForEveryBootLine) {
  RunSettings s = settings_for({"a.prg", "b.prg"}, "a");
  // The found text "a" is still in the settings, so the (none) expected for it shows that this
  // flag overrides it.
  s.unbootable = true;
  s.tap_name = "a.tap";
  EXPECT_EQ(report(s),
            "TAP name     : a.tap\n"
            "Header       : (none)\n"
            "Loader       : (none)\n"
            "Found        : (none)\n"
            "Start mode   : (none)\n"
            "Novaload prg : a.prg (name: NOVA)\n"
            "Novaload prg : b.prg (name: NOVA)\n"
            "\n");
}

TEST(Report, JumpAddressIsShownInHexAndDecimal) {
  // 255 is there for the padding: the hex form has four digits, 0x00FF, and the decimal form none
  // added.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0x1001, "JMP 0x1001 (4097)"}, {255, "JMP 0x00FF (255)"}, {65535, "JMP 0xFFFF (65535)"}};
  for (const auto& [address, text] : cases) {
    RunSettings s = settings_for({"game.prg"}, "game");
    s.jump_address = address;
    EXPECT_NE(report(s).find("Start mode   : " + text + "\n"), std::string::npos) << text;
  }
}

TEST(Report, CustomImagesAreNamedAsTyped) {
  // With a header of the user's own the empty found text isn't shown as a name, and with a loader
  // of their own the start mode is left to it.
  RunSettings s = settings_for({"game.prg"}, "");
  s.header_name = "./my header.prg";
  s.loader_name = "boot/ldr";
  s.block_names = {"HELLO"};
  const std::string text = report(s);
  EXPECT_NE(text.find("Header       : ./my header.prg\n"), std::string::npos);
  EXPECT_NE(text.find("Loader       : boot/ldr\n"), std::string::npos);
  EXPECT_NE(text.find("Found        : (from header)\n"), std::string::npos);
  EXPECT_NE(text.find("Start mode   : handled by custom loader\n"), std::string::npos);
  EXPECT_NE(text.find("Novaload prg : game.prg (name: HELLO)\n"), std::string::npos);
}

}  // namespace
}  // namespace reelsmith
