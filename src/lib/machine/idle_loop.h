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
  // ends here.
  std::optional<Found> at_fetch(std::uint16_t pc, const Cpu& cpu, const Seen& seen,
                                std::uint64_t cycles);
  void read_port() { reads_port_ = true; }
  // TED's registers: the interrupt flags are an input; the timers and the
  // raster change with every cycle, so a loop that reads them isn't idle.
  void read_ted(std::uint8_t index);
  void wrote() { pure_ = false; }
  void reset() { recording_ = false; }

 private:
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
