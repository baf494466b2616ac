/*
 * Boots a tape image on the emulated machine and keeps what happened for tests to look at. The
 * tape is read twice: first as blocks, to find the header and program the ROM would load, then as
 * pulses that the machine pulls while it runs. set_up does both and stops at the ROM's hand-over;
 * run_boot goes on from there, and handover_sets compares two set-ups over different RAM. With
 * tracing on, the pulse source and the machine's trace hook both write to the run's one list, so
 * its lines stand in the order things happened. An emulator's dump is parsed here too, for
 * comparison.
 */
#include "support/boot_run.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "audio/wav_reader.h"
#include "machine/rom_routines.h"
#include "reader/boot_run.h"
#include "reader/recording_reading.h"
#include "reader/tape_reading.h"
#include "tape/byte_source.h"

namespace reelsmith::testing {

namespace {

// The digits are a minimum width, filled with zeros: 255 gives 0x00FF, and with two digits 0xFF.
std::string hex(unsigned value, int digits = 4) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

// A place without an offset is told by its seconds alone.
std::string place_text(const TapePlace& p) {
  char text[64];
  if (p.offset) {
    std::snprintf(text, sizeof text, "offset %zu (%.3f s)", *p.offset, p.seconds);
  } else {
    std::snprintf(text, sizeof text, "%.3f s", p.seconds);
  }
  return text;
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
  // Reached only by a value outside the enum. The switch has no default, so a compiler that checks
  // enum switches can point out a kind added later.
  return "?";
}

// The reader's blocks, and the boot's two the ROM's LOAD"" takes, as the
// inspector's run takes them.
class BootFinder : public TapeListener {
 public:
  std::vector<TapeBlock> blocks;
  std::optional<Block> header, program;

  void block(const Block& b) override {
    // Every block is listed, also those after the boot's two, since the trace and the tests need
    // them all.
    blocks.push_back({b.number, kind_name(b.kind), b.name.value_or(""), b.at, b.until});
    switch (step_) {
      case Step::header:
        if (is_boot_header(b)) header = b;
        // Only the first block can be the header. If something else comes first, the search ends
        // and a CBM header further on isn't taken.
        step_ = header ? Step::program : Step::done;
        break;
      case Step::program:
        if (is_boot_program(b)) program = b;
        // The program gets one try as well: it must be the block right after the header, or the
        // program stays empty and set_up reports no boot.
        step_ = Step::done;
        break;
      case Step::done:
        break;
    }
  }

