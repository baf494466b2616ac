// Novaload turbo block, as pulse bytes:
//
//   lead-in   2064 x bit 0, one bit 1, sync byte 0xAA
//   header    name length, name, load field, end field, length field,
//             checksum                     (fields 16-bit, low byte first)
//   pages     256 data bytes + checksum, repeated; the last page holds
//             1 to 256 bytes + checksum
//   trailer   2064 x bit 0
//
// A byte is eight bits, least significant first; a bit is one pulse.
// The checksum is a running byte sum over everything after the sync byte;
// after the header and each full page it is doubled, which the reader does
// by adding the checksum byte it has just compared.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string_view>

namespace reelsmith {

inline constexpr std::uint8_t NOVALOAD_PULSE_ZERO = 0x25;
inline constexpr std::uint8_t NOVALOAD_PULSE_ONE = 0x43;
inline constexpr std::int64_t NOVALOAD_PILOT_BITS = 2064;
inline constexpr std::uint8_t NOVALOAD_SYNC_BYTE = 0xAA;
inline constexpr std::int64_t NOVALOAD_PAGE_SIZE = 256;
// The name length is a single byte on tape.
inline constexpr std::size_t NOVALOAD_MAX_NAME_LENGTH = 255;

std::uint8_t* write_novaload_bit(std::uint8_t* out, std::uint8_t bit);
std::uint8_t* write_novaload_byte(std::uint8_t* out, std::uint8_t value);
std::uint8_t* write_novaload_lead_in(std::uint8_t* out);

// `image` holds `size` bytes in PRG form (size 2 to 65535). Only the first
// NOVALOAD_MAX_NAME_LENGTH bytes of `name` are stored. Writes exactly
// novaload_block_size(size, name) pulse bytes.
std::uint8_t* write_novaload_block(std::uint8_t* out, const std::uint8_t* image, std::int64_t size,
                                   std::string_view name);

std::int64_t novaload_block_size(std::int64_t size, std::string_view name);

// The same block in pieces (lead-in and header, each page, trailer), none
// longer than NOVALOAD_MAX_PIECE_SIZE, so that a caller can encode into a
// buffer that stays in cache and write it out between pieces. The pieces
// together are exactly what write_novaload_block writes.
class NovaloadPieces {
 public:
  // `image` and `name` must outlive the pieces.
  NovaloadPieces(const std::uint8_t* image, std::int64_t size, std::string_view name);
  bool done() const { return done_; }
  std::uint8_t* write_next(std::uint8_t* out);

 private:
  std::uint8_t* write_head(std::uint8_t* out);
  std::uint8_t* write_page(std::uint8_t* out);

  const std::uint8_t* image_;
  std::int64_t size_;
  std::string_view name_;
  const std::uint8_t* data_ = nullptr;  // set once the head is written
  std::int64_t data_left_;              // -1 once the last page is written
  std::uint8_t sum_ = 0;
  bool done_ = false;
};

namespace novaload_detail {
// Test seam: where the processor has wide vector instructions (AVX-512BW, or
// else AVX2) the data bytes are encoded with them; set, the portable code
// does all of it.
extern bool portable_only;
}  // namespace novaload_detail

// The lead-in with the longest header: 2073 + 8 × (1 + 255 + 6 + 1).
inline constexpr std::int64_t NOVALOAD_MAX_PIECE_SIZE =
    NOVALOAD_PILOT_BITS + 1 + 8 + 8 * (1 + static_cast<std::int64_t>(NOVALOAD_MAX_NAME_LENGTH) + 6 + 1);

}  // namespace reelsmith
