#include "machine/rom_routines.h"

#include <gtest/gtest.h>

#include "machine/rom_handover.h"

namespace reelsmith {
namespace {

// A machine as the ROM leaves it, the CPU about to enter `address` from a
// JSR at 0x0200 (its return 0x0202 on the stack, SP 0xF5).
Machine& called(Machine& m, std::uint8_t a) {
  set_up_rom_handover(m, std::vector<std::uint8_t>(192, 0x03), {});
  m.poke(0x01F6, 0x02);
  m.poke(0x01F7, 0x02);
  Registers r;
  r.a = a;
  r.x = 0x11;
  r.y = 0x22;
  r.s = 0xF5;
  r.p = 0x30;
  m.set_registers(r);
  return m;
}

TEST(RomRoutines, EachModelledRoutineReturnsAfterItsCallWithItsMeasuredEffect) {
  struct Case {
    std::uint16_t address;
    std::uint8_t a;
    std::uint8_t a_after, x_after;
    std::uint64_t cycles;
  };
  const Case cases[] = {
      {ROM_IOINIT, 0x01, 0x00, 0xFF, 337},
      {ROM_CHROUT, 0x93, 0x93, 0x11, 22774},
      {ROM_CHROUT, 0x8E, 0x8E, 0x11, 370},
      {ROM_STOP, 0x00, 0xFF, 0x11, 19},
      {ROM_TAPE_SCREEN_OFF, 0x0D, 0xA8, 0x11, 17},
      {ROM_MOTOR_OFF, 0x00, 0x08 | 0x08, 0x11, 10},
      {ROM_TAPE_SCREEN_ON, 0x00, 0xA2, 0x11, 259},
  };
  for (const Case& c : cases) {
    Machine m({});
    called(m, c.a);
    m.poke(0x91, 0xFF);  // no key down
    ModelledRom rom;
    const RoutineStep step = rom.call(m, c.address);
    ASSERT_EQ(step.kind, RoutineStep::Kind::go_on) << c.address;
    EXPECT_EQ(step.pc, 0x0203);
    const Registers r = m.registers();
    EXPECT_EQ(r.s, 0xF7);
    EXPECT_EQ(r.a, c.a_after);
    EXPECT_EQ(r.x, c.x_after);
    EXPECT_EQ(r.y, 0x22);
    EXPECT_EQ(m.cpu_cycles(), c.cycles);
  }
}

TEST(RomRoutines, TheTapeRoutinesBlankTheScreenAndPutItBack) {
  Machine m({});
  called(m, 0x0D);
  ModelledRom rom;
  rom.call(m, ROM_TAPE_SCREEN_OFF);
  EXPECT_EQ(m.ted(0x06) & 0x10, 0);
  EXPECT_EQ(m.ted(0x0A), 0xA8);
  EXPECT_TRUE(m.registers().p & 0x04) << "interrupts off";
  called(m, 0x00);
  rom.call(m, ROM_TAPE_SCREEN_ON);
  EXPECT_EQ(m.ted(0x06), 0x1B);
  EXPECT_EQ(m.ted(0x0A), 0xA2);
  EXPECT_EQ(m.ted(0x0B), 0xA1);
}

TEST(RomRoutines, ClearingTheScreenFillsItWithSpacesInThePrintColour) {
  Machine m({});
  called(m, 0x93);
  m.poke(0x053B, 0x71);
  m.poke(0x0C00 + 999, 0x01);
  ModelledRom rom;
  rom.call(m, ROM_CHROUT);
  EXPECT_EQ(m.peek(0x0C00 + 999), 0x20);
  EXPECT_EQ(m.peek(0x0800), 0x71);
  EXPECT_EQ(m.peek(0xC9), 0x0C);
  EXPECT_EQ(m.peek(0xCA), 0x00);
}

TEST(RomRoutines, AChangedVectorIsFollowedAndAnUnknownCharacterIsNotModelled) {
  Machine m({});
  called(m, 0x41);
  ModelledRom rom;
  EXPECT_EQ(rom.call(m, ROM_CHROUT).kind, RoutineStep::Kind::not_modelled);
  m.poke(0x0324, 0x19);
  m.poke(0x0325, 0x03);
  const RoutineStep step = rom.call(m, ROM_CHROUT);
  EXPECT_EQ(step.kind, RoutineStep::Kind::go_on);
  EXPECT_EQ(step.pc, 0x0319);
}

TEST(RomRoutines, BasicRunFindsTheProgramAtItsStartOfText) {
  Machine m({});
  called(m, 0);
  ModelledRom rom;
  EXPECT_EQ(rom.call(m, ROM_BASIC_WARM).kind, RoutineStep::Kind::stalled);  // nothing typed
  const char run[] = "RUN:\r";
  for (int i = 0; i < 5; i++) m.poke(static_cast<std::uint16_t>(0x0527 + i), static_cast<std::uint8_t>(run[i]));
  m.poke(0xEF, 5);
  // Reset's empty program: BASIC shows READY.
  RoutineStep step = rom.call(m, ROM_BASIC_WARM);
  EXPECT_EQ(step.kind, RoutineStep::Kind::stalled);
  EXPECT_EQ(step.what.rfind("RUN finds no BASIC program at 0x1001 (its link word is 0x0000)", 0), 0u)
      << step.what;
  // A line the tape's loading didn't write (a program it loaded runs:
  // the machine's run tests, with a tape).
  m.poke(0x1002, 0x10);
  step = rom.call(m, ROM_BASIC_WARM);
  EXPECT_EQ(step.kind, RoutineStep::Kind::not_modelled);
  EXPECT_EQ(step.what, "RUN finds a BASIC line at 0x1001 that the tape's loading didn't write");
}

TEST(RomRoutines, TheRasterInterruptAtLineA1ReturnsWhereItCameFrom) {
  Machine m({});
  called(m, 0x88);
  // The CPU's own pushes: the return 0x018E and the flags.
  Registers r = m.registers();
  m.poke(0x01F5, 0x01);
  m.poke(0x01F4, 0x8E);
  m.poke(0x01F3, 0x20);
  r.s = 0xF2;
  r.p = 0x34;
  m.set_registers(r);
  // The raster interrupt at line 0xA1 latched: a frame passes.
  m.write(0xFF0A, 0x02);
  m.write(0xFF0B, 0xA1);
  m.pass_cycles(20000);
  ASSERT_TRUE(m.ted(0x09) & 0x02);
  const std::uint64_t before = m.cpu_cycles();
  ModelledRom rom;
  const RoutineStep step = rom.call(m, ROM_IRQ_ENTRY);
  ASSERT_EQ(step.kind, RoutineStep::Kind::go_on);
  EXPECT_EQ(step.pc, 0x018E);
  EXPECT_EQ(m.registers().s, 0xF5);
  EXPECT_EQ(m.registers().a, 0x88);
  EXPECT_EQ(m.ted(0x0B), 0xCC);
  EXPECT_EQ(m.cpu_cycles() - before, 143u);
}

// The interrupt's vector 0x0314 turned to another ROM address: the entry
// at 0xFCB3 pushes the registers and goes there, where that routine is the
// one modelled or not.
TEST(RomRoutines, AnInterruptVectorIntoTheRomGoesOnThere) {
  Machine m({});
  called(m, 0x88);
  m.poke(0x01F5, 0x01);
  m.poke(0x01F4, 0x8E);
  m.poke(0x01F3, 0x20);
  Registers r = m.registers();
  r.s = 0xF2;
  m.set_registers(r);
  m.poke(0x0314, 0x4A);
  m.poke(0x0315, 0xF0);
  ModelledRom rom;
  const RoutineStep step = rom.call(m, ROM_IRQ_ENTRY);
  ASSERT_EQ(step.kind, RoutineStep::Kind::go_on);
  EXPECT_EQ(step.pc, 0xF04A);
  EXPECT_EQ(m.registers().s, 0xEF);
  EXPECT_EQ(m.peek(0x01F0), 0x22);  // Y, pushed last
}

TEST(RomRoutines, AnyOtherRomAddressIsNotModelled) {
  Machine m({});
  called(m, 0);
  ModelledRom rom;
  for (std::uint16_t address : {0xF04A, 0xFF9F, 0x8000})
    EXPECT_EQ(rom.call(m, address).kind, RoutineStep::Kind::not_modelled) << address;
  EXPECT_EQ(rom.rom_byte(0xFFFE), 0xB3);
  EXPECT_EQ(rom.rom_byte(0xFFFF), 0xFC);
  EXPECT_EQ(rom.rom_byte(0xFFFC), 0xF6);
  EXPECT_EQ(rom.rom_byte(0xFFFD), 0xFF);
  EXPECT_EQ(rom.call(m, ROM_RESET).kind, RoutineStep::Kind::stalled);
  EXPECT_FALSE(rom.rom_byte(0xFFFA).has_value());
}

}  // namespace
}  // namespace reelsmith
