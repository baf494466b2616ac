// The page's way into the three programs: each exported function runs one
// program's driver with an argument list, exactly as its main() does, on
// the module's in-memory file system, and keeps what it printed for
// web_output(). The page reads and writes the files through the module's FS.
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "programs/reelsmith-inspect/inspector.h"
#include "programs/reelsmith-wav/wav_driver.h"
#include "programs/reelsmith/driver.h"

namespace {

std::string output;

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

template <typename Driver>
int run_captured(Driver driver, const char* args, int length) {
  std::ostringstream out;
  int status = driver(split(args, length), out);
  output = out.str();
  return status;
}

}  // namespace

extern "C" {

int web_reelsmith(const char* args, int length) {
  return run_captured([](const auto& argv, auto& out) { return reelsmith::run(argv, out); }, args, length);
}

int web_inspect(const char* args, int length) {
  return run_captured(reelsmith::run_inspect, args, length);
}

int web_wav(const char* args, int length) {
  return run_captured(reelsmith::run_wav, args, length);
}

const char* web_output() { return output.c_str(); }

}
