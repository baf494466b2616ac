#include "machine/rom_handover.h"

#include <array>
#include <cstdio>

#include "machine/basic_run.h"

namespace reelsmith {

namespace {

// Each value below was read on plus4emu's PAL Plus/4 at the first fetch in
// a tape's code (docs/machine-rom.md).


// What the ROM's own pushes leave below its SP after the read: the bytes a
// block loaded at 0x01E4-0x01F5 don't survive the load.
constexpr std::uint16_t ROM_PUSHED = 0x01E4;
constexpr std::array<std::uint8_t, 18> ROM_PUSHED_BYTES = {0x1C, 0xCF, 0x1C, 0xCF, 0x1C, 0xCF,
                                                           0xCF, 0xFB, 0xD0, 0xE3, 0x2D, 0xCE,
                                                           0x01, 0x00, 0xA2, 0xE0, 0xCE, 0xE8};
// The ROM's frames above its SP while it reads a block: the return into the
// tape LOAD (0xF154), into BASIC's LOAD command (0xA803), and BASIC's own.
constexpr std::uint16_t ROM_FRAMES = 0x01F6;
constexpr std::array<std::uint8_t, 10> ROM_FRAME_BYTES = {0x53, 0xF1, 0x02, 0xA8, 0xDB,
                                                          0x8B, 0xD7, 0x8A, 0x21, 0x80};

// The registers at the first fetch after the RTS at 0xE8CE.
constexpr Registers AFTER_BLOCK_READ{0, 0xA2, 0x00, 0x01, 0xF7, 0xF0};
// At 0xFFD2's JMP (0x0324), first called from 0xFBF9 with a Return as BASIC
// prints READY.: the KERNAL's return 0xFBFC, the end address it keeps, and
// BASIC's frames from 0x8671 up.
constexpr Registers AT_FIRST_CHROUT{0, 0x0D, 0xF7, 0x00, 0xF0, 0x30};
constexpr std::uint16_t FIRST_CHROUT_STACK = 0x01F1;
constexpr std::array<std::uint8_t, 15> FIRST_CHROUT_STACK_BYTES = {
    0xFB, 0xFB, 0x00, 0x00, 0x00, 0x71, 0x86, 0x3A, 0xA8, 0xDB, 0x8B, 0xD7, 0x8A, 0x21, 0x80};
constexpr std::uint16_t FIRST_CHROUT_END = 0x01F3;  // low byte, then high
// At 0x870F's JMP (0x0302), BASIC's main loop.
constexpr Registers AT_IMAIN{0, 0x00, 0xFA, 0x40, 0xFA, 0x33};

// Zero page: status, the load's end, the device, the ROM's pointers into
// the block; BASIC's start and, once the LOAD command is done, its end.
constexpr std::uint16_t ZP_STATUS = 0x90;
constexpr std::uint16_t ZP_LOAD_END = 0x9D;
constexpr std::uint16_t ZP_DEVICE = 0xAE;
constexpr std::uint8_t DEVICE_TAPE = 0x01;
constexpr std::uint16_t ZP_BLOCK_START = 0xB2;  // and again at 0xB4
constexpr std::uint16_t ZP_BLOCK_END = 0xB6;

// TED as the ROM leaves it (0xE378 put the screen and the raster interrupt
// back): 0xFF06-0xFF08, then 0xFF0A-0xFF19. The timers, the latched
// interrupts and the counters run on and aren't set.
constexpr std::uint16_t TED_SCREEN_FIRST = 0xFF06;
constexpr std::array<std::uint8_t, 3> TED_SCREEN_BYTES = {0x1B, 0x08, 0xFF};
constexpr std::uint16_t TED_MASK_FIRST = 0xFF0A;
constexpr std::array<std::uint8_t, 16> TED_MASK_BYTES = {0xA2, 0xCC, 0xFF, 0xFF, 0x00, 0x00,
                                                         0x7C, 0x00, 0xC4, 0xD1, 0x0F, 0xF1,
                                                         0xDB, 0xF5, 0xF7, 0xEE};
// The port: every line but the serial bus's an output; the motor off.
constexpr std::uint8_t PORT_DIRECTION = 0x0F;
constexpr std::uint8_t PORT_OUTPUT = 0x08;

template <std::size_t N>
void poke_all(Machine& m, std::uint16_t at, const std::array<std::uint8_t, N>& bytes) {
  for (std::size_t i = 0; i < N; i++) m.poke(static_cast<std::uint16_t>(at + i), bytes[i]);
}

void poke_word(Machine& m, std::uint16_t at, std::uint16_t value) {
  m.poke(at, static_cast<std::uint8_t>(value & 0xFF));
  m.poke(static_cast<std::uint16_t>(at + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t peek_word(const Machine& m, std::uint16_t at) {
  return static_cast<std::uint16_t>(m.peek(at) | m.peek(static_cast<std::uint16_t>(at + 1)) << 8);
}

std::uint16_t rom_vector(std::uint16_t vector) {
  const std::size_t i = vector - ROM_VECTORS;
  return static_cast<std::uint16_t>(ROM_VECTOR_BYTES[i] | ROM_VECTOR_BYTES[i + 1] << 8);
}

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

void load(Machine& m, std::uint16_t at, std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); i++)
    m.load_byte(static_cast<std::uint16_t>(at + i), bytes[i]);
}

void set_up_machine(Machine& m) {
  poke_all(m, ROM_VECTORS, ROM_VECTOR_BYTES);
  poke_all(m, ROM_FRAMES, ROM_FRAME_BYTES);
  poke_word(m, ZP_BASIC_START, ROM_BASIC_START);
  // Reset's empty program: the 0 before its first line, its link word.
  m.poke(ROM_BASIC_START - 1, 0x00);
  poke_word(m, ROM_BASIC_START, RESET_BASIC_LINK);
  m.map_rom(true);
  m.set_port(PORT_DIRECTION, PORT_OUTPUT);
  for (std::size_t i = 0; i < TED_SCREEN_BYTES.size(); i++)
    m.write(static_cast<std::uint16_t>(TED_SCREEN_FIRST + i), TED_SCREEN_BYTES[i]);
  for (std::size_t i = 0; i < TED_MASK_BYTES.size(); i++)
    m.write(static_cast<std::uint16_t>(TED_MASK_FIRST + i), TED_MASK_BYTES[i]);
}

// What the ROM writes once the block is in: its pushes over the stack
// below its SP, then the zero page.
void finish_load(Machine& m, std::uint16_t first, std::uint16_t end) {
  poke_all(m, ROM_PUSHED, ROM_PUSHED_BYTES);
  m.poke(ZP_STATUS, 0x00);
  poke_word(m, ZP_LOAD_END, end);
  m.poke(ZP_DEVICE, DEVICE_TAPE);
  poke_word(m, ZP_BLOCK_START, first);
  poke_word(m, static_cast<std::uint16_t>(ZP_BLOCK_START + 2), first);
  poke_word(m, ZP_BLOCK_END, end);
}

RomHandover step_at(Machine& m, RomHandover h, Registers r, std::uint16_t pc, std::uint16_t by,
                    std::string what) {
  r.pc = pc;
  m.set_registers(r);
  h.pc = pc;
  h.by = by;
  h.what = std::move(what);
  return h;
}

// The vectors BASIC reads on its way back to READY., in that order.
RomHandover through_basic(Machine& m, RomHandover h, std::uint8_t type) {
  poke_word(m, ZP_BASIC_END, h.program_end);
  if (const std::uint16_t v = peek_word(m, ROM_CHROUT_VECTOR); v != rom_vector(ROM_CHROUT_VECTOR)) {
    poke_all(m, FIRST_CHROUT_STACK, FIRST_CHROUT_STACK_BYTES);
    poke_word(m, FIRST_CHROUT_END, h.program_end);
    h.next = RomNext::vector;
    return step_at(m, h, AT_FIRST_CHROUT, v, ROM_CHROUT_JUMP,
                   "BASIC prints READY. through CHROUT's vector 0x0324, which the tape changed");
  }
  if (peek_word(m, ROM_CLALL_VECTOR) != rom_vector(ROM_CLALL_VECTOR)) {
    h.next = RomNext::not_modelled;
    h.by = ROM_CLALL_JUMP;
    h.what = "BASIC goes through CLALL's vector 0x032A, which the tape changed";
    return h;
  }
  if (const std::uint16_t v = peek_word(m, ROM_IMAIN_VECTOR); v != rom_vector(ROM_IMAIN_VECTOR)) {
    h.next = RomNext::vector;
    return step_at(m, h, AT_IMAIN, v, ROM_IMAIN_JUMP,
                   "BASIC's main loop goes through its vector 0x0302, which the tape changed");
  }
  const std::uint16_t basic = peek_word(m, ZP_BASIC_START);
  if (type == ROM_TYPE_RELOCATABLE) {
    h.next = RomNext::basic_ready;
    h.pc = basic;
    h.what = "BASIC shows READY. with the program at " + hex4(basic) + ", which RUN starts";
    return h;
  }
  h.next = RomNext::ready;
  h.what = "BASIC shows READY.; nothing the tape loaded runs";
  return h;
}

}  // namespace

RomHandover set_up_rom_handover(Machine& m, std::span<const std::uint8_t> header,
                                std::span<const std::uint8_t> program,
                                std::optional<std::uint16_t> pilot_counts) {
  set_up_machine(m);
  if (pilot_counts) {
    const auto step = static_cast<std::uint16_t>(2 * *pilot_counts);
    poke_word(m, ROM_PILOT_MEASURE, *pilot_counts);
    poke_word(m, static_cast<std::uint16_t>(ROM_PILOT_MEASURE + 2), step);
    poke_word(m, static_cast<std::uint16_t>(ROM_PILOT_MEASURE + 4), step);
  }
  RomHandover h;
  const std::span<const std::uint8_t> held = header.first(std::min(header.size(), ROM_TAPE_HEADER_BYTES));
  // The file type isn't kept in the buffer: 0x0332 isn't written while the
  // header loads (plus4emu, --watch-writes 0x0332-0x0332); its start, end
  // and found string come from 0x0333 on.
  if (!held.empty()) load(m, static_cast<std::uint16_t>(ROM_TAPE_HEADER + 1), held.subspan(1));
  const std::uint8_t type = held.empty() ? 0 : held[0];
  std::uint16_t first = held.size() >= 3 ? static_cast<std::uint16_t>(held[1] | held[2] << 8) : 0;
  // A BASIC program goes where BASIC's text starts, whatever its header says.
  if (type == ROM_TYPE_RELOCATABLE) first = ROM_BASIC_START;
  h.program_first = first;
  h.program_end = static_cast<std::uint16_t>(first + program.size());
  load(m, first, program);
  finish_load(m, first, h.program_end);

  if (const std::uint16_t back = peek_word(m, ROM_FRAMES); back != 0xF153) {
    h.next = RomNext::stack_return;
    const std::uint16_t pc = static_cast<std::uint16_t>(back + 1);
    return step_at(m, h, AFTER_BLOCK_READ, pc, ROM_BLOCK_READ_RTS,
                   "the ROM's RTS at 0xE8CE returns through the stack the tape loaded, to " + hex4(pc));
  }
  for (std::size_t i = 2; i < ROM_FRAME_BYTES.size(); i++) {
    if (m.peek(static_cast<std::uint16_t>(ROM_FRAMES + i)) == ROM_FRAME_BYTES[i]) continue;
    h.next = RomNext::not_modelled;
    h.by = ROM_BLOCK_READ_RTS;
    h.what = "the ROM returns through a stack frame the tape changed at " +
             hex4(static_cast<unsigned>(ROM_FRAMES + i));
    return h;
  }
  return through_basic(m, h, type);
}

}  // namespace reelsmith
