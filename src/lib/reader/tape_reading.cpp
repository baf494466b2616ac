#include "reader/tape_reading.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "boot/boot_section.h"
#include "cbm/cbm.h"
#include "novaload/novaload.h"
#include "tape/bytes.h"
#include "tape/prg.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

// File systems take names of 255 bytes at most (NAME_MAX on Linux, a path
// component on NTFS); a Novaload name may be as long as that itself. The
// stem is cut to leave room for the block's number, its dash and ".prg":
// the number tells apart two blocks whose names begin alike.
constexpr std::size_t FILE_NAME_MAX = 255;
constexpr std::size_t NUMBER_ROOM = 21;  // the digits of any std::size_t, and '-'
constexpr std::size_t EXTENSION_ROOM = 4;
constexpr std::size_t MAX_FILE_STEM = FILE_NAME_MAX - NUMBER_ROOM - EXTENSION_ROOM;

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
  stem = stem.substr(first, stem.find_last_not_of('_') - first + 1);
  if (stem.size() > MAX_FILE_STEM) stem.resize(MAX_FILE_STEM);
  return stem;
}

PulseRun part_of(const PulseRun& run, std::size_t from, std::size_t to) {
  PulseRun part = run;
  part.cycles = run.cycles.subspan(from, to - from);
  if (!run.low.empty()) part.low = run.low.subspan(from, to - from);
  if (!run.exact()) part.cycles_before = run_clock_at(run, from).cycles();
  part.offset = run.offset + from * run.bytes_per_pulse;
  if (to < run.cycles.size()) {
    part.pause_after.reset();
    part.beyond = 0;
  }
  return part;
}

// When blocks follow each other with no silence between them, the run of
// pulses that closes one block runs on into the pilot of the next: what is
// well beyond the closing run's own length belongs to the next block.
std::size_t beyond(std::int64_t run, std::int64_t own) {
  return run > own + 64 ? static_cast<std::size_t>(run - own) : 0;
}

// In a recording, a few stray pulses between blocks are hiss, not a fault,
// and so are many if they are much quieter than the blocks. Not half as
// loud is not quiet enough: behind a dull head a turbo block's short pulses
// come out at a third of the ROM's blocks' swing, and lower. Hiss makes
// pulses only where its peaks cross the edge finder's gate, at a quarter of
// the loudest signal, and swings less than that on the average.
constexpr std::size_t NOISE_PULSES = 64;
constexpr float NOISE_LEVEL = 0.25f;
// Pulses most of which have a loader's lengths are a block the machine may
// have lost unless nearly all of those are its pilot's: a pilot alone is
// one the loader waits through. Its data holds far more than one pulse in
// this many of another class.
constexpr std::size_t PILOT_ALONE_SHARE = 32;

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

const char* lengths_of(Encoding loader) {
  return loader == Encoding::novaload ? "the turbo reader's lengths" : "the ROM's lengths";
}

// A late byte reads well enough; the ROM wasn't back in time to see it.
std::string byte_fault(CbmByteFault fault) {
  if (fault == CbmByteFault::late) return "byte the ROM was too late for";
  return fault == CbmByteFault::parity ? "parity error" : "broken byte";
}

// The names the model gives an encoding's classes, shortest first.
const char* const NOVALOAD_CLASS_NAMES[] = {"0", "1"};
const char* const CBM_CLASS_NAMES[] = {"short", "medium", "long"};

double units(double cycles) { return cycles / static_cast<double>(TAP_CYCLES_PER_UNIT); }

// Each pulse in the bin of its length rounded to whole units, halves away
// from zero, the longest in the last bin. A length of a float's precision
// plus a half is exact in a double, so the sum rounds as std::llround does.
std::size_t length_bin(float cycles) {
  constexpr double LAST = static_cast<double>(HISTOGRAM_LENGTHS - 1);
  const double length = units(cycles);
  if (length >= LAST - 0.5) return HISTOGRAM_LENGTHS - 1;
  if (length >= 0.5) return static_cast<std::size_t>(length + 0.5);
  return 0;  // shorter than half a unit, or not a number
}

void count_lengths(std::span<const float> cycles, PulseHistogram& histogram) {
  // A block's pulses are of two or three lengths, so one count would wait
  // on its own last step: a long run is counted into four histograms in
  // turn, added up at the end (a short one, a click or a stray, directly).
  constexpr std::size_t WAYS = 4, LONG_RUN = 4096;
  if (cycles.size() < LONG_RUN) {
    for (const float c : cycles) ++histogram[length_bin(c)];
    return;
  }
  std::array<PulseHistogram, WAYS> ways{};
  for (std::size_t i = 0; i < cycles.size(); ++i) ++ways[i % WAYS][length_bin(cycles[i])];
  for (const PulseHistogram& way : ways)
    for (std::size_t bin = 0; bin < HISTOGRAM_LENGTHS; ++bin) histogram[bin] += way[bin];
}

// A CBM header's found string without the spaces after it: the file name
// the ROM shows.
std::string file_name_of(const std::string& found) {
  const auto last = found.find_last_not_of(' ');
  return last == std::string::npos ? "" : found.substr(0, last + 1);
}

}  // namespace

TapePlace TapeReading::place(const PulseRun& run, std::size_t index) const {
  if (run.exact()) return {run.offset + index * run.bytes_per_pulse, tap_seconds(run, index)};
  return {std::nullopt, seconds_at(run, index)};
}

