// From pulses to what the machine's loaders see of them.
//
// A pulse comes from a source with its length in cycles of the PAL clock: a
// TAP stores it exactly (pulse byte x 8), a recording gives it as measured,
// a few per cent off speed and drifting. The loaders tell pulses apart by
// comparing their length with thresholds, so the classifier does the same:
// every pulse becomes the nominal pulse byte of the class it falls in (a
// symbol), with the thresholds scaled to the speed measured on the block's
// own pilot and following slow drift. For a TAP the exact value is checked
// on top: a pulse byte that is not the nominal one is foreign.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reelsmith {

// A symbol is the nominal pulse byte a pulse was taken for, or FOREIGN_PULSE
// (never a pulse byte, as 0 opens a pause record).
using Symbol = std::uint8_t;
using Symbols = std::span<const Symbol>;
inline constexpr Symbol FOREIGN_PULSE = 0;

enum class Encoding { novaload, cbm };

// One run of pulses between two pauses, from a TAP or from a recording.
struct PulseRun {
  std::span<const float> cycles;  // length of each pulse, in PAL clock cycles
  // Where the pulses are: in a TAP the file offset of the first, each pulse
  // one byte; in a recording the time of the first, each pulse starting
  // where the one before it ends.
  std::size_t offset = 0;
  std::optional<double> start_seconds;
  std::optional<std::uint64_t> pause_after;  // cycles; absent at the end
  bool cut_short = false;                    // a pause record the file ends inside
  bool exact() const { return !start_seconds; }
};

// The time at which pulse `index` of a recorded run starts.
double seconds_at(const PulseRun& run, std::size_t index);

// The block a run of exact TAP pulses opens with, from its first pulse.
std::optional<Encoding> tap_block_encoding(float first_cycles);

struct Pilot {
  std::size_t start = 0;  // index of its first pulse
  Encoding encoding = Encoding::novaload;
  double speed = 1;  // nominal length / measured length (above 1: the tape runs fast)
};

// The first pilot or lead-in in measured pulses: a steady run of pulses of
// the length that opens a Novaload or a CBM block, at up to about 15 % off
// speed. Empty when there is none.
std::optional<Pilot> find_pilot(std::span<const float> cycles);

// How many of the measured pulses have, within 8 % and at `speed`, a length
// that some loader uses: nearly all of a block's pulses do, few of hiss's.
std::size_t tape_like_pulses(std::span<const float> cycles, double speed);

// Symbols for a TAP's pulses: the nominal value where the pulse has it
// exactly, FOREIGN_PULSE elsewhere.
void classify_exact(std::span<const float> cycles, Encoding encoding, std::vector<Symbol>& out);

// Symbols for measured pulses, by thresholds scaled to `speed` and then to
// the drift the block's own pulses show.
void classify_measured(std::span<const float> cycles, Encoding encoding, double speed,
                       std::vector<Symbol>& out);

}  // namespace reelsmith
