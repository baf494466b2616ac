// Fuzzes the TAP reader and the inspector over arbitrary bytes: it must
// neither crash nor hang, and must say OK exactly when it returns 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "inspect/inspector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream out;
  const int status = reelsmith::inspect_tap({data, size}, out, std::nullopt);
  const bool ok_line = out.str().find("\nOK: ") != std::string::npos;
  if ((status == 0) != ok_line || (status != 0 && status != 1)) {
    std::fprintf(stderr, "inspector status %d disagrees with its verdict\n", status);
    std::abort();
  }
  return 0;
}
