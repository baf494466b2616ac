// Writes a recording for the benchmark: make_recording TAP WAV SECONDS
// The TAP's pulses as a 16-bit 44.1 kHz mono square wave, low for the first
// half of each pulse and high for the second, pauses as silence, the tape
// played again from the start until the recording lasts SECONDS.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr double CLOCK = 886724;
constexpr unsigned RATE = 44100;

void put(std::vector<std::uint8_t>& out, std::uint32_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_recording TAP WAV SECONDS\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::vector<std::uint8_t> tap;
  for (int c; in && (c = std::fgetc(in)) != EOF;) tap.push_back(static_cast<std::uint8_t>(c));
  if (!in || tap.size() <= 20) {
    std::fprintf(stderr, "can't read %s\n", argv[1]);
    return 1;
  }
  std::fclose(in);
  const auto frames = static_cast<std::uint32_t>(std::atof(argv[3]) * RATE);
  std::vector<std::uint8_t> header;
  for (const char* id : {"RIFF"}) header.insert(header.end(), id, id + 4);
  put(header, 36 + 2 * frames, 4);
  for (const char* id : {"WAVE", "fmt "}) header.insert(header.end(), id, id + 4);
  put(header, 16, 4), put(header, 1, 2), put(header, 1, 2), put(header, RATE, 4);
  put(header, 2 * RATE, 4), put(header, 2, 2), put(header, 16, 2);
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  put(header, 2 * frames, 4);
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out || std::fwrite(header.data(), 1, header.size(), out) != header.size()) return 1;

  std::vector<std::int16_t> block;
  std::uint32_t written = 0;
  double cycles = 0;  // since the start, so no edge drifts
  std::uint64_t next_edge_sample = 0;
  std::int16_t level = 0;
  const auto hold_until = [&](double at_cycles, std::int16_t value) {
    const auto until = static_cast<std::uint64_t>(at_cycles * RATE / CLOCK);
    for (; next_edge_sample < until && written < frames; ++next_edge_sample, ++written) block.push_back(level);
    level = value;
    if (block.size() >= 65536 || written == frames) {
      std::fwrite(block.data(), 2, block.size(), out);
      block.clear();
    }
  };
  while (written < frames) {
    for (std::size_t i = 20; i < tap.size() && written < frames; ++i) {
      if (tap[i] == 0 && i + 3 < tap.size()) {
        hold_until(cycles, 0);
        cycles += tap[i + 1] | tap[i + 2] << 8 | tap[i + 3] << 16;
        i += 3;
        continue;
      }
      hold_until(cycles, -29000);
      cycles += tap[i] * 4.0;
      hold_until(cycles, 29000);
      cycles += tap[i] * 4.0;
    }
  }
  hold_until(cycles, 0);
  if (!block.empty()) std::fwrite(block.data(), 2, block.size(), out);
  return std::fclose(out) == 0 ? 0 : 1;
}
