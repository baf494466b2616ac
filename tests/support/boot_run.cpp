#include "support/boot_run.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "audio/wav_reader.h"
#include "cbm/rom_timing.h"
#include "machine/rom_routines.h"
#include "reader/boot_run.h"
#include "reader/recording_reading.h"
#include "reader/tape_reading.h"
#include "tape/byte_source.h"

namespace reelsmith::testing {

namespace {

std::string hex(unsigned value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string place_text(const TapePlace& p) {
  char text[64];
  if (p.offset) {
    std::snprintf(text, sizeof text, "offset %zu (%.3f s)", *p.offset, p.seconds);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", p.seconds);
  }
  return text;
}

bool before(const TapePlace& a, const TapePlace& b) {
  if (a.offset && b.offset) return *a.offset < *b.offset;
  return a.seconds < b.seconds;
}

std::string kind_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::cbm_header:
      return "CBM header";
    case BlockKind::cbm_program:
      return "CBM program";
    case BlockKind::novaload:
      return "Novaload";
    case BlockKind::unknown:
      return "unknown encoding";
    case BlockKind::no_block:
      return "no block";
  }
  return "?";
}

// The reader's blocks, and the first CBM header that loads with the
// program block after it: what the ROM's LOAD"" takes.
class BootFinder : public TapeListener {
 public:
  std::vector<TapeBlock> blocks;
  std::optional<Bytes> header, program;
  TapePlace program_until;
  bool inverted = false;
  TapePlace program_at;

  void block(const Block& b) override {
    blocks.push_back({b.number, kind_name(b.kind), b.name.value_or(""), b.at, b.until});
    if (program) return;
    if (b.kind == BlockKind::cbm_header && !header && b.loads.value_or(false) &&
        b.image.size() > 2) {
      header.emplace(b.image.begin() + 2, b.image.end());
    } else if (b.kind == BlockKind::cbm_program && header) {
      if (!b.loads.value_or(false) || b.image.size() < 2) return;
      program.emplace(b.image.begin() + 2, b.image.end());
      program_until = b.until;
      inverted = b.inverted;
      program_at = b.at;
    }
  }
};

bool is_wav(const Bytes& file) {
  return starts_like_wav(
      std::span<const std::uint8_t>(file.data(), std::min<std::size_t>(file.size(), 12)));
}

// Notes the PC as the tape reaches each block: the pulses are pulled as
// the head gets to the one before.
class WatchedPulses : public PulseSource {
 public:
  WatchedPulses(PulseSource& source, const std::vector<TapeBlock>& blocks)
      : source_(source), blocks_(blocks) {}
  Machine* machine = nullptr;
  std::vector<std::string>* trace = nullptr;
  // The blocks the tape has passed before the run.
  void skip_to(const TapePlace& place) {
    while (next_block_ < blocks_.size() && before(blocks_[next_block_].at, place)) next_block_++;
  }
  bool next(TapePulse& pulse) override {
    if (!source_.next(pulse)) return false;
    while (trace && machine && next_block_ < blocks_.size() &&
           !before(pulse.at, blocks_[next_block_].at)) {
      const TapeBlock& b = blocks_[next_block_++];
      const Registers r = machine->registers();
      trace->push_back("block " + std::to_string(b.number) + " (" + b.kind +
                       (b.name.empty() ? "" : " \"" + b.name + "\"") + ") reached at " +
                       place_text(pulse.at) + ", PC " + hex(r.pc) + ", motor " +
                       (machine->motor_on() ? "on" : "off"));
    }
    return true;
  }

 private:
  PulseSource& source_;
  const std::vector<TapeBlock>& blocks_;
  std::size_t next_block_ = 0;
};

// The modelled ROM, each call written down with the registers, where it
// was called from and the tape's place.
class TracingRom : public RomRoutines {
 public:
  explicit TracingRom(std::vector<std::string>* trace) : trace_(trace) {}
  RoutineStep call(Machine& m, std::uint16_t address) override {
    if (trace_) {
      const Registers r = m.registers();
      // A JSR's return, or (the interrupt's entry) the interrupted PC.
      const bool interrupt = address == ROM_IRQ_ENTRY;
      const unsigned s = r.s;
      const std::uint16_t back =
          interrupt ? static_cast<std::uint16_t>(
                          m.peek(static_cast<std::uint16_t>(0x100 + ((s + 2) & 0xFF))) |
                          m.peek(static_cast<std::uint16_t>(0x100 + ((s + 3) & 0xFF))) << 8)
                    : static_cast<std::uint16_t>(
                          (m.peek(static_cast<std::uint16_t>(0x100 + ((s + 1) & 0xFF))) |
                           m.peek(static_cast<std::uint16_t>(0x100 + ((s + 2) & 0xFF))) << 8) +
                          1);
      char regs[64];
      std::snprintf(regs, sizeof regs, "A=%02X X=%02X Y=%02X SP=%02X P=%02X", r.a, r.x, r.y, r.s,
                    r.p);
      trace_->push_back("call " + hex(address) + " " + regs +
                        (interrupt ? ", interrupted at " : ", returns to ") + hex(back) +
                        ", tape " + place_text(m.tape_place()) + ", motor " +
                        (m.motor_on() ? "on" : "off"));
    }
    return rom_.call(m, address);
  }
  std::optional<std::uint8_t> rom_byte(std::uint16_t address) override {
    return rom_.rom_byte(address);
  }

