#include <iostream>

#include "platform/arguments.h"
#include "programs/reelsmith-wav/wav_driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run_wav(reelsmith::program_arguments(argc, argv), std::cout, std::cerr);
}
