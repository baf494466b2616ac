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

RunOutcome run_booted(const BootedTape& t, std::uint16_t jump, MachineConfig config = {}) {
  Machine m(config);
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
  std::cerr << o.what << " after " << o.seconds << " s\n";
  for (const auto& r : o.loaded) std::cerr << std::hex << r.first << "-" << r.last << std::dec << " " << r.from.seconds << "-" << r.until.seconds << "\n";
}

}  // namespace
}  // namespace reelsmith::testing