 private:
  ModelledRom rom_;
  std::vector<std::string>* trace_;
};

}  // namespace

struct BootRun::Tape {
  Bytes file;
  std::unique_ptr<MemorySource> bytes;
  std::unique_ptr<WavReader> wav;
  std::unique_ptr<PulseSource> pulses;
  std::unique_ptr<WatchedPulses> watched;
};

namespace {

BootRun set_up(const Bytes& file, const BootRunOptions& options,
               std::optional<std::uint8_t> fill = {}) {
  BootRun run;
  run.tape = std::make_shared<BootRun::Tape>();
  BootRun::Tape& tape = *run.tape;
  tape.file = file;
  BootFinder finder;
  const bool recording = is_wav(file);
  Video video = options.video.value_or(Video::pal);
  {
    TapeReading reading(finder, recording);
    if (recording) {
      MemorySource source(tape.file);
      WavReader wav(source);
      read_recording(wav, tape.file.size(), {options.channel, Polarity::found, false, {}}, reading);
    } else {
      const auto header = read_tap_header(tape.file);
      if (!options.video && header && header->video == TAP_VIDEO_NTSC) video = Video::ntsc;
      read_tap(tape.file, reading);
    }
    reading.finish();
  }
  run.blocks = finder.blocks;
  if (!finder.header || !finder.program) {
    run.why_not =
        finder.header ? "no CBM program block after the header" : "no CBM header the ROM loads";
    return run;
  }
  run.booted = true;
  run.machine =
      std::make_unique<Machine>(MachineConfig{options.model, video, options.skip_idle_loops});
  Machine& m = *run.machine;
  if (recording) {
    tape.bytes = std::make_unique<MemorySource>(tape.file);
    tape.wav = std::make_unique<WavReader>(*tape.bytes);
    tape.pulses = std::make_unique<RecordingPulses>(
        *tape.wav, options.channel, finder.inverted ? Polarity::inverted : Polarity::normal,
        m.clock_hz());
  } else {
    tape.pulses = std::make_unique<TapPulses>(tape.file, m.clock_hz());
  }
  tape.watched = std::make_unique<WatchedPulses>(*tape.pulses, run.blocks);
  m.insert_tape(*tape.watched);
  // The tape stands where the program block's last pulse ended. On the
  // way, the ROM measures the block's pilot as the reader does.
  const std::optional<std::uint16_t> pilot_counts =
      play_past_program_block(m, finder.program_at, finder.program_until);
  if (fill) {
    for (std::uint32_t a = 0; a <= 0xFFFF; a++) m.poke(static_cast<std::uint16_t>(a), *fill);
  }
  run.handover = set_up_rom_handover(m, *finder.header, *finder.program, pilot_counts);
  if (options.trace) {
    tape.watched->skip_to(m.tape_place());
    tape.watched->machine = &m;
    tape.watched->trace = &run.trace;
    run.trace.push_back("hand-over at " + hex(run.handover.by) + " to " + hex(run.handover.pc) +
                        ": " + run.handover.what + "; tape " + place_text(m.tape_place()));
  }
  return run;
}

}  // namespace

BootRun hand_over(const Bytes& file, const BootRunOptions& options) {
  return set_up(file, options);
}

