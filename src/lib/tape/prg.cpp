#include "tape/prg.h"

namespace reelsmith {

std::int32_t prg_is_invalid(const std::uint8_t* address, std::int64_t size) {
  if (size < MIN_PRG_SIZE || size > MAX_PRG_SIZE) return 1;
  // The last data byte must still lie in the 64K address space.
  if (prg_load_address(address) + size - 3 > 0xFFFF) return 1;
  return 0;
}

}  // namespace reelsmith
