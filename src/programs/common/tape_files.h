// What reelsmith-inspect and reelsmith-wav take a file to be by its first
// bytes, and the words both use for what a file is not.
#pragma once

#include <string>

#include "tape/failure.h"
#include "tape/tap.h"

namespace reelsmith {

inline constexpr const char* NO_TAP_SIGNATURE = "no C16-TAPE-RAW signature";
inline constexpr const char* NO_WAV_HEADER = "no RIFF WAVE header";

// Whether `file` opens with a TAP's signature, C16-TAPE-RAW or VICE's
// C64-TAPE-RAW, or, cut short inside it, with as much of one as it holds.
bool starts_like_tap(Pulses file);

// For a file that is neither a TAP nor a recording, in one line: "game.prg
// is neither a C16 TAP nor a WAV recording: no C16-TAPE-RAW signature, no
// RIFF WAVE header".
Failure no_tape(const std::string& name);

}  // namespace reelsmith
