/*
 * Both functions give strerror's words, the first for errno as it stands when called.
 */
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

namespace reelsmith {

std::string last_system_error() { return system_error_text(errno); }

std::string system_error_text(int error_number) { return std::strerror(error_number); }

}  // namespace reelsmith
