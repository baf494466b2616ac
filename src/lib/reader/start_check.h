// Whether the machine starts the program on a tape with the built-in boot
// section, told from what was written: the block the loader starts (the
// first named NOVA), where that block loads, and how the loader starts it
// (typing RUN, or a jump). The rules are the embedded machine's: the load
// stalls where it runs into the I/O area, a 16 KB C16 sees its RAM four
// times over, BASIC's RUN finds the program as machine/basic_run.h says,
// and a jump starts only what the block loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reelsmith {

// Why the machine wouldn't start the program, and what the user gives
// instead; both without a line end. A note holds on a 16 KB C16 only.
struct StartWarning {
  std::string cause;
  std::string fix;
  bool note = false;
};

// The block the built-in loader starts, of the tape's turbo blocks' names
// in their order: the first named NOVA.
std::optional<std::size_t> builtin_started_block(std::span<const std::string> names);

// The tape has no block the built-in loader starts.
StartWarning no_started_block();

// The started block's PRG `prg` (its load address first), called `name`,
// and the loader's jump address (0: it types RUN). None for a program the
// machine starts.
std::vector<StartWarning> builtin_start_warnings(const std::string& name,
                                                 std::span<const std::uint8_t> prg,
                                                 std::uint16_t jump);

}  // namespace reelsmith
