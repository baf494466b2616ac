// The listing of a tape, block by block, and the machine's verdict on it.
//
// Runs of pulses come in, from a TAP or from a recording; each is taken for
// the block it opens (a CBM block or a Novaload one) and read with the
// loader's own rules (tap_reader.h), or, built like a block but in neither
// encoding, measured as a block in an unknown encoding (unknown_encoding.h).
// Each block gets one line, with the faults and notes under it; pulses that
// belong to no block are summed up in one line; the last line is the
// verdict. The blocks the machine would load
// go to a sink the caller gives, which decides where they are kept: the
// listing does no file I/O of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "reader/classifier.h"
#include "reader/tap_reader.h"
#include "reader/unknown_encoding.h"

namespace reelsmith {

// Receives a block the machine would load, under the file name it has in
// the listing (NN-name.prg); sets `line`, what became of it, for the
// listing, and returns false when it couldn't be kept.
using BlockSink = std::function<bool(const std::string& file_name,
                                     const std::vector<std::uint8_t>& bytes, std::string& line)>;

// Hears the pulses of a recording, block by block, to write them down as a
// TAP: a block's pulses with the symbols they were taken for, other pulses
// with none.
class PulseTranscript {
 public:
  virtual ~PulseTranscript() = default;
  virtual void pulses(std::span<const float> cycles, Symbols symbols) = 0;
  virtual void pause(std::uint64_t cycles) = 0;
};

struct TapVerdict {
  std::size_t faults = 0;      // none: the machine would load every block it knows
  std::string first_fault_at;  // as the verdict line gives it: the offset
  std::string first_fault;
  std::size_t unchecked = 0;   // blocks in an encoding this reader doesn't know
};

// The exit statuses of a listing: every block known and read; a fault (or a
// block that couldn't be written); no fault, but blocks in an encoding this
// reader doesn't know.
inline constexpr int LISTING_OK = 0;
inline constexpr int LISTING_FAILED = 1;
inline constexpr int LISTING_UNCHECKED = 3;

// A position in a recording as the listing gives it: seconds to the
// millisecond.
std::string seconds_text(double seconds);

class TapeListing {
 public:
  // `sink` receives the blocks the machine would load, if it is set;
  // `transcript` the pulses of a recording.
  TapeListing(std::ostream& out, const BlockSink& sink, bool recording,
              PulseTranscript* transcript = nullptr)
      : out_(out), sink_(sink), recording_(recording), transcript_(transcript) {}

  // The TAP's header; false when its pulses can't be read.
  bool check_header(Pulses file);
  void tap_segment(const TapSegment& segment);
  // A run of a recording, measured in `inverted` polarity, as loud as
  // `amplitude`.
  void recorded_run(const PulseRun& run, bool inverted, float amplitude);
  // Lists what is still pending at the end of the tape.
  void flush() {
    flush_unrecognised();
    flush_pauses();
  }
  int finish();
  // A file the user asked for that could not be written.
  void write_failed(const std::string& line) {
    out_ << line << "\n";
    ++write_errors_;
  }
  bool recording() const { return recording_; }
  TapVerdict verdict() const { return {faults_, first_fault_at_, first_fault_, unknown_}; }

 private:
  void fault(const std::string& where, const std::string& what);
  // What the machine gets past, listed but no fault.
  void note(const std::string& where, const std::string& what) {
    line_faults_.push_back("NOTE at " + where + ": " + what);
  }
  void pulse_lengths(const PulseRun& run, Symbols symbols, Encoding encoding);
  // Returns what follows the block's end in a recording's run, if anything.
  std::optional<PulseRun> block(const PulseRun& run, Encoding encoding);
  void cbm_block(const PulseRun& run, CbmPulses pulses);
  void cbm_notes(const PulseRun& run, const CbmRead& r);
  void failed_bytes(const PulseRun& run, const CbmCopy& copy, const char* which, const char* outcome);
  void novaload_block(const PulseRun& run, Symbols symbols);
  bool after_trailer(const PulseRun& run, std::size_t at, std::size_t extra);
  void tap_run(PulseRun run);
  void stray(const PulseRun& run);
  void unknown_block(const PulseRun& run, const UnknownBlock& b);
  double tap_seconds(const PulseRun& run, std::size_t index) const;
  void unrecognised(const PulseRun& run);
  void flush_unrecognised();
  void flush_pauses();
  void end_line(const PulseRun& run, bool measured = true);
  void print_faults();
  void transcribe(const PulseRun& run, Symbols symbols);
  void extract(const std::string& stem, const std::vector<std::uint8_t>& bytes);
  std::string prefix() const;

  std::ostream& out_;
  const BlockSink& sink_;
  bool recording_;
  PulseTranscript* transcript_;
  std::size_t blocks_ = 0;
  std::size_t unknown_ = 0;  // of them, in an encoding this reader doesn't know
  std::size_t faults_ = 0;
  std::size_t write_errors_ = 0;
  std::string first_fault_at_;
  std::string first_fault_;
  std::vector<std::string> line_faults_;
  // After a CBM header, the next CBM block is the program it announces.
  std::optional<std::uint16_t> announced_start_, announced_end_;
  std::string announced_name_;
  // Runs of pulses that are no block, reported as one line.
  std::string junk_from_, junk_to_;
  std::size_t junk_runs_ = 0, junk_pulses_ = 0;
  bool junk_block_like_ = false;  // some run of them could be a known block that didn't read
  // Pulses that belonged to no block, and where the first of them was.
  std::size_t stray_pulses_ = 0;
  std::string first_stray_at_;
  // In a recording: how loud those runs were, and the blocks around them.
  double junk_swing_ = 0, junk_cycles_ = 0;
  float block_amplitude_ = 0, run_amplitude_ = 0;
  std::size_t junk_tape_like_ = 0;  // of their pulses, how many have a loader's lengths
  // Pause records with nothing between them, reported as one line.
  std::string pauses_from_;
  std::size_t pauses_ = 0;
  // Buffers reused from block to block.
  std::vector<float> cycles_, low_;
  std::vector<Symbol> symbols_;
  // Where the TAP segment being read starts in time: its clock and the
  // cycles before it; its first pulse's offset.
  double clock_hz_ = static_cast<double>(PAL_CLOCK_HZ);
  double tape_cycles_ = 0;
  std::size_t segment_offset_ = 0;
  // How the block being read was measured (recordings only).
  double speed_ = 1;
  bool inverted_ = false;
  // Trailing pulses of the last block, passed on as no block.
  std::optional<PulseRun> after_block_;
};


// Lists and checks the TAP image in `file`; the blocks the machine would
// load go to `sink`. Returns LISTING_OK, _FAILED or _UNCHECKED. `done`
// hears how far the file has been read.
int list_tap(Pulses file, std::ostream& out, const BlockSink& sink = {}, const ReadUpTo& done = {});

// What `list_tap` would conclude, without its listing: does the tape read
// as the machine reads it.
TapVerdict check_tap(Pulses file, const ReadUpTo& done = {});

}  // namespace reelsmith
