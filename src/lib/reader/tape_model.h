// What reading a tape finds, as data: the header, the blocks with their
// fields, pulse classes, histogram and what the machine makes of them, the
// runs of pulses and pauses that are no block, and the verdict. The text
// listing and the JSON document are renderings of it (text_listing.h,
// json_listing.h); whoever needs the verdict asks it, not a rendering.
//
// The reading hands each block and run on as it is finished
// (TapeListener), so a listing of a long recording prints as it goes and
// memory holds one block at a time; a caller that wants the whole tape
// keeps them (TapeModel). No block keeps its pulses: its histogram is 256
// counters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/pulses.h"
#include "audio/wav_reader.h"
#include "machine/machine.h"
#include "tape/tap.h"
#include "tape/tape_place.h"

namespace reelsmith {

// What the machine stumbles over (a fault) or gets past (a note), and where.
struct Finding {
  bool fault = false;
  TapePlace at;
  std::string what;
};

// The pulses a loader took for one of its classes, and their mean length
// in TAP units (8 cycles); the mean means nothing when there are none.
struct PulseClassCount {
  std::string name;
  std::size_t count = 0;
  double mean_units = 0;
};

// Pulses of each length in TAP units, 0 to 255; longer ones count as 255.
inline constexpr std::size_t HISTOGRAM_LENGTHS = 256;
using PulseHistogram = std::array<std::uint32_t, HISTOGRAM_LENGTHS>;

// A block is one of the ROM's (its header or a program), a Novaload block,
// one built like a block in an encoding this reader doesn't know, or
// pulses with a known loader's lengths where no block begins: a block the
// machine may have lost.
enum class BlockKind { cbm_header, cbm_program, novaload, unknown, no_block };

// What a Novaload block is to the built-in boot's loader and the program it
// starts: the block the loader starts (the first named NOVA after it); one
// a program can load by name; one before that, which the loader passes over
// and a program reaches only on a rewound tape; one whose name an earlier
// block after the started one has too, which a LOAD of that name finds
// first.
enum class BlockPart { none, starts, by_name, passed_over, shadowed };

// How a block's line ends: with the pause after it, a pause record the file
// ends inside, the end of the tape, or (a block in an unknown encoding with
// pulses after it, pulses where no block begins) nothing.
enum class LineEnd { none, pause, cut_short, end_of_tape };

// What the ROM read of a CBM block.
struct CbmFields {
  std::int64_t pilot = 0;
  bool read = false;  // it got a copy out of the block; the rest is known only then
  std::size_t data_bytes = 0;
  bool countdowns_ok = false;
  std::int64_t parity_errors[2] = {};  // first copy, repeat
  std::uint8_t checksums[2] = {};
  bool checksums_ok = false, copies_agree = false;
  std::int64_t trailers[2] = {};
  std::uint8_t type = 0;  // a header's file type
  std::string found;      // a header's 16 bytes of found string, as stored
};

// What the turbo reader read of a Novaload block.
struct NovaloadFields {
  std::int64_t lead_in = 0;
  bool fields_read = false;  // its header's fields (load, end, length) are known
  std::uint16_t load_field = 0, end_field = 0, length_field = 0;
  std::size_t length = 0;
  std::vector<std::uint8_t> checksums;  // the header's, then one per page
  std::optional<std::int64_t> trailer;  // when it was read to its end
};

// How a block in an unknown encoding is built.
struct UnknownFields {
  double duration_seconds = 0;
  std::size_t lead_in = 0;
  std::size_t lead_in_period = 1;  // the pulses of the pattern its lead-in repeats
};

struct Block {
  std::size_t number = 0;
  BlockKind kind = BlockKind::unknown;
  TapePlace at, until;  // its first pulse, and just after its last
  // A Novaload block's name, a CBM header's file name (its found string
  // without the spaces after it), as the bytes on tape.
  std::optional<std::string> name;
  // A CBM header: where the program after it loads; a program: where its
  // header said it does; a Novaload block: its load address and end field.
  std::optional<std::uint16_t> load_address, end_address;
  std::size_t pulses = 0;  // that its loader read as its own
  std::vector<PulseClassCount> classes;
  // Where the loader tells one class from the next, in TAP units: a TAP's
  // Novaload pulses by the turbo reader's threshold, a TAP's CBM pulses by
  // the ROM's thresholds on the low phase, doubled (a pulse of even halves
  // changes class there), a recording's by the thresholds it was read with,
  // scaled to its speed. None for a block of no known encoding.
  std::vector<double> thresholds;
  PulseHistogram histogram{};
  std::optional<bool> loads;  // the machine would load it; unknown for an unknown encoding
  BlockPart part = BlockPart::none;
  std::optional<std::size_t> found_first;  // shadowed: the earlier block of its name
  std::vector<Finding> findings;           // in the order they were found
  // A recording's block: the speed measured on its pilot (above 1 the tape
  // runs fast) and the polarity it was read in.
  std::optional<double> speed;
  bool inverted = false;
  LineEnd line_end = LineEnd::none;
  std::uint64_t pause_cycles = 0;
  double pause_seconds = 0;  // by the tape's clock
  std::size_t runs = 0;  // pulses where no block begins: the runs they came in
  CbmFields cbm;
  NovaloadFields novaload;
  UnknownFields unknown;
  // What the machine would load, to be written as a file (NN-name.prg);
  // empty when it loads nothing. Handed on with the block, not kept.
  std::string file_name;
  std::vector<std::uint8_t> image;
  // A CBM block: the bytes the ROM keeps of it (a header: its data from
  // the file type on), even where it reports the load as failed; what the
  // machine's run starts from. Handed on with the block, not kept.
  std::vector<std::uint8_t> rom_data;
  // A block in an encoding this reader doesn't know whose loader the
  // machine ran: the memory it wrote from the block, and (handed on, not
  // kept) each range as a PRG to be written as a file.
  std::vector<LoadedRange> loaded;
  struct LoadedFile {
    std::string name;
    std::vector<std::uint8_t> image;
  };
  std::vector<LoadedFile> loaded_files;
};

// What is no block: pause records with no pulses between them, pulses no
// loader reads, or (in a recording) hiss.
enum class RunKind { pauses, pulses, noise };

struct Run {
  RunKind kind = RunKind::pulses;
  TapePlace at, until;
  std::size_t count = 0;  // pause records, or pulses
  std::size_t runs = 0;   // of pulses: the runs between silences they came in
  std::vector<Finding> findings;
};

struct TapHeader {
  std::size_t file_bytes = 0;
  std::optional<TapHeaderInfo> info;  // none: shorter than the header
  std::size_t bytes_after = 0;        // what follows the header
  std::vector<Finding> findings;
};

struct RecordingHeader {
  std::uint64_t file_bytes = 0;
  WavInfo wav;
  unsigned channel = 0;
  Polarity polarity = Polarity::found;  // as asked for; each block says what it was read in
  bool channel_picked = false;          // the right one, by itself, for the left is silent
};

// What the embedded machine did with a tape with a boot section
// (reader/boot_run.h): the ROM's hand-over, then the tape's own code.
struct MachineRun {
  Model model = Model::plus4;
  Video video = Video::pal;
  // BASIC shows READY. and nothing the tape loaded runs: no run to judge.
  bool nothing_runs = false;
  std::string handover;  // how the ROM handed over
  // How it ended; `loaded` holds the ROM's two blocks first, then what the
  // tape's code loaded.
  RunOutcome outcome;
  std::vector<std::string> screen;  // the final screen, 25 lines of text
};

struct FirstFault {
  std::optional<std::size_t> block;  // none: the header's, a run's or the tape's
  TapePlace at;
  std::string what;
};

// The exit statuses of a reading: every block known and read; a fault (or
// a block that couldn't be written); no fault, but blocks in an encoding
// this reader doesn't know.
inline constexpr int LISTING_OK = 0;
inline constexpr int LISTING_FAILED = 1;
inline constexpr int LISTING_UNCHECKED = 3;

struct Verdict {
  std::size_t blocks = 0;
  std::size_t read_clean = 0;  // blocks of a known encoding without a fault
  std::size_t unchecked = 0;   // blocks in an encoding this reader doesn't know
  std::size_t faults = 0, notes = 0;
  std::size_t not_written = 0;  // files the caller was asked for and couldn't write
  std::optional<FirstFault> first_fault;
  // The tape's own faults, after its blocks: no block in it at all, a file
  // cut short.
  std::vector<Finding> findings;
  // How long the tape runs: a TAP's pulses and pauses by its clock, a
  // recording's samples.
  double seconds = 0;
  // The machine's run, of a tape with a boot section.
  std::optional<MachineRun> run;
  bool run_unchecked() const {
    return run && !run->nothing_runs && run->outcome.end == RunEnd::unchecked;
  }
  int status() const {
    if (faults > 0 || not_written > 0) return LISTING_FAILED;
    return unchecked > 0 || run_unchecked() ? LISTING_UNCHECKED : LISTING_OK;
  }
};

// Hears the header, then each block and run as the reading finishes it.
class TapeListener {
 public:
  virtual ~TapeListener() = default;
  virtual void tap_header(const TapHeader&) {}
  virtual void recording_header(const RecordingHeader&) {}
  virtual void block(const Block&) {}
  virtual void run(const Run&) {}
};

// The whole tape, kept.
struct TapeModel {
  bool recording = false;
  std::optional<TapHeader> tap;
  std::optional<RecordingHeader> recording_header;
  std::vector<Block> blocks;  // without their images
  std::vector<Run> runs;
  Verdict verdict;
};

class ModelKeeper : public TapeListener {
 public:
  explicit ModelKeeper(TapeModel& model) : model_(model) {}
  void tap_header(const TapHeader& h) override { model_.tap = h; }
  void recording_header(const RecordingHeader& h) override {
    model_.recording = true;
    model_.recording_header = h;
  }
  void block(const Block& b) override;
  void run(const Run& r) override { model_.runs.push_back(r); }

 private:
  TapeModel& model_;
};

}  // namespace reelsmith
