// What the machine's tests put in the ROM's place: routines done natively
// by a table the test fills, and a rough stand-in for the ROM's loading of a
// boot section (the blocks' bytes where the ROM puts them, the tape moved
// past them), enough to run a tape's turbo reader.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "machine/machine.h"

namespace reelsmith::testing {

// Each routine by its address; an address not in the table isn't modelled.
class TableRoutines : public RomRoutines {
 public:
  using Routine = std::function<RoutineStep(Machine&)>;
  std::map<std::uint16_t, Routine> routines;
  std::map<std::uint16_t, std::uint8_t> bytes;
  RoutineStep call(Machine& machine, std::uint16_t address) override;
  std::optional<std::uint8_t> rom_byte(std::uint16_t address) override;
};

// A routine's RTS: the return address off the stack.
RoutineStep return_from(Machine& machine);

// The routines the built-in boot's loader calls, each doing nothing but
// return (STOP says the key isn't held).
TableRoutines boot_routines();

// The machine with `program` (a PRG image) in RAM at its load address.
void load_prg(Machine& machine, const std::vector<std::uint8_t>& program);

// Runs `code` (at 0x2000, RAM mapped in, interrupts off) until it ends.
RunOutcome run_code(Machine& machine, const std::vector<std::uint8_t>& code,
                    std::uint64_t limit_ticks = 20'000'000);

// The boot section of a TAP made by reelsmith, as the ROM leaves it: the
// header's data at 0x0333, the loader's at its address, the tape past both
// blocks, the CPU at the loader's entry. Bytes of the file: `tap`.
void stand_in_boot(Machine& machine, const std::vector<std::uint8_t>& header,
                   const std::vector<std::uint8_t>& loader, std::size_t boot_bytes);

}  // namespace reelsmith::testing
