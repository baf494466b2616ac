#include "reader/tape_listing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "boot/boot_section.h"
#include "cbm/cbm.h"
#include "novaload/novaload.h"
#include "tape/bytes.h"
#include "tape/prg.h"
#include "tape/tap.h"

namespace reelsmith {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

namespace {

std::string quoted(const std::string& text) {
  std::string out(1, '"');
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out +=
        (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') ? std::string(1, c) : "\\x" + to_hex(b, 2);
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

// Where a position in the tape is: a file offset for a TAP, a time for a
// recording.
std::string where(const PulseRun& run, std::size_t index) {
  if (run.exact()) return std::to_string(run.offset + index * run.bytes_per_pulse);
  return seconds_text(seconds_at(run, index));
}

PulseRun part_of(const PulseRun& run, std::size_t from, std::size_t to) {
  PulseRun part = run;
  part.cycles = run.cycles.subspan(from, to - from);
  if (!run.low.empty()) part.low = run.low.subspan(from, to - from);
  if (!run.exact()) part.start_seconds = seconds_at(run, from);
  part.offset = run.offset + from * run.bytes_per_pulse;
  if (to < run.cycles.size()) part.pause_after.reset();
  return part;
}

// When blocks follow each other with no silence between them, the run of
// pulses that closes one block runs on into the pilot of the next: what is
// well beyond the closing run's own length belongs to the next block.
std::size_t beyond(std::int64_t run, std::int64_t own) {
  return run > own + 64 ? static_cast<std::size_t>(run - own) : 0;
}

// In a recording, a few stray pulses between blocks are hiss, not a fault,
// and so are many if they are much quieter than the blocks.
constexpr std::size_t NOISE_PULSES = 64;
constexpr float NOISE_LEVEL = 0.5f;

// No block of either loader is shorter than this (a CBM countdown alone is
// 180 pulses, a Novaload lead-in 2064): a shorter run, a lone pulse or a
// short burst, is passed over by every loader.
constexpr std::size_t BLOCK_MIN_PULSES = 64;
// A run that is a block's pilot or lead-in and nothing more, but for as many
// odd pulses at its edges, holds no byte: a loader waits through it for the
// next one.
constexpr std::size_t PILOT_ONLY_ODD_PULSES = 4;

bool pilot_only(Symbols symbols, Encoding encoding) {
  const Symbol pilot = encoding == Encoding::novaload ? NOVALOAD_PULSE_ZERO : CBM_PULSE_SHORT;
  return static_cast<std::size_t>(std::count_if(symbols.begin(), symbols.end(), [&](Symbol s) {
           return s != pilot;
         })) <= PILOT_ONLY_ODD_PULSES;
}

std::string pulses_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " pulse" : " pulses"); }

}  // namespace

void TapeListing::fault(const std::string& where, const std::string& what) {
  if (faults_++ == 0) {
    first_fault_at_ = where;
    first_fault_ = what;
  }
  line_faults_.push_back("FAULT at " + where + ": " + what);
}

std::string TapeListing::prefix() const { return "block " + std::to_string(blocks_) + " "; }

bool TapeListing::check_header(Pulses file) {
  out_ << "file: " << file.size() << " bytes\n";
  const auto h = read_tap_header(file);
  if (!h) {
    fault("0", "shorter than the 20-byte TAP header");
    return false;
  }
  const std::size_t after = file.size() - static_cast<std::size_t>(TAP_HEADER_SIZE);
  clock_hz_ = static_cast<double>(h->video == TAP_VIDEO_NTSC ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ);
  out_ << "header: signature "
       << (!h->signature_ok ? "wrong" : h->c64_signature ? "C64-TAPE-RAW" : "C16-TAPE-RAW")
       << ", version " << unsigned{h->version}
       << (h->version == TAP_VERSION_HALF_WAVES ? " (half waves)" : "") << ", platform "
       << unsigned{h->platform} << (h->platform == TAP_PLATFORM_C16 ? " (C16 and Plus/4)" : "")
       << ", video " << unsigned{h->video}
       << (h->video == 0   ? " (PAL)"
           : h->video == 1 ? " (NTSC)"
                           : "")
       << ", size field " << h->size_field << " (" << after << " bytes follow)\n";
  // In the order of their offsets.
  const TapHeaderProblems problems = tap_header_problems(*h);
  if (problems.signature) fault("0", "no C16-TAPE-RAW signature");
  if (problems.version && h->version == 0)
    fault("12", "TAP version 0 is not read here: its 00 bytes are pauses of no stated length, "
                "and emulators of the C16 and Plus/4 play no such tape");
  else if (problems.version)
    fault("12", "TAP version " + std::to_string(h->version) + " is not read here");
  if (problems.platform) fault("13", "platform is not the C16 and Plus/4");
  if (h->size_field != after) fault("16", "size field is not the number of bytes after the header");
  return !problems.version && !problems.signature;
}

void TapeListing::end_line(const PulseRun& run, bool measured) {
  if (recording_ && measured) {
    char text[64];
    std::snprintf(text, sizeof text, "; speed %.1f %%, polarity %s", 100 * speed_,
                  inverted_ ? "inverted" : "normal");
    out_ << text;
  }
  if (run.pause_after)
    out_ << "; pause " << *run.pause_after << " cycles";
  else if (run.cut_short)
    // Nothing follows it: what it lacks is the length of a silence.
    note(where(run, run.cycles.size()), "pause record cut short by the end of the file");
  else
    out_ << (recording_ ? "; no pause, end of recording" : "; no pause, end of file");
  out_ << "\n";
  print_faults();
}

// The mean length of each class of the block's pulses, in TAP units: a ROM
// tape, a reelsmith tape and a worn one each have their own.
void TapeListing::pulse_lengths(const PulseRun& run, Symbols symbols, Encoding encoding) {
  const std::span<const Symbol> classes = pulse_classes(encoding);
  double sum[3] = {}, count[3] = {};
  for (std::size_t i = 0; i < symbols.size() && i < run.cycles.size(); ++i)
    for (std::size_t c = 0; c < classes.size(); ++c)
      if (symbols[i] == classes[c]) sum[c] += run.cycles[i], ++count[c];
  out_ << ", pulses ";
  for (std::size_t c = 0; c < classes.size(); ++c) {
    if (c) out_ << "/";
    if (count[c] == 0)
      out_ << "-";
    else
      out_ << std::llround(sum[c] / count[c] / static_cast<double>(TAP_CYCLES_PER_UNIT));
  }
}

// The faults found since the last line, each under the line they belong to.
void TapeListing::print_faults() {
  for (const std::string& f : line_faults_) out_ << "  " << f << "\n";
  line_faults_.clear();
}

void TapeListing::flush_unrecognised() {
  if (junk_runs_ == 0) return;
  // Hiss is quiet and made of pulses mostly of no length a loader uses.
  const bool hiss = junk_swing_ < NOISE_LEVEL * block_amplitude_ * junk_cycles_ &&
                    2 * junk_tape_like_ <= junk_pulses_;
  if (recording_ && (junk_pulses_ < NOISE_PULSES || hiss)) {
    out_ << "at " << junk_from_ << ": noise, " << junk_pulses_ << " pulse(s) up to " << junk_to_
         << "\n";
  } else if (junk_block_like_) {
    // Built like a known block that didn't read: the machine may have lost
    // one there.
    ++blocks_;
    out_ << prefix() << "at " << junk_from_ << ": no block, " << junk_runs_
         << " run(s) of pulses up to " << junk_to_ << "\n";
    fault(junk_from_, "pulses that belong to no block");
    print_faults();
  } else {
    out_ << "at " << junk_from_ << ": no block, " << junk_runs_ << " run(s) of pulses up to "
         << junk_to_ << "\n";
    note(junk_from_, pulses_text(junk_pulses_) + (junk_pulses_ == 1 ? " that belongs" : " that belong") +
                         " to no block, which no loader reads");
    print_faults();
  }
  junk_block_like_ = false;
  junk_runs_ = junk_pulses_ = 0;
  junk_swing_ = junk_cycles_ = 0;
  junk_tape_like_ = 0;
}

void TapeListing::flush_pauses() {
  if (pauses_ == 0) return;
  out_ << "at " << pauses_from_ << ": " << pauses_ << " more pause record(s) with no pulses\n";
  print_faults();
  pauses_ = 0;
}

void TapeListing::unrecognised(const PulseRun& run) {
  double cycles = 0;
  for (float c : run.cycles) cycles += c;
  // How loud the runs are together: a click of a few samples doesn't count.
  junk_swing_ += run_amplitude_ * cycles;
  junk_cycles_ += cycles;
  const std::size_t tape_like = tape_like_pulses(run.cycles, speed_);
  junk_tape_like_ += tape_like;
  if (junk_runs_++ == 0) junk_from_ = where(run, 0);
  junk_to_ = where(run, run.cycles.size());
  junk_pulses_ += run.cycles.size();
  junk_block_like_ = junk_block_like_ || could_be_a_known_block(run.cycles);
  if (stray_pulses_ == 0 && !run.cycles.empty()) first_stray_at_ = where(run, 0);
  stray_pulses_ += run.cycles.size();
  const bool quiet = run_amplitude_ < NOISE_LEVEL * block_amplitude_;
  if (recording_ && transcript_ && (quiet || 2 * tape_like <= run.cycles.size())) {
    // Hiss goes down as the silence it stands in.
    transcript_->pause(static_cast<std::uint64_t>(std::llround(cycles)));
    if (run.pause_after) transcript_->pause(*run.pause_after);
    return;
  }
  transcribe(run, {});
}

void TapeListing::transcribe(const PulseRun& run, Symbols symbols) {
  if (!transcript_) return;
  transcript_->pulses(run.cycles, symbols);
  if (run.pause_after) transcript_->pause(*run.pause_after);
}

void TapeListing::extract(const std::string& stem, const std::vector<std::uint8_t>& bytes) {
  if (!sink_) return;
  char number[16];
  std::snprintf(number, sizeof number, "%02zu-", blocks_);
  std::string line;
  if (!sink_(number + stem, bytes, line)) ++write_errors_;
  out_ << "  " << line << "\n";
}

std::string byte_fault(CbmByteFault fault) {
  return fault == CbmByteFault::parity ? "parity error" : "broken byte";
}

void TapeListing::cbm_block(const PulseRun& run, CbmPulses pulses) {
  std::optional<std::size_t> announced;
  if (announced_start_ && announced_end_ && *announced_end_ >= *announced_start_)
    announced = *announced_end_ - *announced_start_;
  CbmRead r = read_cbm_block(pulses, announced);
  Symbols symbols = pulses.symbols();
  if (r.trailing) {
    // Short pulses beyond the repeat copy's own trailer open the next block.
    const std::int64_t own = std::max<std::int64_t>(r.first.trailer_shorts - 1, 0);
    if (after_trailer(run, r.trailing_at, beyond(r.repeat.trailer_shorts, own))) {
      r.trailing = false;
      symbols = symbols.first(r.trailing_at);
    }
  }
  // Offsets into the header's data, which start at image byte 2.
  constexpr std::size_t start_at = HEADER_LOADER_START - 2, end_at = HEADER_LOADER_END - 2,
                        found_at = CBM_FOUND_OFFSET - 2;
  const bool header = !announced_start_ && r.error.empty() &&
                      r.first.data.size() == static_cast<std::size_t>(HEADER_IMAGE_SIZE - 2);
  out_ << prefix() << "at " << where(run, 0) << ": CBM " << (header ? "header" : "program")
       << ", pilot " << r.pilot;
  if (!r.error.empty()) {
    pulse_lengths(run, symbols, Encoding::cbm);
    fault(where(run, r.error_at), "CBM " + r.error);
    announced_start_.reset();
    end_line(run);
    return;
  }
  const auto& a = r.first;
  const auto& b = r.repeat;
  const bool countdowns = a.countdown_ok(false) && (a.says_repeat || b.countdown_ok(true));
  out_ << ", " << a.data.size() << " data bytes, countdowns " << (countdowns ? "ok" : "wrong")
       << ", parity errors " << a.errors(CbmByteFault::parity) << "/" << b.errors(CbmByteFault::parity)
       << ", checksums " << to_hex(a.checksum, 2) << "/" << to_hex(b.checksum, 2)
       << (a.checksum_ok && b.checksum_ok ? " ok" : " wrong") << ", copies "
       << (a.data == b.data ? "agree" : "differ") << ", trailers " << a.trailer_shorts << "/"
       << b.trailer_shorts;
  pulse_lengths(run, symbols, Encoding::cbm);
  cbm_notes(run, r);

  if (header) {
    const auto& d = r.loaded;
    const std::uint16_t start = word_at(&d[start_at]);
    const std::uint16_t end = word_at(&d[end_at]);
    const std::string found(d.begin() + found_at, d.begin() + found_at + CBM_FOUND_LENGTH);
    out_ << "; type " << to_hex(d[0], 2) << ", start 0x" << to_hex(start, 4) << ", end 0x"
         << to_hex(end, 4) << ", found " << quoted(found);
    if (r.loads) {
      announced_start_ = start;
      announced_end_ = end;
      announced_name_ = found;
    }
    end_line(run);
    if (r.loads) extract("header.prg", prg_image(CBM_HEADER_ADDRESS, d));
    return;
  }
  const std::optional<std::uint16_t> start = announced_start_;
  announced_start_.reset();
  announced_end_.reset();
  if (start) out_ << "; loads at 0x" << to_hex(*start, 4);
  end_line(run);
  if (!r.loads) return;
  if (start) {
    extract(file_stem(announced_name_, "program") + ".prg", prg_image(*start, r.loaded));
  } else {
    extract("cbm.bin", r.loaded);
  }
}

// The bytes of a copy that failed and what became of them, as one note at
// the first of them.
void TapeListing::failed_bytes(const PulseRun& run, const CbmCopy& copy, const char* which,
                               const char* outcome) {
  if (copy.bad.empty()) return;
  const std::string count =
      copy.bad.size() > 1 ? " (" + std::to_string(copy.bad.size()) + " bytes)" : "";
  note(where(run, copy.bad.front().at),
       byte_fault(copy.bad.front().fault) + " " + which + count + outcome);
}

// What the ROM gets past is a note; what stops it, a fault.
void TapeListing::cbm_notes(const PulseRun& run, const CbmRead& r) {
  const auto& a = r.first;
  const auto& b = r.repeat;
  if (!a.countdown_ok(false))
    note(where(run, a.start), a.says_repeat ? "the first copy's countdown is that of a repeat copy"
                                            : "first copy's countdown is not 89..81");
  if (!a.says_repeat && b.found && !b.countdown_ok(true))
    note(where(run, b.start), "repeat copy's countdown is not 09..01");
  if (r.loads) {
    failed_bytes(run, a, "in the first copy", ", repaired from the repeat copy");
    failed_bytes(run, b, "in the repeat copy", ", where the first copy's byte is kept");
    if (a.bad.empty() && !a.checksum_ok)
      note(where(run, a.checksum_at), "first copy's checksum wrong, which the ROM doesn't check");
    if (b.found && b.bad.empty() && !b.checksum_ok)
      note(where(run, b.checksum_at), "repeat copy's checksum wrong, which the ROM doesn't check");
    if (b.found && a.data != b.data && a.bad.empty() && b.bad.empty())
      note(where(run, b.start), "the copies differ; the ROM keeps the first");
  } else if (!r.refusal.empty()) {
    fault(where(run, r.refusal_at), r.refusal);
  }
  if (r.trailing) fault(where(run, r.trailing_at), "CBM pulses after the repeat copy");
}

void TapeListing::novaload_block(const PulseRun& run, Symbols symbols) {
  announced_start_.reset();
  announced_end_.reset();
  NovaloadRead r = read_novaload_block(symbols);
  // 0 bits beyond the trailer's own are the next block's lead-in; what
  // follows the trailer is none of the block's pulses.
  if (r.trailing && after_trailer(run, r.error_at, beyond(r.trailer_zeros, NOVALOAD_PILOT_BITS))) {
    r.error.clear();
    symbols = symbols.first(r.error_at);
  }
  out_ << prefix() << "at " << where(run, 0) << ": Novaload " << quoted(r.name) << ", lead-in "
       << r.lead_in_zeros;
  if (r.checksums.empty() && !r.error.empty()) {
    pulse_lengths(run, symbols, Encoding::novaload);
    fault(where(run, r.error_at), "Novaload " + r.error);
    end_line(run);
    return;
  }
  out_ << ", load 0x" << to_hex(r.load_address(), 4) << " (field " << to_hex(r.load_field, 4)
       << "), end 0x" << to_hex(r.end_field, 4) << ", length " << r.data_length() << " (field "
       << to_hex(r.length_field, 4) << "), pages " << (r.checksums.size() - 1) << ", checksums";
  for (std::uint8_t c : r.checksums) out_ << " " << to_hex(c, 2);
  if (r.error.empty()) out_ << ", trailer " << r.trailer_zeros;
  pulse_lengths(run, symbols, Encoding::novaload);
  if (!r.error.empty()) {
    fault(where(run, r.error_at), "Novaload " + r.error);
    end_line(run);
    return;
  }
  // The end field is what the reader stops at: it must match load + length.
  const std::vector<std::uint8_t> prg = r.prg();
  if (r.end_field != prg_end_address(prg.data(), static_cast<std::int64_t>(prg.size())))
    fault(where(run, 0), "end field does not match load address and length");
  end_line(run);
  extract(file_stem(r.name, "unnamed") + ".prg", prg);
}

std::optional<PulseRun> TapeListing::block(const PulseRun& run, Encoding encoding) {
  after_block_.reset();
  std::optional<CbmPulses> cbm;
  if (!run.exact()) {
    classify_measured(run.cycles, encoding, speed_, symbols_);
    if (encoding == Encoding::cbm) cbm.emplace(symbols_);
  } else if (encoding == Encoding::cbm) {
    cbm.emplace(run.cycles, run.low, symbols_);
  } else {
    classify_novaload_tap(run.cycles, symbols_);
  }
  // A pilot with silence after it: the loader waits through it for the
  // next one, as it does through hiss. One the tape ends in may be a block
  // cut off.
  if (run.pause_after && pilot_only(symbols_, encoding)) {
    unrecognised(run);
    return std::nullopt;
  }
  flush_unrecognised();
  ++blocks_;
  if (cbm)
    cbm_block(run, *cbm);
  else
    novaload_block(run, symbols_);
  if (!after_block_) {
    transcribe(run, symbols_);
    return std::nullopt;
  }
  const PulseRun rest = *after_block_;
  after_block_.reset();
  const std::size_t kept = run.cycles.size() - rest.cycles.size();
  transcribe(part_of(run, 0, kept), Symbols(symbols_).first(kept));
  return rest;
}

// What follows a block's trailer in its run, before the silence: the next
// block where one opens there (its lead-in perhaps counted into the trailer,
// `extra` pulses before `at`), else pulses that no loader reads, noted.
// False when they could be a known block that didn't read, which stays a
// fault.
bool TapeListing::after_trailer(const PulseRun& run, std::size_t at, std::size_t extra) {
  const std::size_t from = at - extra;
  if (recording_) {
    // The search for the next block goes on from there.
    after_block_ = part_of(run, from, run.cycles.size());
    return true;
  }
  const std::span<const float> rest = run.cycles.subspan(from);
  std::size_t next = run.cycles.size();
  if (const auto pilot = find_pilot(rest); pilot && tap_block_encoding(rest.subspan(pilot->start)))
    next = from + pilot->start;
  else if (const auto unknown = find_unknown_block(rest))
    next = from + unknown->start;
  if (could_be_a_known_block(run.cycles.subspan(at, next - std::min(next, at)))) return false;
  if (next > at) note(where(run, at), pulses_text(next - at) + " after the trailer, which no loader reads");
  if (next < run.cycles.size()) after_block_ = part_of(run, next, run.cycles.size());
  return true;
}

// The seconds from the start of the tape to pulse `index` of a TAP's run.
double TapeListing::tap_seconds(const PulseRun& run, std::size_t index) const {
  const std::size_t first = (run.offset - segment_offset_) / run.bytes_per_pulse + index;
  double cycles = tape_cycles_;
  for (std::size_t i = 0; i < first && i < cycles_.size(); ++i) cycles += cycles_[i];
  return cycles / clock_hz_;
}

void TapeListing::unknown_block(const PulseRun& run, const UnknownBlock& b) {
  flush_unrecognised();
  ++blocks_;
  ++unknown_;
  // The ROM's program after a header is the next CBM block, never this.
  announced_start_.reset();
  announced_end_.reset();
  const PulseRun block = part_of(run, b.start, b.end);
  double cycles = 0;
  for (const float c : block.cycles) cycles += c;
  out_ << prefix() << "at " << where(run, b.start) << ": unknown encoding, ";
  if (run.exact())
    out_ << b.pulses() * run.bytes_per_pulse << " bytes, from " << seconds_text(tap_seconds(run, b.start))
         << " for " << seconds_text(cycles / clock_hz_);
  else
    out_ << seconds_text(cycles / static_cast<double>(PAL_CLOCK_HZ));
  out_ << ", " << b.pulses() << " pulses, lead-in " << b.lead_in.pulses;
  if (b.lead_in.period > 1) out_ << " (a pattern of " << b.lead_in.period << ")";
  out_ << ", pulses ";
  for (std::size_t c = 0; c < b.classes.size(); ++c)
    out_ << (c ? "/" : "")
         << std::llround(b.classes[c].mean / static_cast<double>(TAP_CYCLES_PER_UNIT));
  // Pulses after it, before the silence, are listed next.
  if (b.end < run.cycles.size())
    out_ << "\n";
  else
    end_line(run, false);
  print_faults();
  // Its pulses go down as they were measured.
  transcribe(block, {});
}

// Pulses that open no known block: one in an unknown encoding, or pulses
// that belong to no block.
void TapeListing::stray(const PulseRun& run) {
  const auto b = find_unknown_block(run.cycles);
  if (!b) {
    unrecognised(run);
    return;
  }
  if (b->start > 0) unrecognised(part_of(run, 0, b->start));
  unknown_block(run, *b);
  if (b->end < run.cycles.size()) unrecognised(part_of(run, b->end, run.cycles.size()));
}

// The runs of a TAP's segment, one block after another.
void TapeListing::tap_run(PulseRun run) {
  for (;;) {
    const auto encoding =
        run.cycles.size() >= BLOCK_MIN_PULSES ? tap_block_encoding(run.cycles) : std::nullopt;
    if (!encoding) {
      stray(run);
      return;
    }
    const auto rest = block(run, *encoding);
    if (!rest) return;
    run = *rest;
  }
}

void TapeListing::tap_segment(const TapSegment& segment) {
  segment.cycles(cycles_, low_);
  segment_offset_ = segment.offset;
  PulseRun run{cycles_, segment.offset, std::nullopt, segment.pause_after, segment.cut_short,
               low_, segment.half_waves ? 2u : 1u};
  double cycles = static_cast<double>(segment.pause_after.value_or(0));
  for (const float c : cycles_) cycles += c;
  if (run.cycles.empty()) {
    // Pauses with no pulses between them are noted, not faults; within a
    // run of pulses that are no block they are part of that run.
    if (junk_runs_ > 0) {
      unrecognised(run);
    } else if (pauses_++ == 0) {
      pauses_from_ = where(run, 0);
    }
    if (run.cut_short) note(where(run, 0), "pause record cut short by the end of the file");
  } else {
    flush_pauses();
    tap_run(run);
  }
  tape_cycles_ += cycles;
}

void TapeListing::recorded_run(const PulseRun& run, bool inverted, float amplitude) {
  run_amplitude_ = amplitude;
  inverted_ = inverted;
  // A run may hold more than one block when the silence between them is
  // missing: each one's end is where the search for the next begins.
  for (PulseRun rest = run;;) {
    const auto pilot = find_pilot(rest.cycles);
    if (!pilot) {
      stray(rest);
      return;
    }
    // What came before is judged against this block too.
    block_amplitude_ = std::max(block_amplitude_, run_amplitude_);
    if (pilot->start > 0) {
      // Pulses glued to either end of a block are as loud as the block to
      // the measure, which can't tell them apart: they count as hiss.
      run_amplitude_ = 0;
      stray(part_of(rest, 0, pilot->start));
    }
    speed_ = pilot->speed;
    const auto after = block(part_of(rest, pilot->start, rest.cycles.size()), pilot->encoding);
    if (!after) return;
    rest = *after;
    run_amplitude_ = 0;
  }
}

int TapeListing::finish() {
  flush();
  if (recording_ && blocks_ == 0) fault(seconds_text(0), "no block found in the recording");
  // Pulses, but none of them a block: the machine would wait for one forever.
  if (!recording_ && blocks_ == 0 && stray_pulses_ > 0) fault(first_stray_at_, "no block found in the file");
  print_faults();
  if (faults_ == 0 && unknown_ == 0) out_ << "OK: " << blocks_ << " block(s), every check passed\n";
  if (faults_ == 0 && unknown_ > 0)
    out_ << "UNCHECKED: " << blocks_ - unknown_ << " block(s) read clean; " << unknown_
         << (unknown_ == 1 ? " block" : " blocks") << " in an encoding this reader doesn't know\n";
  if (write_errors_) out_ << "FAILED: " << write_errors_ << " block(s) could not be written\n";
  if (faults_)
    out_ << "FAILED: " << faults_ << " fault(s); the first at " << (recording_ ? "" : "offset ")
         << first_fault_at_ << ": " << first_fault_ << "\n";
  if (faults_ > 0 || write_errors_ > 0) return LISTING_FAILED;
  return unknown_ > 0 ? LISTING_UNCHECKED : LISTING_OK;
}

namespace {

void list_segments(TapeListing& listing, Pulses file, const ReadUpTo& done) {
  if (!listing.check_header(file)) return;
  for_each_segment(
      file,
      [&](const TapSegment& s) {
        listing.tap_segment(s);
        return true;
      },
      done);
}

}  // namespace

int list_tap(Pulses file, std::ostream& out, const BlockSink& sink, const ReadUpTo& done) {
  TapeListing listing(out, sink, false);
  list_segments(listing, file, done);
  return listing.finish();
}

TapVerdict check_tap(Pulses file, const ReadUpTo& done) {
  std::ostream discard(nullptr);
  const BlockSink none;
  TapeListing listing(discard, none, false);
  list_segments(listing, file, done);
  listing.finish();
  return listing.verdict();
}

}  // namespace reelsmith
