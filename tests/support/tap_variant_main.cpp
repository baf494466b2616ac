// A variant of a TAP, for the emulator cases:
//
//   tap_variant IN OUT half-waves FRACTION | scale FACTOR | scale-cbm FACTOR
//                      | jitter SIGMA SEED | jitter-uniform AMPLITUDE SEED
//                      | parity OFFSET...
//                      | trailers FIRST REPEAT | novaload-tails COUNT SEED
//                      | end-pulses LENGTH... | turbo SIZE SEED
//   tap_variant IN.prg OUT rom-saved NAME
//   tap_variant IN.bin OUT autostart SECONDS
//
// parity swaps the two pulses of bit 0 of the CBM byte at each OFFSET (its
// marker's), so that its parity fails. trailers sets the CBM trailers'
// lengths, novaload-tails puts COUNT stray pulses after each Novaload
// trailer, end-pulses puts pulses of the LENGTHs (units) at the end, turbo
// appends a block of SIZE bytes in a turbo encoding of its own; rom-saved
// writes a tape of the PRG as the ROM's SAVE lays it out; autostart, a tape
// the ROM saved whose program starts the machine code IN (at 0x0332) from
// CHROUT's vector, with SECONDS of pause records after it.
#include <cstdio>
#include <utility>
#include <string>

#include "support/tap_variants.h"
#include "support/temp_dir.h"

namespace {

int write(const char* path, const reelsmith::testing::Bytes& out) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace reelsmith::testing;
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: tap_variant IN OUT half-waves F | scale S | scale-cbm S | jitter SIGMA SEED | jitter-uniform A SEED | parity OFFSET...\n"
                 "                          | trailers FIRST REPEAT | novaload-tails COUNT SEED | end-pulses LENGTH...\n"
                 "                          | turbo SIZE SEED\n"
                 "       tap_variant IN.prg OUT rom-saved NAME | rom-absolute NAME\n"
                 "       tap_variant IN.bin OUT autostart SECONDS\n");
    return 2;
  }
  const Bytes in = read_file(argv[1]);
  const std::string kind = argv[3];
  if (kind == "rom-saved") return write(argv[2], rom_saved_tape(in, argv[4]));
  if (kind == "rom-absolute") return write(argv[2], rom_saved_tape(in, argv[4], {}, 0x03));  // the ROM's type 3: loads where it says
  if (kind == "autostart") return write(argv[2], autostart_tape(in, std::stod(argv[4])));
  const double value = std::stod(argv[4]);
  const auto count = [&](int i) { return static_cast<std::size_t>(std::stoul(argv[i])); };
  Bytes out;
  if (kind == "half-waves") out = to_half_waves(in, value);
  else if (kind == "scale") out = scaled(in, value);
  else if (kind == "scale-cbm") out = cbm_scaled(in, value);
  else if (kind == "jitter" && argc > 5) out = jittered(in, value, static_cast<std::uint32_t>(std::stoul(argv[5])));
  else if (kind == "jitter-uniform" && argc > 5)
    out = uniformly_jittered(in, std::stoi(argv[4]), static_cast<std::uint32_t>(std::stoul(argv[5])));
  else if (kind == "parity") {
    out = in;
    for (int i = 4; i < argc; ++i) {
      const auto at = static_cast<std::size_t>(std::stoul(argv[i]));
      if (at + 5 >= out.size()) return std::fprintf(stderr, "offset %s past the end\n", argv[i]), 2;
      std::swap(out[at + 4], out[at + 5]);
    }
  }
  else if (kind == "trailers" && argc > 5) out = with_cbm_trailers(in, count(4), count(5));
  else if (kind == "novaload-tails" && argc > 5)
    out = with_novaload_tails(in, stray_pulses(count(4), static_cast<std::uint32_t>(count(5))));
  else if (kind == "end-pulses") {
    Bytes pulses;
    for (int i = 4; i < argc; ++i) pulses.push_back(static_cast<std::uint8_t>(count(i)));
    out = with_pulses_at_end(in, pulses);
  }
  else if (kind == "turbo" && argc > 5)
    out = with_turbo_block(in, make_prg(0x1001, count(4), static_cast<std::uint8_t>(count(5))));
  else return std::fprintf(stderr, "unknown variant %s\n", argv[3]), 2;
  return write(argv[2], out);
}
