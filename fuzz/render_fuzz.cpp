// Fuzzes the renderer over arbitrary TAP bytes, the first byte picking the
// rate, the sample size, the polarity and the clock: the samples must come to
// what the size function says, in chunks no larger than promised, each one of
// the three levels; and reelsmith-wav's verdict must agree with the inspector's.
#include <algorithm>
#include <cstdint>
#include <sstream>

#include "audio/render.h"
#include "fuzz_check.h"
#include "programs/reelsmith-inspect/inspector.h"
#include "reader/boot_run.h"

using namespace reelsmith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pick = data[0];
  const Pulses tap{data + 1, size - 1};
  static constexpr std::uint32_t RATES[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 12345};
  const RenderSettings s{(pick & 0x80) ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ,
                         {RATES[pick & 7], static_cast<std::uint16_t>((pick & 8) ? 8 : 16)},
                         (pick & 16) != 0};
  const std::uint64_t samples = rendered_samples(tap, s);

  std::ostringstream out;
  const int status = inspect_tap(tap, out, out, std::nullopt);
  const Verdict verdict = check_tap_run(tap);
  fuzz_check((verdict.faults == 0) == (status == 0 || status == 3), "verdict agrees with the inspector");
  fuzz_check((verdict.faults == 0 && verdict.unchecked > 0) == (status == 3),
             "verdict agrees with the inspector");

  // A few pause records make hours of audio: keep each run short.
  if (samples > (std::uint64_t{1} << 20)) return 0;
  const std::size_t width = s.format.bytes_per_sample();
  constexpr std::size_t chunk = 1000;
  // A chunk may be as long as the longest pulse, 2040 cycles.
  const std::size_t longest = static_cast<std::size_t>(2040 * s.format.rate / s.clock_hz) + 4;
  const int peak = width == 1 ? RENDER_PEAK_8 : RENDER_PEAK_16;
  std::uint64_t seen = 0;
  const std::uint64_t n = render_tap(
      tap, s,
      [&](const std::uint8_t* d, std::size_t bytes) {
        fuzz_check(bytes > 0 && bytes % width == 0, "whole samples");
        fuzz_check(bytes / width <= std::max(chunk, longest), "chunk within its bound");
        for (std::size_t i = 0; i < bytes; i += width) {
          const int v = width == 1 ? d[i] - 128 : static_cast<std::int16_t>(d[i] | d[i + 1] << 8);
          fuzz_check(v == 0 || v == peak || v == -peak, "a sample of one of the three levels");
        }
        seen += bytes / width;
      },
      chunk);
  fuzz_check(n == samples && seen == samples, "as many samples as the size function says");
  return 0;
}
