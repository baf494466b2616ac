#include "machine/ted.h"

#include <algorithm>

namespace reelsmith {

namespace {

// The lines TED fetches the screen's characters on while it shows the
// screen: the display window of 25 rows of 8 lines.
constexpr unsigned DISPLAY_FIRST_LINE = 4;
constexpr unsigned DISPLAY_LINES = 200;

// The single clock's cycles between two ticks, the first excluded: the
// timers count one at every even tick.
std::uint64_t single_cycles(std::uint64_t from, std::uint64_t to) {
  return to / TICKS_PER_CYCLE - from / TICKS_PER_CYCLE;
}

// The tick of the `n`th single-clock cycle after `from` (n >= 1).
std::uint64_t single_cycle_tick(std::uint64_t from, std::uint64_t n) {
  return (from / TICKS_PER_CYCLE + n) * TICKS_PER_CYCLE;
}

}  // namespace

Ted::Ted(Video video) : lines_(video == Video::pal ? TED_PAL_LINES : TED_NTSC_LINES) {
  timers_[0].reloads = true;
  schedule();
}

// A timer counts down once a single-clock cycle. Timer 1 goes from 0 to its
// latch, 2 and 3 from 0 to 0xFFFF; that step is the underflow.
std::uint16_t Ted::Timer::value_at(std::uint64_t now) const {
  if (!running) return value;
  const std::uint64_t d = single_cycles(since, now);
  if (d <= value) return static_cast<std::uint16_t>(value - d);
  if (!reloads) return static_cast<std::uint16_t>((value - d) & 0xFFFF);
  const std::uint64_t period = std::uint64_t{latch} + 1;
  return static_cast<std::uint16_t>(latch - (d - value - 1) % period);
}

void Ted::Timer::start(std::uint64_t now) {
  running = true;
  since = now;
  schedule();
}

void Ted::Timer::schedule() {
  next_underflow = running ? single_cycle_tick(since, std::uint64_t{value} + 1) : NEVER;
}

void Ted::schedule() {
  next_event_ = NEVER;
  for (const Timer& t : timers_) next_event_ = std::min(next_event_, t.next_underflow);
  next_event_ = std::min(next_event_, next_raster_);
}

unsigned Ted::raster_compare() const {
  return registers_[TED_RASTER_COMPARE] | ((mask_ & 0x01u) << 8);
}

unsigned Ted::line(std::uint64_t now) const {
  return static_cast<unsigned>(((now - raster_origin_) / TED_LINE_TICKS) % lines_);
}

// The raster compare matches at the start of its line.
std::uint64_t Ted::next_raster_match(std::uint64_t after) const {
  const unsigned compare = raster_compare();
  if (compare >= lines_) return NEVER;
  const std::uint64_t frame = TED_LINE_TICKS * lines_;
  const std::uint64_t since = after - raster_origin_;
  const std::uint64_t in_frame = compare * TED_LINE_TICKS;
  std::uint64_t at = since / frame * frame + in_frame;
  if (at <= since) at += frame;
  return raster_origin_ + at;
}

void Ted::catch_up(std::uint64_t now) {
  if (now < next_event_) return;
  for (int i = 0; i < 3; ++i) {
    Timer& t = timers_[static_cast<std::size_t>(i)];
    if (t.next_underflow > now) continue;
    static constexpr std::uint8_t FLAG[3] = {TED_IRQ_TIMER1, TED_IRQ_TIMER2, TED_IRQ_TIMER3};
    flags_ |= FLAG[i];
    // Run on from the last underflow at or before `now`.
    const std::uint16_t reload = t.reloads ? t.latch : 0xFFFF;
    const std::uint64_t period = std::uint64_t{reload} + 1;
    const std::uint64_t more = single_cycles(t.next_underflow, now) / period;
    t.since = t.next_underflow + more * period * TICKS_PER_CYCLE;
    t.value = reload;
    t.schedule();
  }
  if (next_raster_ <= now) {
    flags_ |= TED_IRQ_RASTER;
    next_raster_ = next_raster_match(now);
  }
  schedule();
}

std::uint8_t Ted::read(std::uint8_t index, std::uint64_t now) const {
  switch (index) {
    case 0x00:
    case 0x02:
    case 0x04:
      return static_cast<std::uint8_t>(timers_[index / 2u].value_at(now));
    case 0x01:
    case 0x03:
    case 0x05:
      return static_cast<std::uint8_t>(timers_[index / 2u].value_at(now) >> 8);
    case TED_IRQ_FLAGS:
      return static_cast<std::uint8_t>(flags_ | (irq() ? TED_IRQ_ANY : 0) | 0x21);
    case TED_IRQ_MASK:
      return static_cast<std::uint8_t>(mask_ | 0xA0);
    case TED_RASTER_HIGH:
      return static_cast<std::uint8_t>(0xFE | (line(now) >> 8));
    case TED_RASTER_LOW:
      return static_cast<std::uint8_t>(line(now));
    case TED_HORIZONTAL:
      // The horizontal position, in pairs of TED's pixels: 57 cycles of 8.
      return static_cast<std::uint8_t>(((now - raster_origin_) % TED_LINE_TICKS) * 4);
    default:
      return registers_[index];
  }
}

void Ted::write(std::uint8_t index, std::uint8_t value, std::uint64_t now) {
  catch_up(now);
  registers_[index] = value;
  if (index <= TED_TIMER3_HIGH) {
    Timer& t = timers_[index / 2u];
    // The low byte stops the timer; the high byte starts it from both.
    t.value = t.value_at(now);
    t.running = false;
    if (index % 2 == 0) {
      t.value = static_cast<std::uint16_t>((t.value & 0xFF00) | value);
    } else {
      t.value = static_cast<std::uint16_t>((t.value & 0x00FF) | (value << 8));
    }
    if (t.reloads) t.latch = index % 2 == 0 ? static_cast<std::uint16_t>((t.latch & 0xFF00) | value)
                                            : static_cast<std::uint16_t>((t.latch & 0x00FF) | (value << 8));
    if (index % 2 == 1) {
      t.start(now);
    } else {
      t.schedule();
    }
  } else if (index == TED_IRQ_FLAGS) {
    flags_ = static_cast<std::uint8_t>(flags_ & ~value);
  } else if (index == TED_IRQ_MASK) {
    mask_ = value;
    next_raster_ = next_raster_match(now);
  } else if (index == TED_RASTER_COMPARE) {
    next_raster_ = next_raster_match(now);
  } else if (index == TED_RASTER_LOW || index == TED_RASTER_HIGH) {
    // The counter set: line 0 began where the line written began.
    const unsigned old_line = line(now);
    const unsigned new_line = index == TED_RASTER_LOW ? (old_line & 0x100) | value
                                                      : (old_line & 0xFF) | ((value & 1u) << 8);
    const std::uint64_t in_line = (now - raster_origin_) % TED_LINE_TICKS;
    const std::uint64_t start = now - in_line - std::uint64_t{new_line % lines_} * TED_LINE_TICKS;
    raster_origin_ = start;
    next_raster_ = next_raster_match(now);
  }
  schedule();
}

Ted::Clock Ted::clock(std::uint64_t now) const {
  const std::uint64_t line_start = now - (now - raster_origin_) % TED_LINE_TICKS;
  const std::uint64_t line_end = line_start + TED_LINE_TICKS;
  if (registers_[TED_CLOCK] & TED_SINGLE_CLOCK) return {TICKS_PER_CYCLE, NEVER};
  if (!(registers_[TED_CONTROL1] & TED_SCREEN_ON)) return {1, NEVER};
  const unsigned l = line(now);
  const bool display = l >= DISPLAY_FIRST_LINE && l < DISPLAY_FIRST_LINE + DISPLAY_LINES;
  return {display ? TICKS_PER_CYCLE : 1, line_end};
}

std::uint16_t Ted::screen_address() const {
  return static_cast<std::uint16_t>(((registers_[TED_VIDEO_BASE] & 0xF8u) << 8) + 0x400);
}

}  // namespace reelsmith
