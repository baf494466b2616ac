// The reading side of the tape formats, as the machine sees them: Novaload
// and CBM blocks, in the runs of pulses the TAP container holds (tape/tap.h),
// decoded from the symbols their pulses were taken for (see
// classifier.h) with every checksum and parity bit checked. The decoders
// don't care where the pulses came from, a TAP or a recording. Nothing here
// allocates more than one block's data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "reader/classifier.h"
#include "tape/tap.h"

namespace reelsmith {

// An image in PRG form: the address, low byte first, then the data.
std::vector<std::uint8_t> prg_image(std::uint16_t address, Pulses data);

struct NovaloadRead {
  std::string error;         // empty when the block reads back cleanly
  std::size_t error_at = 0;  // pulse index of the fault within the block
  std::int64_t lead_in_zeros = 0;
  std::string name;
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

struct CbmCopy {
  std::size_t start = 0;        // pulse index of its first countdown byte
  std::size_t checksum_at = 0;  // pulse index of its checksum byte
  std::vector<std::uint8_t> countdown;
  std::vector<std::uint8_t> data;  // without the checksum byte
  std::uint8_t checksum = 0;       // as read
  bool checksum_ok = false;
  std::int64_t parity_errors = 0;
  std::size_t first_parity_error = 0;  // pulse index, when there is one
  std::int64_t trailer_shorts = 0;
  bool countdown_ok(bool repeat) const;
};

struct CbmRead {
  std::string error;         // a structural fault: the block can't be read at all
  std::size_t error_at = 0;  // pulse index of it within the block
  std::int64_t pilot = 0;
  CbmCopy first, repeat;
  bool trailing = false;  // the structural fault is pulses after the repeat copy
  // Cleanly read: no structural fault, both countdowns, parities and
  // checksums right, both copies the same.
  bool clean() const;
};

// Longest CBM copy accepted: the largest image the ROM can load.
inline constexpr std::size_t CBM_MAX_DATA = 65533;

CbmRead read_cbm_block(Symbols symbols);

}  // namespace reelsmith
