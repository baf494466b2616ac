/*
 * Checks the state set_up_rom_handover leaves in a Machine when the ROM has read a boot's header
 * and program and the tape's code is about to take over. The outcome depends on what the program
 * overwrote: the return address on the stack, a vector, or neither. The tests therefore build a
 * header and a program block, set up the hand-over, and compare the reported step with the
 * registers and memory.
 */
#include "machine/rom_handover.h"

#include <gtest/gtest.h>

#include <vector>

#include "boot/boot_section.h"
#include "machine/rom_routines.h"

namespace reelsmith {
namespace {

struct Boot {
  std::vector<std::uint8_t> header, loader;
};

// The built-in boot's two blocks as the ROM reads them: their data, without
// the PRG address.
Boot builtin_boot(std::uint16_t jump = 0) {
  // The 258 bytes are the two of the PRG address and 256 of code, which load at 0x0140-0x023F,
  // over the upper part of the stack.
  std::vector<std::uint8_t> header(HEADER_IMAGE_SIZE), loader(258);
  build_builtin_header(header.data());
  build_builtin_loader(loader.data(), 0);
  // Image byte 100 is data byte 98, so the JMP lands at 0x01A2, clear of the return address; the
  // test expects the same hand-over with it and without.
  if (jump != 0) {
    loader[100] = 0x4C;
    loader[101] = static_cast<std::uint8_t>(jump & 0xFF);
    loader[102] = static_cast<std::uint8_t>(jump >> 8);
  }
  return {{header.begin() + 2, header.end()}, {loader.begin() + 2, loader.end()}};
}

// A header of `type` for a program from `first` to `end`.
std::vector<std::uint8_t> header_for(std::uint8_t type, std::uint16_t first, std::uint16_t end) {
  // The end address is exclusive: 88 bytes from 0x02F0 give 0x0348.
  std::vector<std::uint8_t> h(ROM_TAPE_HEADER_BYTES, 0x20);
  h[0] = type;
  h[1] = static_cast<std::uint8_t>(first & 0xFF);
  h[2] = static_cast<std::uint8_t>(first >> 8);
  h[3] = static_cast<std::uint8_t>(end & 0xFF);
  h[4] = static_cast<std::uint8_t>(end >> 8);
  return h;
}

std::uint16_t word(const Machine& m, std::uint16_t at) {
  return static_cast<std::uint16_t>(m.peek(at) | m.peek(static_cast<std::uint16_t>(at + 1)) << 8);
}

TEST(RomHandover, TheBuiltInLoaderIsReachedThroughTheStackItLoadedOver) {
  for (std::uint16_t jump : {0, 0x1001}) {
    Machine m({});
    const Boot boot = builtin_boot(jump);
    const RomHandover h = set_up_rom_handover(m, boot.header, boot.loader);
    EXPECT_EQ(h.next, RomNext::stack_return);
    EXPECT_EQ(h.by, ROM_BLOCK_READ_RTS);
    // RTS adds one to the address it pulls, so the loader's bytes at 0x01F6-0x01F7 have to hold
    // 0x0202. Pulling them leaves the stack pointer at 0xF7.
    EXPECT_EQ(h.pc, 0x0203);
    const Registers r = m.registers();
    EXPECT_EQ(r.pc, 0x0203);
    EXPECT_EQ(r.s, 0xF7);
    EXPECT_EQ(r.a, 0xA2);
    EXPECT_EQ(r.x, 0x00);
    EXPECT_EQ(r.y, 0x01);
    EXPECT_EQ(r.p & 0x04, 0);  // interrupts on
    EXPECT_EQ(word(m, 0x9D), 0x0240);
    EXPECT_EQ(m.peek(0x90), 0x00);
    EXPECT_EQ(m.peek(0xAE), 0x01);
    EXPECT_TRUE(m.rom_mapped());
    EXPECT_TRUE(m.port_output() & PORT_CASSETTE_MOTOR) << "the motor is off";
    // The header in the cassette buffer, the loader where it loads, but
    // for what the ROM pushes over it below its stack pointer.
    for (std::size_t i = 0; i < boot.header.size(); i++) EXPECT_EQ(m.peek(static_cast<std::uint16_t>(0x0332 + i)), boot.header[i]);
    for (std::size_t i = 0; i < boot.loader.size(); i++) {
      const auto at = static_cast<std::uint16_t>(0x0140 + i);
      // These bytes hold the ROM's own pushes, so they differ from the loader's. The last word
      // pushed, at 0x01F4, is checked below.
      if (at >= 0x01E4 && at <= 0x01F5) continue;
      EXPECT_EQ(m.peek(at), boot.loader[i]) << at;
    }
    EXPECT_EQ(word(m, 0x01F4), 0xE8CE);
  }
}

TEST(RomHandover, AGameLoaderOverTheVectorsStartsWhereBasicFirstPrints) {
  // Like the game's 88 bytes at 0x02F0: every vector it covers points at
  // its code at 0x0319.
  std::vector<std::uint8_t> program(88, 0xEA);
  // The bound keeps the high byte inside the program: the last vector is at 0x0346, which fills
  // bytes 86 and 87 of 88.
  for (std::uint16_t v = 0x0300; v < 0x0348 - 1; v += 2) {
    if (v >= 0x0312 && v < 0x0322) continue;
    program[v - 0x02F0] = 0x19;
    program[v - 0x02F0 + 1] = 0x03;
  }
  // The vectors from 0x0312 to 0x0321 keep the ROM's values, so they count as unchanged although
  // the program loads over them.
  for (std::uint16_t v = 0x0312; v < 0x0322; v++) program[v - 0x02F0] = ROM_VECTOR_BYTES[v - ROM_VECTORS];
  Machine m({});
  const RomHandover h = set_up_rom_handover(m, header_for(ROM_TYPE_ABSOLUTE, 0x02F0, 0x0348), program);
  EXPECT_EQ(h.next, RomNext::vector);
  // The other changed vectors hold 0x0319 too, so the pc alone can't tell which one was taken;
  // this and the registers below show it was the one for printing.
  EXPECT_EQ(h.by, ROM_CHROUT_JUMP);
  EXPECT_EQ(h.pc, 0x0319);
  const Registers r = m.registers();
  EXPECT_EQ(r.a, 0x0D);
  EXPECT_EQ(r.s, 0xF0);
  EXPECT_EQ(word(m, 0x01F1), 0xFBFB);  // back into the KERNAL's printing
  EXPECT_EQ(word(m, 0x9D), 0x0348);
  EXPECT_EQ(word(m, 0x2D), 0x0348);
}

// None of these programs touches the return address at 0x01F6, so the ROM gets back to BASIC. The
// pc is the start of BASIC for basic_ready, the vector's target for vector, and 0 where no address
// is known. The last case changes 0x01F8, the next bytes BASIC would pull.
TEST(RomHandover, WhatTheRomDoesAfterABlockThatLeftItsWayBackAlone) {
  struct Case {
    const char* what;
    std::uint8_t type;
    std::uint16_t first;
    std::vector<std::uint8_t> bytes;
    RomNext next;
    std::uint16_t pc;
  };
  const std::vector<Case> cases = {
      {"a BASIC program waits for RUN", ROM_TYPE_RELOCATABLE, 0x1001, {0x0B, 0x10, 0x0A, 0x00, 0x99, 0x00, 0x00, 0x00}, RomNext::basic_ready, 0x1001},
      {"a BASIC program saved from elsewhere still goes to BASIC's start", ROM_TYPE_RELOCATABLE, 0x2000, {0x00, 0x00}, RomNext::basic_ready, 0x1001},
      {"a program nothing starts", ROM_TYPE_ABSOLUTE, 0x2000, {0x60}, RomNext::ready, 0},
      {"IMAIN changed", ROM_TYPE_ABSOLUTE, 0x0302, {0x00, 0x20}, RomNext::vector, 0x2000},
      {"BASIC's frame on the stack changed", ROM_TYPE_ABSOLUTE, 0x01F8, {0x00, 0x20}, RomNext::not_modelled, 0},
  };
  for (const Case& c : cases) {
    Machine m({});
    const auto end = static_cast<std::uint16_t>(c.first + c.bytes.size());
    const RomHandover h = set_up_rom_handover(m, header_for(c.type, c.first, end), c.bytes);
    EXPECT_EQ(h.next, c.next) << c.what;
    EXPECT_EQ(h.pc, c.pc) << c.what;
    EXPECT_FALSE(h.what.empty()) << c.what;
  }
}

// With 16K the address 0x4300 is the same RAM as 0x0300, so a program loaded there replaces the
// vectors.
TEST(RomHandover, AC16SeesTheLoadWrapAt16K) {
  Machine m({Model::c16, Video::pal});
  std::vector<std::uint8_t> program(0x10, 0xAB);
  set_up_rom_handover(m, header_for(ROM_TYPE_ABSOLUTE, 0x4300, 0x4310), program);
  EXPECT_EQ(m.peek(0x0300), 0xAB);  // the vectors are gone
}

}  // namespace
}  // namespace reelsmith
