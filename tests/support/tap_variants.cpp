/*
 * Builds altered TAP images in memory from an existing TAP or from a program. There are two ways
 * through: walk() and mapped() pass over the pulses and pauses in order and keep the input's
 * header apart from its size, and its version where half waves are made; runs_of() and tap_of()
 * take the tape apart into editable runs and put it together under a fresh header. Either way the
 * size is written last, once the pulses and pauses are all in place. Random variants depend only
 * on their arguments, through a generator seeded on each call.
 */
#include "support/tap_variants.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>

#include "boot/boot_section.h"
#include "cbm/cbm.h"
#include "machine/rom_handover.h"
#include "tape/bytes.h"
#include "tape/tap.h"

namespace reelsmith::testing {

namespace {

constexpr auto HEADER = static_cast<std::size_t>(TAP_HEADER_SIZE);

// The size field for what follows the header, the rest of it as it was.
void put_size(Bytes& tap) {
  // A whole header is built in scratch space, but only the bytes from 16 on are copied, so the
  // signature and version survive. Call it after the last pulse or pause, as the size comes from
  // the length of tap.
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
  // A 0 would read as the start of a pause record and a value over 255 would wrap, so both ends
  // are held: 0.3 becomes 1 and 300 becomes 255.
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
  // Only pulses go through f; the pauses are copied with their lengths unchanged, whatever the
  // variant.
  Bytes out(tap.begin(), tap.begin() + HEADER);
  walk(tap, [&](std::uint8_t p) { out.push_back(f(p)); }, [&](std::uint32_t c) { put_pause(out, c); });
  put_size(out);
  return out;
}

}  // namespace

Bytes to_half_waves(const Bytes& tap, double low_fraction) {
  Bytes out(tap.begin(), tap.begin() + HEADER);
  // Byte 12 is the version: half waves belong to version 2.
  out[12] = 2;
  walk(
      tap,
      [&](std::uint8_t p) {
        // The limit of p - 1 leaves the second half at least one unit when p is 2 or more: at a
        // fraction of 1, a pulse of 50 splits into 49 and 1. The halves add up to the original
        // pulse.
        const std::uint8_t low = clamp_pulse(std::min<double>(p * low_fraction, p - 1));
        out.push_back(low);
        out.push_back(static_cast<std::uint8_t>(p - low));
      },
      [&](std::uint32_t c) {
        // The second half takes the odd cycle, so the total is kept: 7 becomes 3 and 4.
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
        // Decided on a run's first pulse and held until the next pause. A run that opens at 53 is
        // therefore scaled whole, its longer pulses too, though they lie outside this range.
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
  // The standard fixes this generator's numbers but not how a distribution uses them, so a seed
  // repeats a tape exactly only with the same standard library.
  std::mt19937 random(seed);
  std::normal_distribution<double> deviate(0, sigma);
  return mapped(tap, [&](std::uint8_t p) { return clamp_pulse(p + deviate(random)); });
}

Bytes uniformly_jittered(const Bytes& tap, int amplitude, std::uint32_t seed) {
  std::mt19937 random(seed);
  // The amplitude must not be negative, as the distribution needs its lower bound no higher than
  // its upper one.
  std::uniform_int_distribution<int> deviate(-amplitude, amplitude);
  return mapped(tap, [&](std::uint8_t p) { return clamp_pulse(p + deviate(random)); });
}

Bytes with_signature(const Bytes& tap, const std::string& signature) {
  Bytes out = tap;
  // A signature shorter than 12 characters leaves the rest of the old bytes in place; a longer one
  // is cut.
  std::copy_n(signature.begin(), std::min<std::size_t>(12, signature.size()), out.begin());
  return out;
}

std::string fixture(const std::string& name) {
  return std::string(REELSMITH_FIXTURES) + "/" + name;
}

std::string example(const std::string& name) {
  return std::string(REELSMITH_EXAMPLES) + "/" + name;
}

// world-skramble.tap and the like, which never go into the repository.
std::string shared_fixture(const std::string& name) { return std::string(REELSMITH_SHARED_FIXTURES) + "/" + name; }

namespace {

// A version 1 TAP as its runs of pulses, each with the pause after it.
struct Run {
  Bytes pulses;
  // Without a pause tap_of writes no record, so the pulses of a following run join directly onto
  // this one's.
  std::optional<std::uint32_t> pause;
};

std::vector<Run> runs_of(const Bytes& tap) {
  std::vector<Run> runs;
  for_each_segment(tap, [&](const TapSegment& segment) {
    // The pulses are copied out of the tape, so a run can be edited and can outlive it.
    runs.push_back({Bytes(segment.pulses.begin(), segment.pulses.end()), segment.pause_after});
    return true;
  });
  return runs;
}

Bytes tap_of(const std::vector<Run>& runs) {
  // Space for the header, filled in once the size is known. Nothing of the input's own header
  // carries over, unlike in mapped().
  Bytes out(HEADER);
  for (const Run& run : runs) {
    out.insert(out.end(), run.pulses.begin(), run.pulses.end());
    if (run.pause) put_pause(out, *run.pause);
  }
  write_tap_header(out.data(), static_cast<std::int64_t>(out.size() - HEADER));
  return out;
}

// The ranges here and in opens_like_novaload don't overlap, so a run is taken for one kind at
// most: 45 to 69 for CBM, 30 to 44 for Novaload.
bool opens_like_cbm(const Bytes& pulses) { return !pulses.empty() && pulses[0] >= 45 && pulses[0] < 70; }
bool opens_like_novaload(const Bytes& pulses) {
  return !pulses.empty() && pulses[0] >= 30 && pulses[0] < 45;
}

// Replaces the runs of short pulses that close each copy of a CBM block
// (the end mark's short and the trailer after it; the pilot before them is
// left alone): `first` for the one after the first copy, `repeat` for the
// one the block ends in.
Bytes with_trailers(const Bytes& pulses, const Bytes& first, const Bytes& repeat) {
  // Inside the data, bit pairs put no more than two shorts side by side (a 1 and then a 0), so a
  // run this long can only be a pilot or a trailer.
  constexpr std::size_t TRAILER_AT_LEAST = 64;
  std::vector<std::pair<std::size_t, std::size_t>> shorts;  // [from, to) of each long run
  for (std::size_t i = 0; i < pulses.size();) {
    std::size_t j = i;
    while (j < pulses.size() && pulses[j] == CBM_PULSE_SHORT) ++j;
    if (j - i >= TRAILER_AT_LEAST) shorts.push_back({i, j});
    // Steps over the run just measured, or over one pulse when there was none, so the loop moves
    // on each time.
    i = j == i ? i + 1 : j;
  }
  // With any other number of long runs the pulses come back unchanged. That includes a block whose
  // trailers were already cut below 64, and one whose shorts no longer equal CBM_PULSE_SHORT.
  if (shorts.size() != 3) return pulses;  // pilot, first trailer, repeat trailer
  Bytes out(pulses.begin(), pulses.begin() + static_cast<std::ptrdiff_t>(shorts[1].first));
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), pulses.begin() + static_cast<std::ptrdiff_t>(shorts[1].second),
             pulses.begin() + static_cast<std::ptrdiff_t>(shorts[2].first));
  out.insert(out.end(), repeat.begin(), repeat.end());
  return out;
}

}  // namespace

Bytes with_cbm_trailers(const Bytes& tap, std::size_t first, std::size_t repeat) {
  // The extra pulse in each replacement is the end mark's own short, which with_trailers removes
  // along with the trailer: a length of 192 writes 193 shorts.
  std::vector<Run> runs = runs_of(tap);
  for (Run& run : runs)
    if (opens_like_cbm(run.pulses))
      run.pulses = with_trailers(run.pulses, Bytes(1 + first, CBM_PULSE_SHORT), Bytes(1 + repeat, CBM_PULSE_SHORT));
  return tap_of(runs);
}

Bytes with_novaload_tails(const Bytes& tap, const Bytes& pulses) {
  std::vector<Run> runs = runs_of(tap);
  for (Run& run : runs)
    if (opens_like_novaload(run.pulses)) run.pulses.insert(run.pulses.end(), pulses.begin(), pulses.end());
  return tap_of(runs);
}

Bytes with_pulses_at_end(const Bytes& tap, const Bytes& pulses) {
  std::vector<Run> runs = runs_of(tap);
  // If the tape ends without a pause, these pulses extend its last run instead of forming a new
  // one.
  runs.push_back({pulses, std::nullopt});
  return tap_of(runs);
}

Bytes stray_pulses(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  // The lower bound also keeps out 0, which would be read as a pause record.
  std::uniform_int_distribution<int> length(20, 250);
  Bytes out(count);
  for (auto& p : out) p = static_cast<std::uint8_t>(length(random));
  return out;
}

Bytes with_turbo_block(const Bytes& tap, const Bytes& data, const TurboBlock& block) {
  Run run{Bytes(block.lead_in, block.long_pulse), PAUSE_AFTER_BLOCK};
  const auto put_byte = [&](std::uint8_t value) {
    for (unsigned bit = 0; bit < 8; ++bit)
      run.pulses.push_back((value >> bit) & 1 ? block.long_pulse : block.short_pulse);
  };
  // With the default sync 0x5A, whose lowest bit is 0, the first short pulse marks the end of the
  // lead-in. Neither a length nor a checksum is written.
  put_byte(block.sync);
  for (const std::uint8_t b : data) put_byte(b);
  std::vector<Run> runs = runs_of(tap);
  runs.push_back(run);
  return tap_of(runs);
}

Bytes rom_saved_tape(const Bytes& prg, const std::string& name, const RomLayout& layout,
                     std::uint8_t type) {
  // The header: its type, where it loads, the name.
  const std::uint16_t start = static_cast<std::uint16_t>(prg[0] | prg[1] << 8);
  // One past the last byte, with the two address bytes not counted: a 12-byte prg at 0x1001 ends
  // at 0x100B. The prg must hold at least its address.
  const auto end = static_cast<std::uint16_t>(start + prg.size() - 2);
  Bytes header{low_byte(CBM_HEADER_ADDRESS), high_byte(CBM_HEADER_ADDRESS), type, low_byte(start),
               high_byte(start), low_byte(end), high_byte(end)};
  // Spaces fill the rest of the image, so a short name is padded and a long one is cut below.
  header.resize(2 + static_cast<std::size_t>(HEADER_IMAGE_SIZE - 2), ' ');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), CBM_FOUND_LENGTH),
              header.begin() + CBM_FOUND_OFFSET);
  Bytes first(1 + layout.first_trailer, CBM_PULSE_SHORT);
  // A gap_pulse of 0 leaves out the whole gap, its shorts included; a 0 written here would become
  // a pause record.
  if (layout.gap_pulse) {
    first.push_back(layout.gap_pulse);
    first.insert(first.end(), layout.gap_shorts, CBM_PULSE_SHORT);
  }
  const Bytes repeat(1 + layout.repeat_trailer, CBM_PULSE_SHORT);
  std::vector<Run> runs;
  // The pause the ROM leaves after each block, as on the fixture.
  constexpr std::uint32_t ROM_PAUSE = 492822;
  // Both images begin with their load address, so one loop encodes them. The cast gives the list a
  // single pointer type.
  for (const Bytes* image : {static_cast<const Bytes*>(&header), &prg}) {
    Bytes pulses(static_cast<std::size_t>(cbm_block_size(static_cast<std::int64_t>(image->size()), CBM_PILOT_LENGTH)));
    write_cbm_block(pulses.data(), image->data(), static_cast<std::int64_t>(image->size()), nullptr,
                    CBM_PILOT_LENGTH);
    // Done before the lengths change below, because with_trailers looks for CBM_PULSE_SHORT
    // exactly. The gap pulse keeps its length unless it equals one of the three classes.
    pulses = with_trailers(pulses, first, repeat);
    // The ROM's own lengths: 54, 107 and 214 units.
    for (auto& p : pulses)
      p = p == CBM_PULSE_SHORT ? 54 : p == CBM_PULSE_MEDIUM ? 107 : p == CBM_PULSE_LONG ? 214 : p;
    runs.push_back({pulses, ROM_PAUSE});
  }
  return tap_of(runs);
}

