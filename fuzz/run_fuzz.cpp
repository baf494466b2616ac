// Fuzzes a whole run in-process, in a fresh directory per input.
//
// Input: the arguments, separated by '\n', up to the first 0x00 byte; then
// the files a, b, c (PRGs), h (header) and l (loader), each as a 16-bit
// little-endian length and that many bytes. A file the input doesn't reach
// does not exist. Arguments with a '/' are dropped, so every name the run
// can read or write lies in the fresh directory.
//
// After each run: status 0 or 1; no temporary file left; after 0, one new
// file whose size field is its length minus 20 and whose every block reads
// back cleanly; after 1, the directory exactly as it was.

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cbm/cbm.h"
#include "cbm/rom_reader.h"
#include "fuzz_check.h"
#include "novaload/novaload_reader.h"
#include "programs/common/version.h"
#include "programs/reelsmith/command_line.h"
#include "programs/reelsmith/driver.h"
#include "support/temp_dir.h"
#include "tape/tap.h"

namespace {

using reelsmith::testing::Bytes;

struct Input {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, Bytes>> files;
};

Input parse(const std::uint8_t* data, std::size_t size) {
  Input input;
  std::size_t i = 0;
  std::string arg;
  bool any = false;
  for (; i < size && data[i] != 0; ++i) {
    any = true;
    if (data[i] == '\n') {
      input.args.push_back(arg);
      arg.clear();
    } else {
      arg.push_back(static_cast<char>(data[i]));
    }
  }
  if (any) input.args.push_back(arg);
  ++i;
  for (const char* name : {"a", "b", "c", "h", "l"}) {
    if (i + 2 > size) break;
    std::size_t length = data[i] | (data[i + 1] << 8);
    i += 2;
    if (length > size - i) length = size - i;
    input.files.emplace_back(name, Bytes(data + i, data + i + length));
    i += length;
  }
  std::erase_if(input.args, [](const std::string& a) { return a.find('/') != std::string::npos; });
  return input;
}

void check_image(const Bytes& file) {
  const auto tap = reelsmith::split_tap(file);
  fuzz_check(tap.has_value(), "TAP header or pause record");
  fuzz_check(tap->header.size_field == file.size() - 20, "size field is the length minus 20");
  for (const auto& segment : tap->segments) {
    fuzz_check(!segment.pulses.empty(), "empty block");
    if (segment.pulses[0] == reelsmith::CBM_PULSE_SHORT) {
      fuzz_check(reelsmith::read_cbm_block(segment.pulses).clean(), "CBM block reads back");
      for (const std::uint8_t p : segment.pulses)
        fuzz_check(p == reelsmith::CBM_PULSE_SHORT || p == reelsmith::CBM_PULSE_MEDIUM ||
                       p == reelsmith::CBM_PULSE_LONG,
                   "CBM pulses at their nominal lengths");
    }
    else
      fuzz_check(reelsmith::read_novaload_block(segment.pulses).error.empty(),
            "Novaload block reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = parse(data, size);
  reelsmith::testing::TempDir dir;
  for (const auto& [name, bytes] : input.files) dir.write(name, bytes);
  const auto before = dir.snapshot();
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  std::vector<std::string> argv{"reelsmith"};
  argv.insert(argv.end(), input.args.begin(), input.args.end());
  std::ostringstream out, err;
  const int status = reelsmith::run(argv, out, err);
  std::filesystem::current_path(old_cwd);

  const auto after = dir.snapshot();
  fuzz_check(status == 0 || status == 1, "exit status 0 or 1");
  // --help and --version are answered before anything is read or written.
  const auto request = reelsmith::standard_request(input.args);
  if (request == reelsmith::StandardRequest::version) {
    fuzz_check(status == 0 && out.str() == "reelsmith " + std::string(reelsmith::VERSION) + "\n",
               "--version alone");
    fuzz_check(after == before, "--version changes nothing");
    return 0;
  }
  fuzz_check(out.str().rfind("\nReelsmith v " + std::string(reelsmith::VERSION) + "\n\n", 0) == 0,
             "banner first");
  if (request == reelsmith::StandardRequest::help) {
    fuzz_check(status == 0 && out.str().ends_with(reelsmith::reelsmith_usage()), "--help shows the usage");
    fuzz_check(after == before, "--help changes nothing");
    return 0;
  }
  if (status == 1) {
    for (const auto& [name, content] : after)
      fuzz_check(before.count(name) > 0, "a failed run leaves no new file, temporary or not");
    fuzz_check(after == before, "a failed run changes nothing");
    return 0;
  }
  fuzz_check(out.str().ends_with("Done.\n"), "Done. last");
  std::size_t changed = 0;
  std::string written;
  for (const auto& [name, content] : after) {
    const auto old = before.find(name);
    if (old != before.end() && old->second == content) continue;
    ++changed;
    written = name;
    check_image(Bytes(content.begin(), content.end()));
  }
  fuzz_check(changed == 1, "exactly one file written");
  // The TAP was written as ".NAME.XXXXXX" beside it and renamed.
  for (const auto& [name, content] : after)
    fuzz_check(name.rfind("." + written + ".", 0) != 0, "no temporary file left");
  return 0;
}
