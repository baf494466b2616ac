// The turbo reader's side of a Novaload block (novaload.h draws it): which
// of a TAP's pulses it takes for a 0 or a 1 bit, and the block decoded from
// those symbols with every checksum checked. The decoder doesn't care where
// the pulses came from, a TAP or a recording; it allocates no more than the
// block's data.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tape/prg.h"
#include "tape/symbols.h"

namespace reelsmith {

// The turbo reader's verdict on each of a TAP's pulses, in a Novaload
// block: a 0 or a 1 bit by its one threshold, FOREIGN_PULSE for a pulse too
// short for the reader to see. Those of the pulses before `from` are kept
// as `out` has them.
void classify_novaload_tap(std::span<const float> cycles, std::vector<Symbol>& out,
                           std::size_t from = 0);

// Where the reader parts a TAP's pulses, in cycles: its one threshold.
std::vector<double> novaload_tap_thresholds();

struct NovaloadRead {
  std::string error;         // empty when the block reads back cleanly
  std::size_t error_at = 0;  // pulse index of the fault within the block
  std::int64_t lead_in_zeros = 0;
  std::string name;
  bool header_read = false;  // the name and fields, their checksum right
  std::uint16_t load_field = 0, end_field = 0, length_field = 0;
  std::vector<std::uint8_t> checksums;  // header first, then one per page
  std::vector<std::uint8_t> data;
  std::int64_t trailer_zeros = 0;
  bool trailing = false;  // the one fault is pulses after the trailer

  std::uint16_t load_address() const { return static_cast<std::uint16_t>(load_field + 0x100); }
  std::size_t data_length() const { return static_cast<std::uint16_t>(length_field - 0x100); }
  // The PRG the block came from: load address, then the data.
  std::vector<std::uint8_t> prg() const { return prg_image(load_address(), data); }
};

NovaloadRead read_novaload_block(Symbols symbols);

}  // namespace reelsmith
