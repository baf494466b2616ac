// How fast the embedded machine runs a tape: a bootable TAP of one program
// of the given size (reelsmith's boot section, jump start), its boot set up
// as the ROM leaves it, the run from there to the program's start, with the
// loops the code waits in passed at once and, for comparison, ticked
// through.
//
//   machine_bench <program bytes> [--skipped]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot/boot_section.h"
#include "lib/machine/stand_in.h"
#include "machine/machine.h"
#include "novaload/novaload.h"
#include "tape/tap.h"

using namespace reelsmith;

namespace {

std::vector<std::uint8_t> program(std::size_t size) {
  std::vector<std::uint8_t> prg{0x01, 0x10, 0xEE, 0x19, 0xFF, 0x4C, 0x01, 0x10};
  std::uint32_t x = 1;
  while (prg.size() < size + 2) {
    x = x * 1103515245u + 12345u;
    prg.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  return prg;
}

std::vector<std::uint8_t> tape(const std::vector<std::uint8_t>& prg) {
  const auto size = static_cast<std::int64_t>(prg.size());
  const std::int64_t turbo = novaload_block_size(size, "NOVA") + PAUSE_RECORD_SIZE;
  FoundField found;
  make_found_field(found.data(), "BENCH");
  const ByteBuffer boot = build_boot_section(std::nullopt, std::nullopt, found, 0x1001, turbo);
  const auto turbo_bytes = static_cast<std::size_t>(turbo);
  std::vector<std::uint8_t> tap(boot.size + turbo_bytes);
  std::copy(boot.begin(), boot.end(), tap.begin());
  const std::size_t at = boot.size;
  std::uint8_t* out = write_novaload_block(tap.data() + at, prg.data(), size, "NOVA");
  write_pause(out, PAUSE_AFTER_BLOCK);
  return tap;
}

struct Timed {
  RunOutcome outcome;
  double wall_seconds;
};

Timed run(const std::vector<std::uint8_t>& tap, bool skip) {
  const auto start = std::chrono::steady_clock::now();
  Machine m({Model::plus4, Video::pal, skip});
  TapPulses pulses(tap, m.clock_hz());
  m.insert_tape(pulses);
  std::vector<std::uint8_t> header(HEADER_IMAGE_SIZE),
      loader(static_cast<std::size_t>(builtin_loader_size()));
  build_builtin_header(header.data());
  build_builtin_loader(loader.data(), 0);
  loader[LOADER_RUN_STEP] = OPCODE_JMP;
  loader[LOADER_RUN_STEP + 1] = 0x01;
  loader[LOADER_RUN_STEP + 2] = 0x10;
  const std::size_t boot_bytes = static_cast<std::size_t>(TAP_HEADER_SIZE) + 24623 + 27183 + 8;
  testing::stand_in_boot(m, header, loader, boot_bytes);
  testing::TableRoutines routines = testing::boot_routines();
  RunOutcome o = m.run(routines, 20'000'000'000);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return {std::move(o), wall.count()};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60000;
  const auto tap = tape(program(size));
  const bool only_skipped = argc > 2 && std::string(argv[2]) == "--skipped";
  for (const bool skip : {true, false}) {
    if (!skip && only_skipped) break;
    const Timed t = run(tap, skip);
    const double tape_seconds = t.outcome.place.seconds;
    std::printf("%-26s %s at %.1f s of tape; %.3f s on this core, 1/%.0f of the playing time\n",
                skip ? "(e) machine, loops skipped" : "(f) machine, ticked", t.outcome.what.c_str(),
                tape_seconds, t.wall_seconds, tape_seconds / t.wall_seconds);
  }
}
