// The modelled hand-over against plus4emu's machine at the same moment: the
// dump plus4emu_tape writes with --dump-at at the first fetch of the tape's
// code (tests/emulator/handover_dump.sh sets HANDOVER_TAP and
// HANDOVER_DUMP; without them the test skips).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "machine/rom_handover.h"
#include "reader/tape_reading.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

struct Dump {
  std::map<std::string, unsigned> values;
  std::vector<unsigned> ted;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
};

Dump read_dump(const std::string& path) {
  Dump d;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "ram") {
      std::string at;
      words >> at;
      unsigned a = std::stoul(at, nullptr, 16);
      for (std::string b; words >> b;) d.ram[a++ & 0xFFFF] = static_cast<std::uint8_t>(std::stoul(b, nullptr, 16));
    } else if (key == "ted") {
      for (std::string b; words >> b;) d.ted.push_back(std::stoul(b, nullptr, 16));
    } else if (key == "port") {
      std::string dir, out;
      words >> dir >> out;
      d.values["port_dir"] = std::stoul(dir, nullptr, 16);
    } else {
      std::string v;
      if (words >> v && key != "t" && key != "tape" && key != "pages") d.values[key] = std::stoul(v, nullptr, 16);
    }
  }
  return d;
}

// The boot's header and program as the ROM kept them.
class BootBlocks : public TapeListener {
 public:
  std::vector<std::uint8_t> header, program;
  void block(const Block& b) override {
    if (b.kind == BlockKind::cbm_header && header.empty()) header = b.rom_data;
    else if (b.kind == BlockKind::cbm_program && !header.empty() && program.empty()) program = b.rom_data;
  }
};

TEST(RomHandover, IsPlus4emusMachineAtTheTapesFirstStep) {
  const char* tap_path = std::getenv("HANDOVER_TAP");
  const char* dump_path = std::getenv("HANDOVER_DUMP");
  if (!tap_path || !dump_path) GTEST_SKIP() << "HANDOVER_TAP and HANDOVER_DUMP name a tape and plus4emu's dump";
  const testing::Bytes tap = testing::read_file(tap_path);
  BootBlocks boot;
  TapeReading reading(boot, false);
  read_tap(tap, reading);
  ASSERT_FALSE(boot.header.empty());
  ASSERT_FALSE(boot.program.empty());
  const Dump d = read_dump(dump_path);
  Machine m({});
  const RomHandover h = set_up_rom_handover(m, boot.header, boot.program);
  const Registers r = m.registers();
  EXPECT_EQ(h.pc, d.values.at("pc")) << h.what;
  EXPECT_EQ(r.pc, d.values.at("pc"));
  EXPECT_EQ(r.a, d.values.at("a"));
  EXPECT_EQ(r.x, d.values.at("x"));
  EXPECT_EQ(r.y, d.values.at("y"));
  EXPECT_EQ(r.s, d.values.at("sp"));
  EXPECT_EQ(r.p & 0x04, d.values.at("p") & 0x04) << "the interrupt flag";
  EXPECT_EQ(m.port_direction(), d.values.at("port_dir"));
  // What the model sets, by the ROM's addresses: status, end pointer,
  // device, load and end addresses, vectors, the ROM's pushes, the header
  // and the program where the ROM stores them.
  std::vector<std::pair<unsigned, unsigned>> ranges = {
      {0x90, 0x90}, {0x9D, 0x9E}, {0xAE, 0xAE}, {0xB2, 0xB7}, {0x0300, 0x0331}, {0x01E4, 0x01F5},
      {0x0332, 0x03F1}, {h.program_first, h.program_end - 1u}};
  for (const auto& [first, last] : ranges)
    for (unsigned a = first; a <= last; ++a)
      EXPECT_EQ(m.peek(static_cast<std::uint16_t>(a)), d.ram[a]) << "at 0x" << std::hex << a;
  ASSERT_GE(d.ted.size(), 0x1Au);
  for (unsigned i : {0x06u, 0x07u, 0x0Au, 0x0Bu, 0x12u, 0x13u, 0x14u, 0x15u, 0x16u, 0x17u, 0x18u, 0x19u})
    EXPECT_EQ(m.ted(static_cast<std::uint8_t>(i)), d.ted[i]) << "TED 0xFF" << std::hex << i;
}

}  // namespace
}  // namespace reelsmith
