// The machine's run of a tape with a boot section: the ROM's LOAD of the
// first CBM header and the program after it, as the reading read them,
// hands over to the embedded machine (machine/rom_handover.h), which plays
// the rest of the tape to the tape's own code until that code starts a
// program, stalls, or does what isn't modelled. Its outcome is the verdict
// where it decides:
//   started    what the machine read on the way, up to where the run ended,
//              it got past: a fault there is a note, a block in an encoding
//              this reader doesn't know is checked (and lists what its
//              loader wrote), pulses where the machine may have lost a
//              block are a note wherever they are;
//   stalled    a fault at the run's place, saying what the machine did;
//   unchecked  the verdict can't be OK.
// The run sits between the reading and its listener, so the blocks are
// handed on already judged: the boot's two blocks once the run is done,
// every block after them as the reading finishes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "machine/machine.h"
#include "machine/rom_handover.h"
#include "machine/rom_routines.h"
#include "machine/tape_deck.h"
#include "reader/tape_model.h"
#include "reader/tape_reading.h"
#include "tape/byte_source.h"
#include "tape/tap.h"

namespace reelsmith {

// The tape once more from its start, for the machine's datasette.
class TapeReplay {
 public:
  virtual ~TapeReplay() = default;
  // Its pulses, timed by `clock_hz`; valid as long as the replay.
  virtual PulseSource& pulses(std::int64_t clock_hz, bool inverted) = 0;
  // How long the tape plays, in seconds, or `at_most` if it plays longer:
  // a sum over the tape's pulses stops once it has come that far.
  virtual double playing_seconds(double at_most) = 0;
};

// A TAP's bytes (they must outlive the replay). Its playing time is summed
// over the pulses of the file, up to the limit asked for, and `done` hears
// how far that has read, as a reading's does, so that a mapped file's pages
// can go behind it; at the end, the file's end.
class TapReplay : public TapeReplay {
 public:
  explicit TapReplay(Pulses file, ReadUpTo done = {}) : file_(file), done_(std::move(done)) {}
  PulseSource& pulses(std::int64_t clock_hz, bool inverted) override;
  double playing_seconds(double at_most) override;

 private:
  Pulses file_;
  ReadUpTo done_;
  std::int64_t clock_hz_ = PAL_CLOCK_HZ;
  std::optional<TapPulses> pulses_;
};

// A recording, read from its start again through its own reader (the
// source must outlive the replay); memory stays flat.
class RecordingReplay : public TapeReplay {
 public:
  RecordingReplay(ByteSource& source, unsigned channel, Polarity polarity)
      : source_(source), channel_(channel), polarity_(polarity) {}
  PulseSource& pulses(std::int64_t clock_hz, bool inverted) override;
  double playing_seconds(double at_most) override;

 private:
  ByteSource& source_;
  unsigned channel_;
  Polarity polarity_;
  std::optional<WavReader> wav_;
  std::unique_ptr<RecordingPulses> pulses_;
};

struct RunSettings {
  Model model = Model::plus4;
  // A recording's video standard; a TAP's comes from its header.
  Video video = Video::pal;
  // Machine time the run may take beyond the tape's playing time.
  double margin_seconds = 30;
};

// Plays the tape in `machine` on to the end of the ROM's program block (its
// pulses from `at` to `until`), where the ROM stopped the motor, and gives
// the ROM's measure of that block's pilot as the reader makes it (kept at
// 0x07B8, which a turbo loader may time its own pulses by); none when the
// block has no pilot to measure.
std::optional<std::uint16_t> play_past_program_block(Machine& machine, const TapePlace& at,
                                                     const TapePlace& until);

// The boot's two blocks as the ROM's LOAD"" takes them: the tape's first
// block a CBM header it loads whole, the block after it a CBM program it
// kept bytes of (a load it gave up may still run the tape's code).
bool is_boot_header(const Block& block);
bool is_boot_program(const Block& block);

// The machine as the ROM's LOAD of the boot leaves it: `pulses` (the tape
// from its start, timed by the machine's clock) inserted and played on to
// just past `program`, where the ROM stopped the motor, and the hand-over
// made with what the ROM kept of the two blocks.
RomHandover hand_over_boot(Machine& machine, PulseSource& pulses, const Block& header,
                           const Block& program);

// The tape's code runs on from the hand-over where the ROM's next step is
// the CPU's.
inline bool runs_tape_code(const RomHandover& handover) {
  return handover.next == RomNext::stack_return || handover.next == RomNext::vector;
}

// The run from the hand-over: the tape's code with `rom` modelling the
// ROM's routines, for at most `limit_seconds` of machine time; where the
// ROM goes on by itself, the outcome it comes to there.
RunOutcome run_from_handover(Machine& machine, RomRoutines& rom, const RomHandover& handover,
                             double limit_seconds);

// The names the command line and the listing give them.
const char* model_name(Model model);
const char* video_name(Video video);

class BootRun : public TapeListener {
 public:
  BootRun(TapeListener& listener, TapeReplay& replay, const RunSettings& settings)
      : listener_(listener), replay_(replay), settings_(settings) {}

  void tap_header(const TapHeader& header) override;
  void recording_header(const RecordingHeader& header) override;
  void block(const Block& block) override;
  void run(const Run& run) override;
  // The reading's verdict with the run's part in it.
  Verdict finish(Verdict verdict);

 private:
  void start_run(Block& program);
  void judge(std::vector<Finding>& findings, const TapePlace& at, bool lost_block);
  bool place_stall(std::vector<Finding>& findings, const TapePlace& until);
  void attach_loaded(Block& block);
  void pass_on(Block& block);
  void pass_on(Run& run);
  void pass_held();
  void note_first_fault(const std::vector<Finding>& findings, std::optional<std::size_t> block);

  TapeListener& listener_;
  TapeReplay& replay_;
  RunSettings settings_;
  bool recording_ = false;
  enum class State { before, header, ran, none };
  State state_ = State::before;
  std::optional<Block> header_;
  std::vector<Run> between_;
  std::optional<MachineRun> run_;
  std::vector<std::uint8_t> memory_;  // the machine's RAM as the run ended
  // What the run changed of the reading's counts.
  std::size_t faults_made_notes_ = 0, faults_added_ = 0, unknown_checked_ = 0, clean_made_ = 0,
              clean_lost_ = 0;
  bool stall_placed_ = false;
  std::optional<FirstFault> first_fault_;
};

// The verdict the inspector gives a TAP, the machine's run in it, with
// nothing listed: where the tape's own code gets past a fault (CBM pulses
// after the repeat copy, say), the tape loads, and renders.
Verdict check_tap_run(Pulses file, const ReadUpTo& done = {}, const RunSettings& settings = {});

}  // namespace reelsmith
