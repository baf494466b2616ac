// Reading a tape into its model (tape_model.h), block by block, with the
// machine's verdict on it.
//
// Runs of pulses come in, from a TAP or from a recording; each is taken for
// the block it opens (a CBM block or a Novaload one) and read with the
// loader's own rules (novaload_reader.h, rom_reader.h), or, built like a
// block but in neither encoding, measured as a block in an unknown encoding
// (unknown_encoding.h).
// Pulses that belong to no block are gathered into one run until the next
// block; so are pause records with nothing between them. A CBM header and
// the CBM block after it are the header and the program it announces; on a
// tape with the built-in boot section, each Novaload block gets its part
// (boot_parts.h). Each block and run goes to a listener as soon as it is
// finished.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cbm/rom_reader.h"
#include "novaload/novaload_reader.h"
#include "reader/boot_parts.h"
#include "reader/classifier.h"
#include "reader/tape_model.h"
#include "reader/unknown_encoding.h"
#include "tape/symbols.h"
#include "tape/tap.h"

namespace reelsmith {

// Hears the pulses of a recording, block by block, to write them down as a
// TAP: a block's pulses with the symbols they were taken for, other pulses
// with none.
class PulseTranscript {
 public:
  virtual ~PulseTranscript() = default;
  virtual void pulses(std::span<const float> cycles, Symbols symbols) = 0;
  virtual void pause(std::uint64_t cycles) = 0;
};

class TapeReading {
 public:
  // `listener` hears the header, blocks and runs; `transcript`, if there is
  // one, the pulses of a recording.
  TapeReading(TapeListener& listener, bool recording, PulseTranscript* transcript = nullptr)
      : listener_(listener), recording_(recording), transcript_(transcript) {}

  // The TAP's header; false when its pulses can't be read.
  bool tap_header(Pulses file);
  // `done` hears, as the reading passes them within a segment, how far the
  // file's bytes have been read: a long one needn't stay in memory whole.
  void passing(ReadUpTo done) { passed_ = std::move(done); }
  void recording_header(const RecordingHeader& header);
  void tap_segment(const TapSegment& segment);
  // A run of a recording, measured in `inverted` polarity, as loud as
  // `amplitude`.
  void recorded_run(const PulseRun& run, bool inverted, float amplitude);
  // Hands on what is still pending at the end of the tape.
  void flush();
  // The verdict, once the tape has been read.
  Verdict finish();

 private:
  TapePlace place(const PulseRun& run, std::size_t index) const;
  void fault(const TapePlace& at, std::string what);
  // What the machine gets past: a note, no fault.
  void note(const TapePlace& at, std::string what);
  void count_pulses(const PulseRun& run, Symbols symbols, Encoding encoding);
  void thresholds(const PulseRun& run, Encoding encoding);
  void open_block(BlockKind kind, const TapePlace& at);
  void close_block();
  // Returns what follows the block's end in a recording's run, if anything.
  std::optional<PulseRun> block(const PulseRun& run, Encoding encoding);
  void cbm_block(const PulseRun& run, CbmPulses pulses);
  void cbm_notes(const PulseRun& run, const CbmRead& r);
  void failed_bytes(const PulseRun& run, const CbmCopy& copy, const char* which, const char* outcome);
  void classify_first(const PulseRun& run, Encoding encoding, std::size_t count, bool more = false);
  NovaloadRead read_novaload(const PulseRun& run);
  void novaload_block(const PulseRun& run, NovaloadRead r);
  void novaload_part(const NovaloadRead& r);
  bool after_trailer(const PulseRun& run, std::size_t at, std::size_t extra);
  PulseRun segment_run(std::size_t from, std::size_t count);
  bool within(const PulseRun& run, std::size_t& wanted);
  void tap_run();
  void stray(const PulseRun& run);
  void unknown_block(const PulseRun& run, const UnknownBlock& b);
  double tap_seconds(const PulseRun& run, std::size_t index) const;
  // The cycles of the segment's pulses before `pulse`.
  std::uint64_t segment_cycles_to(std::size_t pulse) const;
  void unrecognised(const PulseRun& run);
  void flush_unrecognised();
  // Those runs, when the machine may have lost a block there.
  void lost_block();
  bool could_be_lost() const;
  // The boot's loader, once the tape has been read, when it never finds the
  // block it asks for.
  void boot_waits();
  // Pauses end `until` the next pulses, or the end of the file.
  void flush_pauses(const TapePlace& until);
  void end_line(const PulseRun& run, bool measured = true);
  void transcribe(const PulseRun& run, Symbols symbols);
  void extract(const std::string& stem, std::vector<std::uint8_t> bytes);

