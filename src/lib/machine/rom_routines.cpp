#include "machine/rom_routines.h"

#include <array>

#include "machine/basic_run.h"
#include "machine/rom_handover.h"

namespace reelsmith {

namespace {

constexpr std::uint8_t FLAG_C = 0x01, FLAG_Z = 0x02, FLAG_B = 0x10, FLAG_N = 0x80;
constexpr std::uint16_t STACK = 0x0100;

std::uint16_t peek_word(const Machine& m, std::uint16_t at) {
  return static_cast<std::uint16_t>(m.peek(at) | m.peek(static_cast<std::uint16_t>(at + 1)) << 8);
}

std::uint8_t pull(Machine& m, Registers& r) {
  r.s = static_cast<std::uint8_t>(r.s + 1);
  return m.read(static_cast<std::uint16_t>(STACK + r.s));
}

void push(Machine& m, Registers& r, std::uint8_t value) {
  m.write(static_cast<std::uint16_t>(STACK + r.s), value);
  r.s = static_cast<std::uint8_t>(r.s - 1);
}

// The routine's RTS: back after the JSR that called it.
RoutineStep rts(Machine& m, Registers r) {
  const std::uint8_t low = pull(m, r);
  const std::uint8_t high = pull(m, r);
  r.pc = static_cast<std::uint16_t>((low | high << 8) + 1);
  m.set_registers(r);
  return RoutineStep::go_on(r.pc);
}

std::uint8_t with_flags(std::uint8_t p, std::uint8_t set, std::uint8_t clear) {
  return static_cast<std::uint8_t>((p | set) & ~clear);
}

// The flags of CMP: A against a value.
std::uint8_t compared(std::uint8_t p, std::uint8_t a, std::uint8_t value) {
  const auto difference = static_cast<std::uint8_t>(a - value);
  p = with_flags(p, 0, FLAG_C | FLAG_Z | FLAG_N);
  if (a >= value) p |= FLAG_C;
  if (a == value) p |= FLAG_Z;
  return static_cast<std::uint8_t>(p | (difference & FLAG_N));
}

void restore_vectors(Machine& m, std::uint16_t first, std::uint16_t last) {
  for (std::uint16_t a = first; a <= last; a++) m.poke(a, ROM_VECTOR_BYTES[a - ROM_VECTORS]);
}

// The screen's editor: screen and colour memory, the cursor's line
// pointers (0xC8/0xC9 screen, 0xEA/0xEB colour) and column (0xCA), the
// last character printed (0xCE, and 0x07EB), the colour printed in (0x053B).
constexpr std::uint16_t SCREEN = 0x0C00, COLOUR = 0x0800, SCREEN_CELLS = 1000;
constexpr std::uint16_t CURSOR_LINE = 0xC8, CURSOR_COLUMN = 0xCA, COLOUR_LINE = 0xEA;
constexpr std::uint16_t LAST_PRINTED = 0xCE, LAST_PRINTED_TOO = 0x07EB, PRINT_COLOUR = 0x053B;
constexpr std::uint8_t CLEAR_SCREEN = 0x93, UPPER_CASE = 0x8E, LOCK_CASE = 0x08;

// The ROM's CHROUT at 0xEC4B for the characters the tapes print; A, X
// and Y as they were, C clear. Cycles from the JSR to the RTS.
RoutineStep print(Machine& m, Registers r) {
  const std::uint8_t c = r.a;
  if (c == CLEAR_SCREEN) {
    const std::uint8_t colour = m.peek(PRINT_COLOUR);
    for (std::uint16_t i = 0; i < SCREEN_CELLS; i++) {
      m.poke(static_cast<std::uint16_t>(SCREEN + i), 0x20);
      m.poke(static_cast<std::uint16_t>(COLOUR + i), colour);
    }
    m.poke(CURSOR_LINE, 0x00);
    m.poke(CURSOR_LINE + 1, 0x0C);
    m.poke(CURSOR_COLUMN, 0x00);
    m.poke(COLOUR_LINE, 0x00);
    m.poke(COLOUR_LINE + 1, 0x08);
    m.poke(0xC4, 0x00);
    m.poke(0xC5, 0x00);
    m.poke(0xCD, 0x00);
    m.pass_cycles(22774);
  } else if (c == UPPER_CASE) {
    m.pass_cycles(370);
  } else if (c == LOCK_CASE) {
    m.pass_cycles(99);
  } else {
    return RoutineStep::not_modelled();
  }
  m.poke(LAST_PRINTED, c);
  m.poke(LAST_PRINTED_TOO, c);
  r.p = with_flags(r.p, 0, FLAG_C);
  return rts(m, r);
}

RoutineStep chrout(Machine& m, Registers r) {
  const std::uint16_t vector = peek_word(m, 0x0324);
  if (vector != ROM_CHROUT_DEFAULT) return RoutineStep::go_on(vector);
  return print(m, r);
}

// STOP by its vector; the ROM's at 0xF265 compares the STOP key's row
// (0x91) with 0x7F, the key down, and returns it in A.
RoutineStep stop(Machine& m, Registers r) {
  const std::uint16_t vector = peek_word(m, 0x0326);
  if (vector != ROM_STOP_DEFAULT) return RoutineStep::go_on(vector);
  r.a = m.peek(0x91);
  if (r.a == 0x7F) return RoutineStep::not_modelled();  // STOP held: the ROM clears the keys too
  r.p = compared(r.p, r.a, 0x7F);
  m.pass_cycles(19);
  return rts(m, r);
}

RoutineStep ioinit(Machine& m, Registers r) {
  r.a = 0x00;
  r.x = 0xFF;
  r.p = with_flags(r.p, FLAG_C | FLAG_N, FLAG_Z);
  m.pass_cycles(337);
  return rts(m, r);
}

// 0xE31B: CLC, then 0xFD10 bit 2, the cassette sense; with PLAY down it
// reads 0 and the routine returns at once from 0xE362.
RoutineStep sense(Machine& m, Registers r) {
  if (!m.play_pressed()) return RoutineStep::not_modelled();
  r.a = 0x00;
  r.p = with_flags(r.p, FLAG_Z, FLAG_C | FLAG_N);
  m.pass_cycles(10);
  return rts(m, r);
}

// The interrupt: 0xFCB3 pushes A, X and Y, maps the ROM in and goes by
// the BRK flag of the pushed flags to 0x0316 or 0x0314. The ROM's own
// handler is modelled for its raster interrupts (below): acknowledged, the
// next at the other line, and back by 0xFCBE's PLA, TAY, PLA, TAX, PLA, RTI.
constexpr std::uint16_t TED_IRQ_FLAGS = 0xFF09, TED_RASTER_LINE = 0xFF0B;
constexpr std::uint8_t TED_RASTER = 0x02;

// The ROM's raster interrupts come at two lines in turn. At 0xCC
// (measured with a program waiting in RAM, 0x201D, interrupts on: 240
// cycles, and 297 once) it counts the jiffy clock 0xA3-0xA5 on (0xA5 the
// low byte), counts 0x07FD down (04 to 03; what it does at 0 isn't
// measured: it is left there) and moves the next to 0xA1; at 0xA1 (143
// cycles, the turbo reader's CLI at 0x03BD) only the next is moved, to 0xCC.
constexpr std::uint8_t RASTER_TOP = 0xCC, RASTER_BOTTOM = 0xA1;
constexpr std::uint16_t JIFFY_CLOCK = 0xA3, BLINK_COUNT = 0x07FD;

void count_jiffy(Machine& m) {
  for (std::uint16_t a = JIFFY_CLOCK + 2; a >= JIFFY_CLOCK; a--) {
    m.poke(a, static_cast<std::uint8_t>(m.peek(a) + 1));
    if (m.peek(a) != 0) break;
  }
  if (const std::uint8_t n = m.peek(BLINK_COUNT); n > 0)
    m.poke(BLINK_COUNT, static_cast<std::uint8_t>(n - 1));
}

RoutineStep interrupt(Machine& m, Registers r) {
  const std::uint8_t pushed_p = m.peek(static_cast<std::uint16_t>(STACK + ((r.s + 1) & 0xFF)));
  push(m, r, r.a);
  push(m, r, r.x);
  push(m, r, r.y);
  m.map_rom(true);
  const std::uint16_t vector = peek_word(m, (pushed_p & FLAG_B) ? ROM_BRK_VECTOR : ROM_IRQ_VECTOR);
  if (vector != ROM_IRQ_DEFAULT || (pushed_p & FLAG_B)) {
    m.set_registers(r);
    // Into the ROM, the routine there is the next call: named by its own
    // address where it isn't modelled.
    return RoutineStep::go_on(vector);
  }
  if (!(m.ted(0x09) & TED_RASTER)) return RoutineStep::not_modelled();
  std::uint64_t cycles = 0;
  if (m.ted(0x0B) == RASTER_BOTTOM) {
    m.write(TED_RASTER_LINE, RASTER_TOP);
    cycles = 143;
  } else if (m.ted(0x0B) == RASTER_TOP) {
    count_jiffy(m);
    m.write(TED_RASTER_LINE, RASTER_BOTTOM);
    cycles = 240;
  } else {
    return RoutineStep::not_modelled();
  }
  m.write(TED_IRQ_FLAGS, TED_RASTER);
  r.y = pull(m, r);
  r.x = pull(m, r);
  r.a = pull(m, r);
  r.p = static_cast<std::uint8_t>(pull(m, r) | 0x20);
  const std::uint8_t low = pull(m, r);
  r.pc = static_cast<std::uint16_t>(low | pull(m, r) << 8);
  m.pass_cycles(cycles);
  m.set_registers(r);
  return RoutineStep::go_on(r.pc);
}

// BASIC's warm start reads a line from the keyboard buffer (0x0527, its
// count at 0xEF): the built-in loader's RUN runs the program at 0x2B/0x2C
// when its first line is what the tape loaded (machine/basic_run.h).
constexpr std::uint16_t KEYBOARD_BUFFER = 0x0527, KEYBOARD_COUNT = 0xEF;
constexpr std::array<std::uint8_t, 5> RUN_LINE = {'R', 'U', 'N', ':', 0x0D};

RoutineStep basic_warm_start(Machine& m) {
  const std::uint8_t count = m.peek(KEYBOARD_COUNT);
  if (count == 0) return RoutineStep::stalled("BASIC waits at READY. for a line to be typed");
  if (count != RUN_LINE.size()) return RoutineStep::not_modelled();
  for (std::size_t i = 0; i < RUN_LINE.size(); i++)
    if (m.peek(static_cast<std::uint16_t>(KEYBOARD_BUFFER + i)) != RUN_LINE[i])
      return RoutineStep::not_modelled();
  const std::uint16_t start = peek_word(m, ZP_BASIC_START);
  const BasicRun run =
      basic_run(start, {[&m](std::uint16_t a) { return m.peek(a); }, m.loaded_by_run()});
  switch (run.end) {
    case BasicRun::End::runs:
      return RoutineStep::started(start, run.what);
    case BasicRun::End::ready:
      return RoutineStep::stalled(run.fix.empty() ? run.what : run.what + "; " + run.fix);
    case BasicRun::End::not_loaded:
      break;
  }
  return RoutineStep::not_modelled(run.what);
}

// RESTOR (0xF2CE) copies the KERNAL's 32 bytes from 0x0312 down, leaving A
// the first of them, Y 0xFF; BASIC's 0x8117 copies its 18 from 0x0300.
RoutineStep restor(Machine& m, Registers r) {
  restore_vectors(m, 0x0312, 0x0331);
  r.a = ROM_VECTOR_BYTES[0x12];
  r.x = 0xEB;
  r.y = 0xFF;
  r.p = with_flags(r.p, FLAG_N, FLAG_Z);
  m.pass_cycles(420);
  return rts(m, r);
}

RoutineStep basic_vectors(Machine& m, Registers r) {
  restore_vectors(m, 0x0300, 0x0311);
  r.a = ROM_VECTOR_BYTES[0];
  r.x = 0xFF;
  r.p = with_flags(r.p, FLAG_N, FLAG_Z);
  m.pass_cycles(134);
  return rts(m, r);
}

// The tape routines a turbo loader calls (the game's, docs/machine-rom.md):
// 0xE364 blanks the screen for the load (SEI, 0xFF06 bit 4 cleared, 0xFF0A
// 0xA2 to 0xA8: timer 1's interrupt for the raster's), 0xE3B0 stops the
// motor (port 0x0001 bit 3 set), 0xE378 puts the screen and the raster
// interrupt back (0xFF06 bit 4 set, 0xFF0A 0xA2, 0xFF0B 0xA1) and lets
// interrupts in. Each leaves
// in A what it last stored; cycles from the JSR to the RTS.
constexpr std::uint16_t TED_SCREEN = 0xFF06, TED_MASK = 0xFF0A;
constexpr std::uint8_t SCREEN_ON = 0x10, FLAG_I = 0x04;

RoutineStep tape_screen_off(Machine& m, Registers r) {
  m.write(TED_SCREEN, static_cast<std::uint8_t>(m.ted(0x06) & ~SCREEN_ON));
  r.a = 0xA8;
  m.write(TED_MASK, r.a);
  r.p = with_flags(r.p, FLAG_I | FLAG_N, FLAG_Z);
  m.pass_cycles(17);
  return rts(m, r);
}

RoutineStep motor_off(Machine& m, Registers r) {
  r.a = static_cast<std::uint8_t>(m.port_output() | PORT_CASSETTE_MOTOR);
  m.set_port(m.port_direction(), r.a);
  r.p = with_flags(r.p, FLAG_N, FLAG_Z);
  m.pass_cycles(10);
  return rts(m, r);
}

RoutineStep tape_screen_on(Machine& m, Registers r) {
  m.write(TED_SCREEN, static_cast<std::uint8_t>(m.ted(0x06) | SCREEN_ON));
  m.write(TED_RASTER_LINE, 0xA1);
  r.a = 0xA2;
  m.write(TED_MASK, r.a);
  r.p = with_flags(r.p, FLAG_N, FLAG_Z | FLAG_I);  // and CLI: P 0xB4 in, 0xB0 out
  m.pass_cycles(259);
  return rts(m, r);
}

}  // namespace

RoutineStep ModelledRom::call(Machine& m, std::uint16_t address) {
  const Registers r = m.registers();
  switch (address) {
    case ROM_IOINIT:
      return ioinit(m, r);
    case ROM_RESTOR:
      return restor(m, r);
    case ROM_CHROUT:
      return chrout(m, r);
    case ROM_CHROUT_DEFAULT:
      return print(m, r);
    case ROM_STOP:
      return stop(m, r);
    case ROM_SENSE:
      return sense(m, r);
    case ROM_IRQ_ENTRY:
      return interrupt(m, r);
    case ROM_BASIC_WARM:
      return basic_warm_start(m);
    case ROM_BASIC_VECTORS:
      return basic_vectors(m, r);
    case ROM_TAPE_SCREEN_OFF:
      return tape_screen_off(m, r);
    case ROM_MOTOR_OFF:
      return motor_off(m, r);
    case ROM_TAPE_SCREEN_ON:
      return tape_screen_on(m, r);
    // The KERNAL starts the machine afresh: nothing of the tape's runs on.
    case ROM_RESET:
      return RoutineStep::stalled("resets the machine (the KERNAL's reset at 0xFFF6)");
    default:
      return RoutineStep::not_modelled();
  }
}

std::optional<std::uint8_t> ModelledRom::rom_byte(std::uint16_t address) {
  if (address == 0xFFFC) return static_cast<std::uint8_t>(ROM_RESET & 0xFF);
  if (address == 0xFFFD) return static_cast<std::uint8_t>(ROM_RESET >> 8);
  if (address == 0xFFFE) return static_cast<std::uint8_t>(ROM_IRQ_ENTRY & 0xFF);
  if (address == 0xFFFF) return static_cast<std::uint8_t>(ROM_IRQ_ENTRY >> 8);
  return std::nullopt;
}

}  // namespace reelsmith
