/*
 * Writes TAP headers and pause records, and reads an image back as segments, runs of pulses that
 * end at a pause or at the file's end. The reading rests on next_segment, which cuts one segment
 * and moves the caller's offset on; for_each_segment loops over it, and split_tap checks the
 * header before collecting the results. Segments are views into the file's bytes, which must
 * outlive them.
 */
#include "tape/tap.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "tape/bytes.h"
#include "tape/progress.h"

namespace reelsmith {

std::uint8_t* write_pause(std::uint8_t* out, std::uint32_t cycles) {
  *out++ = 0x00;
  // Three bytes hold at most 0xFFFFFF cycles; higher bits are dropped.
  return write_little_endian(out, cycles, 3);
}

std::uint8_t* write_tap_header(std::uint8_t* out, std::int64_t data_size) {
  std::memcpy(out, TAP_SIGNATURE, sizeof TAP_SIGNATURE);
  out += sizeof TAP_SIGNATURE;
  *out++ = TAP_VERSION;
  *out++ = TAP_PLATFORM_C16;
  *out++ = TAP_VIDEO_PAL;
  *out++ = 0x00;
  return write_little_endian(out, static_cast<std::uint32_t>(data_size), 4);
}

namespace {

std::uint32_t little_endian(Pulses bytes) {
  return read_little_endian(bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

std::optional<TapHeaderInfo> read_tap_header(Pulses file) {
  if (file.size() < static_cast<std::size_t>(TAP_HEADER_SIZE)) return std::nullopt;
  TapHeaderInfo h;
  h.c64_signature = std::memcmp(file.data(), TAP_SIGNATURE_C64, sizeof TAP_SIGNATURE_C64) == 0;
  h.signature_ok =
      h.c64_signature || std::memcmp(file.data(), TAP_SIGNATURE, sizeof TAP_SIGNATURE) == 0;
  h.version = file[TAP_VERSION_OFFSET];
  h.platform = file[TAP_PLATFORM_OFFSET];
  h.video = file[TAP_VIDEO_OFFSET];
  h.size_field = little_endian(file.subspan(TAP_SIZE_OFFSET, 4));
  return h;
}

TapHeaderProblems tap_header_problems(const TapHeaderInfo& h) {
  // The values follow the struct's field order: signature, version, platform. The video standard
  // and the size field are not judged.
  return {!h.signature_ok, !readable_tap_version(h.version), h.platform != TAP_PLATFORM_C16};
}

bool readable_tap_version(std::uint8_t version) {
  return version == TAP_VERSION || version == TAP_VERSION_HALF_WAVES;
}

void TapSegment::cycles(std::vector<float>& full, std::vector<float>& low) const {
  full.clear();
  low.clear();
  append_cycles(0, pulse_count(), full, low);
}

void TapSegment::append_cycles(std::size_t from, std::size_t to, std::vector<float>& full,
                               std::vector<float>& low) const {
  // New values go behind those already there, so both vectors must have the same length on entry.
  const std::size_t at = full.size();
  full.resize(at + to - from);
  low.resize(at + to - from);
  constexpr auto unit = static_cast<float>(TAP_CYCLES_PER_UNIT);
  for (std::size_t i = from, k = at; i < to; ++i, ++k) {
    if (half_waves) {
      // The low half comes first: the pair 20, 30 gives low 160 and full 400 cycles. A version 1
      // byte has no such split, so 50 gives full 400 and low 200.
      low[k] = static_cast<float>(pulses[2 * i]) * unit;
      full[k] = low[k] + static_cast<float>(pulses[2 * i + 1]) * unit;
    } else {
      full[k] = static_cast<float>(pulses[i]) * unit;
      low[k] = full[k] / 2;
    }
  }
}

namespace {

// A version 2 pause: the pair of entries from `at`, one of them (or both) a
// 24-bit count. Returns where the next entry starts, or one past the file's
// size when the pair runs past its end.
std::size_t half_wave_pause(Pulses file, std::size_t at, std::uint32_t& cycles) {
  cycles = 0;
  for (int entry = 0; entry < 2; ++entry) {
    // One past the size marks a cut pair, since a pair ending exactly at the file's end returns
    // the size itself.
    if (at >= file.size()) return file.size() + 1;
    if (file[at] != 0) {
      cycles += file[at] * static_cast<std::uint32_t>(TAP_CYCLES_PER_UNIT);
      ++at;
      continue;
    }
    if (at + 4 > file.size()) return file.size() + 1;
    // With entries 00 10 27 00 and 20 (all hex), the count 10000 and 32 * 8 = 256 add up to 10256
    // cycles, and the next entry lies 5 bytes on.
    cycles += little_endian(file.subspan(at + 1, 3));
    at += 4;
  }
  return at;
}

}  // namespace

namespace {

// A segment's end is looked for a stretch of this many bytes at a time,
// each one heard of before the next.
constexpr std::size_t SCANNED_STRETCH = std::size_t{1} << 20;

// The first pause record's 00 from `start`, or null.
const std::uint8_t* next_zero(Pulses file, std::size_t start, const ReadUpTo& scanned) {
  for (std::size_t at = start; at < file.size(); at += SCANNED_STRETCH) {
    const std::size_t n = std::min(SCANNED_STRETCH, file.size() - at);
    if (const void* zero = std::memchr(file.data() + at, 0, n))
      return static_cast<const std::uint8_t*>(zero);
    // Heard only for stretches without a zero; the one holding the zero returns first.
    if (scanned) scanned(at + n);
  }
  return nullptr;
}

}  // namespace

std::optional<TapSegment> next_segment(Pulses file, std::size_t& start, const ReadUpTo& scanned) {
  // Starting at 20 or later and inside the file also guarantees that the version byte read below
  // exists.
  start = std::max(start, static_cast<std::size_t>(TAP_HEADER_SIZE));
  if (start >= file.size()) return std::nullopt;
  const bool half_waves = file[TAP_VERSION_OFFSET] == TAP_VERSION_HALF_WAVES;
  const std::uint8_t* zero = next_zero(file, start, scanned);
  std::size_t end = zero ? static_cast<std::size_t>(zero - file.data()) : file.size();
  // Of half waves, a pulse is a pair: one left over belongs to the pause.
  if (half_waves && (end - start) % 2 == 1) --end;
  TapSegment segment{start, file.subspan(start, end - start), half_waves, std::nullopt, false};
  if (half_waves) {
    std::uint32_t pause = 0;
    // An end before the file's end is a zero or a half wave left over. One left over at the very
    // end finds no partner in half_wave_pause, so the segment counts as cut short.
    const std::size_t next = end < file.size() ? half_wave_pause(file, end, pause) : end;
    if (next > file.size()) {
      segment.cut_short = true;
      start = file.size();
    } else {
      if (end < file.size()) segment.pause_after = pause;
      start = next;
    }
  } else if (zero) {
    if (end + 4 > file.size()) {
      segment.cut_short = true;
      start = file.size();
    } else {
      // Two pause records in a row give a segment without pulses between them, which still carries
      // the second pause.
      segment.pause_after = little_endian(file.subspan(end + 1, 3));
      start = end + 4;
    }
  } else {
    start = file.size();
  }
  return segment;
}

void for_each_segment(Pulses file, const std::function<bool(const TapSegment&)>& visit,
                      const ReadUpTo& done) {
  std::size_t start = static_cast<std::size_t>(TAP_HEADER_SIZE);
  while (const auto segment = next_segment(file, start, done)) {
    if (!visit(*segment)) return;
    // Told only after the visit, as the listener may let go of the pages the visitor was reading.
    if (done) done(start);
    report_progress(start, file.size());
  }
}

std::optional<TapContents> split_tap(Pulses file) {
  const auto header = read_tap_header(file);
  if (!header || tap_header_problems(*header).any()) return std::nullopt;
  TapContents tap{*header, {}};
  bool whole = true;
  for_each_segment(file, [&](const TapSegment& s) {
    // A cut segment moves the offset to the file's end, so it can only be the last; one is enough
    // to refuse the whole tape.
    whole = !s.cut_short;
    tap.segments.push_back(s);
    return whole;
  });
  if (!whole) return std::nullopt;
  return tap;
}

}  // namespace reelsmith
