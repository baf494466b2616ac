#include "machine/ted.h"

#include <algorithm>
#include <optional>

namespace reelsmith {

namespace {

// The lines TED fetches the screen's characters on while it shows the
// screen: the display window of 25 rows of 8 lines.
constexpr unsigned DISPLAY_FIRST_LINE = 4;
constexpr unsigned DISPLAY_LINES = 200;
// Single-clock cycles of a line the CPU loses or runs slow (see clock()).
constexpr std::uint64_t REFRESH_CYCLES = 5;
constexpr std::uint64_t FIRST_FETCH_CYCLES = 36;
constexpr std::uint64_t SECOND_FETCH_CYCLES = 35;

// The single clock's cycles between two ticks, the first excluded: the
// timers count one at every even tick.
std::uint64_t single_cycles(std::uint64_t from, std::uint64_t to) {
  return to / TICKS_PER_CYCLE - from / TICKS_PER_CYCLE;
}

// The tick of the `n`th single-clock cycle after `from` (n >= 1).
std::uint64_t single_cycle_tick(std::uint64_t from, std::uint64_t n) {
  return (from / TICKS_PER_CYCLE + n) * TICKS_PER_CYCLE;
}

constexpr std::array<std::uint8_t, 3> TIMER_FLAGS = {TED_IRQ_TIMER1, TED_IRQ_TIMER2,
                                                     TED_IRQ_TIMER3};

}  // namespace

Ted::Ted(Video video) : lines_(video == Video::pal ? TED_PAL_LINES : TED_NTSC_LINES) {
  timers_[0].reloads = true;
  schedule();
}

// A timer counts down once a single-clock cycle; where it reaches 0 it
// underflows: timer 1 is reloaded from its latch there, 2 and 3 run on
// through 0xFFFF. Measured on plus4emu: timer 1 with a latch of 1000
// underflows every 1000 cycles (100 periods: 100007 cycles, the polling's
// 7 included), and 0 counts as 65536.
namespace {
std::uint64_t count_of(std::uint16_t value) { return value == 0 ? 0x10000 : value; }
}  // namespace

std::uint64_t Ted::Timer::period() const { return reloads ? count_of(latch) : 0x10000; }

std::uint16_t Ted::Timer::value_at(std::uint64_t now) const {
  if (!running) return value;
  const std::uint64_t d = single_cycles(since, now);
  if (!reloads || d < count_of(value)) return static_cast<std::uint16_t>((value - d) & 0xFFFF);
  const std::uint64_t into = (d - count_of(value)) % period();
  return static_cast<std::uint16_t>((latch - into) & 0xFFFF);
}

void Ted::Timer::start(std::uint64_t now) {
  running = true;
  since = now;
  schedule();
}

void Ted::Timer::schedule() {
  next_underflow = running ? single_cycle_tick(since, count_of(value)) : NEVER;
}

// A timer whose flag is already set sets nothing more by underflowing: its
// underflows aren't events until the flag is cleared (a latch of 1 would
// make one every cycle), and its count goes on by arithmetic meanwhile.
void Ted::schedule() {
  next_event_ = next_raster_;
  for (std::size_t i = 0; i < timers_.size(); ++i)
    if (!(flags_ & TIMER_FLAGS[i])) next_event_ = std::min(next_event_, timers_[i].next_underflow);
}

unsigned Ted::raster_compare() const {
  return registers_[TED_RASTER_COMPARE] | ((mask_ & 0x01u) << 8);
}

unsigned Ted::line(std::uint64_t now) const {
  return static_cast<unsigned>(((now + raster_phase_) / TED_LINE_TICKS) % lines_);
}

// The raster compare matches at the start of its line.
std::uint64_t Ted::next_raster_match(std::uint64_t after) const {
  const unsigned compare = raster_compare();
  if (compare >= lines_) return NEVER;
  const std::uint64_t frame = TED_LINE_TICKS * lines_;
  const std::uint64_t since = after + raster_phase_;
  const std::uint64_t in_frame = compare * TED_LINE_TICKS;
  std::uint64_t at = since / frame * frame + in_frame;
  if (at <= since) at += frame;
  return at - raster_phase_;
}

void Ted::catch_up(std::uint64_t now) {
  if (now >= next_event_) settle(now);
}

void Ted::settle(std::uint64_t now) {
  for (std::size_t i = 0; i < timers_.size(); ++i) {
    Timer& t = timers_[i];
    if (t.next_underflow > now) continue;
    flags_ |= TIMER_FLAGS[i];
    // Run on from the last underflow at or before `now`.
    const std::uint64_t more = single_cycles(t.next_underflow, now) / t.period();
    t.since = t.next_underflow + more * t.period() * TICKS_PER_CYCLE;
    t.value = t.reloads ? t.latch : 0;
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
    case TED_KEYBOARD:
      return 0xFF;  // no key held
    case TED_IRQ_FLAGS:
      // Bits 0, 2 and 5 read 1 (plus4emu, with no light pen).
      return static_cast<std::uint8_t>(flags_ | (irq() ? TED_IRQ_ANY : 0) | 0x25);
    case TED_IRQ_MASK:
      return static_cast<std::uint8_t>(mask_ | 0xA0);
    case TED_RASTER_HIGH:
      return static_cast<std::uint8_t>(0xFE | (line(now) >> 8));
    case TED_RASTER_LOW:
      return static_cast<std::uint8_t>(line(now));
    case TED_HORIZONTAL:
      // The horizontal position, in pairs of TED's pixels: 57 cycles of 8.
      return static_cast<std::uint8_t>(((now + raster_phase_) % TED_LINE_TICKS) * 4);
    default:
      return registers_[index];
  }
}

void Ted::write(std::uint8_t index, std::uint8_t value, std::uint64_t now) {
  // Every timer, those not scheduled among them, up to `now`: a flag the
  // write clears is set again by the next underflow after it.
  settle(now);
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
    if (t.reloads)
      t.latch = index % 2 == 0 ? static_cast<std::uint16_t>((t.latch & 0xFF00) | value)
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
    // The counter set: the line written goes on from where in its line the
    // raster was.
    const unsigned old_line = line(now);
    const unsigned new_line = index == TED_RASTER_LOW ? (old_line & 0x100) | value
                                                      : (old_line & 0xFF) | ((value & 1u) << 8);
    const std::uint64_t frame = TED_LINE_TICKS * lines_;
    const std::uint64_t in_line = (now + raster_phase_) % TED_LINE_TICKS;
    const std::uint64_t at = std::uint64_t{new_line % lines_} * TED_LINE_TICKS + in_line;
    raster_phase_ = (at + frame - now % frame) % frame;
    next_raster_ = next_raster_match(now);
  }
  schedule();
}

