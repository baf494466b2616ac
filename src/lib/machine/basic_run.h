// BASIC's RUN as the machine's BASIC finds the program (docs/machine-rom.md,
// "BASIC's RUN"): from its start of text, TXTTAB at 0x2B/0x2C (0x1001 on
// the C16 and the Plus/4), the first line's link word: its high byte
// alone decides (the line number is read only past it). A high byte of 0
// ends the program: RUN has cleared the variables (from 0x2D/0x2E, the end
// of the program, whatever it is) and BASIC shows READY. with nothing run. The rule serves the embedded machine's run and the
// writer's check of its own tape alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace reelsmith {

// BASIC's pointers in the zero page: its start of text (TXTTAB) and the
// end of the program, where its variables begin.
inline constexpr std::uint16_t ZP_BASIC_START = 0x2B;
inline constexpr std::uint16_t ZP_BASIC_END = 0x2D;
// What reset leaves at BASIC's start: the link word of an empty program.
inline constexpr std::uint16_t RESET_BASIC_LINK = 0x0000;
// Where the C64's BASIC keeps its program: a PRG saved there loads at
// that address on these machines, where BASIC doesn't look.
inline constexpr std::uint16_t C64_BASIC_START = 0x0801;

// Memory as RUN finds it: each byte, and where the tape's program is (what
// the tape's loading wrote, and nothing else since), in stretches of
// addresses.
struct BasicMemory {
  std::function<std::uint8_t(std::uint16_t)> peek;
  std::vector<LoadedRange> loaded;
};

struct BasicRun {
  enum class End {
    runs,        // the first line's link is the tape's: BASIC runs the program
    ready,       // no program: BASIC shows READY.
    not_loaded,  // a line the tape's loading didn't write
  };
  End end = End::ready;
  // What RUN finds, and where it doesn't start the tape's program, what
  // the user gives instead; both without a line end.
  std::string what;
  std::string fix;
};

// RUN typed with BASIC's text at `start`.
BasicRun basic_run(std::uint16_t start, const BasicMemory& memory);

}  // namespace reelsmith
