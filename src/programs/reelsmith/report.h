// The -v summary of the image about to be written.
#pragma once

#include <ostream>

#include "programs/reelsmith/settings.h"

namespace reelsmith {

void print_report(const RunSettings& settings, std::ostream& out);

}  // namespace reelsmith
