// The datasette: a tape chip the machine ticks. The tape moves while the
// motor runs (and PLAY is held); its read line is high or low by where the
// tape stands in the pulse under the head, and that is bit 4 of the 7501's
// port. Kept as a function of time, like TED: the tape's position moves on
// with the ticks while it runs, and the pulses are pulled from their source
// as the head reaches them, one ahead.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/tape_deck.h"

namespace reelsmith {

class Datasette {
 public:
  void insert(PulseSource& source);
  // Whether the tape moves from `now` on.
  void set_moving(bool moving, std::uint64_t now);
  bool moving() const { return moving_; }
  // Pulls the pulses the head has reached by `now`.
  void catch_up(std::uint64_t now);
  // The tick at which the head reaches the next pulse (the next event),
  // NEVER while the tape stands or after its end.
  std::uint64_t next_pulse_tick() const;
  // The tick of the next change of the read line, NEVER if none comes.
  std::uint64_t next_edge_tick(std::uint64_t now) const;
  // The read line at `now` (caught up): high between a pulse's low phase
  // and its end, and after the tape's end; low with no tape.
  bool high(std::uint64_t now) const;
  bool ended() const { return !have_pulse_; }
  // Whether a fall begins a pulse right now.
  bool at_fall(std::uint64_t now) const;
  // The pulse under the head, and the one after it.
  const TapePulse* current() const { return have_pulse_ ? &pulse_ : nullptr; }
  const TapePulse* after() const { return next_ ? &*next_ : nullptr; }
  // Ticks from `now` to the end of the pulse under the head.
  std::uint64_t rest_of_pulse(std::uint64_t now) const;
  TapePlace place(std::uint64_t now, std::int64_t clock_hz) const;
  std::uint64_t pulses() const { return pulses_; }

 private:
  std::uint64_t position(std::uint64_t now) const {
    return moved_ + (moving_ ? now - moving_since_ : 0);
  }
  void pull_next();

  PulseSource* source_ = nullptr;
  bool moving_ = false;
  std::uint64_t moving_since_ = 0;  // the tick the tape last started
  std::uint64_t moved_ = 0;         // ticks it moved before that
  TapePulse pulse_;                 // under the head
  std::uint64_t pulse_start_ = 0;   // in ticks moved
  bool have_pulse_ = false;
  std::optional<TapePulse> next_;
  std::uint64_t pulses_ = 0;  // begun
};

}  // namespace reelsmith
