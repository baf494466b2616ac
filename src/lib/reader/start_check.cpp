/*
 * Predicts whether the machine's built-in loader would find and start a program, without running
 * the tape. One check looks for the block name the loader asks for; the other works out where the
 * PRG lands, then tests that range against the I/O area, the RAM of a small machine and the jump
 * address. With no jump address, the BASIC program in the resulting memory is followed instead.
 */
#include "reader/start_check.h"

#include "boot/boot_section.h"
#include "machine/basic_run.h"
#include "machine/machine.h"
#include "machine/rom_handover.h"
#include "tape/bytes.h"

namespace reelsmith {

namespace {

std::string hex4(std::uint32_t v) { return "0x" + to_hex(v, 4); }

// Where a PRG's bytes go: its load address to its last byte.
struct Load {
  std::uint16_t first = 0;
  // Wider than an address, so that a load running past 0xFFFF still compares as past it.
  std::uint32_t last = 0;
  bool holds(std::uint32_t a) const { return a >= first && a <= last; }
  std::string text() const { return hex4(first) + "-" + hex4(last); }
};

// Memory after the built-in loader's load: the PRG over what reset left.
BasicMemory after_load(std::span<const std::uint8_t> prg, const Load& load) {
  LoadedRange loaded;
  loaded.first = load.first;
  loaded.last = static_cast<std::uint16_t>(load.last);
  // The function keeps the span, not the bytes, so the PRG's data must outlive the memory
  // returned. The PRG's bytes come first; the reset link shows only where the load doesn't cover
  // it.
  return {[prg, load](std::uint16_t a) -> std::uint8_t {
            // The 2 skips the load address at the head of the PRG: for a load at 0x1001, that
            // address reads prg[2].
            if (load.holds(a)) return prg[static_cast<std::size_t>(a - load.first) + 2];
            if (a == ROM_BASIC_START) return RESET_BASIC_LINK & 0xFF;
            if (a == ROM_BASIC_START + 1) return RESET_BASIC_LINK >> 8;
            return 0;
          },
          {loaded}};
}

}  // namespace

// The match is exact, and of several blocks with the name the first counts.
std::optional<std::size_t> builtin_started_block(std::span<const std::string> names) {
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == BUILTIN_LOADER_ASKS_FOR) return k;
  return std::nullopt;
}

StartWarning no_started_block() {
  return {std::string("no block is named ") + BUILTIN_LOADER_ASKS_FOR +
              ", the one the built-in loader asks for: the machine waits for it for ever",
          std::string("name the program's block ") + BUILTIN_LOADER_ASKS_FOR +
              " (give it -n nova, or give no -n at all)",
          false};
}

std::vector<StartWarning> builtin_start_warnings(const std::string& name,
                                                 std::span<const std::uint8_t> prg,
                                                 std::uint16_t jump) {
  std::vector<StartWarning> warnings;
  // Two bytes of address and no data would put the last address before the first.
  if (prg.size() < 3) return warnings;
  Load load;
  load.first = static_cast<std::uint16_t>(prg[0] | prg[1] << 8);
  // Bytes 01 10 at the head give 0x1001; a PRG of 12 bytes holds 10 of data and ends at 0x100A.
  load.last = load.first + static_cast<std::uint32_t>(prg.size()) - 3;
  // The load's stores from 0xFD00 to 0xFF3F go to the chips there.
  if (load.first <= IO_LAST && load.last >= IO_FIRST) {
    warnings.push_back({name + " loads at " + load.text() + ", into the I/O area at " +
                            hex4(IO_FIRST) + "-" + hex4(IO_LAST) +
                            ", whose stores go to the chips there, not to RAM: the machine never "
                            "starts it",
                        "keep the program below " + hex4(IO_FIRST), false});
    // Nothing further is worth checking, as the program never starts on any of these machines.
    return warnings;
  }
  // Goes on to the start checks afterwards, since the program can still run with more RAM. This is
  // the one warning here whose last field is true.
  if (load.last > C16_RAM_LAST)
    warnings.push_back({name + " loads at " + load.text() + ", past the RAM of a 16 KB C16 (up to " +
                            hex4(C16_RAM_LAST) +
                            "), where the load wraps over the zero page: it runs on a Plus/4 or "
                            "a C16 with 64 KB only",
                        "for a 16 KB C16, keep the program's last byte at or below " + hex4(C16_RAM_LAST),
                        true});
  // Zero stands for no jump address. A given one bypasses BASIC, so the BASIC text isn't examined
  // then.
  if (jump != 0) {
    if (!load.holds(jump))
      warnings.push_back({"-j " + hex4(jump) + " jumps outside what " + name + " loads (" +
                              load.text() + "): the machine doesn't start the program",
                          "give -j an address within " + load.text() + ", where the program starts",
                          false});
    return warnings;
  }
  // Follows BASIC from its usual start, wherever the PRG was loaded, so a program placed elsewhere
  // is judged by what reset left there.
  const BasicRun run = basic_run(ROM_BASIC_START, after_load(prg, load));
  if (run.end != BasicRun::End::runs) warnings.push_back({run.what, run.fix, false});
  return warnings;
}

}  // namespace reelsmith
