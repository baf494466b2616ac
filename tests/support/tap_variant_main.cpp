// A variant of a TAP, for the emulator cases:
//
//   tap_variant IN OUT half-waves FRACTION | scale FACTOR | scale-cbm FACTOR
//                      | jitter SIGMA SEED | jitter-uniform AMPLITUDE SEED
//                      | parity OFFSET...
//
// parity swaps the two pulses of bit 0 of the CBM byte at each OFFSET (its
// marker's), so that its parity fails.
#include <cstdio>
#include <utility>
#include <string>

#include "support/tap_variants.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  using namespace reelsmith::testing;
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: tap_variant IN OUT half-waves F | scale S | scale-cbm S | jitter SIGMA SEED | jitter-uniform A SEED | parity OFFSET...\n");
    return 2;
  }
  const Bytes in = read_file(argv[1]);
  const std::string kind = argv[3];
  const double value = std::stod(argv[4]);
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
  else return std::fprintf(stderr, "unknown variant %s\n", argv[3]), 2;
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) return 1;
  return 0;
}
