// A tape's boot run on the embedded machine, for the tests and the
// machine_run tool: the reader finds the boot's two CBM blocks (the header
// and the program after it), the machine is set up as the ROM's LOAD leaves
// it with the tape standing after the program block, and the code the tape
// carries runs with the ROM's routines modelled, all as the inspector's run
// does it (reader/boot_run.h). What the run did is kept
// with the machine, so its memory can be looked at afterwards and set
// against an emulator's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/rom_handover.h"
#include "support/temp_dir.h"

namespace reelsmith::testing {

struct BootRunOptions {
  Model model = Model::plus4;
  // A TAP's clock is its header's; a recording's is PAL unless asked.
  std::optional<Video> video;
  unsigned channel = 0;  // of a recording
  double limit_seconds = 900;
  bool skip_idle_loops = true;  // off: every cycle ticked
  // Each ROM routine the run calls and each block the tape reaches, with
  // the PC and the tape's place, in BootRun::trace.
  bool trace = false;
};

// One of the reader's blocks where the tape holds it.
struct TapeBlock {
  std::size_t number = 0;
  std::string kind;  // as the listing names it: "CBM header", "Novaload" ...
  std::string name;
  TapePlace at, until;
};

struct BootRun {
  bool booted = false;  // the reader found a CBM header and its program
  std::string why_not;  // when it didn't
  std::vector<TapeBlock> blocks;
  RomHandover handover;
  TapePlace handover_place;  // the tape's, as the ROM hands over
  RunOutcome outcome;  // of the run, when the ROM's next step is one the CPU takes
  bool ran = false;
  std::vector<std::string> trace;
  std::unique_ptr<Machine> machine;  // as the run left it
  // The tape's bytes and what plays them, which the machine holds on to.
  struct Tape;
  std::shared_ptr<Tape> tape;
};

// `file`: a TAP or a WAV recording.
BootRun run_boot(const Bytes& file, const BootRunOptions& options = {});

// The set-up alone: the machine as the ROM hands over, not run.
BootRun hand_over(const Bytes& file, const BootRunOptions& options = {});

// What a run ended as, for a person: "started at 0x1001: BASIC runs ...".
std::string run_end_name(RunEnd end);
std::string describe(const BootRun& run);

// The RAM addresses set_up_rom_handover writes (with the model's `model`
// and this boot's blocks): found by setting it up over two fillings of RAM
// and taking the bytes that came out the same in both or other than filled.
std::vector<bool> handover_sets(const Bytes& file, const BootRunOptions& options = {});

// plus4emu_tape's --dump: the machine at an opcode fetch.
struct EmulatorDump {
  Registers registers;
  std::uint16_t came_from = 0;
  std::vector<std::uint8_t> pages;  // the four 16 KB pages mapped in
  std::uint8_t port_direction = 0, port_value = 0;
  double tape_seconds = 0;
  std::vector<std::uint8_t> ted;  // 0xFF00-0xFF1F
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x10000);
};
// Throws std::runtime_error for text that isn't such a dump.
EmulatorDump read_emulator_dump(const std::string& text);

}  // namespace reelsmith::testing
