#include "cli/driver.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "boot/boot_section.h"
#include "cli/command_line.h"
#include "cli/jump.h"
#include "cli/names.h"
#include "cli/report.h"
#include "novaload/novaload.h"
#include "tape/bytes.h"
#include "tape/failure.h"
#include "tape/file.h"
#include "tape/prg.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

// The PRG checks both passes make: opened, measured, within 3 to 65535 bytes.
// prg_is_invalid follows once the caller has what it needs of the file.
File open_prg(const std::string& name, std::int64_t& size) {
  File file = open_for_reading(name);
  if (!file) throw Failure("Can't open " + name + "\n");
  size = prg_file_size(file.get());
  if (size > MAX_PRG_SIZE || size < 3) throw Failure("Invalid prg file (" + name + ")\n");
  return file;
}

void check_usable(std::FILE* file, std::int64_t size, const std::string& name) {
  if (prg_is_invalid(file, size)) throw Failure("Invalid prg file (" + name + ")\n");
}

// First pass: every PRG measured and checked, nothing encoded.
std::vector<std::int64_t> measure_prgs(const RunSettings& s, std::int64_t& turbo_size) {
  std::vector<std::int64_t> sizes;
  turbo_size = 0;
  for (std::size_t k = 0; k < s.prg_names.size(); ++k) {
    const std::string& name = s.prg_names[k];
    if (name.find(REJECTED_SEPARATOR) != std::string::npos) throw Failure(prg_separator_message());
    std::int64_t size = 0;
    File file = open_prg(name, size);
    check_usable(file.get(), size, name);
    turbo_size += novaload_block_size(size, s.block_names[k]) + PAUSE_RECORD_SIZE;
    sizes.push_back(size);
  }
  return sizes;
}

// Second pass: every PRG read again and encoded into a buffer sized by the
// first. A PRG that changed in between would no longer fit its place.
ByteBuffer encode_prgs(const RunSettings& s, const std::vector<std::int64_t>& sizes,
                       std::int64_t turbo_size) {
  ByteBuffer turbo = ByteBuffer::allocate(static_cast<std::size_t>(turbo_size));
  std::vector<std::uint8_t> content(static_cast<std::size_t>(MAX_PRG_SIZE));
  std::uint8_t* out = turbo.begin();
  for (std::size_t k = 0; k < s.prg_names.size(); ++k) {
    const std::string& name = s.prg_names[k];
    std::int64_t size = 0;
    File file = open_prg(name, size);
    if (size != sizes[k] || !read_from_start(file.get(), content.data(), size))
      throw Failure("Can't read " + name + "\n");
    check_usable(file.get(), size, name);
    out = write_novaload_block(out, content.data(), size, s.block_names[k]);
    out = write_pause(out, PAUSE_AFTER_BLOCK);
  }
  if (out != turbo.end()) throw Failure("Internal error: turbo section size mismatch\n");
  return turbo;
}

// Names, found field and jump address, completed once both passes passed.
void complete_settings(RunSettings& s) {
  if (s.jump_text && s.loader_name)
    throw line_failure("Can't combine custom loader with forced jump address");
  const std::string& first = s.prg_names.front();
  if (prg_base_name(first).empty()) throw line_failure("Invalid PRG name");
  if (!s.tap_name) s.tap_name = default_tap_name(first);
  if (!s.found_string) s.found_string = default_found_string(first);
  make_found_field(s.found_field.data(), *s.found_string);
  if (found_field_length(s.found_field.data()) == 0 && !s.header_name)
    throw line_failure("Can't use internal found string with built-in header.");
  if (s.jump_text) {
    s.jump_address = parse_jump_address(*s.jump_text);
    if (s.jump_address == 0) throw line_failure("Invalid jump address specified.");
  }
}

ByteBuffer build_boot_buffer(const RunSettings& s, std::int64_t turbo_size) {
  if (!s.unbootable)
    return build_boot_section(s.header_name, s.loader_name, s.found_field, s.jump_address,
                              turbo_size);
  ByteBuffer boot = ByteBuffer::allocate(TAP_HEADER_SIZE);
  write_tap_header(boot.begin(), turbo_size);
  return boot;
}

// Creating the TAP file empties it: it must not be one of the inputs.
void refuse_overwriting_inputs(const RunSettings& s) {
  std::vector<std::string> inputs = s.prg_names;
  if (s.header_name) inputs.push_back(*s.header_name);
  if (s.loader_name) inputs.push_back(*s.loader_name);
  for (const std::string& input : inputs)
    if (same_file(*s.tap_name, input)) throw Failure("TAP file would overwrite " + input + "\n");
}

// A file that could not be written whole is no tape; it goes, unless it is
// something other than a plain file (a device, a FIFO) that must stay.
void discard_partial(const std::string& name) {
  std::error_code error;
  if (std::filesystem::symlink_status(name, error).type() == std::filesystem::file_type::regular)
    std::filesystem::remove(name, error);
}

void write_tap_file(const std::string& name, const ByteBuffer& boot, const ByteBuffer& turbo) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (!file) throw Failure("Can't create " + name + ".\n");
  // Both buffers are written whole, so stdio's own buffer would only copy.
  std::setvbuf(file, nullptr, _IONBF, 0);
  bool ok = std::fwrite(boot.begin(), 1, boot.size, file) == boot.size;
  ok = ok && std::fwrite(turbo.begin(), 1, turbo.size, file) == turbo.size;
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    discard_partial(name);
    throw Failure("Can't write " + name + ".\n");
  }
}

void run_checked(const std::vector<std::string>& argv, std::ostream& out, const RunHooks& hooks) {
  RunSettings s = parse_command_line(std::vector<std::string>(argv.begin() + 1, argv.end()));
  std::int64_t turbo_size = 0;
  const std::vector<std::int64_t> sizes = measure_prgs(s, turbo_size);
  if (hooks.between_passes) hooks.between_passes();
  const ByteBuffer turbo = encode_prgs(s, sizes, turbo_size);
  complete_settings(s);
  if (s.verbose) print_report(s, out);
  // The boot section is built before the TAP file is created, so a refused
  // custom header or loader leaves an existing file as it was.
  const ByteBuffer boot = build_boot_buffer(s, turbo_size);
  refuse_overwriting_inputs(s);
  write_tap_file(*s.tap_name, boot, turbo);
}

}  // namespace

int run(const std::vector<std::string>& argv, std::ostream& out, const RunHooks& hooks) {
  out << BANNER << "\n";
  return run_to_status(out, [&] {
    run_checked(argv.empty() ? std::vector<std::string>{"reelsmith"} : argv, out, hooks);
  });
}

}  // namespace reelsmith