BootRun run_boot(const Bytes& file, const BootRunOptions& options) {
  BootRun run = set_up(file, options);
  if (!run.booted) return run;
  Machine& m = *run.machine;
  RunOutcome& o = run.outcome;
  o.place = m.tape_place();
  const RomHandover& h = run.handover;
  switch (h.next) {
    case RomNext::stack_return:
    case RomNext::vector: {
      TracingRom rom(options.trace ? &run.trace : nullptr);
      const auto limit =
          static_cast<std::uint64_t>(options.limit_seconds * static_cast<double>(m.clock_hz())) *
          TICKS_PER_CYCLE;
      o = m.run(rom, limit);
      run.ran = true;
      break;
    }
    case RomNext::basic_ready:
      o.end = RunEnd::started;
      o.pc = h.pc;
      o.what = h.what;
      o.loaded.push_back(
          {h.program_first, static_cast<std::uint16_t>(h.program_end - 1), o.place, o.place});
      break;
    case RomNext::ready:
      o.end = RunEnd::stalled;
      o.pc = h.by;
      o.what = h.what;
      break;
    case RomNext::not_modelled:
      o.end = RunEnd::unchecked;
      o.pc = h.by;
      o.what = h.what;
      break;
  }
  return run;
}

std::string run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::started:
      return "started";
    case RunEnd::stalled:
      return "stalled";
    case RunEnd::unchecked:
      return "unchecked";
  }
  return "?";
}

std::string describe(const BootRun& run) {
  std::ostringstream out;
  if (!run.booted) {
    out << "no boot: " << run.why_not << "\n";
    return out.str();
  }
  const RunOutcome& o = run.outcome;
  out << "hand-over: " << run.handover.what << "\n";
  out << run_end_name(o.end) << " at " << hex(o.pc) << ": " << o.what << "\n";
  out << "tape: " << place_text(o.place) << "\n";
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", o.seconds);
  out << "machine seconds: " << seconds << "\n";
  for (const LoadedRange& r : o.loaded)
    out << "loaded " << hex(r.first) << "-" << hex(r.last) << " from " << place_text(r.from)
        << " to " << place_text(r.until) << "\n";
  for (const RoutineCalls& c : o.routines)
    out << "routine " << hex(c.address) << " called " << c.count << " times, first at "
        << place_text(c.first_at) << "\n";
  if (run.machine) {
    for (const std::string& line : run.machine->screen_text()) {
      if (line.find_first_not_of(' ') != std::string::npos) out << "screen |" << line << "|\n";
    }
  }
  return out.str();
}

std::vector<bool> handover_sets(const Bytes& file, const BootRunOptions& options) {
  std::vector<bool> sets(0x10000);
  const BootRun zeros = set_up(file, options, 0x00);
  const BootRun ones = set_up(file, options, 0xFF);
  if (!zeros.booted) return sets;
  for (std::uint32_t a = 0; a <= 0xFFFF; a++) {
    const auto at = static_cast<std::uint16_t>(a);
    sets[a] = zeros.machine->peek(at) != 0x00 || ones.machine->peek(at) != 0xFF;
  }
  return sets;
}

namespace {

std::vector<std::uint8_t> hex_bytes(std::istringstream& in) {
  std::vector<std::uint8_t> bytes;
  std::string word;
  while (in >> word) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

}  // namespace

EmulatorDump read_emulator_dump(const std::string& text) {
  EmulatorDump d;
  std::istringstream lines(text);
  std::string line;
  bool have_ram = false;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    std::string value;
    if (key == "pc" || key == "came_from") {
      in >> value;
      const auto v = static_cast<std::uint16_t>(std::stoul(value, nullptr, 16));
      (key == "pc" ? d.registers.pc : d.came_from) = v;
    } else if (key == "a" || key == "x" || key == "y" || key == "sp" || key == "p") {
      in >> value;
      const auto v = static_cast<std::uint8_t>(std::stoul(value, nullptr, 16));
      if (key == "a") d.registers.a = v;
      if (key == "x") d.registers.x = v;
      if (key == "y") d.registers.y = v;
      if (key == "sp") d.registers.s = v;
      if (key == "p") d.registers.p = v;
    } else if (key == "pages") {
      d.pages = hex_bytes(in);
    } else if (key == "port") {
      const auto b = hex_bytes(in);
      if (b.size() != 2) throw std::runtime_error("a dump's port line: " + line);
      d.port_direction = b[0];
      d.port_value = b[1];
    } else if (key == "tape") {
      in >> d.tape_seconds;
    } else if (key == "ted") {
      d.ted = hex_bytes(in);
    } else if (key == "ram") {
      in >> value;
      const auto at = std::stoul(value, nullptr, 16);
      const auto b = hex_bytes(in);
      if (at + b.size() > d.ram.size())
        throw std::runtime_error("a dump's RAM past 0xFFFF: " + line);
      for (std::size_t i = 0; i < b.size(); i++) d.ram[at + i] = b[i];
      have_ram = true;
    }
  }
  if (!have_ram || d.ted.size() < 0x1A) throw std::runtime_error("not a dump of plus4emu_tape's");
  return d;
}

}  // namespace reelsmith::testing
