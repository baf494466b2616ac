// The system's own words for why a call failed, for a message's cause: what
// strerror says of errno on POSIX, what FormatMessage says of GetLastError
// on Windows. Read right after the failing call, before anything else can
// change the error.
#pragma once

#include <string>

namespace reelsmith {

std::string last_system_error();

// The words for one error number (errno's values, on every system).
std::string system_error_text(int error_number);

}  // namespace reelsmith
