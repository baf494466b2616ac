// Writes a TAP of Novaload blocks for the reader's benchmarks:
//
//   make_segment OUT COUNT DATA LEAD_IN TRAILER PAUSE
//
// COUNT blocks of DATA bytes each (loaded at 0x1001, deterministic
// pseudo-random data, no name), each with a lead-in of LEAD_IN 0 bits and a
// trailer of TRAILER, and after each a pause record of PAUSE cycles; with
// PAUSE 0 there is none, and the whole tape is one run of pulses, the
// shape a dump without silences takes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "novaload/novaload.h"
#include "tape/tap.h"

namespace {

bool write_all(std::FILE* f, const std::uint8_t* p, std::size_t n) {
  return std::fwrite(p, 1, n, f) == n;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace reelsmith;
  if (argc != 7) {
    std::fprintf(stderr, "usage: make_segment OUT COUNT DATA LEAD_IN TRAILER PAUSE\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  const auto data = static_cast<std::int64_t>(std::atol(argv[3]));
  const auto lead_in = static_cast<std::int64_t>(std::atol(argv[4]));
  const auto trailer = static_cast<std::int64_t>(std::atol(argv[5]));
  const auto pause = static_cast<std::uint32_t>(std::atol(argv[6]));
  if (count < 0 || data < 1 || data > 65533 || lead_in < 0 || lead_in > NOVALOAD_PILOT_BITS ||
      trailer < 0 || trailer > NOVALOAD_PILOT_BITS || pause > 0xFFFFFF) {
    std::fprintf(stderr, "make_segment: a value out of range\n");
    return 2;
  }
  std::vector<std::uint8_t> prg(static_cast<std::size_t>(data) + 2);
  prg[0] = 0x01;
  prg[1] = 0x10;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(novaload_block_size(data + 2, "")));
  std::uint8_t record[PAUSE_RECORD_SIZE];
  write_pause(record, pause);
  // The block as reelsmith writes it, its lead-in and trailer cut to size.
  const auto from = static_cast<std::size_t>(NOVALOAD_PILOT_BITS - lead_in);
  const std::size_t length = block.size() - from - static_cast<std::size_t>(NOVALOAD_PILOT_BITS - trailer);
  const std::size_t each = length + (pause > 0 ? sizeof record : 0);
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::fprintf(stderr, "can't write %s\n", argv[1]);
    return 1;
  }
  std::uint8_t header[TAP_HEADER_SIZE];
  write_tap_header(header, static_cast<std::int64_t>(each) * count);
  bool ok = write_all(f, header, sizeof header);
  std::uint32_t x = 12345;
  for (long k = 0; k < count && ok; ++k) {
    for (std::size_t i = 2; i < prg.size(); ++i) {
      x = x * 1664525u + 1013904223u;
      prg[i] = static_cast<std::uint8_t>(x >> 24);
    }
    write_novaload_block(block.data(), prg.data(), static_cast<std::int64_t>(prg.size()), "");
    ok = write_all(f, block.data() + from, length) && (pause == 0 || write_all(f, record, sizeof record));
  }
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "can't write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
