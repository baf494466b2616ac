#include "support/tap_variants.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

#include "tape/tap.h"

namespace reelsmith::testing {

namespace {

constexpr auto HEADER = static_cast<std::size_t>(TAP_HEADER_SIZE);

// The size field for what follows the header, the rest of it as it was.
void put_size(Bytes& tap) {
  Bytes header(HEADER);
  write_tap_header(header.data(), static_cast<std::int64_t>(tap.size() - HEADER));
  std::copy(header.begin() + 16, header.end(), tap.begin() + 16);
}

void put_pause(Bytes& out, std::uint32_t cycles) {
  std::uint8_t record[PAUSE_RECORD_SIZE];
  write_pause(record, cycles);
  out.insert(out.end(), record, record + PAUSE_RECORD_SIZE);
}

std::uint8_t clamp_pulse(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 1L, 255L));
}

// Calls `pulse` for each pulse byte and `pause` for each pause of a
// version 1 TAP, in order.
void walk(const Bytes& tap, const std::function<void(std::uint8_t)>& pulse,
          const std::function<void(std::uint32_t)>& pause) {
  for_each_segment(tap, [&](const TapSegment& segment) {
    for (const std::uint8_t p : segment.pulses) pulse(p);
    if (segment.pause_after) pause(*segment.pause_after);
    return true;
  });
}

Bytes mapped(const Bytes& tap, const std::function<std::uint8_t(std::uint8_t)>& f) {
  Bytes out(tap.begin(), tap.begin() + HEADER);
  walk(tap, [&](std::uint8_t p) { out.push_back(f(p)); }, [&](std::uint32_t c) { put_pause(out, c); });
  put_size(out);
  return out;
}

}  // namespace

Bytes to_half_waves(const Bytes& tap, double low_fraction) {
  Bytes out(tap.begin(), tap.begin() + HEADER);
  out[12] = 2;
  walk(
      tap,
      [&](std::uint8_t p) {
        const std::uint8_t low = clamp_pulse(std::min<double>(p * low_fraction, p - 1));
        out.push_back(low);
        out.push_back(static_cast<std::uint8_t>(p - low));
      },
      [&](std::uint32_t c) {
        put_pause(out, c / 2);
        put_pause(out, c - c / 2);
      });
  put_size(out);
  return out;
}

Bytes scaled(const Bytes& tap, double scale) {
  return mapped(tap, [&](std::uint8_t p) { return clamp_pulse(p * scale); });
}

Bytes cbm_scaled(const Bytes& tap, double scale) {
  Bytes out(tap.begin(), tap.begin() + HEADER);
  bool cbm = false, at_run_start = true;
  walk(
      tap,
      [&](std::uint8_t p) {
        if (at_run_start) cbm = p >= 45 && p < 70;
        at_run_start = false;
        out.push_back(cbm ? clamp_pulse(p * scale) : p);
      },
      [&](std::uint32_t c) {
        put_pause(out, c);
        at_run_start = true;
      });
  put_size(out);
  return out;
}

Bytes jittered(const Bytes& tap, double sigma, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> deviate(0, sigma);
  return mapped(tap, [&](std::uint8_t p) { return clamp_pulse(p + deviate(random)); });
}

Bytes uniformly_jittered(const Bytes& tap, int amplitude, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> deviate(-amplitude, amplitude);
  return mapped(tap, [&](std::uint8_t p) { return clamp_pulse(p + deviate(random)); });
}

Bytes with_signature(const Bytes& tap, const std::string& signature) {
  Bytes out = tap;
  std::copy_n(signature.begin(), std::min<std::size_t>(12, signature.size()), out.begin());
  return out;
}

std::string shared_fixture(const std::string& name) { return std::string(REELSMITH_SHARED_FIXTURES) + "/" + name; }

}  // namespace reelsmith::testing