 private:
  enum class Step { header, program, done };
  Step step_ = Step::header;
};

// At most 12 bytes are looked at, the length of a RIFF/WAVE opening; the min keeps the span inside
// a shorter or empty file.
bool is_wav(const Bytes& file) {
  return starts_like_wav(
      std::span<const std::uint8_t>(file.data(), std::min<std::size_t>(file.size(), 12)));
}

// Notes the PC as the tape reaches each block: the pulses are pulled as
// the head gets to the one before.
class WatchedPulses : public PulseSource {
 public:
  // Both arguments are kept as references, so the source and the list must stay in place for as
  // long as pulses are traced.
  WatchedPulses(PulseSource& source, const std::vector<TapeBlock>& blocks)
      : source_(source), blocks_(blocks) {}
  // Lines are written only once both pointers are set. set_up gives the machine after the
  // hand-over and run_boot the trace, so pulses pulled during the hand-over leave no lines.
  Machine* machine = nullptr;
  std::vector<std::string>* trace = nullptr;
  // The blocks the tape has passed before the run.
  void skip_to(const TapePlace& place) {
    while (next_block_ < blocks_.size() && before(blocks_[next_block_].at, place)) next_block_++;
  }
  // Passes the source's pulses on unchanged and reports the end of the tape as the source does.
  bool next(TapePulse& pulse) override {
    if (!source_.next(pulse)) return false;
    while (trace && machine && next_block_ < blocks_.size() &&
           !before(pulse.at, blocks_[next_block_].at)) {
      // Moving the index on here reports each block once. The loop is a while because one pulse
      // can be at or past the start of several blocks.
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

// Each ROM call the run makes, written down with the registers, where it
// was called from and the tape's place.
void trace_calls(Machine& m, std::vector<std::string>& trace) {
  // The hook holds the machine and the list by reference, so run_boot takes it off again before
  // the run is returned.
  m.trace([&m, &trace](const TraceEvent& e) {
    if (e.kind != TraceEvent::Kind::routine) return;
    const Registers r = m.registers();
    // A JSR's return, or (the interrupt's entry) the interrupted PC.
    const bool interrupt = e.address == ROM_IRQ_ENTRY;
    // The 6502's S points at the next free byte of page 1, so the last byte pushed is at S+1. The
    // mask wraps inside the page: with S=0xFF, one above is 0x100.
    auto stacked = [&](unsigned above) {
      return m.peek(static_cast<std::uint16_t>(0x100 + ((r.s + above) & 0xFF)));
    };
    // An interrupt pushes the status last, so the PC lies two and three above S and is used as it
    // is. A JSR pushes the address of its own last byte, hence the added 1: stacked bytes 0x12 and
    // 0x10 give 0x1012, and the return is to 0x1013.
    const auto back = interrupt ? static_cast<std::uint16_t>(stacked(2) | stacked(3) << 8)
                                : static_cast<std::uint16_t>((stacked(1) | stacked(2) << 8) + 1);
    char regs[64];
    std::snprintf(regs, sizeof regs, "A=%02X X=%02X Y=%02X SP=%02X P=%02X", r.a, r.x, r.y, r.s,
                  r.p);
    trace.push_back("call " + hex(e.address) + " " + regs +
                    (interrupt ? ", interrupted at " : ", returns to ") + hex(back) + ", tape " +
                    place_text(e.place) + ", motor " + (m.motor_on() ? "on" : "off"));
  });
}

}  // namespace

// Each member builds on those before it. Members are destroyed in reverse order, so the watcher
// goes before the replay whose pulses it refers to.
struct BootRun::Tape {
  Bytes file;
  std::unique_ptr<MemorySource> bytes;
  std::unique_ptr<TapeReplay> replay;
  std::unique_ptr<WatchedPulses> watched;
};

namespace {

// Returns the machine at the hand-over, or a run with booted false, why_not filled in and no
// machine. With a fill, all of RAM holds that byte before the hand-over writes to it.
BootRun set_up(const Bytes& file, const BootRunOptions& options,
               std::optional<std::uint8_t> fill = {}) {
  BootRun run;
  // The tape lives on the heap under a shared pointer, so its address stays the same when the
  // BootRun is moved.
  run.tape = std::make_shared<BootRun::Tape>();
  BootRun::Tape& tape = *run.tape;
  // A copy, as the run may outlive the caller's bytes.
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
      // The caller's choice comes first, then an NTSC mark in the TAP header; a header that can't
      // be read leaves PAL.
      if (!options.video && header && header->video == TAP_VIDEO_NTSC) video = Video::ntsc;
      read_tap(tape.file, reading);
    }
    // The reading is finished before the finder's results are used below.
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
  // The pass above used up its own source, so the replay gets a new one that starts at the
  // beginning of the tape.
  if (recording) {
    tape.bytes = std::make_unique<MemorySource>(tape.file);
    tape.replay = std::make_unique<RecordingReplay>(*tape.bytes, options.channel, Polarity::found);
  } else {
    tape.replay = std::make_unique<TapReplay>(tape.file);
  }
  tape.watched = std::make_unique<WatchedPulses>(
      tape.replay->pulses(m.clock_hz(), finder.program->inverted), run.blocks);
  // Nothing before the hand-over writes RAM but the hand-over itself.
  if (fill) {
    // The counter is wider than an address because a 16-bit one would wrap from 0xFFFF to 0 and
    // the loop would never end.
    for (std::uint32_t a = 0; a <= 0xFFFF; a++) m.poke(static_cast<std::uint16_t>(a), *fill);
  }
  run.handover = hand_over_boot(m, *tape.watched, *finder.header, *finder.program);
  run.handover_place = m.tape_place();
  if (options.trace) {
    // Without this the first traced pulse would list the header and program blocks as just
    // reached, though the hand-over has already passed them.
    tape.watched->skip_to(m.tape_place());
    tape.watched->machine = &m;
    run.trace.push_back("hand-over at " + hex(run.handover.by) + " to " + hex(run.handover.pc) +
                        ": " + run.handover.what + "; tape " + place_text(m.tape_place()));
  }
  return run;
}

}  // namespace

BootRun hand_over(const Bytes& file, const BootRunOptions& options) {
  return set_up(file, options);
}

// Runs the code after the hand-over until run_from_handover ends it, within the time limit. When
// the ROM's next step is BASIC's ready state, the program's own range joins the loaded ones;
// program_end is one past the last byte, while a loaded range includes its last.
BootRun run_boot(const Bytes& file, const BootRunOptions& options) {
  BootRun run = set_up(file, options);
  if (!run.booted) return run;
  Machine& m = *run.machine;
  const RomHandover& h = run.handover;
  if (options.trace) {
    // Set only after set_up has returned, so that the pointer is to the list of this function's
    // own run.
    run.tape->watched->trace = &run.trace;
    trace_calls(m, run.trace);
  }
  ModelledRom rom;
  run.outcome = run_from_handover(m, rom, h, options.limit_seconds);
  // The trace is the run's, which goes to the caller by value.
  m.trace({});
  // The watcher lives on in the shared tape, so it mustn't keep a pointer to this local run's
  // list.
  run.tape->watched->trace = nullptr;
  run.ran = runs_tape_code(h);
  // What BASIC would RUN, for the comparison of what was loaded.
  if (h.next == RomNext::basic_ready)
    run.outcome.loaded.push_back({h.program_first, static_cast<std::uint16_t>(h.program_end - 1),
                                  run.outcome.place, run.outcome.place});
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

// An unbooted run gives one line with the reason, and nothing of its outcome is printed.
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
  out << "cycles ticked: " << o.ticked << "\n";
  for (const LoadedRange& r : o.loaded)
    out << "loaded " << hex(r.first) << "-" << hex(r.last) << " from " << place_text(r.from)
        << " to " << place_text(r.until) << "\n";
  for (const RoutineCalls& c : o.routines)
    out << "routine " << hex(c.address) << " called " << c.count << " times, first at "
        << place_text(c.first_at) << "\n";
  if (run.machine) {
    for (const std::string& line : run.machine->screen_text()) {
      // Rows of nothing but spaces are left out; the bars show where a printed row begins and
      // ends, spaces included.
      if (line.find_first_not_of(' ') != std::string::npos) out << "screen |" << line << "|\n";
    }
  }
  return out.str();
}

// A byte the hand-over leaves alone reads 0x00 in one machine and 0xFF in the other. A written
// byte differs from at least one filling: a written 0x00 shows against the 0xFF machine, a written
// 0xFF against the 0x00 one.
std::vector<bool> handover_sets(const Bytes& file, const BootRunOptions& options) {
  std::vector<bool> sets(0x10000);
  const BootRun zeros = set_up(file, options, 0x00);
  const BootRun ones = set_up(file, options, 0xFF);
  // Both set-ups read the same file with the same options, so one check covers both; without a
  // boot no address is marked.
  if (!zeros.booted) return sets;
  for (std::uint32_t a = 0; a <= 0xFFFF; a++) {
    const auto at = static_cast<std::uint16_t>(a);
    sets[a] = zeros.machine->peek(at) != 0x00 || ones.machine->peek(at) != 0xFF;
  }
  return sets;
}

namespace {

// Takes the words left on the line after the key; std::stoul throws on a word that doesn't start
// as a hex number.
std::vector<std::uint8_t> hex_bytes(std::istringstream& in) {
  std::vector<std::uint8_t> bytes;
  std::string word;
  while (in >> word) bytes.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
  return bytes;
}

}  // namespace

// Each line is a key and its values, most of them in hex. Lines may come in any order, a line with
// an unknown key is skipped, and several RAM lines fill different parts.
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
      // Checked before the copy, so nothing is written past the array: 16 bytes at 0xFFF0 just
      // fit, 17 are refused.
      if (at + b.size() > d.ram.size())
        throw std::runtime_error("a dump's RAM past 0xFFFF: " + line);
      for (std::size_t i = 0; i < b.size(); i++) d.ram[at + i] = b[i];
      have_ram = true;
    }
  }
  // The scan skips what it doesn't know, so text of another sort gets this far; a missing RAM line
  // or fewer than 26 TED bytes gives it away.
  if (!have_ram || d.ted.size() < 0x1A) throw std::runtime_error("not a dump of plus4emu_tape's");
  return d;
}

}  // namespace reelsmith::testing
