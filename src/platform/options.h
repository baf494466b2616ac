// A command line read by the system's getopt_long, as users of command-line
// tools type one: short options bundled (-if) and with their values joined
// (-xDIR) or apart (-x DIR), long options with their values after '=' or
// apart (--machine=c16, --machine c16) and by any prefix that names one
// alone (--mach), "--" ending the options, a lone "-" a word, and the
// words anywhere among the options.
//
// getopt_long is POSIX's (glibc), musl's (the page's emscripten) and
// MinGW-w64's (the BSD one). It keeps its place in globals, which this
// resets for every line, so a process may read many lines in turn (the
// tests, the page), one at a time. It runs in the POSIX order ('+': the
// options stop at the first word) on each system alike, whatever
// POSIXLY_CORRECT says, and each word is taken here before it goes on, so
// that the three read one line the same way.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace reelsmith {

struct OptionSpec {
  char short_name = '\0';           // 'x' for -x; '\0' for a long option alone
  const char* long_name = nullptr;  // "machine" for --machine; nullptr for none
  bool takes_value = false;
};

struct ReadArgument {
  enum class Kind {
    option,          // `option` was given, with `text` its value (empty for none)
    word,            // `text` is a word
    unknown,         // `text` is no option: "-q", "--quiet" (without its "=value")
    ambiguous,       // `text` is the start of more than one long option: "--v"
    missing_value,   // `option` came last, without its value
    unwanted_value,  // `option` takes no value, and was given one: --json=yes
  };
  Kind kind = Kind::word;
  std::size_t option = 0;  // its index in the specs
  std::string text;
};

// Every option and word of `args` (the program's name not among them), in
// their order, and each argument getopt_long refuses where it stands; it
// reads on past a refusal.
std::vector<ReadArgument> read_options(std::span<const std::string> args,
                                       std::span<const OptionSpec> specs);

}  // namespace reelsmith