// The clock TED gives the CPU, line by line, as measured on plus4emu by a
// loop of known cycles against timer 2 and by polling the raster:
//   - held at single clock (0xFF13 bit 1): 1 CPU cycle a single cycle;
//   - at double clock on a line TED doesn't fetch the screen on (the
//     borders, or the screen blanked): 109 CPU cycles a line, 34008 a frame,
//     the line's 5 refresh cycles at single clock and the rest at double;
//   - on the display window's lines with the screen shown: single clock,
//     and TED takes the bus for 1776 single cycles a frame (forced single
//     clock, screen shown: 16008 CPU cycles a frame), 71 for each row of
//     characters, here its two fetch lines 36 and 35 from their start.
//     Double clock with the screen shown gave 22103 CPU cycles a frame,
//     this model 21833: the few double cycles of a display line's
//     horizontal blank aren't modelled.
Ted::Clock Ted::clock(std::uint64_t now) const {
  const std::uint64_t in_line = (now + raster_phase_) % TED_LINE_TICKS;
  const std::uint64_t line_start = now - in_line;
  const std::uint64_t line_end = line_start + TED_LINE_TICKS;
  const bool single = registers_[TED_CLOCK] & TED_SINGLE_CLOCK;
  const unsigned l = line(now);
  const bool display = (registers_[TED_CONTROL1] & TED_SCREEN_ON) && l >= DISPLAY_FIRST_LINE &&
                       l < DISPLAY_FIRST_LINE + DISPLAY_LINES;
  if (display) {
    const unsigned scroll = registers_[TED_CONTROL1] & 0x07u;
    std::uint64_t fetch = 0;
    if ((l & 7u) == ((scroll + 7) & 7u)) fetch = FIRST_FETCH_CYCLES;
    if ((l & 7u) == scroll) fetch = SECOND_FETCH_CYCLES;
    const std::uint64_t fetch_end = line_start + fetch * TICKS_PER_CYCLE;
    if (now < fetch_end) return {TICKS_PER_CYCLE, fetch_end, true};
    return {TICKS_PER_CYCLE, line_end, false};
  }
  if (single) return {TICKS_PER_CYCLE, line_end, false};
  const std::uint64_t refresh_end = line_start + REFRESH_CYCLES * TICKS_PER_CYCLE;
  if (now < refresh_end) return {TICKS_PER_CYCLE, refresh_end, false};
  return {1, line_end, false};
}

