#include "novaload/novaload.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "tape/bytes.h"
#include "tape/prg.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NOVALOAD_WIDE 1
#else
#define NOVALOAD_WIDE 0
#endif

namespace reelsmith {

namespace novaload_detail {
bool portable_only = false;
}

namespace {

// The eight pulses of every byte value, so a byte is one 8-byte copy.
constexpr auto BYTE_PULSES = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned value = 0; value < 256; ++value)
    for (unsigned i = 0; i < 8; ++i)
      table[value][i] = ((value >> i) & 1u) ? NOVALOAD_PULSE_ONE : NOVALOAD_PULSE_ZERO;
  return table;
}();

// Each byte's eight pulses from the table; the wide encodings leave it the
// bytes that don't fill their step.
std::uint8_t* write_pulse_bytes_by_table(std::uint8_t* out, const std::uint8_t* bytes,
                                         std::int64_t count, unsigned& sum) {
  for (std::int64_t i = 0; i < count; ++i) {
    std::memcpy(out, BYTE_PULSES[bytes[i]].data(), 8);
    out += 8;
    sum += bytes[i];
  }
  return out;
}

std::uint8_t* write_zero_bits(std::uint8_t* out, std::int64_t count) {
  std::memset(out, NOVALOAD_PULSE_ZERO, static_cast<std::size_t>(count));
  return out + count;
}

#if NOVALOAD_WIDE
// Eight bytes at once: their sum, for the running checksum.
unsigned sum_of_eight(std::uint64_t bytes) {
  std::uint64_t pairs = (bytes & 0x00FF00FF00FF00FFu) + ((bytes >> 8) & 0x00FF00FF00FF00FFu);
  return static_cast<unsigned>((pairs * 0x0001000100010001u) >> 48);
}

// With AVX-512BW the 64 bits of eight data bytes are directly the mask that
// picks, pulse by pulse, between the zero and the one length: least
// significant bit first, as on tape.
//
// The bytes' sum is taken apart from the pulses, 64 bytes at a time, so
// that the loop making the pulses does nothing but pick and store them.
__attribute__((target("avx512bw"))) std::uint8_t* write_pulse_bytes_wide(
    std::uint8_t* out, const std::uint8_t* bytes, std::int64_t count, unsigned& sum) {
  const __m512i zero = _mm512_set1_epi8(static_cast<char>(NOVALOAD_PULSE_ZERO));
  const __m512i one = _mm512_set1_epi8(static_cast<char>(NOVALOAD_PULSE_ONE));
  const std::int64_t whole = count & ~std::int64_t{7};
  __m512i sums = _mm512_setzero_si512();
  std::int64_t i = 0;
  for (; i + 64 <= whole; i += 64)
    sums = _mm512_add_epi64(sums,
                            _mm512_sad_epu8(_mm512_loadu_si512(bytes + i), _mm512_setzero_si512()));
  if (i < whole) {
    const __mmask64 rest = _cvtu64_mask64(~std::uint64_t{0} >> (64 - (whole - i)));
    sums = _mm512_add_epi64(sums, _mm512_sad_epu8(_mm512_maskz_loadu_epi8(rest, bytes + i),
                                                  _mm512_setzero_si512()));
  }
  std::uint64_t lanes[8];
  _mm512_storeu_si512(lanes, sums);
  for (std::uint64_t lane : lanes) sum += static_cast<unsigned>(lane);
  for (i = 0; i < whole; i += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, bytes + i, 8);
    _mm512_storeu_si512(out, _mm512_mask_blend_epi8(_cvtu64_mask64(bits), zero, one));
    out += 64;
  }
  return write_pulse_bytes_by_table(out, bytes + whole, count - whole, sum);
}

// With AVX2 each of four data bytes is copied to the eight places of its
// pulses and each place keeps its own bit: least significant first, as on
// tape. Each 128-bit lane picks from its own copy of the four bytes.
__attribute__((target("avx2"))) inline void write_pulses_of_four(std::uint8_t* out,
                                                                 std::uint32_t four) {
  const __m256i zero = _mm256_set1_epi8(static_cast<char>(NOVALOAD_PULSE_ZERO));
  const __m256i one = _mm256_set1_epi8(static_cast<char>(NOVALOAD_PULSE_ONE));
  const __m256i spread = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                          2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  const __m256i each = _mm256_shuffle_epi8(_mm256_set1_epi32(static_cast<int>(four)), spread);
  const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(each, bit), bit);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(zero, one, set));
}

__attribute__((target("avx2"))) std::uint8_t* write_pulse_bytes_avx2(
    std::uint8_t* out, const std::uint8_t* bytes, std::int64_t count, unsigned& sum) {
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t bits;
    std::memcpy(&bits, bytes + i, 8);
    write_pulses_of_four(out, static_cast<std::uint32_t>(bits));
    write_pulses_of_four(out + 32, static_cast<std::uint32_t>(bits >> 32));
    out += 64;
    sum += sum_of_eight(bits);
  }
  return write_pulse_bytes_by_table(out, bytes + i, count - i, sum);
}

bool wide_available() {
  static const bool available = __builtin_cpu_supports("avx512bw");
  return available;
}

