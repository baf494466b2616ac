#include <gtest/gtest.h>

#include "boot/boot_section.h"
#include "lib/machine/stand_in.h"
#include "machine/machine.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith::testing {
namespace {

// A program at 0x1001 that never ends: it flashes the border.
const Bytes FLASHER = {0x01, 0x10, 0xEE, 0x19, 0xFF, 0x4C, 0x01, 0x10};

struct BootedTape {
  Bytes tap;
  Bytes header, loader;
};

BootedTape booted_tape(const std::vector<Bytes>& prgs, std::vector<std::string> options) {
  TempDir dir;
  BootedTape t;
  t.tap = reelsmith_tape(dir, prgs, options);
  t.header.resize(HEADER_IMAGE_SIZE);
  build_builtin_header(t.header.data());
  t.loader.resize(static_cast<std::size_t>(builtin_loader_size()));
  build_builtin_loader(t.loader.data(), 0);
  return t;
}

RunOutcome run_booted(const BootedTape& t, std::uint16_t jump, MachineConfig config = {},
                      RunTrace trace = {}) {
  Machine m(config);
  m.trace(std::move(trace));
  TapPulses pulses(t.tap, m.clock_hz());
  m.insert_tape(pulses);
  Bytes loader = t.loader;
  loader[LOADER_RUN_STEP] = OPCODE_JMP;
  loader[LOADER_RUN_STEP + 1] = static_cast<std::uint8_t>(jump);
  loader[LOADER_RUN_STEP + 2] = static_cast<std::uint8_t>(jump >> 8);
  stand_in_boot(m, t.header, loader, 51834);
  TableRoutines routines = boot_routines();
  return m.run(routines, 2'000'000'000);
}

TEST(MachineRun, TheTurboReaderLoadsAndStartsTheProgram) {
  const BootedTape t = booted_tape({FLASHER}, {"-j", "0x1001"});
  const RunOutcome o = run_booted(t, 0x1001);
  EXPECT_EQ(o.end, RunEnd::started) << o.what;
  EXPECT_EQ(o.pc, 0x1001) << o.what;
  ASSERT_EQ(o.loaded.size(), 1u);
  EXPECT_EQ(o.loaded[0].first, 0x1001);
  EXPECT_EQ(o.loaded[0].last, 0x1006);
  // Where the Novaload block's data lies on the tape, after the boot.
  EXPECT_GT(*o.loaded[0].from.offset, 51834u);
  EXPECT_LT(*o.loaded[0].from.offset, *o.loaded[0].until.offset);
  EXPECT_LT(*o.loaded[0].until.offset, t.tap.size());
}

TEST(MachineRun, TheTraceHasEachRomCallAndEachStretchLoaded) {
  const BootedTape t = booted_tape({FLASHER}, {"-j", "0x1001"});
  std::vector<TraceEvent> events;
  run_booted(t, 0x1001, {}, [&](const TraceEvent& e) { events.push_back(e); });
  std::vector<std::uint16_t> routines, loaded;
  for (const TraceEvent& e : events) {
    (e.kind == TraceEvent::Kind::routine ? routines : loaded).push_back(e.address);
  }
  // IOINIT, CHROUT (clear the screen, upper case), then the reader's
  // set-up; STOP is asked once the block is in.
  EXPECT_EQ(routines, (std::vector<std::uint16_t>{0xFF84, 0xFFD2, 0xFFD2, 0xE31B, 0xFFE1}));
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.back(), 0x1001);
}

TEST(MachineRun, ASkippedLoadIsTheLoadTickedThrough) {
  const BootedTape t = booted_tape({FLASHER, make_prg(0x2000, 3000)}, {"-j", "0x1001"});
  const RunOutcome skipped = run_booted(t, 0x1001);
  const RunOutcome ticked = run_booted(t, 0x1001, {Model::plus4, Video::pal, false});
  EXPECT_EQ(skipped.end, RunEnd::started);
  EXPECT_EQ(skipped.ticks, ticked.ticks);
  EXPECT_EQ(skipped.what, ticked.what);
  EXPECT_EQ(skipped.place.offset, ticked.place.offset);
}

// A run's code and the way it ends.
struct Ending {
  const char* name;
  std::vector<std::uint8_t> code;  // at 0x2000, the RAM mapped in
  RunEnd end;
  std::string what;
  std::uint16_t pc;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class MachineEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(MachineEnding, EndsAsTheMachineWould) {
  const Ending& e = GetParam();
  Machine m({});
  const RunOutcome o = run_code(m, e.code, 2'000'000);
  EXPECT_EQ(o.end, e.end) << o.what;
  EXPECT_EQ(o.what, e.what);
  EXPECT_EQ(o.pc, e.pc);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MachineEnding,
    ::testing::Values(
        Ending{"Jam", {0xEA, 0x02}, RunEnd::stalled, "hits a JAM (0x02) at 0x2001", 0x2001},
        Ending{"Brk", {0x00}, RunEnd::stalled, "hits a BRK at 0x2000", 0x2000},
        Ending{"EndlessLoop",
               {0x78, 0x4C, 0x01, 0x20},
               RunEnd::stalled,
               "loops forever at 0x2001",
               0x2001},
        Ending{
            "IoArea", {0x4C, 0x00, 0xFD}, RunEnd::stalled, "runs the I/O area at 0xFD00", 0xFD00},
        Ending{"RomRoutine",
               {0x8D, 0x3E, 0xFF, 0x20, 0xD2, 0xFF},
               RunEnd::unchecked,
               "calls 0xFFD2, a ROM routine that isn't modelled",
               0xFFD2},
        Ending{"Limit",
               {0xE8, 0x4C, 0x00, 0x20},
               RunEnd::unchecked,
               "runs past the run's limit",
               0x2001},
        // A read of the port sees the cassette line, but no change of it:
        // the bytes stored just after it weren't built from the tape, and
        // a jump into them starts nothing (they are port values: 0xC0,
        // CPY #, then the BRK at 0x3004).
        Ending{"ReadThePortOnce",
               {0xA2, 0x00, 0xA5, 0x01, 0x9D, 0x00, 0x30, 0xE8, 0xE0, 0x04, 0xD0, 0xF6, 0x4C, 0x02,
                0x30},
               RunEnd::stalled,
               "hits a BRK at 0x3004",
               0x3004},
        // A copy loop's bytes aren't (0x2100 holds a BRK).
        Ending{"Copied",
               {0xA2, 0x00, 0xBD, 0x00, 0x21, 0x9D, 0x00, 0x30, 0xE8, 0xD0, 0xF7, 0x4C, 0x00, 0x30},
               RunEnd::stalled,
               "hits a BRK at 0x3000",
               0x3000},
        // Code that stores over itself without loading runs what it stored,
        // as the CPU does: the port's value, then 0x02, a JAM.
        Ending{"StoresOverItself",
               {0xA2, 0x00, 0xA5, 0x01, 0x9D, 0xF0, 0x1F, 0xE8, 0x4C, 0x02, 0x20},
               RunEnd::stalled,
               "hits a JAM (0x02) at 0x2009",
               0x2009},
        // The ROM's bank switch: a jump into a bank other than BASIC's and
        // the KERNAL's isn't modelled, whatever the address.
        Ending{"RomBankSwitched",
               {0x8D, 0xD5, 0xFD, 0x8D, 0x3E, 0xFF, 0x20, 0xD2, 0xFF},
               RunEnd::unchecked,
               "runs 0xFFD2 in ROM bank 1 (0xFDD5), which isn't modelled",
               0xFFD2},
        Ending{"RomBankReadAsData",
               {0x8D, 0xD1, 0xFD, 0x8D, 0x3E, 0xFF, 0xAD, 0x00, 0x80},
               RunEnd::unchecked,
               "reads ROM bank 1 (0xFDD1) at 0x8000 as data, which isn't modelled",
               0x2006},
        // The low bank switched leaves the KERNAL where it was.
        Ending{"RomLowBankSwitched",
               {0x8D, 0xD2, 0xFD, 0x8D, 0x3E, 0xFF, 0x20, 0xD2, 0xFF},
               RunEnd::unchecked,
               "calls 0xFFD2, a ROM routine that isn't modelled",
               0xFFD2}),
    [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

TEST(MachineRun, ARoutineSaysWhereBasicRunsTheProgram) {
  Machine m({});
  load_prg(m, {0x00, 0x20, 0x4C, 0x00, 0xE0});
  m.set_registers({0x2000});
  TableRoutines rom;
  rom.routines[0xE000] = [](Machine& machine) {
    machine.pass_cycles(100);
    return RoutineStep::started(0x1001, "BASIC runs the program at 0x1001");
  };
  const RunOutcome o = m.run(rom, 1'000'000);
  EXPECT_EQ(o.end, RunEnd::started);
  EXPECT_EQ(o.pc, 0x1001);
  EXPECT_EQ(o.what, "BASIC runs the program at 0x1001");
  ASSERT_EQ(o.routines.size(), 1u);
  EXPECT_EQ(o.routines[0].address, 0xE000);
  EXPECT_EQ(o.routines[0].count, 1u);
}

// A loader that starts the motor (LDA $01 / AND #$F7 / STA $01) and copies
// itself to 0x0400 stores within cycles of its read of the port, with the
// tape playing: what it copied isn't what the tape loaded, and its jump
// into the copy starts nothing (the copy loops at 0x0414).
TEST(MachineRun, ALoaderCopyingItselfStartsNothing) {
  const BootedTape t = booted_tape({FLASHER}, {});
  Machine m({});
  TapPulses pulses(t.tap, m.clock_hz());
  m.insert_tape(pulses);
  m.set_port(0x0F, 0x08);
  const RunOutcome o = run_code(m, {0xA5, 0x01, 0x29, 0xF7, 0x85, 0x01, 0xA2, 0x00, 0xBD, 0x00,
                                    0x20, 0x9D, 0x00, 0x04, 0xE8, 0xD0, 0xF7, 0x4C, 0x14, 0x04,
                                    0x4C, 0x14, 0x04});
  EXPECT_TRUE(m.motor_on());
  EXPECT_EQ(o.end, RunEnd::stalled) << o.what;
  EXPECT_EQ(o.what, "loops forever at 0x0414");
  EXPECT_TRUE(o.loaded.empty());
}

// A load that puts two bytes over the reader's own code on purpose, the
// second an RTS over an instruction it had run (as a block of 0x03 0x60 at
// 0x0396 puts one over the turbo reader's STA ($9B),Y at 0x0397): the RTS
// returns into the loader, which jumps to the game the first load brought,
// as plus4emu runs it. The loader (0x2000) calls the reader (0x2010) twice,
// whose ROM routine at 0xE000 loads the game, then the patch.
TEST(MachineRun, APatchOverTheReaderRunsOnIntoTheProgram) {
  Machine m({});
  TableRoutines routines;
  int calls = 0;
  routines.routines[0xE000] = [&](Machine& machine) {
    if (calls++ == 0) {
      for (std::uint16_t a = 0; a < 3; ++a)
        machine.load_byte(static_cast<std::uint16_t>(0x3000 + a), Bytes{0x4C, 0x00, 0x30}[a]);
    } else {
      machine.load_byte(0x2012, 0xE0);
      machine.load_byte(0x2013, 0x60);
    }
    return return_from(machine);
  };
  load_prg(m, {0x00, 0x20, 0x20, 0x10, 0x20, 0x20, 0x10, 0x20, 0x4C, 0x00, 0x30, 0, 0, 0, 0, 0, 0, 0,
               0x20, 0x00, 0xE0, 0xEA, 0x60});
  m.map_rom(true);
  Registers r;
  r.pc = 0x2000;
  m.set_registers(r);
  const RunOutcome o = m.run(routines, 20'000'000);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(o.end, RunEnd::started) << o.what;
  EXPECT_EQ(o.what, "jumps to 0x3000, which the tape loaded");
}

}  // namespace
}  // namespace reelsmith::testing
