/*
 * Turns machine ticks into a tape position and walks the source's pulses along it. Positions count
 * only ticks the tape moved, so stopping the motor freezes them. The const queries don't pull
 * pulses themselves: catch_up() must have run for the same tick first, or their unsigned
 * differences can wrap.
 */
#include "machine/datasette.h"

#include "machine/ted.h"

namespace reelsmith {

void Datasette::insert(PulseSource& source) {
  source_ = &source;
  moved_ = 0;
  pulse_start_ = 0;
  pulses_ = 0;
  next_.reset();
  pull_next();
  have_pulse_ = next_.has_value();
  if (have_pulse_) {
    pulse_ = *next_;
    ++pulses_;
    pull_next();
  }
}

void Datasette::pull_next() {
  TapePulse p;
  if (source_ && source_->next(p)) {
    next_ = p;
  } else {
    next_.reset();
  }
}

void Datasette::set_moving(bool moving, std::uint64_t now) {
  if (moving == moving_) return;
  catch_up(now);
  // Must come before the two assignments below, since position() still needs the old state and
  // start tick.
  moved_ = position(now);
  moving_ = moving;
  moving_since_ = now;
}

void Datasette::catch_up(std::uint64_t now) {
  const std::uint64_t at = position(now);
  // With pulses of 100 and 50 ticks and the head at 120, the start moves to 100 and the loop
  // stops, as 120 is short of 150.
  while (have_pulse_ && at >= pulse_start_ + pulse_.ticks) {
    pulse_start_ += pulse_.ticks;
    have_pulse_ = next_.has_value();
    // Leaves the last pulse in pulse_, which place() needs after the end.
    if (!have_pulse_) break;
    pulse_ = *next_;
    ++pulses_;
    pull_next();
  }
}

std::uint64_t Datasette::next_pulse_tick() const {
  if (!moving_ || !have_pulse_) return NEVER;
  // Stopped at 500, restarted at tick 9000, a pulse ending at 800 gives 9300.
  return moving_since_ + (pulse_start_ + pulse_.ticks - moved_);
}

std::uint64_t Datasette::next_edge_tick(std::uint64_t now) const {
  if (!moving_ || !have_pulse_) return NEVER;
  const std::uint64_t at = position(now);
  const std::uint64_t rise = pulse_start_ + pulse_.low_ticks;
  if (at < rise) return now + (rise - at);
  // The fall that begins the next pulse; none after the last.
  if (!next_) return NEVER;
  return now + (pulse_start_ + pulse_.ticks - at);
}

bool Datasette::high(std::uint64_t now) const {
  // No tape reads low, as plus4emu's stopped tape does; after the end the
  // line stays where the last pulse left it.
  if (!source_) return false;
  if (!have_pulse_) return true;
  return position(now) - pulse_start_ >= pulse_.low_ticks;
}

bool Datasette::at_fall(std::uint64_t now) const {
  return have_pulse_ && position(now) == pulse_start_;
}

std::uint64_t Datasette::rest_of_pulse(std::uint64_t now) const {
  if (!have_pulse_) return 0;
  return pulse_start_ + pulse_.ticks - position(now);
}

TapePlace Datasette::place(std::uint64_t now, std::int64_t clock_hz) const {
  const double tick_seconds =
      1.0 / static_cast<double>(TICKS_PER_CYCLE) / static_cast<double>(clock_hz);
  if (!source_) return {};
  if (!have_pulse_) {
    // After the end: where the last pulse ended.
    TapePlace end = pulse_.at;
    end.seconds += static_cast<double>(pulse_.ticks) * tick_seconds;
    return end;
  }
  TapePlace p = pulse_.at;
  p.seconds += static_cast<double>(position(now) - pulse_start_) * tick_seconds;
  return p;
}

}  // namespace reelsmith
