// TED (7360/8360), the parts of it a tape's code can tell apart: its three
// timers, the interrupt flags and mask, the raster counter and compare, the
// clock it gives the CPU, and the registers that say where the screen is.
//
// Everything is kept as a function of machine time (ticks, tape_deck.h), so
// that time can pass by any amount at once: a timer is its value at a tick
// and whether it runs; the raster is the tick count divided into lines.
// Events (an underflow, a raster compare) set their flags when the machine
// catches TED up to a tick at or past them; an underflow whose flag is set
// already is no event.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/machine.h"

namespace reelsmith {

// TED's registers 0xFF00-0xFF3F by the index the machine hands it.
inline constexpr std::uint8_t TED_TIMER1_LOW = 0x00;
inline constexpr std::uint8_t TED_TIMER3_HIGH = 0x05;
inline constexpr std::uint8_t TED_CONTROL1 =
    0x06;  // bit 4: the screen shown; bits 0-2 the vertical scroll
inline constexpr std::uint8_t TED_CONTROL2 = 0x07;
inline constexpr std::uint8_t TED_KEYBOARD = 0x08;  // the keyboard's columns latched from 0xFD30
inline constexpr std::uint8_t TED_IRQ_FLAGS = 0x09;
inline constexpr std::uint8_t TED_IRQ_MASK = 0x0A;  // bit 0: the raster compare's bit 8
inline constexpr std::uint8_t TED_RASTER_COMPARE = 0x0B;
inline constexpr std::uint8_t TED_CLOCK = 0x13;       // bit 1: the CPU held at single clock
inline constexpr std::uint8_t TED_VIDEO_BASE = 0x14;  // bits 3-7: colour memory, screen 1 KB above
inline constexpr std::uint8_t TED_RASTER_HIGH = 0x1C;
inline constexpr std::uint8_t TED_RASTER_LOW = 0x1D;
inline constexpr std::uint8_t TED_HORIZONTAL = 0x1E;

// The interrupt sources' bits in 0xFF09 and 0xFF0A.
inline constexpr std::uint8_t TED_IRQ_RASTER = 0x02;
inline constexpr std::uint8_t TED_IRQ_TIMER1 = 0x08;
inline constexpr std::uint8_t TED_IRQ_TIMER2 = 0x10;
inline constexpr std::uint8_t TED_IRQ_TIMER3 = 0x40;
inline constexpr std::uint8_t TED_IRQ_SOURCES =
    TED_IRQ_RASTER | TED_IRQ_TIMER1 | TED_IRQ_TIMER2 | TED_IRQ_TIMER3;
inline constexpr std::uint8_t TED_IRQ_ANY = 0x80;  // of 0xFF09: a flagged source is enabled

inline constexpr std::uint8_t TED_SCREEN_ON = 0x10;
inline constexpr std::uint8_t TED_SINGLE_CLOCK = 0x02;

// A raster line lasts 57 cycles of the single clock; PAL has 312 lines,
// NTSC 262.
inline constexpr std::uint64_t TED_LINE_TICKS = 57 * TICKS_PER_CYCLE;
inline constexpr unsigned TED_PAL_LINES = 312;
inline constexpr unsigned TED_NTSC_LINES = 262;

inline constexpr std::uint64_t NEVER = ~std::uint64_t{0};

class Ted {
 public:
  explicit Ted(Video video);

  // The register as the CPU reads it at `now` (TED must be caught up).
  std::uint8_t read(std::uint8_t index, std::uint64_t now) const;
  void write(std::uint8_t index, std::uint8_t value, std::uint64_t now);

  // Sets the flags of every event up to `now`.
  void catch_up(std::uint64_t now);
  // The tick of the next event after those caught up.
  std::uint64_t next_event() const { return next_event_; }
  // TED holds the CPU's IRQ line low.
  bool irq() const { return (flags_ & mask_ & TED_IRQ_SOURCES) != 0; }

  // The ticks the CPU cycle that begins at `now` lasts, and the next tick
  // at which that may change; or TED has the bus until then (halt).
  struct Clock {
    std::uint64_t ticks_per_cycle;
    std::uint64_t until;
    bool halt;
  };
  Clock clock(std::uint64_t now) const;
  // The tick at which `cycles` CPU cycles from `now` have passed.
  std::uint64_t after_cycles(std::uint64_t now, std::uint64_t cycles) const;
  // The CPU cycles from `now` that end by `until`.
  std::uint64_t cycles_within(std::uint64_t now, std::uint64_t until) const;

  unsigned lines() const { return lines_; }
  unsigned line(std::uint64_t now) const;
  // Where colour memory and the screen are.
  std::uint16_t screen_address() const;

 private:
  struct Timer {
    bool running = false;
    std::uint16_t value = 0;  // at `since`
    std::uint64_t since = 0;
    std::uint16_t latch = 0;  // timer 1's reload
    bool reloads = false;     // timer 1; 2 and 3 run on from 0xFFFF
    std::uint64_t next_underflow = NEVER;
    std::uint16_t value_at(std::uint64_t now) const;
    std::uint64_t period() const;  // from one underflow to the next
    void start(std::uint64_t now);
    void schedule();
  };
  void schedule();
  void settle(std::uint64_t now);
  std::optional<std::uint64_t> frame_cycles(std::uint64_t now) const;
  std::uint64_t walk_after(std::uint64_t now, std::uint64_t cycles) const;
  std::uint64_t walk_within(std::uint64_t now, std::uint64_t until) const;
  std::uint64_t next_raster_match(std::uint64_t after) const;
  unsigned raster_compare() const;

  std::array<std::uint8_t, 0x40> registers_{};
  std::array<Timer, 3> timers_;
  std::uint8_t flags_ = 0, mask_ = 0;
  unsigned lines_;
  // Added to the tick, it gives the raster's place in its frame (counted
  // from line 0's start): 0 until the counter is written.
  std::uint64_t raster_phase_ = 0;
  std::uint64_t next_raster_ = NEVER;
  std::uint64_t next_event_ = NEVER;
};

}  // namespace reelsmith
