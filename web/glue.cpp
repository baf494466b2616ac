// The page's way into the three programs: each exported function runs one
// program's driver with an argument list, exactly as its main() does, on
// the module's in-memory file system, and keeps what it printed for
// web_output() and, of reelsmith-inspect and reelsmith-wav, what they said
// on their error stream for web_errors(). While reelsmith-inspect runs, how
// far its passes over the tape have come goes to the module's onProgress
// (done, total), when the page has given it one. The page reads and writes
// the files through the module's FS. Small questions about a file's bytes,
// answered by the library, let the page describe and check a file before
// any program runs.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <emscripten.h>

#include "audio/wav_reader.h"
#include "programs/reelsmith-inspect/inspector.h"
#include "programs/reelsmith-wav/wav_driver.h"
#include "programs/reelsmith/driver.h"
#include "tape/prg.h"
#include "tape/progress.h"

namespace {

std::string output, errors;

// `args` holds `length` bytes: the arguments, each ended by a NUL byte,
// program name first.
std::vector<std::string> split(const char* args, int length) {
  std::vector<std::string> argv;
  std::string arg;
  for (int i = 0; i < length; ++i) {
    if (args[i] == '\0') {
      argv.push_back(arg);
      arg.clear();
    } else {
      arg += args[i];
    }
  }
  return argv;
}

EM_JS(void, tell_progress, (double done, double total), {
  if (Module.onProgress) Module.onProgress(done, total);
});

void progress(std::uint64_t done, std::uint64_t total) {
  tell_progress(static_cast<double>(done), static_cast<double>(total));
}

// How far the reading is, heard for as long as one run lasts.
class ProgressHeard {
 public:
  ProgressHeard() { reelsmith::listen_to_progress(progress); }
  ~ProgressHeard() { reelsmith::listen_to_progress(nullptr); }
  ProgressHeard(const ProgressHeard&) = delete;
  ProgressHeard& operator=(const ProgressHeard&) = delete;
};

template <typename Driver>
int run_captured(Driver driver, const char* args, int length) {
  std::ostringstream out, err;
  int status = driver(split(args, length), out, err);
  output = out.str();
  errors = err.str();
  return status;
}

}  // namespace

extern "C" {

int web_reelsmith(const char* args, int length) {
  return run_captured([](const auto& argv, auto& out, auto& err) { return reelsmith::run(argv, out, err); },
                      args, length);
}

int web_inspect(const char* args, int length) {
  const ProgressHeard heard;
  return run_captured(reelsmith::run_inspect, args, length);
}

int web_wav(const char* args, int length) {
  return run_captured(reelsmith::run_wav, args, length);
}

const char* web_output() { return output.c_str(); }

const char* web_errors() { return errors.c_str(); }

// A PRG's load address and the number of bytes it places from there, for
// the page's list of PRGs; the address is -1 for a file too short to hold
// one. The two values stay valid until the next call.
const std::int32_t* web_prg_info(const std::uint8_t* bytes, int size) {
  static std::int32_t info[2];
  const bool has_address = size >= 2;
  info[0] = has_address ? reelsmith::prg_load_address(bytes) : -1;
  info[1] = has_address ? size - 2 : size;
  return info;
}

// What reelsmith says when it refuses the PRG `name` holding these bytes,
// its line end included, then why in the library's words; empty when the
// PRG is fine. Valid until the next call.
const char* web_prg_check(const char* name, const std::uint8_t* bytes, int size) {
  static std::string answer;
  const std::span<const std::uint8_t> prg(bytes, static_cast<std::size_t>(size));
  answer = reelsmith::prg_refusal(name, prg);
  const reelsmith::PrgFault fault = reelsmith::prg_fault(bytes, size);
  if (!answer.empty()) answer += reelsmith::prg_fault_text(fault, bytes, size);
  return answer.c_str();
}

// 1 when the bytes open as a WAV file does, which the inspector reads as a
// recording; 0 for anything else, which it reads as a TAP.
int web_is_recording(const std::uint8_t* bytes, int size) {
  return reelsmith::starts_like_wav(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(size))) ? 1 : 0;
}

}
