/*
 * Decodes classified pulse symbols into the contents of Novaload and CBM blocks. A Cursor moves
 * forward over the symbols while the helpers gather bytes, check sums and fill a result record.
 * The first failure stops decoding and leaves its text and pulse index in the record, beside what
 * was stored before it. Pulses are compared for equality, so they must already be nominal values.
 */
#include "reader/tap_reader.h"

#include <algorithm>
#include <cstring>

#include "boot/cbm.h"
#include "novaload/novaload.h"
#include "tape/bytes.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

struct Cursor {
  Pulses pulses;
  std::size_t at = 0;
  bool done() const { return at >= pulses.size(); }
  // Needs !done(): the index isn't checked here.
  std::uint8_t peek() const { return pulses[at]; }
  std::int64_t count_run(std::uint8_t value) {
    const std::size_t start = at;
    while (!done() && peek() == value) ++at;
    return static_cast<std::int64_t>(at - start);
  }
};

// Returns false so that a helper can fail in one statement; the block readers use the comma
// operator to return the record instead.
template <typename Read>
bool fail(Read& r, std::string error, std::size_t at) {
  r.error = std::move(error);
  r.error_at = at;
  return false;
}

// ---- Novaload ----

// The reader sums every byte after the sync byte; a checksum byte must equal
// the sum so far and is then summed too.
struct NovaStream {
  Cursor c;
  NovaloadRead& r;
  // Runs on through the whole block and is never reset between checksums.
  unsigned sum = 0;

