/*
 * Lists a recorded tape by driving samples through a chain: the WAV reader fills a buffer, the
 * pulse extractor finds runs in it, and its callback passes each run to the TapeListing, which
 * writes to the same stream as the heading lines. The extractor has to be finished before the
 * listing is flushed, and the verdict comes last.
 */
#include "reader/recording_listing.h"

#include <span>
#include <vector>

#include "audio/wav_format.h"
#include "tape/failure.h"

namespace reelsmith {

namespace {

// Samples handed to the pulse extractor at a time.
constexpr std::size_t SAMPLES_PER_READ = 16384;

std::string describe(const WavInfo& w, unsigned channel) {
  std::string text = w.format == WAVE_FORMAT_IEEE_FLOAT ? "float " : "PCM ";
  text += std::to_string(w.bits) + " bit";
  if (w.extensible) text += " (extensible)";
  text += w.channels == 1 ? ", mono"
          : channel == 0  ? ", stereo, left channel"
                          : ", stereo, right channel";
  text += ", " + std::to_string(w.rate) + " Hz, ";
  return text + seconds_text(static_cast<double>(w.frames()) / w.rate);
}

}  // namespace

int list_recording(WavReader& wav, std::uint64_t size, std::ostream& out,
                   const RecordingReading& reading, const BlockSink& sink,
                   PulseTranscript* transcript, const AfterRecording& after) {
  const WavInfo& w = wav.info();
  // Checked before the first output, so a refused channel leaves no half-written listing.
  if (reading.channel >= w.channels) throw line_failure("No right channel in a mono recording");
  out << "file: " << size << " bytes\n";
  out << "format: " << describe(w, reading.channel) << "\n";
  if (w.data_cut_short())
    out << "warning: the data chunk claims " << w.data_claimed << " bytes, the file holds "
        << w.data_size << " of them; reading what there is\n";
  TapeListing listing(out, sink, true, transcript);
  PulseExtractor pulses(w.rate, reading.polarity, [&](const RecordedRun& r) {
    listing.recorded_run(PulseRun{r.cycles, 0, r.start_seconds, r.pause_after, false, {}, 1},
                         r.inverted, r.amplitude);
  });
  std::vector<float> samples(SAMPLES_PER_READ);
  // A read of 0 samples ends the loop; a short one is fed with its own count, not the buffer's
  // size.
  while (const std::size_t n = wav.read(reading.channel, samples.data(), samples.size()))
    pulses.feed(std::span<const float>(samples.data(), n));
  // Ends the extractor's input while `listing` can still take a run from the callback.
  pulses.finish();
  listing.flush();
  // The caller's step may fail, and finish() settles the status only after write_failed() has been
  // told.
  if (after) {
    std::string line;
    if (after(line))
      out << line << "\n";
    else
      listing.write_failed(line);
  }
  return listing.finish();
}

}  // namespace reelsmith
