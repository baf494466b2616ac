// A recording written down as a C16 TAP of version 1, so that an emulator can
// load it: every pulse a pulse byte, every silence a pause record.
//
// The header's size field comes first in the file but is known only at the
// end, so the pulses gather in an unnamed temporary file through a small
// buffer: memory stays flat however long the recording.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "reader/tape_reading.h"
#include "tape/symbols.h"

namespace reelsmith {

class TapTranscript : public PulseTranscript {
 public:
  // Pulses of a block go down at the nominal length of the class the loader
  // takes them for (`symbols`), so the TAP reads back exactly; foreign
  // pulses, and all of them when `symbols` is empty, at their measured
  // length.
  void pulses(std::span<const float> cycles, Symbols symbols) override;
  void pause(std::uint64_t cycles) override;

  // Writes the whole TAP, header first; false when anything failed.
  bool write_to(OutputFile& out);

 private:
  void put(std::uint8_t byte);
  void pause_record(std::uint32_t cycles);
  void end_pause();
  bool spill();

  std::vector<std::uint8_t> buffer_;
  File spilled_;  // what went through the buffer before
  std::uint64_t size_ = 0;
  std::uint64_t pause_ = 0;  // silence not written yet
  bool failed_ = false;
};

}  // namespace reelsmith