bool avx2_available() {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}
#endif

// Writes `count` bytes and adds them to the running checksum.
std::uint8_t* write_summed_bytes(std::uint8_t* out, const std::uint8_t* bytes, std::int64_t count,
                                 std::uint8_t& sum) {
  unsigned s = sum;
  auto* encode = write_pulse_bytes_by_table;
#if NOVALOAD_WIDE
  if (!novaload_detail::portable_only) {
    if (wide_available())
      encode = write_pulse_bytes_wide;
    else if (avx2_available())
      encode = write_pulse_bytes_avx2;
  }
#endif
  out = encode(out, bytes, count, s);
  sum = static_cast<std::uint8_t>(s);
  return out;
}

std::uint8_t doubled(std::uint8_t sum) { return static_cast<std::uint8_t>(sum << 1); }

// The length byte can't count more; the command line refuses longer names,
// and both the size and the encoder cut them alike should one arrive.
std::string_view stored_name(std::string_view name) {
  return name.substr(0, NOVALOAD_MAX_NAME_LENGTH);
}

}  // namespace

std::uint8_t* write_novaload_bit(std::uint8_t* out, std::uint8_t bit) {
  *out = bit ? NOVALOAD_PULSE_ONE : NOVALOAD_PULSE_ZERO;
  return out + 1;
}

std::uint8_t* write_novaload_byte(std::uint8_t* out, std::uint8_t value) {
  std::memcpy(out, BYTE_PULSES[value].data(), 8);
  return out + 8;
}

std::uint8_t* write_novaload_lead_in(std::uint8_t* out) {
  out = write_zero_bits(out, NOVALOAD_PILOT_BITS);
  out = write_novaload_bit(out, 1);
  return write_novaload_byte(out, NOVALOAD_SYNC_BYTE);
}

NovaloadPieces::NovaloadPieces(const std::uint8_t* image, std::int64_t size,
                               std::string_view name)
    : image_(image), size_(size), name_(stored_name(name)), data_left_(size - 2) {}

std::uint8_t* NovaloadPieces::write_head(std::uint8_t* out) {
  out = write_novaload_lead_in(out);
  const std::uint16_t load = prg_load_address(image_);
  const std::uint16_t end = prg_end_address(image_, size_);
  // The reader's load and length fields are offset by one page from the
  // address and the data count.
  const auto load_field = static_cast<std::uint16_t>(load - 0x100);
  const auto length_field = static_cast<std::uint16_t>(size_ - 2 + 0x100);

  std::uint8_t header[2 + NOVALOAD_MAX_NAME_LENGTH + 6];
  std::size_t n = 0;
  header[n++] = static_cast<std::uint8_t>(name_.size());
  std::memcpy(header + n, name_.data(), name_.size());
  n += name_.size();
  for (std::uint16_t field : {load_field, end, length_field}) {
    header[n++] = low_byte(field);
    header[n++] = high_byte(field);
  }
  out = write_summed_bytes(out, header, static_cast<std::int64_t>(n), sum_);
  out = write_novaload_byte(out, sum_);
  sum_ = doubled(sum_);
  data_ = image_ + 2;
  return out;
}

// Every page but the last is followed by its checksum doubled into the sum;
// the last holds 1 to 256 bytes.
std::uint8_t* NovaloadPieces::write_page(std::uint8_t* out) {
  const std::int64_t count = std::min(data_left_, NOVALOAD_PAGE_SIZE);
  const bool last = data_left_ <= NOVALOAD_PAGE_SIZE;
  out = write_summed_bytes(out, data_, count, sum_);
  out = write_novaload_byte(out, sum_);
  sum_ = doubled(sum_);
  data_ += count;
  data_left_ -= count;
  if (last) data_left_ = -1;
  return out;
}

std::uint8_t* NovaloadPieces::write_next(std::uint8_t* out) {
  if (!data_) return write_head(out);
  if (data_left_ >= 0) return write_page(out);
  done_ = true;
  return write_zero_bits(out, NOVALOAD_PILOT_BITS);
}

std::uint8_t* write_novaload_block(std::uint8_t* out, const std::uint8_t* image, std::int64_t size,
                                   std::string_view name) {
  NovaloadPieces pieces(image, size, name);
  while (!pieces.done()) out = pieces.write_next(out);
  return out;
}

std::int64_t novaload_block_size(std::int64_t size, std::string_view name) {
  const std::int64_t data_size = size - 2;
  // Only pages before the last one are full; the last holds 1 to 256 bytes.
  const std::int64_t full_pages = data_size <= NOVALOAD_PAGE_SIZE ? 0 : (data_size - 1) / NOVALOAD_PAGE_SIZE;
  // lead-in 2073, name length 8, fields 48, header checksum 8,
  // last page checksum 8, trailer 2064
  constexpr std::int64_t FIXED = NOVALOAD_PILOT_BITS + 1 + 8 + 8 + 48 + 8 + 8 + NOVALOAD_PILOT_BITS;
  const auto name_length = static_cast<std::int64_t>(stored_name(name).size());
  return 8 * (name_length + data_size + full_pages) + FIXED;
}

}  // namespace reelsmith
