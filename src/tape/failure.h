// The one way a run fails: the message travels up to the driver's caller,
// which prints it and ends with status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace reelsmith {

class Failure : public std::runtime_error {
 public:
  // `text` is printed exactly as given; it carries its own line end(s).
  explicit Failure(std::string text) : std::runtime_error(std::move(text)) {}
};

// A message printed "as a line".
inline Failure line_failure(const std::string& text) { return Failure(text + "\n"); }

}  // namespace reelsmith