Bytes autostart_tape(const Bytes& code, double pause_seconds) {
  Bytes prg(2 + ROM_VECTOR_BYTES.size() + code.size());
  prg[0] = low_byte(ROM_VECTORS);
  prg[1] = high_byte(ROM_VECTORS);
  std::copy(ROM_VECTOR_BYTES.begin(), ROM_VECTOR_BYTES.end(), prg.begin() + 2);
  std::copy(code.begin(), code.end(), prg.begin() + 2 + static_cast<std::ptrdiff_t>(ROM_VECTOR_BYTES.size()));
  // The code follows the vectors directly. With these at 0x0300 and 0x32 bytes long, the entry is
  // 0x0332, and the vector at 0x0324 lies at index 2 + 0x24 of prg.
  const auto entry = static_cast<std::uint16_t>(ROM_VECTORS + ROM_VECTOR_BYTES.size());
  prg[2 + ROM_CHROUT_VECTOR - ROM_VECTORS] = low_byte(entry);
  prg[3 + ROM_CHROUT_VECTOR - ROM_VECTORS] = high_byte(entry);
  std::vector<Run> runs = runs_of(rom_saved_tape(prg, "CODE", {}, ROM_TYPE_ABSOLUTE));
  // Pause records of 18 s each, as long as a record holds.
  constexpr std::uint32_t RECORD_CYCLES = 16'000'000;
  // Rounded up, so the pause is never shorter than asked: 20 seconds take two records, 0 seconds
  // none.
  const auto records = static_cast<std::size_t>(
      std::ceil(pause_seconds * static_cast<double>(PAL_CLOCK_HZ) / RECORD_CYCLES));
  // A run without pulses comes out as a bare pause record.
  for (std::size_t i = 0; i < records; ++i) runs.push_back({{}, RECORD_CYCLES});
  return tap_of(runs);
}


}  // namespace reelsmith::testing
