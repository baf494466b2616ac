// Everything one run takes from its command line, and what the driver
// completes from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tape/found_field.h"

namespace reelsmith {

inline constexpr std::size_t MAX_PRGS = 99;
inline constexpr std::size_t MAX_BLOCK_NAMES = 99;

struct RunSettings {
  std::vector<std::string> prg_names;
  // One entry per PRG once the command line is complete.
  std::vector<std::string> block_names;
  std::optional<std::string> tap_name;
  std::optional<std::string> found_string;
  std::optional<std::string> jump_text;
  std::optional<std::string> header_name;
  std::optional<std::string> loader_name;
  bool unbootable = false;
  bool verbose = false;
  // 0: no forced jump.
  std::uint16_t jump_address = 0;
  FoundField found_field{};
};

}  // namespace reelsmith
