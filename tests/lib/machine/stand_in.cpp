/*
 * Lets tests run machine code with no ROM: a table of native functions answers the machine's ROM
 * calls, and helpers put programs, registers and the tape where a run expects them. The machine's
 * registers and RAM are the only state they share, so a routine ends by popping its own return
 * address.
 */
#include "lib/machine/stand_in.h"

namespace reelsmith::testing {

RoutineStep TableRoutines::call(Machine& machine, std::uint16_t address) {
  const auto it = routines.find(address);
  if (it == routines.end()) return RoutineStep::not_modelled();
  return it->second(machine);
}

std::optional<std::uint8_t> TableRoutines::rom_byte(std::uint16_t address) {
  const auto it = bytes.find(address);
  if (it == bytes.end()) return std::nullopt;
  return it->second;
}

RoutineStep return_from(Machine& machine) {
  Registers r = machine.registers();
  // JSR pushes the address of its own last byte, high half first, so low comes off first and 1 is
  // added: 0x02, 0x02 gives 0x0203.
  const std::uint8_t low = machine.peek(static_cast<std::uint16_t>(0x0100 + ++r.s));
  const std::uint8_t high = machine.peek(static_cast<std::uint16_t>(0x0100 + ++r.s));
  machine.set_registers(r);
  machine.pass_cycles(6);
  return RoutineStep::go_on(static_cast<std::uint16_t>((low | high << 8) + 1));
}

TableRoutines boot_routines() {
  TableRoutines t;
  for (const std::uint16_t a : {0xFFD2, 0xFF84, 0xE31B}) t.routines[a] = return_from;
  t.routines[0xFFE1] = [](Machine& m) {
    Registers r = m.registers();
    r.p = static_cast<std::uint8_t>(r.p & ~0x02);  // Z clear: STOP isn't held
    // Must come before return_from, which reads the registers afresh and writes them back.
    m.set_registers(r);
    return return_from(m);
  };
  return t;
}

void load_prg(Machine& machine, const std::vector<std::uint8_t>& program) {
  // The first two bytes are the load address, low first, so the program needs at least two.
  const auto load = static_cast<std::uint16_t>(program[0] | program[1] << 8);
  for (std::size_t i = 2; i < program.size(); ++i) {
    machine.poke(static_cast<std::uint16_t>(load + i - 2), program[i]);
  }
}

RunOutcome run_code(Machine& machine, const std::vector<std::uint8_t>& code,
                    std::uint64_t limit_ticks) {
  std::vector<std::uint8_t> prg{0x00, 0x20};
  prg.insert(prg.end(), code.begin(), code.end());
  load_prg(machine, prg);
  machine.map_rom(false);
  Registers r;
  r.pc = 0x2000;
  machine.set_registers(r);
  // An empty table, so a ROM call ends the run as unchecked.
  TableRoutines none;
  return machine.run(none, limit_ticks);
}

void stand_in_boot(Machine& machine, const std::vector<std::uint8_t>& header,
                   const std::vector<std::uint8_t>& loader, std::size_t boot_bytes) {
  // The header's data, its type byte first, from 0x0332.
  for (std::size_t i = 2; i < header.size(); ++i) {
    machine.poke(static_cast<std::uint16_t>(0x0332 + i - 2), header[i]);
  }
  load_prg(machine, loader);
  // A place with no offset counts as 0, so pulses are still taken; a tape that ends early stops
  // the loop too.
  while (machine.tape_place().offset.value_or(0) < boot_bytes && machine.take_pulse()) {
  }
  machine.poke(0xAE, 1);  // the device: the tape
  // Bit 3 set keeps the motor off until the loader clears it.
  machine.set_port(0x0F, 0x08);
  Registers r;
  r.pc = 0x0200;  // where the ROM's return lands in the loader the stack took
  r.s = 0xF0;
  machine.set_registers(r);
}

}  // namespace reelsmith::testing
