// cassette IN.tap OUT.wav [SPEED [NOISE]]: plays a TAP through the simulated
// cassette channel of the tests (off speed, drifting, band-limited, noisy,
// inverted) into a 44.1 kHz 16-bit WAV, for the emulator's tests of tapes
// that went through a recording.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/cassette.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: cassette IN.tap OUT.wav [SPEED [NOISE]]\n");
    return 2;
  }
  reelsmith::testing::Channel channel;
  channel.speed = argc > 3 ? std::atof(argv[3]) : 0.95;
  channel.noise = argc > 4 ? std::atof(argv[4]) : 0.03;
  channel.drift = 0.02;
  channel.low_pass_hz = 6000;
  channel.high_pass_hz = 60;
  channel.inverted = true;
  channel.dc = 0.05;
  const auto wav = reelsmith::testing::wav_file(
      reelsmith::testing::play(reelsmith::testing::read_file(argv[1]), channel), channel.rate);
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  return out ? 0 : 1;
}
