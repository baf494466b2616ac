/*
 * Makes the sound of a worn or badly recorded cassette from a TAP, and runs the inspector on files
 * for the tests. play walks the TAP's pulses, draws them as a square wave, cuts in dropouts and
 * sends the samples through through_channel, which filters, fades and adds noise; wav_file then
 * packs samples into a WAV. seconds_at_offset uses the same walk, so its times match the played
 * signal, drift included. The last functions reduce the inspector's listing to parts that can be
 * compared between tapes.
 */
#include "support/cassette.h"
#include "support/tape_models.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "programs/reelsmith-inspect/inspector.h"

namespace reelsmith::testing {

namespace {

// Cycles per second, to turn a TAP's counts into time: a byte of 100 is 800 cycles, about 0.9 ms
// at normal speed.
constexpr double CLOCK = 886724;

// Samples as the average of a piecewise-constant signal over each sample's
// span, so that edges between samples land where they are.
class Square {
 public:
  explicit Square(std::vector<float>& out) : out_(out) {}
  // The signal holds `value` from the current time for `samples`.
  double at() const { return at_; }
  // Splits the span at sample borders and adds each part by the share of the sample it covers.
  // From time 0, holding 1 for 1.5 samples gives 1 and 0.5; holding -1 for another 0.5 brings the
  // second sample to 0.
  void hold(double value, double samples) {
    const double end = at_ + samples;
    while (at_ < end) {
      const auto n = static_cast<std::size_t>(at_);
      const double stop = std::min(end, static_cast<double>(n + 1));
      if (out_.size() <= n) out_.resize(n + 1, 0.0f);
      out_[n] += static_cast<float>(value * (stop - at_));
      at_ = stop;
    }
  }

 private:
  std::vector<float>& out_;
  double at_ = 0;
};

// Walks the pulses and pauses of a TAP on a tape that runs at the channel's
// speed: `pulse(offset, samples)` for each pulse, `pause(samples)` for each
// pause, with their lengths in samples.
template <typename Pulse, typename Pause>
void walk(const Bytes& tap, const Channel& ch, Pulse pulse, Pause pause) {
  double seconds = 0;
  // Moves the tape's clock on as a side effect, and the drift depends on that clock, so it must be
  // called once for each pulse or pause, in tape order. A speed above 1 makes the lengths shorter.
  const auto samples_of = [&](double cycles) {
    const double speed =
        ch.speed * (1 + ch.drift * std::sin(2 * std::numbers::pi * ch.drift_hz * seconds));
    const double s = cycles / (CLOCK * speed);
    seconds += s;
    return s * ch.rate;
  };
  // The data starts after the TAP's 20-byte header.
  for (std::size_t i = 20; i < tap.size(); ++i) {
    if (tap[i] == 0) {
      // A zero byte starts a long pause whose length is the next three bytes, low byte first: 0x10
      // 0x27 0x00 is 10000 cycles. A pause cut off by the end of the file ends the walk.
      if (i + 3 >= tap.size()) break;
      const double cycles = tap[i + 1] | tap[i + 2] << 8 | tap[i + 3] << 16;
      pause(samples_of(cycles));
      i += 3;
      continue;
    }
    // Other bytes count units of 8 cycles. The callback returns false to stop the walk early.
    if (!pulse(i, samples_of(tap[i] * 8.0))) return;
  }
}

// A second-order low-pass section (bilinear, `q` its quality factor): a
// Butterworth of its own at Q 0.707, or one of a higher order's sections.
class Biquad {
 public:
  Biquad(double hz, double rate, double q) {
    // The tangent makes up for the bilinear transform's bending of frequencies, so the cutoff
    // lands on `hz`, which must be below half the rate. The common factor gives a steady level a
    // gain of 1.
    const double k = std::tan(std::numbers::pi * hz / rate), norm = 1 / (1 + k / q + k * k);
    b0_ = k * k * norm;
    b1_ = 2 * b0_;
    a1_ = 2 * (k * k - 1) * norm;
    a2_ = (1 - k / q + k * k) * norm;
  }
  double operator()(double x) {
    const double y = b0_ * x + s1_;
    // s1_ needs the old s2_, so it's updated first. The third input factor equals the first, which
    // is why b0_ appears again below. The state carries over between calls, so each signal needs
    // its own object and its samples in order.
    s1_ = b1_ * x - a1_ * y + s2_;
    s2_ = b0_ * x - a2_ * y;
    return y;
  }

