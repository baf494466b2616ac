/*
 * Hands the arguments and std::cout to reelsmith::run and returns its status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/driver.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return reelsmith::run(std::vector<std::string>(argv, argv + argc), std::cout);
}
