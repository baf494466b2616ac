// A cassette channel simulated in software, for the tests of the reading
// side: a TAP's pulses as a square wave on a tape that runs off speed and
// drifts, through the filters, noise and offsets a recording picks up, and
// the WAV files a recorder would write of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace reelsmith::testing {

struct Channel {
  std::uint32_t rate = 44100;
  double speed = 1;  // above 1 the tape runs fast and every pulse is shorter
  double drift = 0;  // sinusoidal change of speed, as a fraction of it
  double drift_hz = 0.5;
  bool inverted = false;  // high first, then low
  double amplitude = 0.9;
  double dc = 0;
  double low_pass_hz = 0;   // a second-order low-pass (the head and the amplifier)
  // A fourth-order Butterworth low-pass: a steep filter, as a cheap
  // recorder's or a sound card's, that takes the top off the short pulses.
  double steep_low_pass_hz = 0;
  // A second-order Butterworth low-pass (Q 0.707): a worn head's or a cheap
  // deck's roll-off, which leaves the short pulses smaller than the long.
  double dull_low_pass_hz = 0;
  double high_pass_hz = 0;  // a first-order high-pass (AC coupling)
  double noise = 0;         // standard deviation of white noise, full scale 1
  double fade = 0;          // slow change of level: the amplitude swings by this fraction
  double cut_at = 1;        // the part of the recording that is kept
  // The tape loses the head for this long from the start of the pulse at
  // this offset of the TAP (0: never): the signal is gone, noise stays.
  std::size_t dropout_at = 0;
  double dropout_seconds = 0.001;
  // A worn tape: every `dropout_every` seconds (0: never), from half that
  // into the recording, the signal falls by `dropout_depth_db` for
  // `dropout_seconds`; noise stays.
  double dropout_every = 0;
  double dropout_depth_db = 0;
  unsigned seed = 12345;  // of the noise
};

// The standard deviation of white noise over the whole band that gives a
// signal of `amplitude` (a square wave, its power amplitude squared) this
// signal-to-noise ratio.
double noise_for_snr(double amplitude, double db);

// The pulses and pauses of a whole TAP file as samples: each pulse low for
// its first half and high for its second, each pause silence.
std::vector<float> play(const Bytes& tap, const Channel& channel);
// Samples of a recording at the channel's rate through its filters, then
// its fade, noise and offset, as `play` passes its own (not its speed,
// polarity, dropouts or cut): a copy of a WAV made through a filter, as a
// sound editor or another deck would make it.
void through_channel(std::vector<float>& samples, const Channel& channel);
// Where in that recording, in seconds, the pulse at `offset` of the TAP starts.
double seconds_at_offset(const Bytes& tap, const Channel& channel, std::size_t offset);

struct WavLayout {
  std::uint16_t bits = 16;  // 8, 16, 24 PCM; 32 float
  bool is_float = false;
  bool extensible = false;
  std::uint16_t channels = 1;
  unsigned signal_channel = 0;  // of a stereo file: the other carries a different signal
  bool other_silent = false;    // or none at all
  bool every_channel = false;   // or the same signal: a mono deck recorded in stereo
};

Bytes wav_file(const std::vector<float>& samples, std::uint32_t rate, const WavLayout& layout = {});

// What reelsmith-inspect says of `args` (its status and its output).
struct InspectRun {
  int status;
  std::string output;  // the listing
  std::string errors;  // what it said on its error stream
};
InspectRun inspect_command(const std::vector<std::string>& args);

// The block lines of an inspector's output, without positions, speed and
// polarity: what must agree between a TAP and a recording of it.
std::vector<std::string> block_lines(const std::string& output);
// The pauses after the blocks, in cycles.
std::vector<double> pauses(const std::string& output);

}  // namespace reelsmith::testing