void TapeReading::fault(const TapePlace& at, std::string what) {
  if (faults_++ == 0) first_fault_ = FirstFault{in_block_, at, what};
  findings_.push_back({true, at, std::move(what)});
}

void TapeReading::note(const TapePlace& at, std::string what) {
  ++notes_;
  findings_.push_back({false, at, std::move(what)});
}

bool TapeReading::tap_header(Pulses file) {
  TapHeader header;
  header.file_bytes = file.size();
  file_size_ = file.size();
  header.info = read_tap_header(file);
  const auto hand_on = [&] {
    header.findings = std::exchange(findings_, {});
    listener_.tap_header(header);
  };
  const auto at = [](std::size_t offset) { return TapePlace{offset, 0}; };
  if (!header.info) {
    fault(at(0), "shorter than the 20-byte TAP header");
    hand_on();
    return false;
  }
  const TapHeaderInfo& h = *header.info;
  header.bytes_after = file.size() - static_cast<std::size_t>(TAP_HEADER_SIZE);
  clock_hz_ = static_cast<double>(h.video == TAP_VIDEO_NTSC ? NTSC_CLOCK_HZ : PAL_CLOCK_HZ);
  // In the order of their offsets.
  const TapHeaderProblems problems = tap_header_problems(h);
  if (problems.signature) fault(at(0), "no C16-TAPE-RAW signature");
  if (problems.version && h.version == 0)
    fault(at(12), "TAP version 0 is not read here: its 00 bytes are pauses of no stated length, "
                  "and emulators of the C16 and Plus/4 play no such tape");
  else if (problems.version)
    fault(at(12), "TAP version " + std::to_string(h.version) + " is not read here");
  if (problems.platform) fault(at(13), "platform is not the C16 and Plus/4");
  if (h.size_field > header.bytes_after) {
    // Said once the reading knows where in the tape the file ends.
    missing_bytes_ = h.size_field - header.bytes_after;
    missing_first_ = faults_++ == 0;
  } else if (h.size_field != header.bytes_after) {
    fault(at(16), "size field is not the number of bytes after the header");
  }
  hand_on();
  return !problems.version && !problems.signature;
}

void TapeReading::recording_header(const RecordingHeader& header) {
  if (header.wav.rate > 0)
    end_seconds_ = static_cast<double>(header.wav.frames()) / static_cast<double>(header.wav.rate);
  listener_.recording_header(header);
}

void TapeReading::open_block(BlockKind kind, const TapePlace& at) {
  block_ = Block{};
  block_.number = ++blocks_;
  block_.kind = kind;
  block_.at = at;
  in_block_ = block_.number;
}

void TapeReading::close_block() {
  block_.findings = std::exchange(findings_, {});
  const bool faulty = std::any_of(block_.findings.begin(), block_.findings.end(),
                                  [](const Finding& f) { return f.fault; });
  if (block_.kind != BlockKind::unknown && !faulty) ++read_clean_;
  // Whatever lies beyond the block the boot starts can't stop the boot.
  if (block_.part == BlockPart::starts) boot_loaded_ = faults_ == 0;
  const bool at_end =
      block_.line_end == LineEnd::end_of_tape || block_.line_end == LineEnd::cut_short;
  ends_in_block_ = at_end ? std::optional(block_.number) : std::nullopt;
  ends_in_pause_ = block_.line_end == LineEnd::cut_short;
  listener_.block(block_);
  in_block_.reset();
}

void TapeReading::end_line(const PulseRun& run, bool measured) {
  if (recording_ && measured) {
    block_.speed = speed_;
    block_.inverted = inverted_;
  }
  if (run.pause_after) {
    block_.line_end = LineEnd::pause;
    block_.pause_cycles = *run.pause_after;
    // A recording's pulses are measured in cycles of the PAL clock.
    block_.pause_seconds = static_cast<double>(block_.pause_cycles) / clock_hz_;
  } else if (run.cut_short) {
    // Nothing follows it: what it lacks is the length of a silence.
    block_.line_end = LineEnd::cut_short;
    note(place(run, run.cycles.size() + run.beyond), "pause record cut short by the end of the file");
  } else {
    block_.line_end = LineEnd::end_of_tape;
  }
}

// Each class of the block's pulses, with their mean length in TAP units (a
// ROM tape, a reelsmith tape and a worn one each have their own), and the
// lengths of all the pulses its loader read as its own.
void TapeReading::count_pulses(const PulseRun& run, Symbols symbols, Encoding encoding) {
  const std::span<const Symbol> classes = pulse_classes(encoding);
  const std::size_t n = std::min(symbols.size(), run.cycles.size());
  // Each symbol's class, or none (the last slot): one look-up a pulse.
  constexpr std::size_t NONE = 3;
  std::array<std::uint8_t, 256> class_of;
  class_of.fill(NONE);
  for (std::size_t c = classes.size(); c-- > 0;) class_of[classes[c]] = static_cast<std::uint8_t>(c);
  // Each class's sum in a register of its own, every pulse added to each:
  // itself to its own class's, +0 (its bits masked off) to the others'.
  // The same additions in the same order as one sum a class in memory, but
  // none waits for the last to be stored and loaded again, and no branch
  // guesses at the bits of the data. Pulses of no class are counted by
  // nobody: the listing doesn't show them.
  std::size_t count0 = 0, count1 = 0, count2 = 0;
  double sum0 = 0, sum1 = 0, sum2 = 0;
  static_assert(NONE == 3);
  // (memcpy, not std::bit_cast, which the page's libc++ lacks)
  const auto only = [](std::uint64_t bits, std::size_t c, std::size_t k) {
    bits &= std::uint64_t{0} - static_cast<std::uint64_t>(c == k);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = class_of[symbols[i]];
    const double x = run.cycles[i];
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    sum0 += only(bits, c, 0);
    sum1 += only(bits, c, 1);
    sum2 += only(bits, c, 2);
    count0 += c == 0;
    count1 += c == 1;
    count2 += c == 2;
  }
  const double sum[NONE] = {sum0, sum1, sum2};
  const std::size_t count[NONE] = {count0, count1, count2};
  const char* const* names = encoding == Encoding::novaload ? NOVALOAD_CLASS_NAMES : CBM_CLASS_NAMES;
  block_.classes.clear();
  for (std::size_t c = 0; c < classes.size(); ++c)
    block_.classes.push_back({names[c], count[c],
                              count[c] == 0 ? 0
                                            : sum[c] / static_cast<double>(count[c]) /
                                                  static_cast<double>(TAP_CYCLES_PER_UNIT)});
  block_.pulses = n;
  count_lengths(run.cycles.first(n), block_.histogram);
}

