// reelsmith-wav: a TAP image as a WAV file, to play into a datasette
// through a cassette adapter or to record onto a cassette.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace reelsmith {

// Shown for a malformed command line.
extern const char* const WAV_USAGE;

// The command line: reelsmith-wav [-r RATE] [-b 8|16] [-i] [-f] FILE.tap
// [FILE.wav | -]; `argv` starts with the program's name. What was written
// and "Done." go to `out` (to `err` where the WAV goes to standard output,
// "-"), warnings and the one message of a failure to `err`;
// the result is the exit status: 0 after "Done.", 1 after a failure's
// message, 2 for a malformed command line.
int run_wav(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace reelsmith
