/*
 * Passes the command line and standard streams to run, whose status becomes the exit status.
 */
#include <iostream>

#include "platform/arguments.h"
#include "programs/reelsmith/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run(reelsmith::program_arguments(argc, argv), std::cout, std::cerr);
}
