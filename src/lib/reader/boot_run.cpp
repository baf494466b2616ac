#include "reader/boot_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cbm/rom_timing.h"
#include "machine/basic_run.h"
#include "machine/rom_handover.h"
#include "machine/rom_routines.h"
#include "tape/bytes.h"
#include "tape/progress.h"

namespace reelsmith {

PulseSource& TapReplay::pulses(std::int64_t clock_hz, bool /*inverted*/) {
  clock_hz_ = clock_hz;
  pulses_.emplace(file_, clock_hz);
  return *pulses_;
}

double TapReplay::playing_seconds(double at_most) {
  // Pulses between two words of how far the sum has read, and between two
  // looks at whether it has reached the limit: a seven-hour tape is summed
  // only as far as the machine may play it.
  constexpr std::uint64_t PULSES_PER_WORD = 65536;
  const auto seconds_of = [&](std::uint64_t ticks) {
    return static_cast<double>(ticks) / static_cast<double>(TICKS_PER_CYCLE) /
           static_cast<double>(clock_hz_);
  };
  const ProgressHeld summing;
  TapPulses all(file_, clock_hz_);
  std::uint64_t ticks = 0, count = 0;
  for (TapePulse p; all.next(p);) {
    ticks += p.ticks;
    if (++count % PULSES_PER_WORD != 0) continue;
    if (done_ && p.at.offset) done_(*p.at.offset);
    // The sum only grows, and so does its time in seconds.
    if (seconds_of(ticks) >= at_most) break;
  }
  if (done_) done_(file_.size());
  return std::min(seconds_of(ticks), at_most);
}

PulseSource& RecordingReplay::pulses(std::int64_t clock_hz, bool inverted) {
  pulses_.reset();
  wav_.emplace(source_);
  // The polarity the program block was read in, unless one was asked for:
  // the machine's edges are the ones the reader read the boot by.
  const Polarity polarity = polarity_ != Polarity::found ? polarity_
                            : inverted                   ? Polarity::inverted
                                                         : Polarity::normal;
  pulses_ = std::make_unique<RecordingPulses>(*wav_, channel_, polarity, clock_hz);
  return *pulses_;
}

double RecordingReplay::playing_seconds(double at_most) {
  const WavReader wav(source_);
  const WavInfo& w = wav.info();
  return std::min(w.rate == 0 ? 0 : static_cast<double>(w.frames()) / w.rate, at_most);
}

const char* model_name(Model model) {
  switch (model) {
    case Model::c16: return "c16";
    case Model::c16_64k: return "c16-64k";
    case Model::plus4: break;
  }
  return "plus4";
}

const char* video_name(Video video) { return video == Video::ntsc ? "ntsc" : "pal"; }

namespace {

// The longest a cassette plays (a C120's side): a file whose pauses claim
// more still ends its run within this.
constexpr double MAX_TAPE_SECONDS = 3600;

std::string prg_name(std::size_t block, std::uint16_t first) {
  char text[32];
  std::snprintf(text, sizeof text, "%02zu-loaded-%04x.prg", block, first);
  return text;
}

}  // namespace

std::optional<std::uint16_t> play_past_program_block(Machine& machine, const TapePlace& at,
                                                     const TapePlace& until) {
  std::vector<float> cycles, low;
  while (const auto p = machine.next_pulse()) {
    if (!before(p->at, until)) break;
    if (!before(p->at, at)) {
      cycles.push_back(static_cast<float>(p->ticks) / TICKS_PER_CYCLE);
      low.push_back(static_cast<float>(p->low_ticks) / TICKS_PER_CYCLE);
    }
    machine.take_pulse();
  }
  const auto calibration = rom_calibrate(cycles, low, 0);
  if (!calibration) return std::nullopt;
  return static_cast<std::uint16_t>(std::lround(rom_short_counts(calibration->thresholds)));
}

bool is_boot_header(const Block& b) {
  return b.kind == BlockKind::cbm_header && b.loads == true &&
         b.rom_data.size() == ROM_TAPE_HEADER_BYTES;
}

bool is_boot_program(const Block& b) {
  return b.kind == BlockKind::cbm_program && !b.rom_data.empty();
}

RomHandover hand_over_boot(Machine& m, PulseSource& pulses, const Block& header,
                           const Block& program) {
  m.insert_tape(pulses);
  const std::optional<std::uint16_t> pilot_counts =
      play_past_program_block(m, program.at, program.until);
  return set_up_rom_handover(m, header.rom_data, program.rom_data, pilot_counts);
}

RunOutcome run_from_handover(Machine& m, RomRoutines& rom, const RomHandover& h,
                             double limit_seconds) {
  RunOutcome o;
  switch (h.next) {
    case RomNext::stack_return:
    case RomNext::vector:
      return m.run(rom,
                   static_cast<std::uint64_t>(limit_seconds * static_cast<double>(m.clock_hz())) *
                       TICKS_PER_CYCLE);
    case RomNext::basic_ready: {
      // A person types RUN; the program is the one the ROM loaded.
      std::vector<LoadedRange> program;
      if (h.program_end != h.program_first)
        program.push_back({h.program_first, static_cast<std::uint16_t>(h.program_end - 1), {}, {}});
      const BasicRun run = basic_run(h.pc, {[&m](std::uint16_t a) { return m.peek(a); }, program});
      o.pc = h.pc;
      o.what = run.what + " when RUN is typed";
      o.end = RunEnd::started;
      if (run.end == BasicRun::End::runs) break;
      o.pc = ROM_BASIC_WARM;
      // RUN, typed; its fix is the built-in loader's (-j), not for a tape
      // the ROM saved.
      o.what = run.what;
      o.end = run.end == BasicRun::End::ready ? RunEnd::stalled : RunEnd::unchecked;
      break;
    }
    case RomNext::ready:
      o.end = RunEnd::stalled;
      o.pc = h.by;
      o.what = h.what;
      break;
    case RomNext::not_modelled:
      o.end = RunEnd::unchecked;
      o.pc = h.by;
      o.routine = h.by;
      o.what = h.what + ", which isn't modelled";
      break;
  }
  o.place = m.tape_place();
  o.ticks = m.ticks();
  o.seconds = m.seconds();
  return o;
}

void BootRun::tap_header(const TapHeader& header) {
  if (header.info && header.info->video == 1) settings_.video = Video::ntsc;
  if (header.info && header.info->video == 0) settings_.video = Video::pal;
  note_first_fault(header.findings, std::nullopt);
  listener_.tap_header(header);
}

void BootRun::recording_header(const RecordingHeader& header) {
  recording_ = true;
  listener_.recording_header(header);
}

void BootRun::block(const Block& b) {
  switch (state_) {
    case State::before:
      if (is_boot_header(b)) {
        header_ = b;
        state_ = State::header;
        return;
      }
      state_ = State::none;
      break;
    case State::header: {
      if (is_boot_program(b)) {
        Block program = b;
        start_run(program);
        state_ = State::ran;
        pass_on(*header_);
        header_.reset();
        for (Run& r : between_) pass_on(r);
        between_.clear();
        pass_on(program);
        return;
      }
      pass_held();
      state_ = State::none;
      break;
    }
    case State::ran: {
      Block copy = b;
      pass_on(copy);
      return;
    }
    case State::none: break;
  }
  note_first_fault(b.findings, b.number);
  listener_.block(b);
}

void BootRun::run(const Run& r) {
  if (state_ == State::header) {
    // Pulses between the header and its program, which the ROM passes
    // over looking for the program's pilot: held back with the header.
    between_.push_back(r);
    return;
  }
  if (state_ != State::ran) {
    note_first_fault(r.findings, std::nullopt);
    listener_.run(r);
    return;
  }
  Run copy = r;
  pass_on(copy);
}

void BootRun::start_run(Block& program) {
  MachineRun run;
  run.model = settings_.model;
  run.video = settings_.video;
  Machine m({settings_.model, settings_.video});
  const RomHandover h =
      hand_over_boot(m, replay_.pulses(m.clock_hz(), program.inverted), *header_, program);
  run.handover = h.what;
  // A load the ROM gave up (bytes it ran out of time for) still runs the
  // tape's code where the block took the ROM's way back; BASIC's way it
  // reports the error.
  if (program.loads != true && !runs_tape_code(h)) {
    run.nothing_runs = true;
    run.handover = "the ROM's LOAD reports an error; nothing the tape loaded runs";
  }
  if (h.next == RomNext::ready) run.nothing_runs = true;
  RunOutcome& o = run.outcome;
  if (run.nothing_runs) {
    o.place = m.tape_place();
    o.ticks = m.ticks();
    o.seconds = m.seconds();
  } else {
    ModelledRom rom;
    const double seconds =
        runs_tape_code(h)
            ? replay_.playing_seconds(MAX_TAPE_SECONDS) + settings_.margin_seconds
            : 0;
    o = run_from_handover(m, rom, h, seconds);
  }
  run.screen = m.screen_text();
  memory_.resize(0x10000);
  for (std::size_t a = 0; a < memory_.size(); ++a) memory_[a] = m.peek(static_cast<std::uint16_t>(a));
  run_ = std::move(run);
}

// Started, the machine got past what it read before the run ended, and
// past pulses where it may have lost a block anywhere: what the boot loads
// is all there.
void BootRun::judge(std::vector<Finding>& findings, const TapePlace& at, bool lost_block) {
  if (run_->nothing_runs || run_->outcome.end != RunEnd::started) return;
  const bool read = before(at, run_->outcome.place);
  for (Finding& f : findings) {
    if (!f.fault || !(lost_block || read || before(f.at, run_->outcome.place))) continue;
    f.fault = false;
    f.what += "; the machine's run gets past it";
    ++faults_made_notes_;
  }
}

// The stall goes to the first block or run that ends after its place.
bool BootRun::place_stall(std::vector<Finding>& findings, const TapePlace& until) {
  if (stall_placed_ || run_->nothing_runs || run_->outcome.end != RunEnd::stalled) return false;
  if (!before(run_->outcome.place, until)) return false;
  findings.push_back({true, run_->outcome.place, "the machine's run stalls: " + run_->outcome.what});
  ++faults_added_;
  stall_placed_ = true;
  return true;
}

void BootRun::attach_loaded(Block& b) {
  for (const LoadedRange& r : run_->outcome.loaded) {
    if (before(r.from, b.at) || !before(r.from, b.until)) continue;
    b.loaded.push_back(r);
    std::vector<std::uint8_t> prg = {static_cast<std::uint8_t>(r.first & 0xFF),
                                     static_cast<std::uint8_t>(r.first >> 8)};
    prg.insert(prg.end(), memory_.begin() + r.first, memory_.begin() + r.last + 1);
    b.loaded_files.push_back({prg_name(b.number, r.first), std::move(prg)});
  }
}

void BootRun::pass_on(Block& b) {
  const bool had_faults =
      std::any_of(b.findings.begin(), b.findings.end(), [](const Finding& f) { return f.fault; });
  judge(b.findings, b.at, b.kind == BlockKind::no_block);
  const bool has_faults =
      std::any_of(b.findings.begin(), b.findings.end(), [](const Finding& f) { return f.fault; });
  if (had_faults && !has_faults && b.kind != BlockKind::unknown) ++clean_made_;
  const bool started = !run_->nothing_runs && run_->outcome.end == RunEnd::started;
  // An unknown block is read clean only where the tape's code loaded from
  // its pulses what the started program is made of; pulses the run passed
  // over while nothing decoded them are checked by nothing.
  if (started && b.kind == BlockKind::unknown && before(b.at, run_->outcome.place)) {
    attach_loaded(b);
    if (!b.loaded.empty()) {
      b.loads = true;
      ++unknown_checked_;
    }
  }
  const bool clean = !has_faults && b.kind != BlockKind::unknown;
  if (place_stall(b.findings, b.until) && clean) ++clean_lost_;
  note_first_fault(b.findings, b.number);
  listener_.block(b);
}

void BootRun::pass_on(Run& r) {
  judge(r.findings, r.at, false);
  place_stall(r.findings, r.until);
  note_first_fault(r.findings, std::nullopt);
  listener_.run(r);
}

void BootRun::note_first_fault(const std::vector<Finding>& findings,
                               std::optional<std::size_t> block) {
  if (first_fault_) return;
  for (const Finding& f : findings)
    if (f.fault) {
      first_fault_ = FirstFault{block, f.at, f.what};
      return;
    }
}

// The header and the runs after it, as they came, with no run to judge them.
void BootRun::pass_held() {
  if (!header_) return;
  note_first_fault(header_->findings, header_->number);
  listener_.block(*header_);
  header_.reset();
  for (const Run& r : between_) {
    note_first_fault(r.findings, std::nullopt);
    listener_.run(r);
  }
  between_.clear();
}

Verdict BootRun::finish(Verdict v) {
  pass_held();
  if (!run_) return v;
  if (!stall_placed_ && !run_->nothing_runs && run_->outcome.end == RunEnd::stalled) {
    v.findings.push_back(
        {true, run_->outcome.place, "the machine's run stalls: " + run_->outcome.what});
    ++faults_added_;
  }
  v.faults = v.faults - faults_made_notes_ + faults_added_;
  v.notes += faults_made_notes_;
  v.unchecked -= unknown_checked_;
  v.read_clean = v.read_clean + clean_made_ + unknown_checked_ - clean_lost_;
  if (faults_made_notes_ > 0 || faults_added_ > 0) {
    v.first_fault.reset();
    if (first_fault_) v.first_fault = first_fault_;
    for (const Finding& f : v.findings)
      if (!v.first_fault && f.fault) v.first_fault = FirstFault{std::nullopt, f.at, f.what};
  }
  v.run = std::move(run_);
  return v;
}

Verdict check_tap_run(Pulses file, const ReadUpTo& done, const RunSettings& settings) {
  TapeListener none;
  TapReplay replay(file, done);
  BootRun boot(none, replay, settings);
  TapeReading reading(boot, false);
  read_tap(file, reading, done);
  return boot.finish(reading.finish());
}

}  // namespace reelsmith
