// A recording written down as a C16 TAP of version 1, so that an emulator can
// load it: every pulse a pulse byte, every silence a pause record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "reader/classifier.h"

namespace reelsmith {

class TapTranscript {
 public:
  // Pulses of a block go down at the nominal length of the class the loader
  // takes them for (`symbols`), so the TAP reads back exactly; foreign
  // pulses, and all of them when `symbols` is empty, at their measured
  // length.
  void pulses(std::span<const float> cycles, Symbols symbols);
  void pause(std::uint64_t cycles);

  // The file is the header, then the data: everything added so far.
  std::vector<std::uint8_t> header() const;
  std::span<const std::uint8_t> data() const { return data_; }

 private:
  void pause_record(std::uint32_t cycles);
  std::vector<std::uint8_t> data_;
};

}  // namespace reelsmith
