// Fuzzes the TAP reader and the inspector over arbitrary bytes, read as a
// recording when they start like a WAV file: it must neither crash nor
// hang, and must say OK exactly when it returns 0, UNCHECKED exactly when it
// returns 3.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "audio/wav_reader.h"
#include "fuzz_check.h"
#include "programs/reelsmith-inspect/inspector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream out;
  int status = 0;
  if (reelsmith::starts_like_wav({data, size})) {
    reelsmith::MemorySource wav({data, size});
    status = reelsmith::inspect_recording(wav, out, out, std::nullopt, {});
  } else {
    status = reelsmith::inspect_tap({data, size}, out, out, std::nullopt);
  }
  const bool ok_line = out.str().find("\nOK: ") != std::string::npos;
  const bool unchecked_line = out.str().find("\nUNCHECKED: ") != std::string::npos;
  fuzz_check(status == 0 || status == 1 || status == 3, "status 0, 1 or 3");
  fuzz_check((status == 0) == ok_line, "status agrees with the verdict");
  fuzz_check((status == 3) == unchecked_line, "status agrees with the verdict");
  return 0;
}
