#include "tape/prg.h"

#include <algorithm>

namespace reelsmith {

bool prg_is_invalid(const std::uint8_t* address, std::int64_t size) {
  if (size < MIN_PRG_SIZE || size > MAX_PRG_SIZE) return true;
  // The last data byte must still lie in the 64K address space.
  return prg_load_address(address) + size - 3 > 0xFFFF;
}

std::vector<std::uint8_t> prg_image(std::uint16_t address, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> image(data.size() + 2);
  image[0] = low_byte(address);
  image[1] = high_byte(address);
  std::copy(data.begin(), data.end(), image.begin() + 2);
  return image;
}

}  // namespace reelsmith
