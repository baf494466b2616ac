// cassette IN.tap OUT.wav [SPEED [NOISE]]
// cassette [OPTIONS] IN.tap OUT.wav
//
// Plays a TAP through the simulated cassette channel of the tests into a
// 16-bit WAV, for the emulator's tests of tapes that went through a
// recording and for the tolerance measurements.
//
// With no options the channel is the worn one of the older emulator cases:
// SPEED (0.95) and white NOISE (0.03, full scale 1), 2 % drift, a 6 kHz
// low-pass, a 60 Hz high-pass, inverted, DC offset 0.05. With options the
// channel starts clean and each option adds one impairment:
//   --speed S          tape speed (above 1 fast)
//   --wow F[,HZ]       sinusoidal speed change, as a fraction (2 Hz)
//   --low-pass HZ      second-order low-pass
//   --steep-low-pass HZ  fourth-order Butterworth low-pass
//   --high-pass HZ     first-order high-pass (AC coupling)
//   --band MIN,MAX     --high-pass MIN and --steep-low-pass MAX
//   --snr DB           white noise at this signal-to-noise ratio
//   --invert           high first, then low
//   --dc X             DC offset (full scale 1)
//   --dropouts DB[,MS[,EVERY_S]]  the signal falls by DB decibels for MS
//                      milliseconds (10) every EVERY_S seconds (1.5)
//   --rate HZ          sample rate (44100)
//   --seed N           the noise's seed
//   --right            a stereo file, the signal on its right channel and the
//                      left one silent
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/cassette.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: cassette IN.tap OUT.wav [SPEED [NOISE]]\n"
               "       cassette [--speed S] [--wow F[,HZ]] [--low-pass HZ] [--steep-low-pass HZ]\n"
               "                [--high-pass HZ] [--band MIN,MAX] [--snr DB] [--invert] [--dc X]\n"
               "                [--dropouts DB[,MS[,EVERY_S]]] [--rate HZ] [--seed N] [--right]\n"
               "                IN.tap OUT.wav\n");
  return 2;
}

// Numbers separated by commas, all of them read.
bool numbers(const std::string& text, std::vector<double>& out) {
  out.clear();
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string part = text.substr(at, comma - at);
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    if (part.empty() || *end != '\0') return false;
    out.push_back(v);
    at = comma + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  reelsmith::testing::Channel channel;
  std::vector<std::string> files;
  bool options = false;
  double snr = -1;
  reelsmith::testing::WavLayout layout;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      files.push_back(a);
      continue;
    }
    options = true;
    if (a == "--invert") {
      channel.inverted = true;
      continue;
    }
    if (a == "--right") {
      layout.channels = 2;
      layout.signal_channel = 1;
      layout.other_silent = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    std::vector<double> v;
    if (!numbers(argv[++i], v)) return usage();
    const auto want = [&](std::size_t from, std::size_t to) { return v.size() >= from && v.size() <= to; };
    if (a == "--speed" && want(1, 1)) channel.speed = v[0];
    else if (a == "--wow" && want(1, 2)) channel.drift = v[0], channel.drift_hz = v.size() > 1 ? v[1] : 2;
    else if (a == "--low-pass" && want(1, 1)) channel.low_pass_hz = v[0];
    else if (a == "--steep-low-pass" && want(1, 1)) channel.steep_low_pass_hz = v[0];
    else if (a == "--high-pass" && want(1, 1)) channel.high_pass_hz = v[0];
    else if (a == "--band" && want(2, 2)) channel.high_pass_hz = v[0], channel.steep_low_pass_hz = v[1];
    else if (a == "--snr" && want(1, 1)) snr = v[0];
    else if (a == "--dc" && want(1, 1)) channel.dc = v[0];
    else if (a == "--dropouts" && want(1, 3)) {
      channel.dropout_depth_db = v[0];
      channel.dropout_seconds = (v.size() > 1 ? v[1] : 10) / 1000;
      channel.dropout_every = v.size() > 2 ? v[2] : 1.5;
    } else if (a == "--rate" && want(1, 1) && v[0] >= 8000) channel.rate = static_cast<std::uint32_t>(v[0]);
    else if (a == "--seed" && want(1, 1)) channel.seed = static_cast<unsigned>(v[0]);
    else return usage();
  }
  if (files.size() < 2 || files.size() > (options ? 2u : 4u)) return usage();
  if (!options) {
    channel.speed = files.size() > 2 ? std::atof(files[2].c_str()) : 0.95;
    channel.noise = files.size() > 3 ? std::atof(files[3].c_str()) : 0.03;
    channel.drift = 0.02;
    channel.low_pass_hz = 6000;
    channel.high_pass_hz = 60;
    channel.inverted = true;
    channel.dc = 0.05;
  }
  if (snr >= 0) channel.noise = reelsmith::testing::noise_for_snr(channel.amplitude, snr);
  const auto wav = reelsmith::testing::wav_file(
      reelsmith::testing::play(reelsmith::testing::read_file(files[0]), channel), channel.rate,
      layout);
  std::ofstream out(files[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return out ? 0 : 1;
}
