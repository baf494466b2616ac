// Writes PRG files for the benchmark: make_workload DIR COUNT SIZE
// Each file has load address 0x0001 and deterministic pseudo-random data.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_workload DIR COUNT SIZE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = std::atol(argv[2]);
  const auto size = static_cast<std::size_t>(std::atol(argv[3]));
  std::uint32_t x = 12345;
  std::vector<std::uint8_t> prg(size);
  for (long k = 0; k < count; ++k) {
    prg[0] = 0x01;
    prg[1] = 0x00;
    for (std::size_t i = 2; i < size; ++i) {
      x = x * 1664525u + 1013904223u;
      prg[i] = static_cast<std::uint8_t>(x >> 24);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/p%02ld.prg", k);
    std::FILE* f = std::fopen((dir + name).c_str(), "wb");
    if (!f || std::fwrite(prg.data(), 1, size, f) != size || std::fclose(f) != 0) {
      std::fprintf(stderr, "can't write %s%s\n", dir.c_str(), name);
      return 1;
    }
  }
  return 0;
}
