// What reelsmith says on its error stream about the tape it has just
// written, where the machine wouldn't start the program.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "reader/start_check.h"

namespace reelsmith {

// Two lines, each beginning "reelsmith:": the cause (a warning, or a note),
// then what the user gives instead.
void warn(std::ostream& err, const StartWarning& warning);

// A boot of the user's own (a custom header or loader): the embedded
// machine runs the TAP's bytes `tap`, written as `tap_name`, from the ROM's
// LOAD of its boot on. Nothing where it starts the program, or where its
// run can't be judged.
std::vector<StartWarning> custom_boot_warnings(std::span<const std::uint8_t> tap,
                                               const std::string& tap_name);

}  // namespace reelsmith