 private:
  double b0_, b1_, a1_, a2_, s1_ = 0, s2_ = 0;
};

}  // namespace

// The ratio is one of amplitudes, hence 20 and not 10: amplitude 0.5 at 20 dB gives noise of 0.05.
double noise_for_snr(double amplitude, double db) { return amplitude * std::pow(10, -db / 20); }

// Adds up everything before the first pulse at or after `offset`. A pause doesn't stop the walk,
// so an offset that falls on one gives the time after it.
double seconds_at_offset(const Bytes& tap, const Channel& ch, std::size_t offset) {
  double samples = 0;
  walk(
      tap, ch,
      [&](std::size_t at, double length) {
        if (at >= offset) return false;
        samples += length;
        return true;
      },
      [&](double length) { samples += length; });
  return samples / ch.rate;
}

std::vector<float> play(const Bytes& tap, const Channel& ch) {
  std::vector<float> out;
  Square square(out);
  const double rate = ch.rate;
  // Each pulse is a low half and then a high one; inverting swaps the two by changing the sign
  // here.
  const double low = ch.inverted ? ch.amplitude : -ch.amplitude;
  double dropout_from = -1;
  walk(
      tap, ch,
      [&](std::size_t at, double samples) {
        // Only the place is noted, as the samples to blank aren't drawn yet. Zero means no
        // dropout, and an offset that isn't a pulse's byte never matches and leaves none either.
        if (ch.dropout_at != 0 && at == ch.dropout_at) dropout_from = square.at();
        square.hold(low, samples / 2);
        square.hold(-low, samples / 2);
        return true;
      },
      [&](double samples) { square.hold(0, samples); });
  square.hold(0, rate / 10);  // a little silence at the end
  if (dropout_from >= 0) {
    const auto from = static_cast<std::size_t>(dropout_from);
    const auto to = std::min(out.size(), static_cast<std::size_t>(
                                             dropout_from + ch.dropout_seconds * rate));
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from),
              out.begin() + static_cast<std::ptrdiff_t>(to), 0.0f);
  }

  if (ch.dropout_every > 0 && ch.dropout_depth_db > 0) {
    // Decibels of amplitude: 20 dB leaves a tenth of the signal.
    const float gain = static_cast<float>(std::pow(10, -ch.dropout_depth_db / 20));
    // The first dropout comes half an interval in: with one every 2 s they start at 1, 3 and 5 s.
    for (double from = ch.dropout_every / 2 * rate; from < static_cast<double>(out.size());
         from += ch.dropout_every * rate) {
      const auto begin = static_cast<std::size_t>(from);
      const auto end = std::min(out.size(), static_cast<std::size_t>(from + ch.dropout_seconds * rate));
      for (std::size_t n = begin; n < end; ++n) out[n] *= gain;
    }
  }

  // Comes after the dropouts, so the filters round their edges and the noise is heard through
  // them.
  through_channel(out, ch);
  // cut_at is a share of the length: 0.5 keeps the first half, 1 keeps everything.
  out.resize(static_cast<std::size_t>(static_cast<double>(out.size()) * ch.cut_at));
  return out;
}

