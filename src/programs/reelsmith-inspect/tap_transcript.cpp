/*
 * Turns measured pulses and silences into TAP record bytes, which collect in a buffer that moves
 * to a temporary file when full. Silence is only added up at first; the next pulse, or the end,
 * turns the sum into pause records. write_to comes last: it closes a pending pause, and only then
 * is the byte count final for the header, which goes out ahead of the spilled bytes and the
 * buffer's rest.
 */
#include "programs/reelsmith-inspect/tap_transcript.h"

#include <algorithm>
#include <cmath>

#include "tape/tap.h"

namespace reelsmith {

namespace {

// The longest pause one record holds.
constexpr std::uint64_t MAX_PAUSE_CYCLES = 0xFFFFFF;
constexpr double MAX_PULSE_CYCLES = 255.0 * TAP_CYCLES_PER_UNIT;
constexpr std::size_t BUFFER_SIZE = std::size_t{64} << 10;

}  // namespace

void TapTranscript::put(std::uint8_t byte) {
  if (buffer_.size() == BUFFER_SIZE && !spill()) return;
  buffer_.push_back(byte);
  ++size_;
}

// A failure stays recorded, so write_to refuses later; the buffer is emptied even then, which
// keeps memory bounded.
bool TapTranscript::spill() {
  if (!spilled_) spilled_.reset(std::tmpfile());
  if (!spilled_ || std::fwrite(buffer_.data(), 1, buffer_.size(), spilled_.get()) != buffer_.size())
    failed_ = true;
  buffer_.clear();
  return !failed_;
}

void TapTranscript::pause_record(std::uint32_t cycles) {
  std::uint8_t record[PAUSE_RECORD_SIZE];
  write_pause(record, cycles);
  for (std::uint8_t b : record) put(b);
}

void TapTranscript::pulses(std::span<const float> cycles, Symbols symbols) {
  if (!cycles.empty()) end_pause();
  for (std::size_t i = 0; i < cycles.size(); ++i) {
    const Symbol s = i < symbols.size() ? symbols[i] : FOREIGN_PULSE;
    if (s != FOREIGN_PULSE) {
      put(s);
    } else if (cycles[i] > MAX_PULSE_CYCLES + TAP_CYCLES_PER_UNIT / 2.0) {
      // Too long for a pulse byte: the format's way is a pause of its length.
      pause(static_cast<std::uint64_t>(std::llround(cycles[i])));
      end_pause();
    } else {
      // The lower clamp keeps 0 out, since a zero byte opens a pause record; 255.4 units still
      // rounds to 255.
      const long units = std::lround(cycles[i] / TAP_CYCLES_PER_UNIT);
      put(static_cast<std::uint8_t>(std::clamp(units, 1L, 255L)));
    }
  }
}

void TapTranscript::pause(std::uint64_t cycles) { pause_ += cycles; }

// Silences that follow each other are one pause.
void TapTranscript::end_pause() {
  // A silence of 20,000,000 cycles becomes a record of 16,777,215 and one of 3,222,785.
  for (; pause_ > 0; pause_ -= std::min(pause_, MAX_PAUSE_CYCLES))
    pause_record(static_cast<std::uint32_t>(std::min(pause_, MAX_PAUSE_CYCLES)));
}

bool TapTranscript::write_to(OutputFile& out) {
  end_pause();
  std::uint8_t header[TAP_HEADER_SIZE];
  write_tap_header(header, static_cast<std::int64_t>(size_));
  if (failed_ || !out.write(header, sizeof header)) return false;
  if (spilled_) {
    std::rewind(spilled_.get());
    std::vector<std::uint8_t> chunk(BUFFER_SIZE);
    while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), spilled_.get()))
      if (!out.write(chunk.data(), n)) return false;
    if (std::ferror(spilled_.get())) return false;
  }
  return out.write(buffer_.data(), buffer_.size());
}

}  // namespace reelsmith
