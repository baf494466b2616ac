// One run of reelsmith: command line in, TAP file and messages out.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace reelsmith {

// Seams for tests; a normal run leaves them empty.
struct RunHooks {
  // Called after the PRGs have been measured and before they are encoded.
  std::function<void()> between_passes;
};

// `argv` starts with the program's name. Everything is printed to `out`,
// after the banner ("Reelsmith v" and the version, between empty lines);
// the result is the exit status, 0 after "Done.", 1 after one message. The
// cause of a failure, where there is more to say than the message, follows
// on `err` in one line beginning "reelsmith: ". --help shows the usage
// after the banner and --version the version alone, each with status 0.
int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
        const RunHooks& hooks = {});

// What reelsmith prints when it refuses the PRG `name` holding `bytes`, line
// end included; empty when it takes the PRG.
std::string prg_refusal(const std::string& name, std::span<const std::uint8_t> bytes);

}  // namespace reelsmith
