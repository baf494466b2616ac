/*
 * Passes the command line to run_inspect and returns its exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "inspect/inspector.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run_inspect(std::vector<std::string>(argv, argv + argc), std::cout);
}
