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

// The fixtures beside the project: a tape the Plus/4's ROM wrote, and its
// program.
std::string shared_fixture(const std::string& name);

}  // namespace reelsmith::testing
