// The model of a tape (tape_model.h) as one JSON document, format 1: what
// reelsmith-inspect --json writes, and the page reads. Its keys, in order,
// are documented in docs/json.md and in man reelsmith-inspect.
#pragma once

#include <ostream>
#include <string>

#include "reader/tape_model.h"

namespace reelsmith {

inline constexpr int JSON_FORMAT = 1;

// Writes `model`, the tape in the file the user named `file`.
void write_json(std::ostream& out, const std::string& file, const TapeModel& model);

}  // namespace reelsmith