// Where the block's loader tells its classes apart. The ROM times the low
// phase of a pulse against thresholds it sets on the first copy's pilot:
// doubled, they are the full lengths at which a pulse of even halves
// changes class.
void TapeReading::thresholds(const PulseRun& run, Encoding encoding) {
  std::vector<double> lines;
  if (!run.exact()) {
    lines = measured_thresholds(encoding, speed_);
  } else if (encoding == Encoding::novaload) {
    lines = novaload_tap_thresholds();
  } else {
    const auto calibration = rom_calibrate(run.cycles, run.low, 0);
    const RomThresholds t = calibration ? calibration->thresholds : rom_initial_thresholds();
    lines = {2 * t.short_below, 2 * t.medium_below};
  }
  for (double& line : lines) line = units(line);
  block_.thresholds = std::move(lines);
}

void TapeReading::extract(const std::string& stem, std::vector<std::uint8_t> bytes) {
  char number[16];
  std::snprintf(number, sizeof number, "%02zu-", blocks_);
  block_.file_name = number + stem;
  block_.image = std::move(bytes);
}

void TapeReading::cbm_block(const PulseRun& run, CbmPulses pulses) {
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
  block_.kind = header ? BlockKind::cbm_header : BlockKind::cbm_program;
  CbmFields& f = block_.cbm;
  f.pilot = r.pilot;
  block_.loads = r.error.empty() && r.loads;
  if (!header) {
    block_.load_address = announced_start_;
    if (announced_start_) block_.end_address = announced_end_;
  }
  if (!r.error.empty()) {
    count_pulses(run, symbols, Encoding::cbm);
    fault(place(run, r.error_at), "CBM " + r.error);
    announced_start_.reset();
    parts_.other_cbm_block();
    end_line(run);
    return;
  }
  const auto& a = r.first;
  const auto& b = r.repeat;
  f.read = true;
  // What the run starts from: what the ROM loaded, or kept where the only
  // bytes it gave up were ones it ran out of time for (whether those matter
  // is the run's to find).
  const auto late_only = [](const CbmCopy& c) {
    return std::all_of(c.bad.begin(), c.bad.end(),
                       [](const CbmCopy::Bad& x) { return x.fault == CbmByteFault::late; });
  };
  if (r.loads || (late_only(a) && late_only(b))) block_.rom_data = r.loaded;
  f.data_bytes = a.data.size();
  f.countdowns_ok = a.countdown_ok(false) && (a.says_repeat || b.countdown_ok(true));
  f.parity_errors[0] = a.errors(CbmByteFault::parity);
  f.parity_errors[1] = b.errors(CbmByteFault::parity);
  f.checksums[0] = a.checksum;
  f.checksums[1] = b.checksum;
  f.checksums_ok = a.checksum_ok && b.checksum_ok;
  f.copies_agree = a.data == b.data;
  f.trailers[0] = a.trailer_shorts;
  f.trailers[1] = b.trailer_shorts;
  count_pulses(run, symbols, Encoding::cbm);
  cbm_notes(run, r);

  if (header) {
    const auto& d = r.loaded;
    const std::uint16_t start = word_at(&d[start_at]);
    const std::uint16_t end = word_at(&d[end_at]);
    f.type = d[0];
    f.found.assign(d.begin() + found_at, d.begin() + found_at + CBM_FOUND_LENGTH);
    block_.name = file_name_of(f.found);
    block_.load_address = start;
    block_.end_address = end;
    if (r.loads) {
      announced_start_ = start;
      announced_end_ = end;
      announced_name_ = f.found;
      parts_.cbm_header(d);
    } else {
      parts_.other_cbm_block();
    }
    end_line(run);
    if (r.loads) extract("header.prg", prg_image(CBM_HEADER_ADDRESS, d));
    return;
  }
  const std::optional<std::uint16_t> start = announced_start_;
  announced_start_.reset();
  announced_end_.reset();
  if (start && r.loads)
    parts_.cbm_program(r.loaded);
  else
    parts_.other_cbm_block();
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
void TapeReading::failed_bytes(const PulseRun& run, const CbmCopy& copy, const char* which,
                               const char* outcome) {
  if (copy.bad.empty()) return;
  const std::string count =
      copy.bad.size() > 1 ? " (" + std::to_string(copy.bad.size()) + " bytes)" : "";
  note(place(run, copy.bad.front().at),
       byte_fault(copy.bad.front().fault) + " " + which + count + outcome);
}

// What the ROM gets past is a note; what stops it, a fault.
void TapeReading::cbm_notes(const PulseRun& run, const CbmRead& r) {
  const auto& a = r.first;
  const auto& b = r.repeat;
  if (!a.countdown_ok(false))
    note(place(run, a.start), a.says_repeat ? "the first copy's countdown is that of a repeat copy"
                                            : "first copy's countdown is not 89..81");
  if (!a.says_repeat && b.found && !b.countdown_ok(true))
    note(place(run, b.start), "repeat copy's countdown is not 09..01");
  if (r.loads) {
    failed_bytes(run, a, "in the first copy", ", repaired from the repeat copy");
    failed_bytes(run, b, "in the repeat copy", ", where the first copy's byte is kept");
    if (a.bad.empty() && !a.checksum_ok)
      note(place(run, a.checksum_at), "first copy's checksum wrong, which the ROM doesn't check");
    if (b.found && b.bad.empty() && !b.checksum_ok)
      note(place(run, b.checksum_at), "repeat copy's checksum wrong, which the ROM doesn't check");
    if (b.found && a.data != b.data && a.bad.empty() && b.bad.empty())
      note(place(run, b.start), "the copies differ; the ROM keeps the first");
  } else if (!r.refusal.empty()) {
    fault(place(run, r.refusal_at), r.refusal);
  }
  if (r.trailing) fault(place(run, r.trailing_at), "CBM pulses after the repeat copy");
}

void TapeReading::novaload_block(const PulseRun& run, NovaloadRead r) {
  announced_start_.reset();
  announced_end_.reset();
  Symbols symbols = symbols_;
  // 0 bits beyond the trailer's own are the next block's lead-in; what
  // follows the trailer is none of the block's pulses.
  if (r.trailing) {
    if (after_trailer(run, r.error_at, beyond(r.trailer_zeros, NOVALOAD_PILOT_BITS))) {
      r.error.clear();
      symbols = symbols.first(r.error_at);
    } else {
      // They stay the block's, to the end of the run.
      classify_first(run, Encoding::novaload, run.cycles.size(), true);
      symbols = symbols_;
    }
  }
  NovaloadFields& f = block_.novaload;
  block_.name = r.name;
  block_.loads = r.error.empty();
  f.lead_in = r.lead_in_zeros;
  novaload_part(r);
  if (r.checksums.empty() && !r.error.empty()) {
    count_pulses(run, symbols, Encoding::novaload);
    fault(place(run, r.error_at), "Novaload " + r.error);
    end_line(run);
    return;
  }
  f.fields_read = true;
  f.load_field = r.load_field;
  f.end_field = r.end_field;
  f.length_field = r.length_field;
  f.length = r.data_length();
  f.checksums = r.checksums;
  block_.load_address = r.load_address();
  block_.end_address = r.end_field;
  if (r.error.empty()) f.trailer = r.trailer_zeros;
  count_pulses(run, symbols, Encoding::novaload);
  if (!r.error.empty()) {
    fault(place(run, r.error_at), "Novaload " + r.error);
    end_line(run);
    return;
  }
  // The end field is what the reader stops at: it must match load + length.
  std::vector<std::uint8_t> prg = r.prg();
  if (r.end_field != prg_end_address(prg.data(), static_cast<std::int64_t>(prg.size())))
    fault(place(run, 0), "end field does not match load address and length");
  end_line(run);
  extract(file_stem(r.name, "unnamed") + ".prg", std::move(prg));
}

// The block's part for the built-in boot, once its name is known; a block
// an earlier one of its name hides from the next LOAD is noted.
void TapeReading::novaload_part(const NovaloadRead& r) {
  if (!r.header_read) {
    // It may have been the block the boot asks for.
    if (parts_.booted() && !parts_.started() && !lost_at_) lost_at_ = block_.at;
    return;
  }
  const BootParts::Part part = parts_.novaload(block_.number, r.name);
  block_.part = part.part;
  block_.found_first = part.found_first;
  if (part.part == BlockPart::shadowed)
    note(block_.at, "an earlier block of the same name, block " + std::to_string(*part.found_first) +
                        ", is found first: a LOAD of that name reaches this one only once the tape "
                        "has passed it");
}

// The symbols of the first `count` pulses of a run (all of them, if it has
// fewer) into symbols_, as the block's loader takes them. A TAP's pulses
// each on its own; a recording's follow the drift from the first, and a
// dropout in the pilot is judged on the pulses after it too, so of those
// only what the pulses beyond the count can't change is kept. `more`: the
// symbols are those of the run's first pulses already, and a TAP's are kept.
void TapeReading::classify_first(const PulseRun& run, Encoding encoding, std::size_t count,
                                 bool more) {
  const std::size_t n = std::min(count, run.cycles.size());
  if (run.exact()) {
    classify_novaload_tap(run.cycles.first(n), symbols_, more ? std::min(symbols_.size(), n) : 0);
    return;
  }
  classify_measured(run.cycles.first(n), encoding, speed_, symbols_);
  if (n < run.cycles.size()) symbols_.resize(n - std::min(n, PILOT_DROPOUT_REACH));
}

namespace {

// The pulses a Novaload block is first read over, and how many more each
// time the reader runs out of them before the block ends: a run of pulses
// may hold many blocks, and each is read over its own.
constexpr std::size_t FIRST_LOOK = 1024;

// The reader stopped short of the end of the pulses it was given: nothing
// after them can change what it read.
bool decided(const NovaloadRead& r, std::size_t looked) {
  return !r.error.empty() && r.error_at < looked;
}

// Where a block whose header has been read ends, with its trailer as
// reelsmith writes it, and the pulse after that: a lead-in, the 1 bit and
// the sync byte, the header, each page and its checksum.
std::size_t expected_end(const NovaloadRead& r) {
  const std::size_t length = r.data_length();
  const std::size_t pages = std::max<std::size_t>(1, (length + NOVALOAD_PAGE_SIZE - 1) / NOVALOAD_PAGE_SIZE);
  return static_cast<std::size_t>(r.lead_in_zeros) + 1 + 8 + 8 * (1 + r.name.size() + 6 + 1) +
         8 * (length + pages) + static_cast<std::size_t>(NOVALOAD_PILOT_BITS) + 1;
}

}  // namespace

NovaloadRead TapeReading::read_novaload(const PulseRun& run) {
  // Once the header is read, the pulses up to the block's end are looked
  // at in one go.
  const std::size_t measured_margin = run.exact() ? 0 : PILOT_DROPOUT_REACH;
  for (std::size_t look = FIRST_LOOK, first = look;;) {
    classify_first(run, Encoding::novaload, look, look > first);
    NovaloadRead r = read_novaload_block(symbols_);
    if (symbols_.size() == run.cycles.size() || decided(r, symbols_.size())) return r;
    look = std::max(2 * look, r.header_read ? expected_end(r) + measured_margin : 0);
  }
}

std::optional<PulseRun> TapeReading::block(const PulseRun& run, Encoding encoding) {
  after_block_.reset();
  std::optional<CbmPulses> cbm;
  std::optional<NovaloadRead> novaload;
  if (encoding == Encoding::novaload) {
    novaload = read_novaload(run);
    // Pulses up to the end of the run are the block's own unless its
    // trailer ends before them, and the silence after a pilot alone is
    // only told from the whole run.
    if (!novaload->trailing || (run.pause_after && pilot_only(symbols_, encoding)))
      classify_first(run, encoding, run.cycles.size(), true);
  } else if (!run.exact()) {
    classify_measured(run.cycles, encoding, speed_, symbols_);
    cbm.emplace(symbols_);
  } else {
    cbm.emplace(run.cycles, run.low, symbols_);
  }
  // A pilot with silence after it: the loader waits through it for the
  // next one, as it does through hiss. One the tape ends in may be a block
  // cut off.
  if (run.pause_after && pilot_only(symbols_, encoding)) {
    unrecognised(run);
    return std::nullopt;
  }
  flush_unrecognised();
  open_block(cbm ? BlockKind::cbm_program : BlockKind::novaload, place(run, 0));
  thresholds(run, encoding);
  if (cbm)
    cbm_block(run, *cbm);
  else
    novaload_block(run, std::move(*novaload));
  const std::size_t kept = run.cycles.size() - (after_block_ ? after_block_->cycles.size() : 0);
  block_.until = place(run, kept);
  close_block();
  if (!after_block_) {
    transcribe(run, symbols_);
    return std::nullopt;
  }
  const PulseRun rest = *after_block_;
  after_block_.reset();
  transcribe(part_of(run, 0, kept), Symbols(symbols_).first(std::min(kept, symbols_.size())));
  return rest;
}

// What follows a block's trailer in its run, before the silence: the next
// block where one opens there (its lead-in perhaps counted into the trailer,
// `extra` pulses before `at`), else pulses that no loader reads, noted.
// False when they could be a known block that didn't read, which stays a
// fault.
bool TapeReading::after_trailer(const PulseRun& run, std::size_t at, std::size_t extra) {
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
  if (next > at)
    note(place(run, at), pulses_text(next - at) + " after the trailer, which no loader reads");
  if (next < run.cycles.size()) after_block_ = part_of(run, next, run.cycles.size());
  return true;
}

// The seconds from the start of the tape to pulse `index` of a TAP's run.
// The places asked for move on through the segment, now and then a little
// back: the cycles up to the last one are kept and moved from there. They
// are whole numbers, so the sum is the same whichever way it comes.
double TapeReading::tap_seconds(const PulseRun& run, std::size_t index) const {
  const std::size_t first = (run.offset - segment_offset_) / run.bytes_per_pulse + index;
  return (tape_cycles_ + static_cast<double>(segment_cycles_to(first))) / clock_hz_;
}

std::uint64_t TapeReading::segment_cycles_to(std::size_t pulse) const {
  const std::size_t to = std::min(pulse, segment_.pulse_count());
  for (; summed_to_ < to; ++summed_to_) summed_cycles_ += segment_.pulse_cycles(summed_to_);
  for (; summed_to_ > to; --summed_to_) summed_cycles_ -= segment_.pulse_cycles(summed_to_ - 1);
  return summed_cycles_;
}

void TapeReading::unknown_block(const PulseRun& run, const UnknownBlock& b) {
  flush_unrecognised();
  open_block(BlockKind::unknown, place(run, b.start));
  ++unknown_;
  // The ROM's program after a header is the next CBM block, never this.
  announced_start_.reset();
  announced_end_.reset();
  const PulseRun block = part_of(run, b.start, b.end);
  double cycles = 0;
  for (const float c : block.cycles) cycles += c;
  UnknownFields& f = block_.unknown;
  f.duration_seconds = cycles / (run.exact() ? clock_hz_ : static_cast<double>(PAL_CLOCK_HZ));
  f.lead_in = b.lead_in.pulses;
  f.lead_in_period = b.lead_in.period;
  block_.pulses = b.pulses();
  for (std::size_t c = 0; c < b.classes.size(); ++c)
    block_.classes.push_back({std::string(1, static_cast<char>('a' + c)), b.classes[c].count,
                              units(b.classes[c].mean)});
  count_lengths(block.cycles, block_.histogram);
  block_.until = place(run, b.end);
  // Pulses after it, before the silence, are handed on next.
  if (b.end >= run.cycles.size()) end_line(run, false);
  close_block();
  // Its pulses go down as they were measured.
  transcribe(block, {});
}

// Pulses that open no known block: one in an unknown encoding, or pulses
// that belong to no block.
void TapeReading::stray(const PulseRun& run) {
  const auto b = find_unknown_block(run.cycles);
  if (!b) {
    unrecognised(run);
    return;
  }
  if (b->start > 0) unrecognised(part_of(run, 0, b->start));
  unknown_block(run, *b);
  if (b->end < run.cycles.size()) unrecognised(part_of(run, b->end, run.cycles.size()));
}

namespace {

// The pulses of a TAP's segment first read in for a block, and how many
// more each time its reading would look past them: only the stretch being
// read is held, however long the segment runs.
constexpr std::size_t FIRST_STRETCH = std::size_t{1} << 18;
// How far the reading goes on in a segment before it says how far it has
// read: each time the pages behind it go, which costs a system call.
constexpr std::size_t PASSED_STRETCH = std::size_t{1} << 20;
// Pulses past a block's end read in with it, for the next one's lead-in.
constexpr std::size_t NEXT_BLOCK_LOOK = std::size_t{1} << 16;

}  // namespace

// The segment's pulses from `from` on, as a run: those of the stretch read
// in, at least `count` of them unless the segment ends first. What lies
// before `from` is let go once it is half of what is held.
PulseRun TapeReading::segment_run(std::size_t from, std::size_t count) {
  const std::size_t total = segment_.pulse_count();
  if (from - held_from_ > cycles_.size() / 2) {
    const auto gone = static_cast<std::ptrdiff_t>(std::min(from - held_from_, cycles_.size()));
    cycles_.erase(cycles_.begin(), cycles_.begin() + gone);
    low_.erase(low_.begin(), low_.begin() + gone);
    held_from_ += static_cast<std::size_t>(gone);
  }
  const std::size_t held_to = held_from_ + cycles_.size();
  const std::size_t to = std::min(total, std::max(held_to, from + count));
  if (to > held_to) segment_.append_cycles(held_to, to, cycles_, low_);
  const std::size_t bytes_per_pulse = segment_.half_waves ? 2 : 1;
  PulseRun run{std::span<const float>(cycles_).subspan(from - held_from_),
               segment_.offset + from * bytes_per_pulse,
               std::nullopt,
               segment_.pause_after,
               segment_.cut_short,
               std::span<const float>(low_).subspan(from - held_from_),
               bytes_per_pulse};
  run.beyond = total - to;
  return run;
}

// Whether everything the reading of the block that opens `run` looks at
// lies in the pulses read in, and not at their end: a Novaload block whose
// trailer ends before them, and the next block's lead-in found after it.
// Anything else (a CBM block, pulses that are no block, a block that runs
// on to the end of the run) is read with the whole run. When they don't,
// `wanted` hears how many pulses the block seems to need, from its header.
bool TapeReading::within(const PulseRun& run, std::size_t& wanted) {
  wanted = 0;
  if (run.beyond == 0) return true;
  const std::size_t held = run.cycles.size();
  std::size_t looked = 0;
  const auto encoding = tap_block_encoding(run.cycles, &looked);
  if (!encoding || *encoding != Encoding::novaload || looked >= held) return false;
  const NovaloadRead r = read_novaload(run);
  if (r.header_read) wanted = expected_end(r) + NEXT_BLOCK_LOOK;
  if (!r.trailing || symbols_.size() >= held || pilot_only(symbols_, Encoding::novaload))
    return false;
  // What after_trailer looks at.
  const std::size_t from = r.error_at - beyond(r.trailer_zeros, NOVALOAD_PILOT_BITS);
  const std::span<const float> rest = run.cycles.subspan(from);
  const auto pilot = find_pilot(rest, &looked);
  if (!pilot || looked >= rest.size()) return false;
  const auto next = tap_block_encoding(rest.subspan(pilot->start), &looked);
  if (!next || pilot->start + looked >= rest.size()) return false;
  const std::size_t at = from + pilot->start;
  return at <= r.error_at || !could_be_a_known_block(run.cycles.subspan(r.error_at, at - r.error_at));
}

// The runs of a TAP's segment, one block after another.
void TapeReading::tap_run() {
  for (std::size_t from = 0, count = FIRST_STRETCH;;) {
    const PulseRun run = segment_run(from, count);
    if (std::size_t wanted = 0; !within(run, wanted)) {
      count = std::max(wanted, 2 * std::max(count, run.cycles.size()));
      continue;
    }
    const auto encoding =
        run.cycles.size() >= BLOCK_MIN_PULSES ? tap_block_encoding(run.cycles) : std::nullopt;
    if (!encoding) {
      stray(run);
      return;
    }
    const auto rest = block(run, *encoding);
    if (!rest) return;
    from += (rest->offset - run.offset) / run.bytes_per_pulse;
    count = FIRST_STRETCH;
    // The places still to come all lie after the block's start.
    if (passed_ && rest->offset - passed_to_ >= PASSED_STRETCH) {
      passed_to_ = rest->offset;
      passed_(passed_to_);
    }
  }
}

void TapeReading::tap_segment(const TapSegment& segment) {
  segment_offset_ = segment.offset;
  segment_ = segment;
  summed_to_ = 0;
  summed_cycles_ = 0;
  cycles_.clear();
  low_.clear();
  held_from_ = 0;
  if (segment.pulse_count() == 0) {
    const PulseRun run = segment_run(0, 0);
    // Pauses with no pulses between them are noted, not faults; within a
    // run of pulses that are no block they are part of that run.
    if (junk_runs_ > 0) {
      unrecognised(run);
    } else if (pauses_++ == 0) {
      pauses_from_ = place(run, 0);
    }
    if (run.cut_short) note(place(run, 0), "pause record cut short by the end of the file");
  } else {
    flush_pauses({segment.offset, tape_cycles_ / clock_hz_});
    tap_run();
  }
  // The sum of its pulses, from where the reading left it: whole cycles,
  // so it is exact.
  tape_cycles_ += static_cast<double>(segment.pause_after.value_or(0)) +
                  static_cast<double>(segment_cycles_to(segment.pulse_count()));
}

namespace {

// How near a steady run's pulses lie to a class of the stretch around it to
// be of that class: closer than a Novaload lead-in (37 units) ever comes to
// the 44-unit class of a turbo encoding 17 % fast.
constexpr double OWN_CLASS_TOLERANCE = 0.1;

// The next pilot of a known block in a recording's pulses. A steady run
// inside the data of a block in an unknown encoding, its pulses of one of
// that block's own lengths, is that block's data (a turbo loader's bytes
// of 0 bits, say) though it looks like a lead-in: the search goes on past it.
std::optional<Pilot> next_pilot(std::span<const float> cycles) {
  std::optional<UnknownBlock> before;
  for (std::size_t from = 0;;) {
    auto pilot = find_pilot(cycles.subspan(from));
    if (!pilot) return pilot;
    pilot->start += from;
    if (pilot->start == 0) return pilot;
    if (!before) {
      before = find_unknown_block(cycles.first(pilot->start));
      if (!before || before->end < pilot->start) return pilot;
    } else if (!carries_on(*before, cycles.subspan(from, pilot->start - from))) {
      return pilot;
    }
    const auto its_own = [&](const PulseClass& c) {
      return std::abs(pilot->mean / c.mean - 1.0) <= OWN_CLASS_TOLERANCE;
    };
    if (std::none_of(before->classes.begin(), before->classes.end(), its_own)) return pilot;
    from = pilot->start + PILOT_MIN_PULSES;
  }
}

}  // namespace

void TapeReading::recorded_run(const PulseRun& run, bool inverted, float amplitude) {
  run_amplitude_ = amplitude;
  inverted_ = inverted;
  // A run may hold more than one block when the silence between them is
  // missing: each one's end is where the search for the next begins.
  for (PulseRun rest = run;;) {
    const auto pilot = next_pilot(rest.cycles);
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

void TapeReading::unrecognised(const PulseRun& run) {
  double cycles = 0;
  for (float c : run.cycles) cycles += c;
  // How loud the runs are together: a click of a few samples doesn't count.
  junk_swing_ += run_amplitude_ * cycles;
  junk_cycles_ += cycles;
  const TapeLikePulses tape_like = tape_like_pulses(run.cycles, speed_);
  junk_tape_like_ += tape_like;
  if (junk_runs_++ == 0) junk_from_ = place(run, 0);
  junk_to_ = place(run, run.cycles.size());
  junk_pulses_ += run.cycles.size();
  count_lengths(run.cycles, junk_histogram_);
  junk_block_like_ = junk_block_like_ || could_be_a_known_block(run.cycles);
  if (stray_pulses_ == 0 && !run.cycles.empty()) first_stray_at_ = place(run, 0);
  stray_pulses_ += run.cycles.size();
  const bool quiet = run_amplitude_ < NOISE_LEVEL * block_amplitude_;
  if (recording_ && transcript_ && (quiet || 2 * tape_like.total() <= run.cycles.size())) {
    // Hiss goes down as the silence it stands in.
    transcript_->pause(static_cast<std::uint64_t>(std::llround(cycles)));
    if (run.pause_after) transcript_->pause(*run.pause_after);
    return;
  }
  transcribe(run, {});
}

void TapeReading::transcribe(const PulseRun& run, Symbols symbols) {
  if (!transcript_) return;
  transcript_->pulses(run.cycles, symbols);
  if (run.pause_after) transcript_->pause(*run.pause_after);
}

void TapeReading::flush_unrecognised() {
  if (junk_runs_ == 0) return;
  // Hiss is quiet and made of pulses mostly of no length a loader uses.
  const bool hiss = junk_swing_ < NOISE_LEVEL * block_amplitude_ * junk_cycles_ &&
                    2 * junk_tape_like_.total() <= junk_pulses_;
  if (recording_ && junk_pulses_ < NOISE_PULSES) {
    listener_.run({RunKind::noise, junk_from_, junk_to_, junk_pulses_, junk_runs_, {}});
  } else if (could_be_lost()) {
    lost_block();
  } else if (recording_ && hiss) {
    listener_.run({RunKind::noise, junk_from_, junk_to_, junk_pulses_, junk_runs_, {}});
  } else {
    // Heard, though in no loader's lengths: where the boot's block may be.
    if (parts_.booted() && !parts_.started() && !lost_at_) lost_at_ = junk_from_;
    note(junk_from_, pulses_text(junk_pulses_) + (junk_pulses_ == 1 ? " that belongs" : " that belong") +
                         " to no block, which no loader reads");
    listener_.run({RunKind::pulses, junk_from_, junk_to_, junk_pulses_, junk_runs_,
                   std::exchange(findings_, {})});
  }
  junk_block_like_ = false;
  junk_runs_ = junk_pulses_ = 0;
  junk_histogram_ = {};
  junk_swing_ = junk_cycles_ = 0;
  junk_tape_like_ = {};
}

// Built like a known block that didn't read (a TAP's pulses in a known
// encoding's classes), or in a recording most pulses near one loader's
// lengths and not all of them its pilot's.
bool TapeReading::could_be_lost() const {
  if (junk_block_like_) return true;
  if (!recording_) return false;
  const TapeLikePulses& t = junk_tape_like_;
  if (2 * t.total() <= junk_pulses_) return false;
  const bool novaload = t.loader() == Encoding::novaload;
  const std::size_t own = novaload ? t.novaload : t.cbm;
  const std::size_t pilot = novaload ? t.novaload_pilot : t.cbm_pilot;
  return (own - pilot) * PILOT_ALONE_SHARE > own;
}

// The machine may have lost a block there: a fault where it stands, unless
// everything the boot loads was read clean before it.
void TapeReading::lost_block() {
  open_block(BlockKind::no_block, junk_from_);
  block_.until = junk_to_;
  block_.pulses = junk_pulses_;
  block_.runs = junk_runs_;
  block_.histogram = junk_histogram_;
  block_.loads = false;
  const std::string lengths = lengths_of(junk_tape_like_.loader());
  if (boot_loaded_) {
    note(junk_from_, pulses_text(junk_pulses_) + " in " + lengths +
                         " where no block begins, after all the boot loads: a block a program "
                         "loads by name may have been lost here");
  } else {
    if (parts_.booted() && !parts_.started() && !lost_at_) lost_at_ = junk_from_;
    fault(junk_from_, "pulses in " + lengths + " where no block begins: the machine may have lost a block here");
  }
  close_block();
}

void TapeReading::boot_waits() {
  if (!parts_.booted() || parts_.started()) return;
  const std::string asks = std::string("the boot's loader asks the turbo reader for a block named ") +
                           BUILTIN_LOADER_ASKS_FOR + " and finds none: the machine ";
  if (lost_at_) {
    fault(*lost_at_, asks + "may have lost it here, and waits for ever");
    return;
  }
  const TapePlace end = recording_ ? TapePlace{std::nullopt, end_seconds_}
                                   : TapePlace{file_size_, tape_cycles_ / clock_hz_};
  fault(end, asks + "waits for ever");
}

void TapeReading::flush_pauses(const TapePlace& until) {
  if (pauses_ == 0) return;
  listener_.run({RunKind::pauses, pauses_from_, until, pauses_, 0, std::exchange(findings_, {})});
  pauses_ = 0;
}

void TapeReading::flush() {
  flush_unrecognised();
  flush_pauses({file_size_, tape_cycles_ / clock_hz_});
}

Verdict TapeReading::finish() {
  flush();
  boot_waits();
  if (recording_ && blocks_ == 0) fault({std::nullopt, 0}, "no block found in the recording");
  // Pulses, but none of them a block: the machine would wait for one forever.
  if (!recording_ && blocks_ == 0 && stray_pulses_ > 0)
    fault(first_stray_at_, "no block found in the file");
  if (missing_bytes_ > 0) cut_short_fault();
  Verdict v;
  v.seconds = recording_ ? end_seconds_ : tape_cycles_ / clock_hz_;
  v.blocks = blocks_;
  v.read_clean = read_clean_;
  v.unchecked = unknown_;
  v.faults = faults_;
  v.notes = notes_;
  v.first_fault = first_fault_;
  v.findings = std::exchange(findings_, {});
  return v;
}

// A file that ends before its size field's end is cut short: the tape's
// fault, at the size field. Where it ends inside a block, or the pause
// after one, it was cut there; where it ends between blocks, the size
// field may be the wrong one.
void TapeReading::cut_short_fault() {
  const std::string missing = std::to_string(missing_bytes_) +
                              (missing_bytes_ == 1 ? " byte" : " bytes") +
                              " before the end its size field gives";
  std::string what;
  if (ends_in_block_)
    what = "the file is cut short: it ends " +
           std::string(ends_in_pause_ ? "in the pause after block " : "in block ") +
           std::to_string(*ends_in_block_) + ", " + missing;
  else
    what = "the file ends " + missing + ": cut short, or a wrong size field";
  const TapePlace size_field{TAP_SIZE_OFFSET, 0};
  if (missing_first_) first_fault_ = FirstFault{std::nullopt, size_field, what};
  findings_.insert(findings_.begin(), {true, size_field, what});
}

void read_tap(Pulses file, TapeReading& reading, const ReadUpTo& done) {
  if (!reading.tap_header(file)) return;
  reading.passing(done);
  for_each_segment(
      file,
      [&](const TapSegment& s) {
        reading.tap_segment(s);
        return true;
      },
      done);
}

Verdict check_tap(Pulses file, const ReadUpTo& done) {
  TapeListener none;
  TapeReading reading(none, false);
  read_tap(file, reading, done);
  return reading.finish();
}

}  // namespace reelsmith
