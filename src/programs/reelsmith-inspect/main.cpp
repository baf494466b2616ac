#include <iostream>

#include "platform/arguments.h"
#include "programs/reelsmith-inspect/inspector.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run_inspect(reelsmith::program_arguments(argc, argv), std::cout, std::cerr);
}
