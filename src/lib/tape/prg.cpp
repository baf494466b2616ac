#include "tape/prg.h"

namespace reelsmith {

bool prg_is_invalid(const std::uint8_t* address, std::int64_t size) {
  if (size < MIN_PRG_SIZE || size > MAX_PRG_SIZE) return true;
  // The last data byte must still lie in the 64K address space.
  return prg_load_address(address) + size - 3 > 0xFFFF;
}

}  // namespace reelsmith
