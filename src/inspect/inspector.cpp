#include "inspect/inspector.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "boot/boot_section.h"
#include "boot/cbm.h"
#include "novaload/novaload.h"
#include "tape/mapped_file.h"
#include "tape/prg.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string quoted(const std::string& text) {
  std::string out(1, '"');
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') ? std::string(1, c) : "\\x" + hex(b, 2);
  }
  return out + '"';
}

// Only letters and digits reach a file name, so no block name can point
// outside the extraction directory.
std::string file_stem(const std::string& name, const char* fallback) {
  std::string stem;
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    stem += (std::isalnum(b) && b < 0x80) ? c : '_';
  }
  const auto first = stem.find_first_not_of('_');
  if (first == std::string::npos) return fallback;
  return stem.substr(first, stem.find_last_not_of('_') - first + 1);
}

class Inspector {
 public:
  Inspector(Pulses file, std::ostream& out, const std::optional<std::string>& dir)
      : file_(file), out_(out), dir_(dir) {}

  int run();
  TapVerdict verdict() const { return {faults_, std::to_string(first_fault_at_), first_fault_}; }

 private:
  void fault(std::size_t offset, const std::string& what);
  bool check_header();
  void block(const TapSegment& segment);
  void cbm_block(const TapSegment& segment);
  void novaload_block(const TapSegment& segment);
  void unrecognised(const TapSegment& segment);
  void flush_unrecognised();
  void flush_pauses();
  void end_line(const TapSegment& segment);
  void print_faults();
  void extract(const std::string& stem, const std::vector<std::uint8_t>& bytes);
  std::string prefix() const;

  Pulses file_;
  std::ostream& out_;
  const std::optional<std::string>& dir_;
  std::size_t blocks_ = 0;
  std::size_t faults_ = 0;
  std::size_t write_errors_ = 0;
  bool dir_made_ = false;
  std::size_t first_fault_at_ = 0;
  std::string first_fault_;
  std::vector<std::string> line_faults_;
  // After a CBM header, the next CBM block is the program it announces.
  std::optional<std::uint16_t> announced_start_;
  std::string announced_name_;
  // Runs of pulses that are no block, reported as one line.
  std::size_t junk_from_ = 0, junk_to_ = 0, junk_runs_ = 0;
  // Pause records with nothing between them, reported as one line.
  std::size_t pauses_from_ = 0, pauses_ = 0;
};

void Inspector::fault(std::size_t offset, const std::string& what) {
  if (faults_++ == 0) {
    first_fault_at_ = offset;
    first_fault_ = what;
  }
  line_faults_.push_back("FAULT at " + std::to_string(offset) + ": " + what);
}

std::string Inspector::prefix() const {
  return "block " + std::to_string(blocks_) + " ";
}

bool Inspector::check_header() {
  const auto h = read_tap_header(file_);
  if (!h) {
    fault(0, "shorter than the 20-byte TAP header");
    return false;
  }
  const std::size_t after = file_.size() - static_cast<std::size_t>(TAP_HEADER_SIZE);
  out_ << "header: signature " << (h->signature_ok ? "C16-TAPE-RAW" : "wrong") << ", version "
       << unsigned{h->version} << ", platform " << unsigned{h->platform}
       << (h->platform == TAP_PLATFORM_C16 ? " (C16 and Plus/4)" : "") << ", video " << unsigned{h->video}
       << (h->video == 0 ? " (PAL)" : h->video == 1 ? " (NTSC)" : "") << ", size field "
       << h->size_field << " (" << after << " bytes follow)\n";
  if (!h->signature_ok) fault(0, "no C16-TAPE-RAW signature");
  if (h->platform != TAP_PLATFORM_C16) fault(13, "platform is not the C16 and Plus/4");
  if (h->size_field != after) fault(16, "size field is not the number of bytes after the header");
  if (h->version != TAP_VERSION) {
    fault(12, "TAP version " + std::to_string(h->version) + " is not read here");
    return false;
  }
  return h->signature_ok;
}

void Inspector::end_line(const TapSegment& segment) {
  if (segment.pause_after)
    out_ << "; pause " << *segment.pause_after << " cycles";
  else if (segment.cut_short)
    fault(segment.offset + segment.pulses.size(), "pause record cut short by the end of the file");
  else
    out_ << "; no pause, end of file";
  out_ << "\n";
  print_faults();
}

// The faults found since the last line, each under the line they belong to.
void Inspector::print_faults() {
  for (const std::string& f : line_faults_) out_ << "  " << f << "\n";
  line_faults_.clear();
}

