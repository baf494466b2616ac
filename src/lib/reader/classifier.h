// From pulses to what the machine's loaders see of them.
//
// A pulse comes from a source with its length in cycles of the PAL clock: a
// TAP stores it exactly (pulse byte x 8), a recording gives it as measured,
// a few per cent off speed and drifting. The loaders tell pulses apart by
// comparing their length with thresholds, so the classifier does the same:
// every pulse becomes the nominal pulse byte of the class it falls in (a
// symbol). A TAP's pulses are exact, so they are judged by the loaders' own
// thresholds, as the machine would judge them (novaload_reader.h,
// rom_timing.h); a recording's here, by thresholds scaled to the speed
// measured on the block's own pilot and following slow drift, which reads
// more than the machine would.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/pulses.h"
#include "tape/symbols.h"

namespace reelsmith {

enum class Encoding { novaload, cbm };

// One run of pulses between two pauses, from a TAP or from a recording.
struct PulseRun {
  std::span<const float> cycles;  // length of each pulse, in PAL clock cycles
  // Where the pulses are: in a TAP the file offset of the first, each pulse
  // one byte (two of version 2); in a recording the time of the first of
  // the run it is part of (and `cycles_before` the pulses up to this one's
  // first), each pulse starting where the one before it ends.
  std::size_t offset = 0;
  std::optional<double> start_seconds;
  std::optional<std::uint64_t> pause_after;  // cycles; absent at the end
  bool cut_short = false;                    // a pause record the file ends inside
  std::span<const float> low;                // of a TAP's pulses: each one's low phase
  std::size_t bytes_per_pulse = 1;
  double cycles_before = 0;  // of a part of a recorded run
  bool exact() const { return !start_seconds; }
  // Of a TAP's run: its pulses after those in `cycles`, not yet read in.
  std::size_t beyond = 0;
};

// Where pulse `index` of a recorded run (or part of one) starts, counted
// from the recorded run's first pulse as the machine's tape counts it.
RunClock run_clock_at(const PulseRun& run, std::size_t index);
inline double seconds_at(const PulseRun& run, std::size_t index) {
  return run_clock_at(run, index).seconds();
}

// The nominal pulse bytes of an encoding's classes, shortest first.
std::span<const Symbol> pulse_classes(Encoding encoding);

// The block a run of TAP pulses opens with, from the mean of its first
// pulses: the turbo reader's lead-in and the ROM's pilot lie far apart.
// `looked`, if given, hears how many of the first pulses the answer rests
// on (all of them, where it may change with pulses after them).
std::optional<Encoding> tap_block_encoding(std::span<const float> cycles,
                                           std::size_t* looked = nullptr);

// The fewest pulses a pilot or a lead-in holds.
inline constexpr std::size_t PILOT_MIN_PULSES = 64;

struct Pilot {
  std::size_t start = 0;  // index of its first pulse
  Encoding encoding = Encoding::novaload;
  double speed = 1;  // nominal length / measured length (above 1: the tape runs fast)
  double mean = 0;   // of its pulses, in cycles
};

// The first pilot or lead-in in measured pulses: a steady run of pulses of
// the length that opens a Novaload or a CBM block, at up to about 15 % off
// speed (a CBM one up to 25 % fast, as tapes of the time run). Empty when
// there is none. `looked` as for tap_block_encoding.
std::optional<Pilot> find_pilot(std::span<const float> cycles, std::size_t* looked = nullptr);

// How many of the measured pulses have, within 8 % and at `speed`, a length
// that the turbo reader uses, and how many one that the ROM uses (no length
// is near both): nearly all of a block's pulses do, few of hiss's.
struct TapeLikePulses {
  std::size_t novaload = 0, cbm = 0;
  // Of them, those near the loader's pilot length (a Novaload 0, a CBM
  // short pulse).
  std::size_t novaload_pilot = 0, cbm_pilot = 0;
  std::size_t total() const { return novaload + cbm; }
  // The loader whose lengths they have. Where a dull channel loses edges,
  // two or more pulses run together into one of their sum: a Novaload 0 and
  // 1 come out near a CBM medium pulse, three or more near a long one. But
  // nothing comes out near a Novaload length or a CBM short pulse other
  // than those loaders' own pulses; it is the loader with more of them.
  Encoding loader() const {
    if (novaload != cbm_pilot) return novaload > cbm_pilot ? Encoding::novaload : Encoding::cbm;
    return cbm > novaload ? Encoding::cbm : Encoding::novaload;
  }
  TapeLikePulses& operator+=(const TapeLikePulses& o) {
    novaload += o.novaload;
    cbm += o.cbm;
    novaload_pilot += o.novaload_pilot;
    cbm_pilot += o.cbm_pilot;
    return *this;
  }
};
TapeLikePulses tape_like_pulses(std::span<const float> cycles, double speed);

// Symbols for measured pulses, by thresholds scaled to `speed` and then to
// the drift the block's own pulses show. Each pulse's symbol depends on the
// pulses before it, and on no more than PILOT_DROPOUT_REACH after it.
inline constexpr std::size_t PILOT_DROPOUT_REACH = 68;
void classify_measured(std::span<const float> cycles, Encoding encoding, double speed,
                       std::vector<Symbol>& out);

// Where the classes of measured pulses at `speed` part, in cycles, shortest
// first: those that classify_measured starts the block with. (A TAP's are
// the loaders' own: novaload_reader.h, rom_timing.h.)
std::vector<double> measured_thresholds(Encoding encoding, double speed);

}  // namespace reelsmith
