#include "machine/machine.h"

#include <gtest/gtest.h>

#include "lib/machine/stand_in.h"
#include "machine/ted.h"
#include "support/cassette.h"
#include "support/temp_dir.h"
#include "tape/tap.h"

namespace reelsmith::testing {
namespace {

using Code = std::vector<std::uint8_t>;

// A TAP of version 1 or 2 from its bytes after the header.
Bytes tap_of(const Bytes& body, std::uint8_t version = TAP_VERSION) {
  Bytes tap(TAP_HEADER_SIZE);
  write_tap_header(tap.data(), static_cast<std::int64_t>(body.size()));
  tap[TAP_VERSION_OFFSET] = version;
  tap.insert(tap.end(), body.begin(), body.end());
  return tap;
}

TEST(MachineMemory, AC16SeesItsSixteenKilobytesFourTimes) {
  struct Case {
    Model model;
    bool mirrored;
  };
  for (const Case c :
       {Case{Model::plus4, false}, Case{Model::c16, true}, Case{Model::c16_64k, false}}) {
    Machine m({c.model});
    m.poke(0x4123, 0x5A);
    m.poke(0xC123, 0xA5);
    EXPECT_EQ(m.peek(0x0123) == 0xA5, c.mirrored);
    EXPECT_EQ(m.peek(0x4123), c.mirrored ? 0xA5 : 0x5A);
    EXPECT_EQ(m.peek(0x8123) == 0xA5, c.mirrored);
  }
}

TEST(MachineMemory, StoresWithTheRomMappedGoToTheRamUnderIt) {
  Machine m({});
  // ROM in; STA $C000,X; RAM in; LDA $C000; STA $2100; JAM.
  const RunOutcome o = run_code(m, {0x8D, 0x3E, 0xFF, 0xA2, 0x00, 0xA9, 0x42, 0x9D, 0x00, 0xC0,
                                    0x8D, 0x3F, 0xFF, 0xAD, 0x00, 0xC0, 0x8D, 0x00, 0x21, 0x02});
  EXPECT_EQ(o.end, RunEnd::stalled) << o.what;
  EXPECT_EQ(m.peek(0xC000), 0x42);
  EXPECT_EQ(m.peek(0x2100), 0x42);
  EXPECT_FALSE(m.rom_mapped());
}

TEST(MachineMemory, TheRomReadAsDataEndsTheRunUnchecked) {
  Machine m({});
  const RunOutcome o = run_code(m, {0x8D, 0x3E, 0xFF, 0xAD, 0x00, 0xC0, 0x02});
  EXPECT_EQ(o.end, RunEnd::unchecked);
  EXPECT_EQ(o.what, "reads the ROM at 0xC000 as data, which isn't modelled");
  EXPECT_EQ(o.pc, 0x2003);
  // Unless the caller knows the byte.
  Machine known({});
  TableRoutines rom;
  rom.bytes[0xC000] = 0x77;
  load_prg(known, {0x00, 0x20, 0x8D, 0x3E, 0xFF, 0xAD, 0x00, 0xC0, 0x85, 0xF0, 0x02});
  known.set_registers({0x2000});
  EXPECT_EQ(known.run(rom, 1'000'000).end, RunEnd::stalled);
  EXPECT_EQ(known.peek(0xF0), 0x77);
}

// The 7501's port answers an opcode fetch at 0x0001 as any read: with every
// line an input it reads 0xC0 or 0xD0 (CPY # or BNE, over 0x0002), where
// the RAM under it holds a BRK; the JAM at 0x0003 ends the run.
TEST(MachineMemory, AnOpcodeFetchAtThePortReadsThePort) {
  Machine m({});
  m.poke(0x0001, 0x00);
  m.poke(0x0002, 0x00);
  m.poke(0x0003, 0x02);
  const RunOutcome o = run_code(m, {0xA9, 0x00, 0x85, 0x00, 0x4C, 0x01, 0x00});
  EXPECT_EQ(o.end, RunEnd::stalled) << o.what;
  EXPECT_EQ(o.what, "hits a JAM (0x02) at 0x0003");
}

// Counts the falls of the cassette line with the motor on, into 0xF0, until
// the tape ends.
const Code COUNT_FALLS = {0xA9, 0x0F, 0x85, 0x00, 0xA9, 0x00, 0x85, 0x01, 0xA2,
                          0x00, 0xA9, 0x10, 0x24, 0x01, 0xF0, 0xFC, 0x24, 0x01,
                          0xD0, 0xFC, 0xE8, 0x86, 0xF0, 0x4C, 0x0C, 0x20};

struct Counted {
  RunOutcome outcome;
  std::uint64_t ticks, cycles;
  std::uint8_t falls;
};

Counted count_falls(const Bytes& tap, bool skip) {
  Machine m({Model::plus4, Video::pal, skip});
  TapPulses pulses(tap, m.clock_hz());
  m.insert_tape(pulses);
  Counted c{run_code(m, COUNT_FALLS, 100'000'000), m.ticks(), m.cpu_cycles(), m.peek(0xF0)};
  return c;
}

TEST(MachinePort, TheCassetteLineFollowsTheTapeWhileTheMotorRuns) {
  Bytes body(100, 0x30);
  Bytes halves;
  for (int i = 0; i < 100; ++i) halves.insert(halves.end(), {0x10, 0x20});
  for (const Bytes& tap : {tap_of(body), tap_of(halves, TAP_VERSION_HALF_WAVES)}) {
    const Counted c = count_falls(tap, true);
    // The first pulse's fall is where the tape starts; 99 more follow.
    EXPECT_EQ(c.falls, 99);
    EXPECT_EQ(c.outcome.end, RunEnd::stalled);
    EXPECT_EQ(c.outcome.what, "waits for pulses after the tape's end");
    EXPECT_NEAR(c.outcome.seconds, 100.0 * 0x30 * 8 / PAL_CLOCK_HZ, 0.001);
  }
}

TEST(MachinePort, TheTapeStandsWhileTheMotorIsOff) {
  Machine m({});
  const Bytes tap = tap_of(Bytes(100, 0x30));
  TapPulses pulses(tap, m.clock_hz());
  m.insert_tape(pulses);
  // Motor off (bit 3 high), then the same wait for a fall.
  const RunOutcome o = run_code(m, {0xA9, 0x0F, 0x85, 0x00, 0xA9, 0x08, 0x85, 0x01, 0xA9, 0x10,
                                    0x24, 0x01, 0xF0, 0xFC, 0x02});
  EXPECT_EQ(o.end, RunEnd::stalled);
  EXPECT_EQ(o.what, "waits for pulses with the tape's motor stopped");
  EXPECT_EQ(o.place.offset, std::optional<std::size_t>(20));
}

TEST(MachinePort, TheSenseReadsPlayAndThePortItsIdleInputs) {
  Machine m({});
  m.set_port(0x0F, 0x08);
  EXPECT_EQ(m.port_input(), 0xC8);  // as on plus4emu, no tape moving
  EXPECT_EQ(m.read(0xFD10) & 0x04, 0);
  m.press_play(false);
  EXPECT_EQ(m.read(0xFD10) & 0x04, 0x04);
}

TEST(MachineIdleLoops, ASkippedRunIsTheRunTickedThrough) {
  Bytes body(3000, 0x30);
  body.insert(body.end(), {0x00, 0x00, 0x10, 0x00});  // a pause
  body.insert(body.end(), 500, 0x50);
  const Bytes tap = tap_of(body);
  const Counted skipped = count_falls(tap, true), ticked = count_falls(tap, false);
  EXPECT_EQ(skipped.ticks, ticked.ticks);
  EXPECT_EQ(skipped.cycles, ticked.cycles);
  EXPECT_EQ(skipped.falls, ticked.falls);
  EXPECT_EQ(skipped.outcome.what, ticked.outcome.what);
}

// Timer 1 at 1000 interrupts ten times (the handler counts in 0xF1 and
// clears the flag); the main loop waits for the count, then JAMs.
const Code TIMER_IRQ = {
    0x78, 0xA9, 0x30, 0x8D, 0xFE, 0xFF, 0xA9, 0x20, 0x8D, 0xFF, 0xFF,  // vector: 0x2030
    0xA9, 0xE8, 0x8D, 0x00, 0xFF, 0xA9, 0x03, 0x8D, 0x01, 0xFF,        // timer 1: 1000
    0xA9, 0x08, 0x8D, 0x0A, 0xFF, 0x58,                                // its interrupt; CLI
    0xA5, 0xF1, 0xC9, 0x0A, 0xD0, 0xFA, 0x02,                          // wait for 10; JAM
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x48, 0xE6, 0xF1, 0xA9, 0x08, 0x8D, 0x09, 0xFF, 0x68, 0x40};  // 0x2030: the handler

TEST(MachineTed, TimerOneInterruptsEveryLatchCycles) {
  for (const bool skip : {true, false}) {
    Machine m({Model::plus4, Video::pal, skip});
    const RunOutcome o = run_code(m, TIMER_IRQ);
    EXPECT_EQ(o.end, RunEnd::stalled) << o.what;
    EXPECT_EQ(o.pc, 0x2021);
    EXPECT_EQ(m.peek(0xF1), 10);
    // Ten periods of 1000 single cycles, and the set-up's few.
    EXPECT_GE(o.ticks, 10'000 * TICKS_PER_CYCLE);
    EXPECT_LT(o.ticks, 10'100 * TICKS_PER_CYCLE);
  }
}

// Timer 1 at 1 underflows every cycle: once its flag is set, the
// underflows after it are no events, until the flag is cleared.
TEST(MachineTed, AnUnderflowWithItsFlagSetIsNoEvent) {
  Ted ted(Video::pal);
  ted.write(TED_TIMER1_LOW, 0x01, 0);
  ted.write(TED_TIMER1_LOW + 1, 0x00, 0);
  EXPECT_EQ(ted.next_event(), TICKS_PER_CYCLE);
  ted.catch_up(10 * TICKS_PER_CYCLE);
  EXPECT_TRUE(ted.read(TED_IRQ_FLAGS, 10 * TICKS_PER_CYCLE) & TED_IRQ_TIMER1);
  EXPECT_GE(ted.next_event(), TED_LINE_TICKS);  // the raster's, at line 0 again
  const std::uint64_t now = 1001 * TICKS_PER_CYCLE;
  ted.write(TED_IRQ_FLAGS, TED_IRQ_TIMER1, now);
  EXPECT_FALSE(ted.read(TED_IRQ_FLAGS, now) & TED_IRQ_TIMER1);
  EXPECT_EQ(ted.next_event(), now + TICKS_PER_CYCLE);
  ted.catch_up(now + TICKS_PER_CYCLE);
  EXPECT_TRUE(ted.read(TED_IRQ_FLAGS, now + TICKS_PER_CYCLE) & TED_IRQ_TIMER1);
}

// Only the cycles ticked one by one count against the budget: the loop
// waiting for the timer's interrupts is passed at once, or ticked through.
TEST(MachineBudget, TheCyclesTickedEndTheRunAtTheBudget) {
  Machine skipping({Model::plus4, Video::pal, true, 5000});
  EXPECT_EQ(run_code(skipping, TIMER_IRQ).end, RunEnd::stalled);
  Machine ticking({Model::plus4, Video::pal, false, 5000});
  const RunOutcome o = run_code(ticking, TIMER_IRQ);
  EXPECT_EQ(o.end, RunEnd::unchecked);
  EXPECT_EQ(o.what, "runs longer than the check allows (5000 CPU cycles of its code)");
  EXPECT_EQ(o.ticked, 5000u);
  EXPECT_GE(o.pc, 0x201B);  // in the wait for the count
  EXPECT_LE(o.pc, 0x2020);
}

TEST(MachineTed, TheRasterCounterGoesOnFromALineWrittenToIt) {
  Machine m({});
  m.write(0xFF1C, 0x01);
  m.write(0xFF1D, 0x30);  // line 0x130, at the start of the machine's time
  EXPECT_EQ(m.ted(0x1D), 0x30);
  EXPECT_EQ(m.ted(0x1C) & 1, 1);
  m.pass_cycles(109 * 10);  // ten lines at double clock, the screen blanked
  EXPECT_EQ(m.ted(0x1C) & 1, 0);
  EXPECT_LT(m.ted(0x1D), 10);  // into the next frame (312 lines)
}

TEST(MachineTed, TheFrameIs312LinesOf57Cycles) {
  Machine m({});
  // Timer 2 from 0xFFFF; wait for line 0 twice, reading the timer each time.
  const Code code = {0xA9, 0xFF, 0x8D, 0x02, 0xFF, 0x8D, 0x03, 0xFF, 0x20, 0x30, 0x20,
                     0xAD, 0x02, 0xFF, 0x85, 0xF0, 0xAD, 0x03, 0xFF, 0x85, 0xF1, 0x20,
                     0x30, 0x20, 0xAD, 0x02, 0xFF, 0x85, 0xF2, 0xAD, 0x03, 0xFF, 0x85,
                     0xF3, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0xAD, 0x1D, 0xFF, 0xF0, 0xFB, 0xAD, 0x1D,
                     0xFF, 0xD0, 0xFB, 0xAD, 0x1C, 0xFF, 0x29, 0x01, 0xD0, 0xEF, 0x60};
  const RunOutcome o = run_code(m, code);
  EXPECT_EQ(o.end, RunEnd::stalled) << o.what;
  EXPECT_EQ(o.pc, 0x2022);
  const int first = m.peek(0xF0) | m.peek(0xF1) << 8, second = m.peek(0xF2) | m.peek(0xF3) << 8;
  // Within the polling's few cycles (plus4emu gives 17780 with this code).
  EXPECT_NEAR(first - second, 57 * 312, 4);
}

}  // namespace
}  // namespace reelsmith::testing

namespace reelsmith::testing {
namespace {

std::vector<TapePulse> pulses_of(const Bytes& tap) {
  TapPulses source(tap, PAL_CLOCK_HZ);
  std::vector<TapePulse> out;
  TapePulse p;
  while (source.next(p)) out.push_back(p);
  return out;
}

TEST(MachineTape, ATapsPulsesAndPausesComeWithTheirPhasesAndPlaces) {
  // Version 1: a pulse, a pause of 4096 cycles, a pulse.
  const auto one = pulses_of(tap_of({0x30, 0x00, 0x00, 0x10, 0x00, 0x20}));
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].ticks, 0x30u * 8 * TICKS_PER_CYCLE);
  EXPECT_EQ(one[0].low_ticks, one[0].ticks / 2);
  EXPECT_EQ(one[1].ticks, 4096u * TICKS_PER_CYCLE);
  EXPECT_EQ(one[1].at.offset, std::optional<std::size_t>(21));
  EXPECT_EQ(one[2].at.offset, std::optional<std::size_t>(25));
  EXPECT_DOUBLE_EQ(one[2].at.seconds, (0x30 * 8 + 4096) / double(PAL_CLOCK_HZ));
  // Version 2: the low half first.
  const auto two = pulses_of(tap_of({0x10, 0x20, 0x08, 0x18}, TAP_VERSION_HALF_WAVES));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].ticks, 0x30u * 8 * TICKS_PER_CYCLE);
  EXPECT_EQ(two[0].low_ticks, 0x10u * 8 * TICKS_PER_CYCLE);
  EXPECT_EQ(two[1].at.offset, std::optional<std::size_t>(22));
  // No C16 tape: no pulses.
  Bytes other = tap_of({0x30});
  other[0] = 'X';
  EXPECT_TRUE(pulses_of(other).empty());
}

TEST(MachineTape, ARecordingPlaysAsItsTapDoes) {
  const Bytes tap = tap_of(Bytes(100, 0x30));
  const Bytes wav = wav_file(play(tap, Channel{}), 44100);
  MemorySource source(wav);
  WavReader reader(source);
  Machine m({});
  RecordingPulses pulses(reader, 0, Polarity::found, m.clock_hz());
  m.insert_tape(pulses);
  const RunOutcome o = run_code(m, COUNT_FALLS, 100'000'000);
  EXPECT_EQ(o.end, RunEnd::stalled);
  EXPECT_EQ(o.what, "waits for pulses after the tape's end");
  EXPECT_NEAR(m.peek(0xF0), 99, 1);
  EXPECT_FALSE(o.place.offset);
}

}  // namespace
}  // namespace reelsmith::testing
