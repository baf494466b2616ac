// The files given with -h and -l, read and checked before the boot section
// is built from them.
#pragma once

#include <string>

#include "boot/boot_section.h"

namespace reelsmith {

// Each throws Failure, "Can't open NAME" or "Invalid header (loader) file
// (NAME)", when the file can't be opened or the machine couldn't use it.
BootImage read_custom_header(const std::string& name);
BootImage read_custom_loader(const std::string& name);

}  // namespace reelsmith
