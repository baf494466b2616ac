// Throughput of the block encoders, in pulse bytes written per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cbm/cbm.h"
#include "novaload/novaload.h"

namespace {

// Needs a size of at least 2, because the first two bytes are overwritten with the load address
// 0x0001, low byte first. The fixed seed gives every run the same bytes.
std::vector<std::uint8_t> image_of(std::size_t size) {
  std::vector<std::uint8_t> image(size);
  std::uint32_t x = 1;
  // Takes the top byte because the low bits of such a generator repeat after short periods.
  for (auto& b : image) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  image[0] = 0x01;
  image[1] = 0x00;
  return image;
}

void BM_NovaloadBlock(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(state.range(0));
  const auto image = image_of(static_cast<std::size_t>(size));
  // Allocated once, outside the timed loop.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(reelsmith::novaload_block_size(size, "NOVA")));
  for (auto _ : state) {
    benchmark::DoNotOptimize(reelsmith::write_novaload_block(out.data(), image.data(), size, "NOVA"));
    // Makes the compiler treat the buffer as read, so the stores can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
// Sizes include the load address: 4 leaves two data bytes, 65535 leaves 65533.
BENCHMARK(BM_NovaloadBlock)->Arg(4)->Arg(4096)->Arg(65535);

void BM_CbmBlock(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(state.range(0));
  const auto image = image_of(static_cast<std::size_t>(size));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(reelsmith::cbm_block_size(size, reelsmith::CBM_PILOT_LENGTH)));
  for (auto _ : state) {
    // The null pointer means no found field is substituted.
    benchmark::DoNotOptimize(reelsmith::write_cbm_block(out.data(), image.data(), size, nullptr,
                                                        reelsmith::CBM_PILOT_LENGTH));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_CbmBlock)->Arg(194)->Arg(258)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
