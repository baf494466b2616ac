/*
 * Hands the arguments, program name included, to run_wav and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "wav/wav_driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run_wav(std::vector<std::string>(argv, argv + argc), std::cout);
}