void Inspector::flush_unrecognised() {
  if (junk_runs_ == 0) return;
  ++blocks_;
  out_ << prefix() << "at " << junk_from_ << ": no block, " << junk_runs_ << " run(s) of pulses up to "
       << junk_to_ << "\n";
  fault(junk_from_, "pulses that belong to no block");
  print_faults();
  junk_runs_ = 0;
}

void Inspector::flush_pauses() {
  if (pauses_ == 0) return;
  out_ << "at " << pauses_from_ << ": " << pauses_ << " more pause record(s) with no pulses\n";
  print_faults();
  pauses_ = 0;
}

void Inspector::unrecognised(const TapSegment& segment) {
  if (junk_runs_++ == 0) junk_from_ = segment.offset;
  junk_to_ = segment.offset + segment.pulses.size();
}

void Inspector::extract(const std::string& stem, const std::vector<std::uint8_t>& bytes) {
  if (!dir_) return;
  char number[16];
  std::snprintf(number, sizeof number, "%02zu-", blocks_);
  const std::filesystem::path path = std::filesystem::path(*dir_) / (number + stem);
  if (!dir_made_) {
    std::error_code error;
    std::filesystem::create_directories(*dir_, error);
    dir_made_ = true;
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    ++write_errors_;
    out_ << "  can't write " << path.string() << "\n";
    return;
  }
  out_ << "  written to " << path.string() << "\n";
}

void Inspector::cbm_block(const TapSegment& segment) {
  const CbmRead r = read_cbm_block(segment.pulses);
  const std::size_t at = segment.offset;
  // Offsets into the header's data, which start at image byte 2.
  constexpr std::size_t start_at = HEADER_LOADER_START - 2, end_at = HEADER_LOADER_END - 2,
                        found_at = CBM_FOUND_OFFSET - 2;
  const bool header = !announced_start_ && r.error.empty() &&
                      r.first.data.size() == static_cast<std::size_t>(HEADER_IMAGE_SIZE - 2);
  out_ << prefix() << "at " << at << ": CBM " << (header ? "header" : "program") << ", pilot "
       << r.pilot;
  if (!r.error.empty()) {
    fault(at + r.error_at, "CBM " + r.error);
    announced_start_.reset();
    end_line(segment);
    return;
  }
  const auto& a = r.first;
  const auto& b = r.repeat;
  out_ << ", " << a.data.size() << " data bytes, countdowns "
       << (a.countdown_ok(false) && b.countdown_ok(true) ? "ok" : "wrong") << ", parity errors "
       << a.parity_errors << "/" << b.parity_errors << ", checksums " << hex(a.checksum, 2) << "/"
       << hex(b.checksum, 2) << (a.checksum_ok && b.checksum_ok ? " ok" : " wrong") << ", copies "
       << (a.data == b.data ? "agree" : "differ") << ", trailers " << a.trailer_shorts << "/"
       << b.trailer_shorts;
  if (!a.countdown_ok(false)) fault(at + a.start, "first copy's countdown is not 89..81");
  if (!b.countdown_ok(true)) fault(at + b.start, "repeat copy's countdown is not 09..01");
  if (a.parity_errors) fault(at + a.first_parity_error, "parity error in the first copy");
  if (b.parity_errors) fault(at + b.first_parity_error, "parity error in the repeat copy");
  if (!a.checksum_ok) fault(at + a.checksum_at, "first copy's checksum wrong");
  if (!b.checksum_ok) fault(at + b.checksum_at, "repeat copy's checksum wrong");
  if (a.data != b.data)
    fault(at + b.start, a.data.size() == b.data.size() ? "the copies differ" : "the copies differ in length");

  const bool clean = r.clean();
  if (header) {
    const auto& d = a.data;
    const auto start = static_cast<std::uint16_t>(d[start_at] | (d[start_at + 1] << 8));
    const auto end = static_cast<std::uint16_t>(d[end_at] | (d[end_at + 1] << 8));
    const std::string found(d.begin() + found_at, d.begin() + found_at + CBM_FOUND_LENGTH);
    out_ << "; type " << hex(d[0], 2) << ", start 0x" << hex(start, 4) << ", end 0x" << hex(end, 4)
         << ", found " << quoted(found);
    announced_start_ = start;
    announced_name_ = found;
    end_line(segment);
    if (clean) extract("header.prg", prg_image(CBM_HEADER_ADDRESS, d));
    return;
  }
  const std::optional<std::uint16_t> start = announced_start_;
  announced_start_.reset();
  if (start) out_ << "; loads at 0x" << hex(*start, 4);
  end_line(segment);
  if (!clean) return;
  if (start) {
    extract(file_stem(announced_name_, "program") + ".prg", prg_image(*start, a.data));
  } else {
    extract("cbm.bin", a.data);
  }
}

