// A TAP's pulses and pauses as audio, for a datasette to play.
//
// A pulse is one full wave, falling edge to falling edge: low for its first
// half, high for its second (the other way round when inverted), so that it
// ends on the falling edge that starts the next pulse. A pause is silence;
// of a version 2 tape, its two entries are half waves, low then high.
// Each pulse lasts the whole number of samples nearest to its exact length,
// its low phase likewise, so no pulse is more than half a sample longer or
// shorter than the machine's clock makes it: a datasette plays samples, and
// a loader that times pulses sees each one as near its length as a sampled
// wave allows. What that rounding adds up to within a run of pulses, a long
// pause gives back where it can: never shorter than its own length, it lasts
// up to the sample nearest to its exact end, counted in cycles from the
// start of the tape, so the next block starts where the machine's clock puts
// it unless the pulses before came out long.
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

// The sample nearest to the time `cycles` after the start of the tape
// (halves round up): where a long pause ends.
std::uint64_t edge_sample(std::uint64_t cycles, std::int64_t clock_hz, std::int64_t rate);

// Cycles of every pulse and pause after the TAP header (`file` is the whole
// image; a pause record cut short by the end of the file counts nothing).
std::uint64_t tap_cycles(Pulses file, const ReadUpTo& done = {});

// Samples that `render_tap` produces for the tape in `file` (the whole
// image), counted without rendering them.
std::uint64_t rendered_samples(Pulses file, const RenderSettings& settings,
                               const ReadUpTo& done = {});

// Receives each filled stretch of the buffer, little-endian samples.
using SampleSink = std::function<void(const std::uint8_t* data, std::size_t size)>;

// Receives a filled buffer, `size` bytes of little-endian samples, and
// returns the buffer to fill next (the same one, or another of as many
// bytes), so that the samples can be made where they are written from.
using SampleBuffers = std::function<std::uint8_t*(std::uint8_t* filled, std::size_t size)>;

// The bytes each buffer handed to `render_tap_into` must hold.
std::size_t render_buffer_bytes(Pulses file, const RenderSettings& settings,
                                std::size_t chunk_samples = RENDER_CHUNK_SAMPLES);

// Renders the tape in `file` (the whole image) as mono PCM samples of
// `settings.format`, handed to `sink` at most `chunk_samples` at a time (or
// as many as the longest pulse takes, if that is more).
// Returns the number of samples rendered.
std::uint64_t render_tap(Pulses file, const RenderSettings& settings, const SampleSink& sink,
                         std::size_t chunk_samples = RENDER_CHUNK_SAMPLES,
                         const ReadUpTo& done = {});

// The same, into `first` and then each buffer that `buffers` returns; it
// hands on at most `chunk_samples` at a time, as `render_tap` does.
std::uint64_t render_tap_into(Pulses file, const RenderSettings& settings, std::uint8_t* first,
                              const SampleBuffers& buffers,
                              std::size_t chunk_samples = RENDER_CHUNK_SAMPLES,
                              const ReadUpTo& done = {});

}  // namespace reelsmith
