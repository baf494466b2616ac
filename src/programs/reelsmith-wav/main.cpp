#include <iostream>

#include "platform/arguments.h"
#include "platform/standard_output.h"
#include "programs/reelsmith-wav/wav_driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  // Standard output through a buffer that keeps why a write failed.
  reelsmith::StandardOutputBuffer standard_output;
  std::ostream out(&standard_output);
  return reelsmith::run_wav(reelsmith::program_arguments(argc, argv), out, std::cerr);
}
