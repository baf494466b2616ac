// The listing of a tape: its model (tape_model.h) as text, block by block as
// the reading hands them on, so that a long recording prints as it goes.
//
// Each block gets one line, with where it starts and how long it runs, and
// its faults and notes under it (a long block's checksums first); pulses
// and pauses that are no block one line for each run of them; the header's
// faults go under its line, the tape's own before the verdict. On a tape
// with the built-in boot section and more than one Novaload block, lines
// before the verdict say which block the loader starts and which ones a
// program loads by name. Then the tape's length, and the last line is the
// verdict: one line, whatever went wrong.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "reader/tape_model.h"

namespace reelsmith {

// A time in a recording as the listing gives it: seconds to the millisecond.
std::string seconds_text(double seconds);

// A name or found string as the listing quotes it: bytes outside printable
// ASCII, a quote and a backslash as \xNN.
std::string quoted(const std::string& text);

class TextListing : public TapeListener {
 public:
  TextListing(std::ostream& out, bool recording) : out_(out), recording_(recording) {}

  void tap_header(const TapHeader& header) override;
  void recording_header(const RecordingHeader& header) override;
  void block(const Block& block) override;
  void run(const Run& run) override;
  // A line of the caller's own, in its place: what became of a block's
  // file, say.
  void line(const std::string& text) { out_ << text << "\n"; }
  // The tape's own faults, the parts and the verdict.
  void finish(const Verdict& verdict);

 private:
  std::string place(const TapePlace& at) const;
  std::string span(const TapePlace& at, const TapePlace& until) const;
  void findings(const std::vector<Finding>& list);
  void checksum_lines(const Block& b);
  void verdict(const Verdict& v);
  void pulse_means(const Block& b);
  void cbm_line(const Block& b);
  void novaload_line(const Block& b);
  void unknown_line(const Block& b);
  void loaded_lines(const Block& b);
  void run_line(const MachineRun& run);

  std::ostream& out_;
  bool recording_;
  struct PartLine {
    std::size_t number;
    std::string name;
    BlockPart part;
    std::optional<std::size_t> found_first;
  };
  std::vector<PartLine> parts_;
};

}  // namespace reelsmith
