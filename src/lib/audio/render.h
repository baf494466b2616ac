// A TAP's pulses and pauses as audio, for a datasette to play.
//
// A pulse is one full wave, falling edge to falling edge: low for its first
// half, high for its second (the other way round when inverted), so that it
// ends on the falling edge that starts the next pulse. A pause is silence;
// of a version 2 tape, its two entries are half waves, low then high.
// Every edge is placed at the sample nearest to its exact time, counted in
// cycles from the start of the tape, so the error never adds up: no edge is
// more than half a sample from where the machine's clock puts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "audio/wav_writer.h"
#include "tape/tap.h"

namespace reelsmith {

// Headroom for the playback chain: about 90 % of full scale.
inline constexpr std::int16_t RENDER_PEAK_16 = 29490;  // of 32767
inline constexpr std::uint8_t RENDER_PEAK_8 = 114;     // of 127, around 128

// One reused buffer of this many samples carries the audio to the sink.
inline constexpr std::size_t RENDER_CHUNK_SAMPLES = std::size_t{1} << 17;

struct RenderSettings {
  std::int64_t clock_hz = PAL_CLOCK_HZ;  // what the TAP's cycles count
  WavFormat format{static_cast<std::uint32_t>(WAV_DEFAULT_RATE), WAV_DEFAULT_BITS};
  bool invert = false;
};

// The clock the header's video byte names; empty for a value that is
// neither PAL nor NTSC.
std::optional<std::int64_t> tap_clock_hz(std::uint8_t video);

// The sample at which an edge `cycles` after the start of the tape goes:
// the one nearest to its exact time (halves round up).
std::uint64_t edge_sample(std::uint64_t cycles, std::int64_t clock_hz, std::int64_t rate);

// Cycles of every pulse and pause after the TAP header (`file` is the whole
// image; a pause record cut short by the end of the file counts nothing).
std::uint64_t tap_cycles(Pulses file, const ReadUpTo& done = {});

// Samples that `render_tap` produces for a tape of `cycles`.
inline std::uint64_t rendered_samples(std::uint64_t cycles, const RenderSettings& settings) {
  return edge_sample(cycles, settings.clock_hz, settings.format.rate);
}

// Receives each filled stretch of the buffer, little-endian samples.
using SampleSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Renders the tape in `file` (the whole image) as mono PCM samples of
// `settings.format`, handed to `sink` at most `chunk_samples` at a time (or
// as many as the longest pulse takes, if that is more).
// Returns the number of samples rendered.
std::uint64_t render_tap(Pulses file, const RenderSettings& settings, const SampleSink& sink,
                         std::size_t chunk_samples = RENDER_CHUNK_SAMPLES,
                         const ReadUpTo& done = {});

}  // namespace reelsmith
