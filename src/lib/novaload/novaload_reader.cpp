#include "novaload/novaload_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "novaload/novaload.h"
#include "tape/bytes.h"

namespace reelsmith {

namespace {

// The turbo reader (the header image's code at 0x03C7) restarts TED timer 2
// at 0x018F on every falling edge and takes bit 7 of its high byte on the
// next: a 1 bit once the timer has run out. In the emulator a pulse of 57
// units (456 cycles) reads as a 1, one of 56 (448) as a 0, some 50 cycles
// later than the timer's 400 counts alone would say; the line is drawn
// between. A pulse shorter than the reader's own loop (about 60 cycles,
// more between bytes) ends before it looks again.
constexpr float NOVALOAD_ONE_FROM = 452;
constexpr float NOVALOAD_SHORTEST_SEEN = 96;

struct Cursor {
  Symbols pulses;
  std::size_t at = 0;
  bool done() const { return at >= pulses.size(); }
  std::uint8_t peek() const { return pulses[at]; }
  std::int64_t count_run(std::uint8_t value) {
    const std::size_t start = at;
    while (!done() && peek() == value) ++at;
    return static_cast<std::int64_t>(at - start);
  }
};

template <typename Read>
bool fail(Read& r, std::string error, std::size_t at) {
  r.error = std::move(error);
  r.error_at = at;
  return false;
}

// The reader sums every byte after the sync byte; a checksum byte must equal
// the sum so far and is then summed too.
struct NovaStream {
  Cursor c;
  NovaloadRead& r;
  unsigned sum = 0;

  bool raw_byte(std::uint8_t& value) {
    if (eight_bits(value)) return true;
    value = 0;
    for (unsigned i = 0; i < 8; ++i, ++c.at) {
      if (c.done()) return fail(r, "block cut short", c.at);
      if (c.peek() == NOVALOAD_PULSE_ONE)
        value = static_cast<std::uint8_t>(value | (1u << i));
      else if (c.peek() != NOVALOAD_PULSE_ZERO)
        return fail(r, "pulse of foreign length", c.at);
    }
    return true;
  }
  // The common case at once: eight more pulses, each a 0 or a 1. Anything
  // else is left to the pulse-by-pulse loop, which says where and why.
  bool eight_bits(std::uint8_t& value) {
    if (c.at > c.pulses.size() || c.pulses.size() - c.at < 8) return false;
    std::uint64_t pulses;
    std::memcpy(&pulses, c.pulses.data() + c.at, 8);
    // A 0's pulse becomes 0x00 and a 1's 0x66: each byte one of the two,
    // its bit 1 telling which.
    constexpr std::uint64_t EACH = 0x0101010101010101u;
    const std::uint64_t differs = pulses ^ (EACH * NOVALOAD_PULSE_ZERO);
    const std::uint64_t ones = (differs >> 1) & EACH;
    if (differs != ones * (NOVALOAD_PULSE_ONE ^ NOVALOAD_PULSE_ZERO)) return false;
    // Byte i's bit to bit i of the top byte: the first pulse is bit 0.
    value = static_cast<std::uint8_t>((ones * 0x0102040810204080u) >> 56);
    c.at += 8;
    return true;
  }
  bool byte(std::uint8_t& value) {
    if (!raw_byte(value)) return false;
    sum += value;
    return true;
  }
  bool checksum(const char* what) {
    const std::size_t at = c.at;
    const auto expected = static_cast<std::uint8_t>(sum);
    std::uint8_t value = 0;
    if (!byte(value)) return false;
    r.checksums.push_back(value);
    if (value != expected) return fail(r, std::string(what) + " checksum wrong", at);
    return true;
  }
  bool word(std::uint16_t& value) {
    std::uint8_t bytes[2] = {};
    if (!byte(bytes[0]) || !byte(bytes[1])) return false;
    value = word_at(bytes);
    return true;
  }
};

bool read_nova_header(NovaStream& s) {
  NovaloadRead& r = s.r;
  std::uint8_t length = 0;
  if (!s.byte(length)) return false;
  for (unsigned i = 0; i < length; ++i) {
    std::uint8_t ch = 0;
    if (!s.byte(ch)) return false;
    r.name.push_back(static_cast<char>(ch));
  }
  return s.word(r.load_field) && s.word(r.end_field) && s.word(r.length_field) &&
         s.checksum("header");
}

bool read_nova_pages(NovaStream& s) {
  // No PRG fills all 64K, so a length field of 0x100 means no data at all;
  // the last page and its checksum are there even then.
  std::size_t remaining = s.r.data_length();
  s.r.data.reserve(remaining);
  do {
    const std::size_t page = std::min<std::size_t>(remaining, NOVALOAD_PAGE_SIZE);
    for (std::size_t i = 0; i < page; ++i) {
      std::uint8_t value = 0;
      if (!s.byte(value)) return false;
      s.r.data.push_back(value);
    }
    const std::string what = "page " + std::to_string(s.r.checksums.size());
    if (!s.checksum(what.c_str())) return false;
    remaining -= page;
  } while (remaining > 0);
  return true;
}

}  // namespace

NovaloadRead read_novaload_block(Symbols symbols) {
  NovaloadRead r;
  NovaStream s{Cursor{symbols}, r};
  r.lead_in_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  if (s.c.done() || s.c.peek() != NOVALOAD_PULSE_ONE) {
    fail(r, "no 1 bit after the lead-in", s.c.at);
    return r;
  }
  ++s.c.at;
  const std::size_t sync_at = s.c.at;
  std::uint8_t sync = 0;
  if (!s.raw_byte(sync)) return r;
  if (sync != NOVALOAD_SYNC_BYTE) {
    fail(r, "no sync byte", sync_at);
    return r;
  }
  if (!read_nova_header(s)) return r;
  r.header_read = true;
  if (!read_nova_pages(s)) return r;
  r.trailer_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  if (!s.c.done()) r.trailing = !fail(r, "pulses after the trailer", s.c.at);
  return r;
}

void classify_novaload_tap(std::span<const float> cycles, std::vector<Symbol>& out,
                           std::size_t from) {
  out.resize(cycles.size());
  for (std::size_t i = from; i < cycles.size(); ++i)
    out[i] = cycles[i] < NOVALOAD_SHORTEST_SEEN ? FOREIGN_PULSE
             : cycles[i] < NOVALOAD_ONE_FROM    ? NOVALOAD_PULSE_ZERO
                                                : NOVALOAD_PULSE_ONE;
}

std::vector<double> novaload_tap_thresholds() { return {NOVALOAD_ONE_FROM}; }

}  // namespace reelsmith
