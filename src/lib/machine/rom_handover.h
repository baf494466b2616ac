// The machine as the ROM's LOAD leaves it, and the ROM's next step: where
// the run of a tape's own code begins. docs/machine-rom.md gives each fact
// with its ROM address and how it was measured on plus4emu.
//
// The caller says what the ROM read of the boot's two CBM blocks (the
// header's 192 bytes and the program block's bytes); the tape it inserts
// stands just after the program block, its motor off.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "machine/machine.h"

namespace reelsmith {

// The header the ROM loads at the cassette buffer: file type, start and end
// of the program, found string, the rest.
inline constexpr std::uint16_t ROM_TAPE_HEADER = 0x0332;
inline constexpr std::size_t ROM_TAPE_HEADER_BYTES = 192;
// Header types: a BASIC program, which the ROM loads at BASIC's start
// (0x2B/0x2C), and a program that loads where its header says.
inline constexpr std::uint8_t ROM_TYPE_RELOCATABLE = 0x01;
inline constexpr std::uint8_t ROM_TYPE_ABSOLUTE = 0x03;
// BASIC's start of program text, as the ROM leaves it (0x2B/0x2C).
inline constexpr std::uint16_t ROM_BASIC_START = 0x1001;

// The read of a block ends with the RTS at 0xE8CE, SP 0xF5: it returns
// through 0x01F6/0x01F7, which hold 0xF153 (into the tape LOAD) unless the
// block loaded over them.
inline constexpr std::uint16_t ROM_BLOCK_READ_RTS = 0xE8CE;
inline constexpr std::uint8_t ROM_BLOCK_READ_SP = 0xF5;
// After a block that left the stack alone the ROM goes back into BASIC and
// reads these vectors, in this order, at these addresses.
inline constexpr std::uint16_t ROM_CHROUT_VECTOR = 0x0324;  // at 0xFFD2
inline constexpr std::uint16_t ROM_CLALL_VECTOR = 0x032A;   // at 0xFFE7
inline constexpr std::uint16_t ROM_IMAIN_VECTOR = 0x0302;   // at 0x870F
inline constexpr std::uint16_t ROM_CHROUT_JUMP = 0xFFD2;
inline constexpr std::uint16_t ROM_CLALL_JUMP = 0xFFE7;
inline constexpr std::uint16_t ROM_IMAIN_JUMP = 0x870F;

// The ROM's vectors 0x0300-0x0331 after reset (measured on plus4emu): BASIC's (IERROR at 0x0300
// ... IESCEX at 0x0310), then the KERNAL's (ITIME, the interrupt 0x0314,
// BRK, ... CHRIN 0x0322, CHROUT 0x0324, STOP 0x0326, CLALL 0x032A, LOAD
// 0x032E, SAVE 0x0330).
inline constexpr std::uint16_t ROM_VECTORS = 0x0300;
inline constexpr std::array<std::uint8_t, 50> ROM_VECTOR_BYTES = {
    0x86, 0x86, 0x12, 0x87, 0x56, 0x89, 0x6E, 0x8B, 0xD6, 0x8B, 0x17, 0x94, 0x6A,
    0x89, 0x88, 0x8B, 0x8B, 0x8C, 0x42, 0xCE, 0x0E, 0xCE, 0x4C, 0xF4, 0x53, 0xEF,
    0x5D, 0xEE, 0x18, 0xED, 0x60, 0xED, 0x0C, 0xEF, 0xE8, 0xEB, 0x4B, 0xEC, 0x65,
    0xF2, 0xD9, 0xEB, 0x08, 0xEF, 0x4C, 0xF4, 0x4A, 0xF0, 0xA4, 0xF1};

// How the ROM hands over.
enum class RomNext {
  stack_return,  // the RTS at 0xE8CE pops an address the block loaded
  vector,        // a vector the block changed, at the ROM address that reads it
  basic_ready,   // BASIC's READY. with a BASIC program: a person types RUN
  ready,         // BASIC's READY. and nothing of the tape's runs
  not_modelled,  // the ROM goes on in a way the model doesn't know
};

struct RomHandover {
  RomNext next = RomNext::not_modelled;
  // Where the CPU goes on (stack_return, vector), or the program BASIC runs
  // (basic_ready); the ROM address that makes the step.
  std::uint16_t pc = 0;
  std::uint16_t by = 0;
  // What the ROM loaded where: the header and the program.
  std::uint16_t program_first = 0, program_end = 0;  // end: just past its last byte
  std::string what;
};

// Sets up `machine` as the ROM leaves it after loading `header` (its 192
// bytes from the file type on) and the program block `program`, and says
// the ROM's next step; with a step the CPU takes (stack_return, vector)
// the registers stand as they do at its first fetch there.
RomHandover set_up_rom_handover(Machine& machine, std::span<const std::uint8_t> header,
                                std::span<const std::uint8_t> program);

}  // namespace reelsmith
