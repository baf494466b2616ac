#include "machine/idle_loop.h"

#include "machine/ted.h"

namespace reelsmith {

namespace {

// A waiting loop is short; longer stretches are ticked through.
constexpr unsigned MAX_INSTRUCTIONS = 32;
constexpr std::uint64_t MAX_CYCLES = 256;

}  // namespace

void IdleLoop::begin(std::uint16_t pc, const Cpu& cpu, const Seen& seen, std::uint64_t cycles) {
  recording_ = true;
  head_ = pc;
  cpu_ = cpu;
  seen_ = seen;
  start_cycles_ = cycles;
  instructions_ = 0;
  pure_ = true;
  reads_port_ = reads_irq_flags_ = false;
}

void IdleLoop::read_ted(std::uint8_t index) {
  if (index == TED_IRQ_FLAGS) {
    reads_irq_flags_ = true;
  } else if (index <= TED_TIMER3_HIGH || index == TED_RASTER_HIGH || index == TED_RASTER_LOW ||
             index == TED_HORIZONTAL) {
    pure_ = false;
  }
}

std::optional<IdleLoop::Found> IdleLoop::at_fetch(std::uint16_t pc, const Cpu& cpu,
                                                  const Seen& seen, std::uint64_t cycles) {
  std::optional<Found> found;
  if (recording_) {
    ++instructions_;
    if (pc == head_) {
      const bool same_inputs =
          (!reads_port_ || (seen.pulses == seen_.pulses && seen.high == seen_.high)) &&
          (!reads_irq_flags_ || seen.irq_flags == seen_.irq_flags);
      if (pure_ && cpu == cpu_ && same_inputs) {
        found = Found{cycles - start_cycles_, reads_port_, reads_irq_flags_};
      }
      begin(pc, cpu, seen, cycles);
    } else if (instructions_ > MAX_INSTRUCTIONS || cycles - start_cycles_ > MAX_CYCLES) {
      recording_ = false;
    }
  }
  // A jump or branch backwards may close a loop.
  if (!recording_ && pc <= last_pc_) begin(pc, cpu, seen, cycles);
  last_pc_ = pc;
  return found;
}

}  // namespace reelsmith
