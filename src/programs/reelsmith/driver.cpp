#include "programs/reelsmith/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot_section.h"
#include "novaload/novaload.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/populated_buffer.h"
#include "programs/common/command_line.h"
#include "programs/common/version.h"
#include "programs/reelsmith/command_line.h"
#include "programs/reelsmith/custom_boot.h"
#include "programs/reelsmith/jump.h"
#include "programs/reelsmith/names.h"
#include "programs/reelsmith/report.h"
#include "tape/bytes.h"
#include "tape/failure.h"
#include "tape/prg.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

std::string invalid_prg_message(const std::string& name) {
  return "Invalid prg file (" + name + ")\n";
}

// "Invalid prg file", with why the PRG can't be loaded as its cause.
Failure invalid_prg(const std::string& name, const std::string& why) {
  return Failure(invalid_prg_message(name), name + ": " + why);
}

Failure invalid_prg(const std::string& name, const std::uint8_t* address, std::int64_t size) {
  return invalid_prg(name, prg_fault_text(prg_fault(address, size), address, size));
}

// The PRG checks both passes make: opened, measured, within 4 to 65535
// bytes, and its last byte within the address space once its load address
// has been read (with the rest of the file, in the second pass).
std::int64_t checked_size(const InputFile& file, const std::string& name) {
  if (!file.ok()) throw Failure("Can't open " + name + "\n", name + ": " + file.error());
  // A directory measures 0 bytes, and its cause is that it is one.
  if (!file.error().empty()) throw invalid_prg(name, file.error());
  const std::int64_t size = file.size();
  // The size alone decides these faults: the load address isn't read yet.
  const std::uint8_t no_address[2] = {0, 0};
  if (size > MAX_PRG_SIZE || size < MIN_PRG_SIZE) throw invalid_prg(name, no_address, size);
  return size;
}

void check_usable(const std::uint8_t* address, std::int64_t size, const std::string& name) {
  if (prg_is_invalid(address, size)) throw invalid_prg(name, address, size);
}

// What the first pass learns: every PRG's size and the exact size of the
// turbo section, which the TAP header states before any block is written.
struct Measured {
  std::vector<std::int64_t> sizes;
  std::int64_t turbo_size = 0;
};

// First pass: every PRG measured and checked, nothing encoded.
Measured measure_prgs(const RunSettings& s) {
  Measured m;
  for (std::size_t k = 0; k < s.prg_names.size(); ++k) {
    const std::string& name = s.prg_names[k];
    if (name.find(REJECTED_SEPARATOR) != std::string::npos) throw Failure(prg_separator_message());
    const InputFile file(name);
    const std::int64_t size = checked_size(file, name);
    std::uint8_t address[2];
    if (!file.read_at(0, address, 2)) throw invalid_prg(name, file.error());
    check_usable(address, size, name);
    m.turbo_size += novaload_block_size(size, s.block_names[k]) + PAUSE_RECORD_SIZE;
    m.sizes.push_back(size);
  }
  return m;
}

// Names, found field and jump address, completed once the first pass has
// passed and before anything is built or written.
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
  if (!s.unbootable) {
    // The header is checked completely before the loader is opened.
    std::optional<BootImage> header, loader;
    if (s.header_name) header = read_custom_header(*s.header_name);
    if (s.loader_name) loader = read_custom_loader(*s.loader_name);
    return build_boot_section(header, loader, s.found_field, s.jump_address, turbo_size);
  }
  ByteBuffer boot = ByteBuffer::allocate(TAP_HEADER_SIZE);
  write_tap_header(boot.begin(), turbo_size);
  return boot;
}

// The TAP replaces the file of its name: it must not be one of the inputs.
void refuse_overwriting_inputs(const RunSettings& s) {
  std::vector<std::string> inputs = s.prg_names;
  if (s.header_name) inputs.push_back(*s.header_name);
  if (s.loader_name) inputs.push_back(*s.loader_name);
  // A TAP name that isn't there yet can be an input only by that very name.
  const auto tap = file_identity(*s.tap_name);
  for (const std::string& input : inputs)
    if (input == *s.tap_name || (tap && file_identity(input) == tap))
      throw Failure("TAP file would overwrite " + input + "\n");
}

// How much encoded tape gathers before it is written out: small enough that
// the chunk stays in the processor's own cache between the encoder and the
// write, large enough that the page cache takes each write in large pieces
// (on ext4 a 256 KiB write at a 256 KiB offset becomes one folio of the
// file's pages, where 4 KiB pages would each be found, locked and counted).
// Against 256 KiB, chunks of 64 KiB made the run 8 % slower, and so did
// 512 KiB, which no longer stay in the cache.
inline constexpr std::size_t WRITE_CHUNK = std::size_t{256} << 10;

// The TAP file is written as it is encoded: the boot buffer, then each block
// piece by piece into one chunk that is written out whenever it is full. It
// takes the TAP's name only once everything has been written.
//
// One thread does both. A second one writing the chunks while the next is
// encoded overlaps the two, but each chunk then reaches the copy into the
// page cache from the other core's cache, and that costs more than the
// encoding it hides (the run's processor time half as much again). Two
// threads each encoding and writing their own stretch of the file gain
// nothing either: ext4 takes the writes to one file one at a time, and the
// waiting costs what the overlap saves. So do threads reading the PRGs ahead.
class TapWriter {
 public:
  // `size` is the whole TAP's, as the size functions give it.
  TapWriter(const std::string& name, std::int64_t size)
      : name_(name),
        // The chunk, with room for the piece that runs over its end, and
        // the PRG being encoded, in one block backed from the start.
        memory_(CHUNK_ROOM + static_cast<std::size_t>(MAX_PRG_SIZE)),
        chunk_(memory_.data()),
        content_(memory_.data() + CHUNK_ROOM) {
    if (!file_.open(name)) throw Failure("Can't create " + name + ".\n", name + ": " + file_.error());
    file_.reserve(size);
    out_ = chunk_;
  }