// Changes the samples in place. A filter whose frequency is 0 is skipped, so a channel is made up
// of just the stages a test sets.
void through_channel(std::vector<float>& out, const Channel& ch) {
  const double rate = ch.rate;
  // The channel, in the order a signal meets it.
  if (ch.low_pass_hz > 0) {
    // Two one-pole stages.
    const double a = 1 - std::exp(-2 * std::numbers::pi * ch.low_pass_hz / rate);
    double y1 = 0, y2 = 0;
    for (float& x : out) {
      // Each stage moves a share `a` of the way to its input, and the second smooths the output of
      // the first.
      y1 += a * (x - y1);
      y2 += a * (y1 - y2);
      x = static_cast<float>(y2);
    }
  }
  if (ch.steep_low_pass_hz > 0) {
    // These two quality factors, at one cutoff, are the sections of a fourth-order Butterworth
    // low-pass.
    Biquad first(ch.steep_low_pass_hz, rate, 0.54119610), second(ch.steep_low_pass_hz, rate, 1.3065630);
    for (float& x : out) x = static_cast<float>(second(first(x)));
  }
  if (ch.dull_low_pass_hz > 0) {
    Biquad section(ch.dull_low_pass_hz, rate, std::numbers::sqrt2 / 2);
    for (float& x : out) x = static_cast<float>(section(x));
  }
  if (ch.high_pass_hz > 0) {
    const double a = 1 / (1 + 2 * std::numbers::pi * ch.high_pass_hz / rate);
    double y = 0, previous = 0;
    for (float& x : out) {
      // Only changes of the input get through at full strength; a steady level dies away towards
      // 0.
      y = a * (y + x - previous);
      // Must take the unfiltered sample before x is overwritten on the next line.
      previous = x;
      x = static_cast<float>(y);
    }
  }
  // Seeded from the channel, so a test gets the same noise on each run.
  std::mt19937 random(ch.seed);
  // A normal distribution needs a deviation above 0, so 1 stands in when there's no noise; it
  // isn't drawn from then.
  std::normal_distribution<double> gauss(0, ch.noise > 0 ? ch.noise : 1);
  for (std::size_t n = 0; n < out.size(); ++n) {
    double x = out[n];
    // A gain that swings once in 5 s between 1 and 1 - fade: with a fade of 0.4 it starts at 0.8
    // and moves between 0.6 and 1.
    if (ch.fade > 0)
      x *= 1 - ch.fade * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 0.2 * static_cast<double>(n) /
                                               rate));
    if (ch.noise > 0) x += gauss(random);
    // The offset is added before the clamp, so a shifted signal clips on one side first, as in a
    // recorder at full scale.
    out[n] = static_cast<float>(std::clamp(x + ch.dc, -1.0, 1.0));
  }
}