  TapeListener& listener_;
  bool recording_;
  PulseTranscript* transcript_;
  // The block being read, and the findings since the last block or run.
  Block block_;
  std::vector<Finding> findings_;
  std::optional<std::size_t> in_block_;
  std::size_t blocks_ = 0;
  std::size_t unknown_ = 0;  // of them, in an encoding this reader doesn't know
  std::size_t read_clean_ = 0;
  std::size_t faults_ = 0, notes_ = 0;
  std::optional<FirstFault> first_fault_;
  // After a CBM header, the next CBM block is the program it announces.
  std::optional<std::uint16_t> announced_start_, announced_end_;
  std::string announced_name_;
  BootParts parts_;
  // After the boot's loader, before the block it starts: the first place
  // where the machine may have lost that block. Whether everything the boot
  // loads, that block included, read clean.
  std::optional<TapePlace> lost_at_;
  bool boot_loaded_ = false;
  // Where the recording ends.
  double end_seconds_ = 0;
  // Runs of pulses that are no block, handed on as one.
  TapePlace junk_from_, junk_to_;
  std::size_t junk_runs_ = 0, junk_pulses_ = 0;
  PulseHistogram junk_histogram_{};
  bool junk_block_like_ = false;  // some run of them could be a known block that didn't read
  // Pulses that belonged to no block, and where the first of them was.
  std::size_t stray_pulses_ = 0;
  TapePlace first_stray_at_;
  // In a recording: how loud those runs were, and the blocks around them.
  double junk_swing_ = 0, junk_cycles_ = 0;
  float block_amplitude_ = 0, run_amplitude_ = 0;
  TapeLikePulses junk_tape_like_;  // of their pulses, how many have a loader's lengths
  // Pause records with nothing between them, handed on as one run.
  TapePlace pauses_from_;
  std::size_t pauses_ = 0;
  // Buffers reused from block to block: of a TAP, the pulses of the
  // segment's stretch being read, from pulse `held_from_`.
  std::vector<float> cycles_, low_;
  std::size_t held_from_ = 0;
  ReadUpTo passed_;
  std::size_t passed_to_ = 0;  // the offset it last heard
  std::vector<Symbol> symbols_;
  // Where the TAP segment being read starts in time: its clock and the
  // cycles before it; its first pulse's offset. The file's size, where the
  // tape ends.
  double clock_hz_ = static_cast<double>(PAL_CLOCK_HZ);
  double tape_cycles_ = 0;
  std::size_t segment_offset_ = 0;
  TapSegment segment_;
  // The cycles of the segment's pulses before pulse `summed_to_`.
  mutable std::size_t summed_to_ = 0;
  mutable std::uint64_t summed_cycles_ = 0;
  std::size_t file_size_ = 0;
  // A file shorter than its header's size field says: the bytes missing,
  // whether that is the tape's first fault, and the block the file ends
  // in (its pulses, or the pause after it).
  std::size_t missing_bytes_ = 0;
  bool missing_first_ = false;
  std::optional<std::size_t> ends_in_block_;
  bool ends_in_pause_ = false;
  void cut_short_fault();
  // How the block being read was measured (recordings only).
  double speed_ = 1;
  bool inverted_ = false;
  // Trailing pulses of the last block, passed on as no block.
  std::optional<PulseRun> after_block_;
};

// Reads the TAP image in `file` into `reading`, up to the verdict. `done`
// hears how far the file has been read.
void read_tap(Pulses file, TapeReading& reading, const ReadUpTo& done = {});

// Does the tape read as the machine reads it: the verdict alone.
Verdict check_tap(Pulses file, const ReadUpTo& done = {});

}  // namespace reelsmith