  // The boot section goes into the same chunk, so that every write but
  // the last is a whole chunk at a chunk-aligned offset: the page cache then
  // takes it in large pieces.
  void write_boot(const ByteBuffer& boot) {
    for (const std::uint8_t* p = boot.begin(); p != boot.end();) {
      const auto room = static_cast<std::size_t>(chunk_ + WRITE_CHUNK - out_);
      const auto n = std::min(room, static_cast<std::size_t>(boot.end() - p));
      std::memcpy(out_, p, n);
      out_ += n;
      p += n;
      if (used() >= WRITE_CHUNK) flush();
    }
  }

  // Second pass, one PRG: read again and encoded. A PRG that changed since
  // it was measured would no longer fit its place in the size field.
  void encode(const std::string& prg, std::int64_t measured, const std::string& block_name) {
    const InputFile file(prg);
    const std::int64_t size = checked_size(file, prg);
    if (size != measured)
      throw Failure("Can't read " + prg + "\n", prg + ": it changed while it was read, from " +
                                                   std::to_string(measured) + " bytes to " +
                                                   std::to_string(size));
    if (!file.read_at(0, content_, size))
      throw Failure("Can't read " + prg + "\n", prg + ": " + file.error());
    check_usable(content_, size, prg);
    const std::int64_t start = written();
    NovaloadPieces pieces(content_, size, block_name);
    while (!pieces.done()) {
      std::uint8_t* const piece = out_;
      out_ = pieces.write_next(out_);
      if (out_ - piece > NOVALOAD_MAX_PIECE_SIZE)
        throw Failure("Internal error: turbo block piece larger than its room\n");
      if (used() >= WRITE_CHUNK) flush();
    }
    out_ = write_pause(out_, PAUSE_AFTER_BLOCK);
    if (written() - start != novaload_block_size(size, block_name) + PAUSE_RECORD_SIZE)
      throw Failure("Internal error: turbo block size mismatch\n");
  }

  void finish() {
    while (used() > 0) flush();
    if (!file_.commit()) throw cant_write();
  }

 private:
  Failure cant_write() const {
    return Failure("Can't write " + name_ + ".\n", name_ + ": " + file_.error());
  }
  std::size_t used() const { return static_cast<std::size_t>(out_ - chunk_); }
  std::int64_t written() const { return flushed_ + static_cast<std::int64_t>(used()); }

  // Writes one whole chunk (or, at the end, what is left) and carries what a
  // piece wrote past the chunk over to its start.
  void flush() {
    const std::size_t n = std::min(used(), WRITE_CHUNK);
    if (!file_.write(chunk_, n)) throw cant_write();
    const std::size_t over = used() - n;
    std::memmove(chunk_, chunk_ + n, over);
    flushed_ += static_cast<std::int64_t>(n);
    out_ = chunk_ + over;
  }

  static constexpr std::size_t CHUNK_ROOM = WRITE_CHUNK + static_cast<std::size_t>(NOVALOAD_MAX_PIECE_SIZE);

  const std::string& name_;
  OutputFile file_;
  PopulatedBuffer memory_;
  std::uint8_t* const chunk_;
  std::uint8_t* const content_;
  std::uint8_t* out_ = nullptr;
  std::int64_t flushed_ = 0;
};

void run_checked(const std::vector<std::string>& argv, std::ostream& out, const RunHooks& hooks) {
  RunSettings s = parse_command_line(std::vector<std::string>(argv.begin() + 1, argv.end()));
  const Measured m = measure_prgs(s);
  if (hooks.between_passes) hooks.between_passes();
  complete_settings(s);
  if (s.verbose) print_report(s, out);
  // The boot section is built before the TAP file is created, so a refused
  // custom header or loader leaves an existing file as it was.
  const ByteBuffer boot = build_boot_buffer(s, m.turbo_size);
  refuse_overwriting_inputs(s);
  TapWriter tap(*s.tap_name, static_cast<std::int64_t>(boot.size) + m.turbo_size);
  tap.write_boot(boot);
  for (std::size_t k = 0; k < s.prg_names.size(); ++k)
    tap.encode(s.prg_names[k], m.sizes[k], s.block_names[k]);
  tap.finish();
}

}  // namespace

std::string prg_refusal(const std::string& name, std::span<const std::uint8_t> bytes) {
  if (name.find(REJECTED_SEPARATOR) != std::string::npos) return prg_separator_message();
  const auto size = static_cast<std::int64_t>(bytes.size());
  return prg_is_invalid(bytes.data(), size) ? invalid_prg_message(name) : "";
}

int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err,
        const RunHooks& hooks) {
  const std::vector<std::string> args(argv.empty() ? argv.end() : argv.begin() + 1, argv.end());
  const StandardRequest request = standard_request(args);
  if (request == StandardRequest::version) {
    out << "reelsmith " << VERSION << "\n" << std::flush;
    return 0;
  }
  out << "\nReelsmith v " << VERSION << "\n\n";
  if (request == StandardRequest::help) {
    out << reelsmith_usage() << std::flush;
    return 0;
  }
  return run_reporting_usage(out, reelsmith_usage(), 1, [&] {
    return run_to_status(out, err, "reelsmith", [&] {
      run_checked(argv.empty() ? std::vector<std::string>{"reelsmith"} : argv, out, hooks);
    });
  });
}

}  // namespace reelsmith
