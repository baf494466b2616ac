// The reading side of the tape formats, as the machine sees them: split a
// TAP file into blocks and pauses, and decode Novaload and CBM blocks from
// their pulses, checking every checksum and parity bit on the way.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reelsmith::testing {

using Pulses = std::span<const std::uint8_t>;

struct TapSegment {
  std::size_t offset = 0;  // in the file
  Pulses pulses;
  std::optional<std::uint32_t> pause_after;
};

struct TapContents {
  std::uint32_t size_field = 0;
  std::vector<TapSegment> segments;  // runs of pulses, each closed by a pause or the end
};

// Empty when the 20-byte header isn't that of a C16 TAP version 1, or a
// pause record is cut short.
std::optional<TapContents> split_tap(Pulses file);

struct NovaloadRead {
  std::string error;  // empty when the block reads back cleanly
  std::int64_t lead_in_zeros = 0;
  std::string name;
  std::uint16_t load_field = 0, end_field = 0, length_field = 0;
  std::vector<std::uint8_t> checksums;  // header first, then one per page
  std::vector<std::uint8_t> data;
  std::int64_t trailer_zeros = 0;

  std::uint16_t load_address() const { return static_cast<std::uint16_t>(load_field + 0x100); }
  // The PRG the block came from: load address, then the data.
  std::vector<std::uint8_t> prg() const;
};

NovaloadRead read_novaload_block(Pulses pulses);

struct CbmCopy {
  std::vector<std::uint8_t> countdown;
  std::vector<std::uint8_t> data;  // without the checksum byte
  std::uint8_t checksum = 0;
  std::int64_t trailer_shorts = 0;
};

struct CbmRead {
  std::string error;  // empty when both copies read back cleanly
  std::int64_t pilot = 0;
  CbmCopy first, repeat;
};

CbmRead read_cbm_block(Pulses pulses);

}  // namespace reelsmith::testing
