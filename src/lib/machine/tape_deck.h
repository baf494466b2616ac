// The tape as the machine plays it: one pulse after another, each a fall of
// the cassette read line (bit 4 of the 7501's port reads 0) held for its low
// phase, then a rise held for the rest of it, while the motor runs.
//
// A TAP gives each pulse its exact length: of version 1 a pulse byte (units
// of 8 cycles, the two phases even) or a pause record; of version 2 its two
// half waves, the low one first. A pause is one long pulse too: the fall at
// its start ends the pulse before it, as the machine measures from fall to
// fall. A recording gives pulses measured from its edges, the two phases
// even.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "tape/tap.h"
#include "tape/tape_place.h"

namespace reelsmith {

// Machine time counts ticks of TED's double clock: half a cycle of its
// single clock (the clock a TAP's cycles count), one cycle of the CPU when
// it runs at double speed.
inline constexpr std::uint64_t TICKS_PER_CYCLE = 2;

struct TapePulse {
  std::uint64_t ticks = 0;      // its whole length, at least 2
  std::uint64_t low_ticks = 0;  // its first part, the read line low; less than `ticks`
  TapePlace at;                 // where it begins
};

// Where the pulses come from; the machine pulls them one at a time, so
// memory doesn't grow with the tape.
class PulseSource {
 public:
  virtual ~PulseSource() = default;
  // The next pulse, false after the last.
  virtual bool next(TapePulse& pulse) = 0;
};

// The pulses of a TAP (version 1 or 2), from the bytes of the whole file,
// which must outlive it; a header that isn't a C16 tape's gives no pulses.
// Lengths count cycles of the clock the machine runs at (the header's video
// byte names it; the place's seconds are by that clock).
class TapPulses : public PulseSource {
 public:
  TapPulses(Pulses file, std::int64_t clock_hz);
  // Not of bytes that are gone before the pulses are taken.
  TapPulses(std::vector<std::uint8_t>&& file, std::int64_t clock_hz) = delete;
  bool next(TapePulse& pulse) override;

 private:
  Pulses file_;
  double clock_hz_;
  std::size_t next_segment_ = 0;  // where the next segment starts in the file
  TapSegment segment_;
  std::size_t in_segment_ = 0;  // pulses of it given
  bool have_segment_ = false, pause_given_ = false;
  std::uint64_t cycles_ = 0;  // from the tape's start to the next pulse
  std::uint32_t since_report_ = 0;  // pulses given since the last word of progress
};

// The pulses of a recording, found as the reader finds them
// (audio/pulses.h), in cycles of `clock_hz` (a recording is played at the
// speed it was made; the machine's clock decides how many of its cycles a
// pulse lasts). The reader must outlive it.
class RecordingPulses : public PulseSource {
 public:
  RecordingPulses(WavReader& wav, unsigned channel, Polarity polarity, std::int64_t clock_hz);
  ~RecordingPulses() override;
  bool next(TapePulse& pulse) override;

 private:
  struct Runs;
  std::unique_ptr<Runs> runs_;
};

}  // namespace reelsmith
