// reelsmith-inspect: lists a C16 TAP image, or a recording of a tape, block
// by block, checks every byte the machine would check, and can write the
// blocks back as files; or writes what it found as one JSON document.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/pulses.h"
#include "reader/boot_run.h"
#include "reader/tape_reading.h"
#include "tape/byte_source.h"

namespace reelsmith {

// What goes to the output: the listing, or (`json`) the model of the tape
// as one JSON document, which names the file as `file`.
struct InspectOutput {
  bool json = false;
  std::string file;
};

// Lists and checks the image in `file`: the listing or the JSON on `out`,
// what went wrong beside the tape (a file that couldn't be written) on
// `err`. With `extract_dir`, every block that reads back cleanly is written
// there: Novaload blocks and the program after a CBM header as PRG files,
// headers as their 194-byte images. Returns the reading's status
// (LISTING_OK, _FAILED or _UNCHECKED).
int inspect_tap(Pulses file, std::ostream& out, std::ostream& err,
                const std::optional<std::string>& extract_dir, const ReadUpTo& done = {},
                const InspectOutput& output = {}, const RunSettings& run = {});

struct RecordingOptions {
  // Of a stereo recording: 0 left, 1 right; none: the left, or the right
  // when only it holds a signal.
  std::optional<unsigned> channel;
  Polarity polarity = Polarity::found;
  std::optional<std::string> tap_out;  // where to write the pulses as a TAP
  RunSettings run;                     // the machine that runs the tape's code
};

// Lists and checks the recording `wav` holds (a WAV file, from its start)
// the same way, positions given as time in the recording; a channel picked
// because the other is silent is a note on `err`. A WAV that can't be read
// is a line on `err` saying why (in the JSON, its verdict), and 1.
int inspect_recording(ByteSource& wav, std::ostream& out, std::ostream& err,
                      const std::optional<std::string>& extract_dir,
                      const RecordingOptions& options, const InspectOutput& output = {});

// The command line: reelsmith-inspect [--json] [-x DIR] [-c left|right] [-i]
// [-t OUT] FILE, where FILE is a TAP or, when it starts with a RIFF/WAVE header, a
// recording; a file that starts as neither is refused in one line. The
// listing or the JSON goes to `out`, errors and warnings to `err`. Returns
// the exit status: 0 all checks passed, 1 a check failed or a file (or
// `out`) can't be read or written, 2 a malformed command line, 3 no check
// failed but some blocks are in an encoding the reader doesn't know.
// Several files or a folder ([-v] [-j N] PATH...) give a line a tape (or
// its whole listing, or its document on one line) and a summary, the
// status the worst of theirs.
int run_inspect(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);
// The same; with `progress` (standard error is a terminal), the tapes done
// of several go to `err` as they are read.
int run_inspect_with_progress(const std::vector<std::string>& argv, std::ostream& out,
                              std::ostream& err, bool progress);

}  // namespace reelsmith