  // One pulse is one bit, lowest bit first. The sum is left alone, which is why the sync byte is
  // read with this and not with byte().
  bool raw_byte(std::uint8_t& value) {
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
  bool byte(std::uint8_t& value) {
    if (!raw_byte(value)) return false;
    sum += value;
    return true;
  }
  bool checksum(const char* what) {
    const std::size_t at = c.at;
    // Taken before byte() adds the checksum itself. With a sum of 0x1F0 the byte must be 0xF0, and
    // the next stretch then starts from 0x2E0.
    const auto expected = static_cast<std::uint8_t>(sum);
    std::uint8_t value = 0;
    if (!byte(value)) return false;
    // Stored before the comparison, so a wrong checksum is on record too.
    r.checksums.push_back(value);
    if (value != expected) return fail(r, std::string(what) + " checksum wrong", at);
    return true;
  }
  bool word(std::uint16_t& value) {
    std::uint8_t lo = 0, hi = 0;
    if (!byte(lo) || !byte(hi)) return false;
    value = static_cast<std::uint16_t>(lo | (hi << 8));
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
  // The && chain fixes the order on tape: load, end and length fields, then the checksum over them
  // and the name.
  return s.word(r.load_field) && s.word(r.end_field) && s.word(r.length_field) &&
         s.checksum("header");
}

bool read_nova_pages(NovaStream& s) {
  // No PRG fills all 64K, so a length field of 0x100 means no data at all;
  // the last page and its checksum are there even then.
  std::size_t remaining = s.r.data_length();
  s.r.data.reserve(remaining);
  // The body runs once even for no data, to read that page's checksum. Data that fills its last
  // page exactly ends there, with no empty page after it.
  do {
    const std::size_t page = std::min<std::size_t>(remaining, NOVALOAD_PAGE_SIZE);
    for (std::size_t i = 0; i < page; ++i) {
      std::uint8_t value = 0;
      if (!s.byte(value)) return false;
      s.r.data.push_back(value);
    }
    // The header's checksum is already in the list, so the first data page is called "page 1".
    const std::string what = "page " + std::to_string(s.r.checksums.size());
    if (!s.checksum(what.c_str())) return false;
    remaining -= page;
  } while (remaining > 0);
  return true;
}

}  // namespace

// A PRG opens with its load address, low byte first: 0x0801 is stored as 01 08.
std::vector<std::uint8_t> prg_image(std::uint16_t address, Pulses data) {
  std::vector<std::uint8_t> image(data.size() + 2);
  image[0] = low_byte(address);
  image[1] = high_byte(address);
  std::copy(data.begin(), data.end(), image.begin() + 2);
  return image;
}

NovaloadRead read_novaload_block(Symbols symbols) {
  NovaloadRead r;
  NovaStream s{Cursor{symbols}, r};
  r.lead_in_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  if (s.c.done() || s.c.peek() != NOVALOAD_PULSE_ONE) return fail(r, "no 1 bit after the lead-in", s.c.at), r;
  // The single 1 bit ends the lead-in and isn't part of the sync byte; skipping it puts the cursor
  // on a byte boundary.
  ++s.c.at;
  // Kept so that a wrong sync byte is reported where it starts, not after it.
  const std::size_t sync_at = s.c.at;
  std::uint8_t sync = 0;
  if (!s.raw_byte(sync)) return r;
  if (sync != NOVALOAD_SYNC_BYTE) return fail(r, "no sync byte", sync_at), r;
  if (!read_nova_header(s) || !read_nova_pages(s)) return r;
  r.trailer_zeros = s.c.count_run(NOVALOAD_PULSE_ZERO);
  // fail() returns false, so trailing becomes true. The decoded data stays in the record, though
  // error is now set.
  if (!s.c.done()) r.trailing = !fail(r, "pulses after the trailer", s.c.at);
  return r;
}

// ---- CBM ----

namespace {

// A parity error still yields a value and reading goes on; a broken byte ends the copy.
enum class CbmByte { ok, parity, broken };

// A byte is a long and a medium pulse, then nine pulse pairs: medium-short for 1, short-medium for
// 0. The cursor moves only once all pairs are valid, so a broken byte leaves it at the byte's
// start.
CbmByte read_cbm_byte(Cursor& c, std::uint8_t& value) {
  if (c.at + CBM_BYTE_PULSES > c.pulses.size() || c.pulses[c.at] != CBM_PULSE_LONG ||
      c.pulses[c.at + 1] != CBM_PULSE_MEDIUM)
    return CbmByte::broken;
  unsigned ones = 0;
  value = 0;
  for (unsigned i = 0; i < 9; ++i) {
    const std::uint8_t a = c.pulses[c.at + 2 + 2 * i], b = c.pulses[c.at + 3 + 2 * i];
    unsigned bit = 0;
    if (a == CBM_PULSE_MEDIUM && b == CBM_PULSE_SHORT)
      bit = 1;
    else if (!(a == CBM_PULSE_SHORT && b == CBM_PULSE_MEDIUM))
      return CbmByte::broken;
    // The ninth pair is the parity bit: it counts towards ones but stays out of the value.
    if (i < 8) value = static_cast<std::uint8_t>(value | (bit << i));
    ones += bit;
  }
  c.at += CBM_BYTE_PULSES;
  // Parity is odd: 0x03 has two 1 bits, so its parity bit must be 1.
  return ones % 2 ? CbmByte::ok : CbmByte::parity;
}

// Reads countdown, data and checksum as one list and splits it afterwards, since only the
// end-of-data mark shows which byte was the last.
bool read_cbm_copy(Cursor& c, CbmCopy& copy, CbmRead& r) {
  copy.start = c.at;
  std::vector<std::uint8_t> bytes;
  while (!c.done() && c.peek() == CBM_PULSE_LONG) {
    // Tested before each byte, which leaves room for the countdown, the largest data and one
    // checksum byte.
    if (bytes.size() > CBM_SYNC_BYTES + CBM_MAX_DATA) return fail(r, "copy longer than any image", c.at);
    const std::size_t at = c.at;
    std::uint8_t value = 0;
    const CbmByte got = read_cbm_byte(c, value);
    if (got == CbmByte::broken) return fail(r, "broken byte", at);
    // The post-increment makes this true only for the first error, whose position is kept.
    if (got == CbmByte::parity && copy.parity_errors++ == 0) copy.first_parity_error = at;
    bytes.push_back(value);
  }
  // Guarantees a full countdown and a checksum, which the splitting below depends on; the data
  // between them may be empty.
  if (bytes.size() < CBM_SYNC_BYTES + 1) return fail(r, "copy too short", c.at);
  if (c.at + 2 > c.pulses.size() || c.pulses[c.at] != CBM_PULSE_MEDIUM ||
      c.pulses[c.at + 1] != CBM_PULSE_SHORT)
    return fail(r, "no end-of-data mark", c.at);
  // The cursor is on the mark here, so one byte back is the start of the checksum.
  copy.checksum_at = c.at - CBM_BYTE_PULSES;
  c.at += 2;
  // In the first copy this also takes the short pulses leading up to the repeat.
  copy.trailer_shorts = c.count_run(CBM_PULSE_SHORT);
  copy.countdown.assign(bytes.begin(), bytes.begin() + CBM_SYNC_BYTES);
  copy.data.assign(bytes.begin() + CBM_SYNC_BYTES, bytes.end() - 1);
  copy.checksum = bytes.back();
  // The checksum is the XOR of the data without the countdown: 0x12 and 0x34 give 0x26.
  std::uint8_t x = 0;
  for (std::uint8_t b : copy.data) x ^= b;
  copy.checksum_ok = x == copy.checksum;
  return true;
}

}  // namespace

bool CbmCopy::countdown_ok(bool repeat) const {
  // A copy that failed before it was split has an empty countdown and is refused here.
  if (countdown.size() != CBM_SYNC_BYTES) return false;
  const unsigned mask = repeat ? CBM_SYNC_REPEAT_MASK : 0xFFu;
  for (unsigned i = 0; i < CBM_SYNC_BYTES; ++i)
    if (countdown[i] != ((CBM_SYNC_FIRST - i) & mask)) return false;
  return true;
}

// Pulses after the repeat set error, so they make this false as well.
bool CbmRead::clean() const {
  return error.empty() && first.countdown_ok(false) && repeat.countdown_ok(true) &&
         first.parity_errors == 0 && repeat.parity_errors == 0 && first.checksum_ok &&
         repeat.checksum_ok && first.data == repeat.data;
}

CbmRead read_cbm_block(Symbols symbols) {
  CbmRead r;
  Cursor c{symbols};
  r.pilot = c.count_run(CBM_PULSE_SHORT);
  // Both copies share one cursor, so the repeat is tried only when the first was read to its end.
  if (!read_cbm_copy(c, r.first, r) || !read_cbm_copy(c, r.repeat, r)) return r;
  if (!c.done()) r.trailing = !fail(r, "pulses after the repeat copy", c.at);
  return r;
}

}  // namespace reelsmith
