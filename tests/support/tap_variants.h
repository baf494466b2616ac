// Variants of a version 1 TAP as the tapes people have differ from
// reelsmith's own: split into half waves, faster or slower, with jittery
// pulses, under VICE's signature. For the tests and the emulator cases that
// hold the reader's verdict against the machine's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace reelsmith::testing {

using Bytes = std::vector<std::uint8_t>;

// Version 2: each pulse split into a low half of `low_fraction` and the
// rest, each pause into two halves.
Bytes to_half_waves(const Bytes& tap, double low_fraction);
// Every pulse byte times `scale` (above 1 the tape runs slow), rounded.
Bytes scaled(const Bytes& tap, double scale);
// The same, but only in the runs of pulses that open like a CBM block (the
// ROM's pilot, 53 units or so), so that the turbo blocks stay as they were.
Bytes cbm_scaled(const Bytes& tap, double scale);
// Every pulse byte moved by a normal deviate of `sigma` units.
Bytes jittered(const Bytes& tap, double sigma, std::uint32_t seed);
// Every pulse byte moved by a whole number of units drawn evenly from
// -amplitude..amplitude.
Bytes uniformly_jittered(const Bytes& tap, int amplitude, std::uint32_t seed);
// The 12 signature bytes replaced.
Bytes with_signature(const Bytes& tap, const std::string& signature);

// The project's own fixtures (tests/fixtures): a tape the Plus/4's ROM
// wrote, and its program.
std::string fixture(const std::string& name);
// The programs in examples/ that the README and the docs make tapes of.
std::string example(const std::string& name);
// Third parties' tapes (world-skramble.tap), beside the project
// (../shared/fixtures) and never in it: a test that reads one skips, saying
// why, where it is absent.
std::string shared_fixture(const std::string& name);

// ---- The layouts of the tapes people have ----

// Each CBM block's trailers, after its first copy and after its repeat,
// made this many short pulses long: the ROM's own SAVE leaves 192 and more,
// real dumps hundreds.
Bytes with_cbm_trailers(const Bytes& tap, std::size_t first, std::size_t repeat);
// `pulses` put between the trailer and the pause of every run that opens
// like a Novaload block: the tail of stray pulses a recording leaves.
Bytes with_novaload_tails(const Bytes& tap, const Bytes& pulses);
// Pulse bytes at the end of the file, after everything else.
Bytes with_pulses_at_end(const Bytes& tap, const Bytes& pulses);
// `count` pulses of lengths spread from 20 to 250 units, as stray pulses
// are: no loader's classes among them.
Bytes stray_pulses(std::size_t count, std::uint32_t seed = 1);

// A block in a turbo encoding of its own, as many loaders of the time used:
// a lead-in of long pulses, a sync byte, then the data, each bit a short (0)
// or a long (1) pulse, least significant first.
struct TurboBlock {
  std::size_t lead_in = 2000;
  std::uint8_t short_pulse = 30, long_pulse = 75;  // neither Novaload's nor the ROM's
  std::uint8_t sync = 0x5A;
};
// The tape with such a block of `data` and a pause after it appended.
Bytes with_turbo_block(const Bytes& tap, const Bytes& data, const TurboBlock& block = {});

// How the ROM's SAVE lays a block out, around copies encoded as any other:
// the first copy's trailer, a stretched pulse and a short pilot before the
// repeat copy, the repeat's trailer; pulses of the ROM's lengths.
struct RomLayout {
  std::size_t first_trailer = 192;
  std::uint8_t gap_pulse = 102;
  std::size_t gap_shorts = 242;
  std::size_t repeat_trailer = 193;
};
// A tape of `prg` as the ROM saves a BASIC program named `name` (or, of
// type 3, a program that loads where it says): its header block, a pause,
// the program block, a pause.
Bytes rom_saved_tape(const Bytes& prg, const std::string& name, const RomLayout& layout = {},
                    std::uint8_t type = 1);
// A tape the ROM saved of machine code that starts itself: its program
// loads at 0x0300 over the ROM's vectors with CHROUT's (0x0324) turned to
// `code` right after them (0x0332), which BASIC's READY. runs; then pause
// records `pause_seconds` long.
Bytes autostart_tape(const Bytes& code, double pause_seconds);

}  // namespace reelsmith::testing
