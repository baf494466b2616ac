// The model of a tape as the tests look at it: read straight from the
// library, and as reelsmith-inspect --json writes it.
#pragma once

#include <string>
#include <vector>

#include "reader/recording_reading.h"
#include "reader/tape_model.h"
#include "support/temp_dir.h"

namespace reelsmith::testing {

// The TAP reelsmith makes of `prgs` (written into `dir`) with `options`.
Bytes reelsmith_tape(const TempDir& dir, const std::vector<Bytes>& prgs, std::vector<std::string> options);

TapeModel tap_model(const Bytes& tap);
TapeModel recording_model(const Bytes& wav, const RecordingReading& reading = {});

// What is wrong with `document` as the --json of a reading that ended with
// exit status `status`: empty when it is JSON, of format 1, with its keys in
// their order, its verdict's status that of the exit status, and its counts
// those of its blocks, runs, faults and notes.
std::string json_problems(const std::string& document, int status);

}  // namespace reelsmith::testing
