#include "tape/prg.h"

#include <sys/stat.h>
#include <sys/types.h>

#include "tape/file.h"

namespace reelsmith {

// Measured without moving the read position: a plain file by its status,
// anything else by seeking to its end and back.
std::int64_t prg_file_size(std::FILE* file) {
  struct stat st {};
  if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
  const off_t here = ftello(file);
  if (here < 0 || fseeko(file, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(file);
  if (size < 0 || fseeko(file, here, SEEK_SET) != 0) return 0;
  return size;
}

std::int32_t prg_is_invalid(std::FILE* file, std::int64_t size) {
  if (prg_file_size(file) <= 2) return 1;
  std::uint8_t address[2];
  if (!read_from_start(file, address, 2) || fseeko(file, 2, SEEK_SET) != 0) return 1;
  if (size <= 3 || size > MAX_PRG_SIZE) return 1;
  // The last data byte must still lie in the 64K address space.
  if (prg_load_address(address) + size - 3 > 0xFFFF) return 1;
  return 0;
}

}  // namespace reelsmith
