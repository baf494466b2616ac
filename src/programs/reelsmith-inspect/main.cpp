#include <iostream>

#include "platform/arguments.h"
#include "platform/standard_output.h"
#include "programs/reelsmith-inspect/inspector.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Standard output through a buffer that keeps why a write failed.
  reelsmith::StandardOutputBuffer standard_output;
  std::ostream out(&standard_output);
  return reelsmith::run_inspect_with_progress(reelsmith::program_arguments(argc, argv), out,
                                                std::cerr, reelsmith::is_terminal(2));
}
