#include "machine/idle_loop.h"

#include "machine/ted.h"

namespace reelsmith {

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

// The iteration from the head back to it: the same again while the inputs
// it reads stay as they are.
std::optional<IdleLoop::Found> IdleLoop::round(const Cpu& cpu, const Seen& seen,
                                               std::uint64_t cycles) const {
  const bool same_inputs =
      (!reads_port_ || (seen.pulses == seen_.pulses && seen.high == seen_.high)) &&
      (!reads_irq_flags_ || seen.irq_flags == seen_.irq_flags);
  if (!pure_ || !(cpu == cpu_) || !same_inputs) return std::nullopt;
  return Found{cycles - start_cycles_, reads_port_, reads_irq_flags_};
}

}  // namespace reelsmith
