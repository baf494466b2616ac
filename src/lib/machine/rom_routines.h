// The ROM routines a tape's code calls, done natively with the effect each
// has on plus4emu's Plus/4 (docs/machine-rom.md gives each with how it was
// measured). Every other ROM address is not modelled: the run that gets
// there is unchecked, naming it.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace reelsmith {

// Entry points, as the KERNAL's jump table and the ROM name them.
inline constexpr std::uint16_t ROM_IOINIT = 0xFF84;
inline constexpr std::uint16_t ROM_RESTOR = 0xFF8A;
inline constexpr std::uint16_t ROM_CHROUT = 0xFFD2;
inline constexpr std::uint16_t ROM_STOP = 0xFFE1;
inline constexpr std::uint16_t ROM_CHROUT_DEFAULT = 0xEC4B;  // where 0x0324 points
inline constexpr std::uint16_t ROM_STOP_DEFAULT = 0xF265;    // where 0x0326 points
inline constexpr std::uint16_t ROM_SENSE = 0xE31B;           // is PLAY down?
inline constexpr std::uint16_t ROM_IRQ_ENTRY = 0xFCB3;       // the CPU's vector 0xFFFE
inline constexpr std::uint16_t ROM_RESET_ENTRY = 0xFFF6;     // the CPU's vector 0xFFFC
inline constexpr std::uint16_t ROM_IRQ_DEFAULT = 0xCE0E;     // where 0x0314 points
inline constexpr std::uint16_t ROM_BASIC_WARM = 0x800D;
inline constexpr std::uint16_t ROM_BASIC_VECTORS = 0x8117;   // puts back 0x0300-0x0311
inline constexpr std::uint16_t ROM_IRQ_VECTOR = 0x0314;
inline constexpr std::uint16_t ROM_BRK_VECTOR = 0x0316;

class ModelledRom : public RomRoutines {
 public:
  RoutineStep call(Machine& machine, std::uint16_t address) override;
  // The CPU's vectors at 0xFFFC-0xFFFF: the reset's is 0xFFF6, the
  // interrupt's 0xFCB3.
  std::optional<std::uint8_t> rom_byte(std::uint16_t address) override;
};

}  // namespace reelsmith