namespace {

// Low byte first, as WAV wants it: 0x1234 in two bytes is 0x34 0x12. Higher bits are dropped,
// which also leaves negative samples right in two's complement.
void put(Bytes& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_id(Bytes& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

void put_sample(Bytes& out, double x, const WavLayout& l) {
  // Writes four bytes whatever l.bits says, while wav_file works out its sizes from l.bits, so a
  // float layout must have 32 bits.
  if (l.is_float) {
    const auto f = static_cast<float>(x);
    std::uint32_t raw = 0;
    std::memcpy(&raw, &f, 4);
    put(out, raw, 4);
    return;
  }
  // For 16 bits this is 32767, so 1 and -1 become 32767 and -32767. WAV's 8-bit samples are
  // unsigned, so 128 is added below: -1, 0 and 1 become 1, 128 and 255.
  const double full = std::ldexp(1.0, l.bits - 1) - 1;
  const auto v = static_cast<std::int64_t>(std::lround(x * full));
  if (l.bits == 8)
    out.push_back(static_cast<std::uint8_t>(v + 128));
  else
    put(out, static_cast<std::uint64_t>(v), l.bits / 8u);
}

}  // namespace

Bytes wav_file(const std::vector<float>& samples, std::uint32_t rate, const WavLayout& l) {
  // Bytes in one frame, a sample for each channel: two channels of 16 bits make 4.
  const std::uint16_t align = static_cast<std::uint16_t>(l.channels * l.bits / 8);
  const std::uint64_t data = samples.size() * align;
  Bytes out;
  put_id(out, "RIFF");
  // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the plain fmt chunk and 8 for the
  // data chunk's head make 36. The extensible fmt chunk is 24 bytes longer, hence 60.
  put(out, (l.extensible ? 60 : 36) + data, 4);
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put(out, l.extensible ? 40 : 16, 4);
  const std::uint16_t tag = l.is_float ? 3 : 1;
  // 0xFFFE says that the real format tag is in the extension, where it's written further down.
  put(out, l.extensible ? 0xFFFE : tag, 2);
  put(out, l.channels, 2);
  put(out, rate, 4);
  put(out, rate * align, 4);
  put(out, align, 2);
  put(out, l.bits, 2);
  if (l.extensible) {
    // The size of what follows in the chunk: 2 for the valid bits, 4 for the speaker mask and 16
    // for the sub-format, which is the tag and the 14 bytes after it.
    put(out, 22, 2);
    put(out, l.bits, 2);
    // The speaker mask: front centre for one channel, otherwise front left and right.
    put(out, l.channels == 1 ? 4 : 3, 4);
    put(out, tag, 2);
    const std::uint8_t tail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    out.insert(out.end(), tail, tail + 14);
  }
  put_id(out, "data");
  put(out, data, 4);
  for (std::size_t n = 0; n < samples.size(); ++n)
    for (unsigned c = 0; c < l.channels; ++c)
      // The other channel holds a louder, unrelated tone.
      put_sample(out,
                 c == l.signal_channel || l.every_channel ? samples[n]
                 : l.other_silent                         ? 0.0
                                  : 0.95 * std::sin(0.3 * static_cast<double>(n)),
                 l);
  return out;
}

// Runs the inspector in this process and returns its status and both outputs. A listing that its
// JSON form contradicts throws, so any test that reads a tape through here checks both.
InspectRun inspect_command(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"reelsmith-inspect"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::ostringstream out, err;
  const int status = run_inspect(argv, out, err);
  // Every tape the tests read, read again as the model: it must be one
  // JSON document whose verdict is the listing's. (A file that can't be
  // opened, or a command line refused, has no model.)
  const std::string text = out.str();
  if (text.starts_with("tap: ") || text.starts_with("recording: ")) {
    // Goes right after the program's name, ahead of the caller's own arguments.
    argv.insert(argv.begin() + 1, "--json");
    std::ostringstream json, json_err;
    const int json_status = run_inspect(argv, json, json_err);
    const std::string problem = json_problems(json.str(), status);
    if (json_status != status || !problem.empty())
      throw std::runtime_error("--json disagrees with the listing (" + std::to_string(json_status) + ", " +
                               std::to_string(status) + "): " + problem + "\n" + json.str().substr(0, 2000));
  }
  return {status, text, err.str()};
}

// Keeps what a block is and drops what depends on where and how fast it was played, so that a
// TAP's lines can be compared with those of a recording made from it.
std::vector<std::string> block_lines(const std::string& output) {
  // Matches both forms of a place, "at 20 (0.000 s)" and "at 0.000 s".
  static const std::regex position(R"(^block \d+ at (\d+ \()?[0-9.]+ s\)? for [0-9.]+ s: )");
  static const std::regex measured(R"(; speed [0-9.]+ %, polarity \w+)");
  static const std::regex pause(R"(; pause \d+ cycles \([0-9.]+ s\))");
  // Pulse lengths as measured follow the channel's speed.
  static const std::regex lengths(R"(, pulses [0-9/-]+)");
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("block ", 0) != 0) continue;
    line = std::regex_replace(line, position, "");
    line = std::regex_replace(line, measured, "");
    line = std::regex_replace(line, lengths, "");
    // The pause's length goes but the word stays, so a pause missing from one listing still shows
    // as a difference.
    lines.push_back(std::regex_replace(line, pause, "; pause"));
  }
  return lines;
}

// The lengths in cycles, in listing order. Block lines that don't end in a pause are skipped, so
// the result can be shorter than the list of blocks.
std::vector<double> pauses(const std::string& output) {
  static const std::regex pause(R"(^block .*; pause (\d+) cycles \([0-9.]+ s\)$)");
  std::vector<double> found;
  std::istringstream in(output);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, pause)) found.push_back(std::stod(m[1]));
  return found;
}

}  // namespace reelsmith::testing
