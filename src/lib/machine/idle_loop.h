// Finding the loops a tape's code waits in. Most of a load is the CPU
// reading the cassette line (or TED's interrupt flags) in a loop of a few
// instructions until it changes. An iteration that writes nothing, reads
// nothing that changes with time but those inputs, and comes back to its
// head with the same registers, does the same again as long as the inputs
// read the same: the machine can let the time until the next change pass
// at once, counting the iterations' cycles.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace reelsmith {

class IdleLoop {
 public:
  struct Cpu {
    std::uint8_t a, x, y, s, p;
    bool operator==(const Cpu&) const = default;
  };
  // The inputs as the loop's head saw them.
  struct Seen {
    std::uint64_t pulses;  // the tape's, begun
    bool high;             // the cassette line
    std::uint8_t irq_flags;
  };
  struct Found {
    std::uint64_t cycles;  // of one iteration
    bool reads_port, reads_irq_flags;
  };

  // An opcode fetch at `pc` in RAM: an iteration that went round as above
  // ends here. `state()` gives the registers and the inputs as a pair; it
  // is asked only where an iteration may begin or end.
  template <class State>
  std::optional<Found> at_fetch(std::uint16_t pc, std::uint64_t cycles, State&& state) {
    std::optional<Found> found;
    if (recording_) {
      ++instructions_;
      if (pc == head_) {
        const auto [cpu, seen] = state();
        found = round(cpu, seen, cycles);
        begin(pc, cpu, seen, cycles);
      } else if (instructions_ > MAX_INSTRUCTIONS || cycles - start_cycles_ > MAX_CYCLES) {
        recording_ = false;
      }
    }
    // A jump or branch backwards elsewhere may close another loop (one
    // inside it, or the next the code waits in).
    if (pc <= last_pc_ && (!recording_ || pc != head_)) {
      const auto [cpu, seen] = state();
      begin(pc, cpu, seen, cycles);
    }
    last_pc_ = pc;
    return found;
  }
  void read_port() { reads_port_ = true; }
  // TED's registers: the interrupt flags are an input; the timers and the
  // raster change with every cycle, so a loop that reads them isn't idle.
  void read_ted(std::uint8_t index);
  void wrote() { pure_ = false; }
  void reset() { recording_ = false; }

 private:
  // A waiting loop is short; longer stretches are ticked through.
  static constexpr unsigned MAX_INSTRUCTIONS = 32;
  static constexpr std::uint64_t MAX_CYCLES = 256;

  std::optional<Found> round(const Cpu& cpu, const Seen& seen, std::uint64_t cycles) const;
  void begin(std::uint16_t pc, const Cpu& cpu, const Seen& seen, std::uint64_t cycles);

  bool recording_ = false;
  std::uint16_t head_ = 0, last_pc_ = 0;
  Cpu cpu_{};
  Seen seen_{};
  std::uint64_t start_cycles_ = 0;
  unsigned instructions_ = 0;
  bool pure_ = true, reads_port_ = false, reads_irq_flags_ = false;
};

}  // namespace reelsmith
