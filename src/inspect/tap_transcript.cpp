/*
 * Turns pulses and silences into TAP bytes, appended in the order the calls come. The header
 * states the length of the data gathered so far, so it must be asked for after the last pulse or
 * pause is added.
 */
#include "inspect/tap_transcript.h"

#include <algorithm>
#include <cmath>

#include "tape/tap.h"

namespace reelsmith {

namespace {

// The longest pause one record holds.
constexpr std::uint64_t MAX_PAUSE_CYCLES = 0xFFFFFF;
constexpr double MAX_PULSE_CYCLES = 255.0 * TAP_CYCLES_PER_UNIT;

}  // namespace

void TapTranscript::pause_record(std::uint32_t cycles) {
  data_.resize(data_.size() + PAUSE_RECORD_SIZE);
  write_pause(data_.data() + data_.size() - PAUSE_RECORD_SIZE, cycles);
}

void TapTranscript::pulses(std::span<const float> cycles, Symbols symbols) {
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const Symbol s = i < symbols.size() ? symbols[i] : FOREIGN_PULSE;
    if (s != FOREIGN_PULSE) {
      data_.push_back(s);
    } else if (cycles[i] > MAX_PULSE_CYCLES + TAP_CYCLES_PER_UNIT / 2.0) {
      // Too long for a pulse byte: the format's way is a pause of its length.
      pause(static_cast<std::uint64_t>(std::llround(cycles[i])));
    } else {
      // A length of exactly 255.5 units still comes here and rounds to 256, which the clamp brings
      // back to 255. The lower bound is 1 because a 0 byte starts a pause record.
      const long units = std::lround(cycles[i] / TAP_CYCLES_PER_UNIT);
      data_.push_back(static_cast<std::uint8_t>(std::clamp(units, 1L, 255L)));
    }
  }
}

void TapTranscript::pause(std::uint64_t cycles) {
  // 20,000,000 cycles become two records, of 16,777,215 and 3,222,785; zero cycles add none.
  for (; cycles > 0; cycles -= std::min(cycles, MAX_PAUSE_CYCLES))
    pause_record(static_cast<std::uint32_t>(std::min(cycles, MAX_PAUSE_CYCLES)));
}

std::vector<std::uint8_t> TapTranscript::header() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(TAP_HEADER_SIZE));
  write_tap_header(out.data(), static_cast<std::int64_t>(data_.size()));
  return out;
}

}  // namespace reelsmith