// The clock repeats frame by frame while the registers stand: where a
// frame's cycles from `now` end exactly at the frame's end, as many whole
// frames as a long stretch holds pass at once, and the walks below go line
// by line only through the rest.
std::optional<std::uint64_t> Ted::frame_cycles(std::uint64_t now) const {
  const std::uint64_t frame = TED_LINE_TICKS * lines_;
  const std::uint64_t cycles = walk_within(now, now + frame);
  if (cycles == 0 || walk_after(now, cycles) != now + frame) return std::nullopt;
  return cycles;
}

std::uint64_t Ted::after_cycles(std::uint64_t now, std::uint64_t cycles) const {
  const std::uint64_t frame = TED_LINE_TICKS * lines_;
  if (cycles > 2 * frame) {
    if (const auto per = frame_cycles(now); per && cycles > 2 * *per) {
      const std::uint64_t frames = cycles / *per - 1;
      return walk_after(now + frames * frame, cycles - frames * *per);
    }
  }
  return walk_after(now, cycles);
}

std::uint64_t Ted::cycles_within(std::uint64_t now, std::uint64_t until) const {
  const std::uint64_t frame = TED_LINE_TICKS * lines_;
  if (until > now && until - now > 3 * frame) {
    if (const auto per = frame_cycles(now)) {
      const std::uint64_t frames = (until - now) / frame - 1;
      return frames * *per + walk_within(now + frames * frame, until);
    }
  }
  return walk_within(now, until);
}

std::uint64_t Ted::walk_after(std::uint64_t now, std::uint64_t cycles) const {
  std::uint64_t t = now;
  while (cycles > 0) {
    const Clock c = clock(t);
    if (c.halt) {
      t = c.until;
      continue;
    }
    const std::uint64_t fit = std::max<std::uint64_t>(1, (c.until - t) / c.ticks_per_cycle);
    const std::uint64_t n = std::min(cycles, fit);
    t += n * c.ticks_per_cycle;
    cycles -= n;
  }
  return t;
}

std::uint64_t Ted::walk_within(std::uint64_t now, std::uint64_t until) const {
  std::uint64_t t = now, cycles = 0;
  while (t < until) {
    const Clock c = clock(t);
    const std::uint64_t end = std::min(c.until, until);
    if (!c.halt) {
      const std::uint64_t n = (end - t) / c.ticks_per_cycle;
      // A cycle that begins before the change of speed and ends after it.
      if (n == 0) {
        if (t + c.ticks_per_cycle > until) break;
        t += c.ticks_per_cycle;
        ++cycles;
        continue;
      }
      cycles += n;
      t += n * c.ticks_per_cycle;
      continue;
    }
    t = end;
  }
  return cycles;
}

std::uint16_t Ted::screen_address() const {
  return static_cast<std::uint16_t>(((registers_[TED_VIDEO_BASE] & 0xF8u) << 8) + 0x400);
}

}  // namespace reelsmith