void Inspector::novaload_block(const TapSegment& segment) {
  announced_start_.reset();
  const NovaloadRead r = read_novaload_block(segment.pulses);
  out_ << prefix() << "at " << segment.offset << ": Novaload " << quoted(r.name) << ", lead-in "
       << r.lead_in_zeros;
  if (r.checksums.empty() && !r.error.empty()) {
    fault(segment.offset + r.error_at, "Novaload " + r.error);
    end_line(segment);
    return;
  }
  out_ << ", load 0x" << hex(r.load_address(), 4) << " (field " << hex(r.load_field, 4)
       << "), end 0x" << hex(r.end_field, 4) << ", length " << r.data_length() << " (field "
       << hex(r.length_field, 4) << "), pages " << (r.checksums.size() - 1) << ", checksums";
  for (std::uint8_t c : r.checksums) out_ << " " << hex(c, 2);
  if (r.error.empty()) out_ << ", trailer " << r.trailer_zeros;
  if (!r.error.empty()) {
    fault(segment.offset + r.error_at, "Novaload " + r.error);
    end_line(segment);
    return;
  }
  // The end field is what the reader stops at: it must match load + length.
  const std::vector<std::uint8_t> prg = r.prg();
  if (r.end_field != prg_end_address(prg.data(), static_cast<std::int64_t>(prg.size())))
    fault(segment.offset, "end field does not match load address and length");
  end_line(segment);
  extract(file_stem(r.name, "unnamed") + ".prg", prg);
}

void Inspector::block(const TapSegment& segment) {
  if (segment.pulses.empty()) {
    // Pauses with no pulses between them are noted, not faults; within a
    // run of pulses that are no block they are part of that run.
    if (junk_runs_ > 0) {
      unrecognised(segment);
    } else if (pauses_++ == 0) {
      pauses_from_ = segment.offset;
    }
    if (segment.cut_short) fault(segment.offset, "pause record cut short by the end of the file");
    return;
  }
  flush_pauses();
  const std::uint8_t first = segment.pulses[0];
  if (first != CBM_PULSE_SHORT && first != NOVALOAD_PULSE_ZERO) {
    unrecognised(segment);
    return;
  }
  flush_unrecognised();
  ++blocks_;
  if (first == CBM_PULSE_SHORT)
    cbm_block(segment);
  else
    novaload_block(segment);
}

int Inspector::run() {
  out_ << "file: " << file_.size() << " bytes\n";
  if (check_header()) {
    for_each_segment(file_, [&](const TapSegment& s) {
      block(s);
      return true;
    });
    flush_unrecognised();
    flush_pauses();
  }
  print_faults();
  if (faults_ == 0) out_ << "OK: " << blocks_ << " block(s), every check passed\n";
  if (write_errors_) out_ << "FAILED: " << write_errors_ << " block(s) could not be written\n";
  if (faults_)
    out_ << "FAILED: " << faults_ << " fault(s); the first at offset " << first_fault_at_ << ": "
         << first_fault_ << "\n";
  return faults_ == 0 && write_errors_ == 0 ? 0 : 1;
}

constexpr const char* INSPECT_USAGE =
    "Usage: reelsmith-inspect [-x <dir>] <tap>\n"
    "Lists every block of a C16/Plus4 TAP image and checks it as the machine would.\n"
    "  -x <dir>   also write each block that reads back cleanly into <dir>\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 a malformed command line.\n";

}  // namespace

int inspect_tap(Pulses file, std::ostream& out, const std::optional<std::string>& extract_dir) {
  return Inspector(file, out, extract_dir).run();
}

TapVerdict check_tap(Pulses file) {
  std::ostream discard(nullptr);
  const std::optional<std::string> no_extraction;
  Inspector inspector(file, discard, no_extraction);
  inspector.run();
  return inspector.verdict();
}

int run_inspect(const std::vector<std::string>& argv, std::ostream& out) {
  std::optional<std::string> dir, tap;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "-x" && i + 1 < argv.size() && !dir) {
      dir = argv[++i];
    } else if (!tap && !(argv[i].size() > 1 && argv[i][0] == '-')) {
      tap = argv[i];
    } else {
      out << INSPECT_USAGE;
      return 2;
    }
  }
  if (!tap) {
    out << INSPECT_USAGE;
    return 2;
  }
  const MappedFile file(*tap);
  if (!file.ok()) {
    out << "Can't read " << *tap << "\n";
    return 1;
  }
  out << "tap: " << *tap << "\n";
  return inspect_tap(file.bytes(), out, dir);
}

}  // namespace reelsmith
