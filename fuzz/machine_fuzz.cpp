// Fuzzes the embedded machine: the first byte picks the model, the video
// standard and whether the ROM is mapped; the next two give the length of
// the code loaded at 0x1000 and run from there; the rest is a TAP in the
// datasette. Every run must end within its limit, the same whether the
// loops the code waits in are skipped or ticked through, with its loaded
// ranges in order and its screen 25 rows of 40.
#include <cstdint>
#include <optional>

#include "fuzz_check.h"
#include "machine/machine.h"

using namespace reelsmith;

namespace {

// Machine time a run may take: a fifth of a second, ticked twice.
constexpr std::uint64_t LIMIT = 360'000;

// CHROUT, IOINIT and STOP as a loader calls them: each only returns.
class FewRoutines : public RomRoutines {
 public:
  RoutineStep call(Machine& m, std::uint16_t address) override {
    if (address != 0xFFD2 && address != 0xFF84 && address != 0xFFE1)
      return RoutineStep::not_modelled();
    Registers r = m.registers();
    const std::uint8_t low = m.peek(static_cast<std::uint16_t>(0x0100 + ++r.s));
    const std::uint8_t high = m.peek(static_cast<std::uint16_t>(0x0100 + ++r.s));
    m.set_registers(r);
    m.pass_cycles(6);
    return RoutineStep::go_on(static_cast<std::uint16_t>((low | high << 8) + 1));
  }
};

RunOutcome run(const std::uint8_t* data, std::size_t size, bool skip, std::uint64_t& cycles) {
  const std::uint8_t pick = data[0];
  static constexpr Model MODELS[] = {Model::plus4, Model::c16, Model::c16_64k, Model::plus4};
  Machine m({MODELS[pick & 3], (pick & 4) ? Video::ntsc : Video::pal, skip});
  const std::size_t code = std::min<std::size_t>(size - 3, data[1] | data[2] << 8);
  for (std::size_t i = 0; i < code; ++i)
    m.poke(static_cast<std::uint16_t>(0x1000 + i), data[3 + i]);
  TapPulses pulses(Pulses(data + 3 + code, size - 3 - code), m.clock_hz());
  m.insert_tape(pulses);
  m.map_rom((pick & 8) != 0);
  m.set_port(0x0F, 0x00);
  m.set_registers({0x1000});
  FewRoutines routines;
  RunOutcome o = m.run(routines, LIMIT);
  cycles = m.cpu_cycles();
  fuzz_check(m.screen_text().size() == 25, "the screen has 25 rows");
  for (const std::string& row : m.screen_text())
    fuzz_check(row.size() == 40, "a row has 40 columns");
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::uint64_t skipped_cycles = 0, ticked_cycles = 0;
  const RunOutcome skipped = run(data, size, true, skipped_cycles);
  const RunOutcome ticked = run(data, size, false, ticked_cycles);
  // A routine's few cycles, or an instruction's, past the limit.
  fuzz_check(skipped.ticks <= LIMIT + 64, "the run ends within its limit");
  fuzz_check(skipped.end == ticked.end && skipped.what == ticked.what && skipped.pc == ticked.pc,
             "skipping loops changes nothing of how the run ends");
  fuzz_check(skipped.ticks == ticked.ticks && skipped_cycles == ticked_cycles,
             "skipping loops keeps the time exact");
  std::optional<std::uint16_t> after;
  for (const LoadedRange& r : skipped.loaded) {
    fuzz_check(r.first <= r.last, "a loaded range runs upwards");
    fuzz_check(!after || r.first > *after, "loaded ranges are in order, apart");
    after = r.last;
  }
  return 0;
}
