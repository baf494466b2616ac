/*
 * Decodes pulse bytes back into blocks and checks framing, parity and checksums on the way.
 * split_tap cuts a whole TAP file at its pause records; the pulses of one segment are what
 * read_novaload_block and read_cbm_block take. Both move a Cursor forward through the span, and at
 * the first problem they put a message in the result's error and return what they have so far. The
 * spans point into the caller's bytes, which must outlive them.
 */
#include "support/pulse_reader.h"

#include <algorithm>
#include <cstring>

#include "boot/cbm.h"
#include "novaload/novaload.h"

namespace reelsmith::testing {

namespace {

// peek() does no bounds check, so callers test done() first.
struct Cursor {
  Pulses pulses;
  std::size_t at = 0;
  bool done() const { return at >= pulses.size(); }
  std::uint8_t peek() const { return pulses[at]; }
  std::int64_t count_run(std::uint8_t value) {
    const std::size_t start = at;
    while (!done() && peek() == value) ++at;
    return static_cast<std::int64_t>(at - start);
  }
};

std::string at_text(const Cursor& c) { return " at pulse " + std::to_string(c.at); }

// ---- Novaload ----

bool read_nova_byte(Cursor& c, std::uint8_t& value, std::string& error) {
  value = 0;
  for (int i = 0; i < 8; ++i, ++c.at) {
    // The comma expression sets the message and yields false. The cursor still stands on the
    // offending pulse, so the text names its index.
    if (c.done()) return error = "block cut short" + at_text(c), false;
    // Least significant bit first: ones at pulses 0 and 2 alone give 0x05.
    if (c.peek() == NOVALOAD_PULSE_ONE) value = static_cast<std::uint8_t>(value | (1u << i));
    else if (c.peek() != NOVALOAD_PULSE_ZERO) return error = "foreign pulse" + at_text(c), false;
  }
  return true;
}

// The reader sums every byte after the sync byte; a checksum byte must equal
// the sum so far and is then summed too.
struct NovaStream {
  Cursor c;
  NovaloadRead& r;
  unsigned sum = 0;
  bool byte(std::uint8_t& value) {
    if (!read_nova_byte(c, value, r.error)) return false;
    sum += value;
    return true;
  }
  bool checksum() {
    // Taken before byte() adds the checksum itself to the sum. After 0x80 and 0x90 the sum is
    // 0x110, so 0x10 is expected; the next page then starts from 0x120.
    const auto expected = static_cast<std::uint8_t>(sum);
    std::uint8_t value = 0;
    if (!byte(value)) return false;
    // Kept even when it turns out wrong, so a failed read still shows the value found.
    r.checksums.push_back(value);
    if (value != expected) return r.error = "checksum mismatch" + at_text(c), false;
    return true;
  }
  bool word(std::uint16_t& value) {
    std::uint8_t lo = 0, hi = 0;
    if (!byte(lo) || !byte(hi)) return false;
    value = static_cast<std::uint16_t>(lo | (hi << 8));
    return true;
  }
};

}  // namespace

std::vector<std::uint8_t> NovaloadRead::prg() const {
  std::vector<std::uint8_t> out(data.size() + 2);
  out[0] = static_cast<std::uint8_t>(load_address());
  out[1] = static_cast<std::uint8_t>(load_address() >> 8);
  std::copy(data.begin(), data.end(), out.begin() + 2);
  return out;
}

NovaloadRead read_novaload_block(Pulses pulses) {
  NovaloadRead r;
  // The stream holds r by reference, so its errors and checksums land in the result returned.
  NovaStream s{Cursor{pulses}, r};
  r.lead_in_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  if (s.c.done() || s.c.peek() != NOVALOAD_PULSE_ONE) return r.error = "no 1 bit after lead-in", r;
  // The single 1 bit only ends the lead-in and isn't part of the sync byte.
  ++s.c.at;
  std::uint8_t sync = 0;
  // Read past NovaStream, so that the sync byte stays out of the running sum.
  if (!read_nova_byte(s.c, sync, r.error)) return r;
  if (sync != NOVALOAD_SYNC_BYTE) return r.error = "no sync byte", r;

  std::uint8_t length = 0;
  if (!s.byte(length)) return r;
  for (int i = 0; i < length; ++i) {
    std::uint8_t ch = 0;
    if (!s.byte(ch)) return r;
    r.name.push_back(static_cast<char>(ch));
  }
  if (!s.word(r.load_field) || !s.word(r.end_field) || !s.word(r.length_field) || !s.checksum())
    return r;

  // No PRG fills all 64K, so a length field of 0x100 means no data at all;
  // the last page and its checksum are there even then.
  std::int64_t remaining = static_cast<std::uint16_t>(r.length_field - 0x100);
  // A length field of 0x0350 leaves 0x250 = 592 bytes: pages of 256, 256 and 80, each with its
  // checksum. An exact 512 makes two pages and no empty third.
  do {
    const std::int64_t page = remaining > 256 ? 256 : remaining;
    for (std::int64_t i = 0; i < page; ++i) {
      std::uint8_t value = 0;
      if (!s.byte(value)) return r;
      r.data.push_back(value);
    }
    if (!s.checksum()) return r;
    remaining -= page;
  } while (remaining > 0);
  r.trailer_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  if (!s.c.done()) r.error = "pulses after trailer" + at_text(s.c);
  return r;
}

// ---- CBM ----

namespace {

bool read_cbm_bit(Cursor& c, unsigned& bit) {
  if (c.at + 2 > c.pulses.size()) return false;
  const std::uint8_t a = c.pulses[c.at], b = c.pulses[c.at + 1];
  c.at += 2;
  if (a == CBM_PULSE_MEDIUM && b == CBM_PULSE_SHORT) return bit = 1, true;
  if (a == CBM_PULSE_SHORT && b == CBM_PULSE_MEDIUM) return bit = 0, true;
  return false;
}

bool read_cbm_byte(Cursor& c, std::uint8_t& value, std::string& error) {
  const std::size_t start = c.at;
  if (c.at + 2 > c.pulses.size() || c.pulses[c.at] != CBM_PULSE_LONG ||
      c.pulses[c.at + 1] != CBM_PULSE_MEDIUM)
    return error = "no byte marker at pulse " + std::to_string(start), false;
  c.at += 2;
  unsigned ones = 0, bit = 0;
  value = 0;
  // Eight data bits, least significant first, then the parity bit, which counts towards ones but
  // not towards the value.
  for (unsigned i = 0; i < 9; ++i) {
    if (!read_cbm_bit(c, bit)) return error = "bad bit in byte at pulse " + std::to_string(start), false;
    if (i < 8) value = static_cast<std::uint8_t>(value | (bit << i));
    ones += bit;
  }
  // Parity is odd over all nine bits: 0x03 has two ones, so its parity bit must be 1.
  if (ones % 2 == 0) return error = "parity error in byte at pulse " + std::to_string(start), false;
  return true;
}

bool read_cbm_copy(Cursor& c, CbmCopy& copy, std::string& error) {
  std::vector<std::uint8_t> bytes;
  while (!c.done() && c.peek() == CBM_PULSE_LONG) {
    std::uint8_t value = 0;
    if (!read_cbm_byte(c, value, error)) return false;
    bytes.push_back(value);
  }
  // Nine countdown bytes and a checksum are the least a copy can hold; with exactly ten the data
  // is empty.
  if (bytes.size() < 10) return error = "copy too short at pulse " + std::to_string(c.at), false;
  if (c.at + 2 > c.pulses.size() || c.pulses[c.at] != CBM_PULSE_MEDIUM ||
      c.pulses[c.at + 1] != CBM_PULSE_SHORT)
    return error = "no end-of-data pair at pulse " + std::to_string(c.at), false;
  c.at += 2;
  // Only short pulses may lie between the copies: another pulse that isn't long would leave the
  // repeat with no bytes, hence too short.
  copy.trailer_shorts = c.count_run(CBM_PULSE_SHORT);
  copy.countdown.assign(bytes.begin(), bytes.begin() + 9);
  copy.data.assign(bytes.begin() + 9, bytes.end() - 1);
  copy.checksum = bytes.back();
  // The XOR covers the data alone, not the countdown: 0x12 and 0x34 need a checksum of 0x26.
  std::uint8_t x = 0;
  for (std::uint8_t b : copy.data) x ^= b;
  if (x != copy.checksum) return error = "checksum mismatch", false;
  return true;
}

}  // namespace

CbmRead read_cbm_block(Pulses pulses) {
  CbmRead r;
  Cursor c{pulses};
  r.pilot = c.count_run(CBM_PULSE_SHORT);
  // A failed first copy leaves the repeat at its defaults. The two copies aren't compared with
  // each other.
  if (!read_cbm_copy(c, r.first, r.error) || !read_cbm_copy(c, r.repeat, r.error)) return r;
  if (!c.done()) r.error = "pulses after repeat copy at pulse " + std::to_string(c.at);
  return r;
}

// ---- TAP ----

std::optional<TapContents> split_tap(Pulses file) {
  static const char signature[] = "C16-TAPE-RAW";
  if (file.size() < 20 || std::memcmp(file.data(), signature, 12) != 0 || file[12] != 1 ||
      file[13] != 2)
    return std::nullopt;
  TapContents tap;
  // The top byte is widened before its shift, since 0x80 or more shifted by 24 wouldn't fit a
  // signed int.
  tap.size_field = static_cast<std::uint32_t>(file[16] | (file[17] << 8) | (file[18] << 16) |
                                              (static_cast<std::uint32_t>(file[19]) << 24));
  std::size_t start = 20, i = 20;
  while (i < file.size()) {
    if (file[i] != 0) {
      ++i;
      continue;
    }
    // A pause record is a zero byte and a 24-bit cycle count, low byte first.
    if (i + 4 > file.size()) return std::nullopt;
    const auto pause = static_cast<std::uint32_t>(file[i + 1] | (file[i + 2] << 8) | (file[i + 3] << 16));
    // Two pauses in a row, or one right after the header, give a segment with no pulses.
    tap.segments.push_back({start, file.subspan(start, i - start), pause});
    i += 4;
    start = i;
  }
  // Pulses after the last pause form a segment without one; a file that ends in a pause adds
  // nothing here.
  if (start < file.size()) tap.segments.push_back({start, file.subspan(start), std::nullopt});
  return tap;
}

}  // namespace reelsmith::testing
