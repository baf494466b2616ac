/*
 * Prints a tape reading as plain text on an output stream, one callback at a time. `block` opens a
 * line with its place and span, lets the writer for its kind add the middle, then adds speed and
 * pause, ends the line and puts the indented detail lines under it. Along the way it gathers in
 * `parts_` the blocks that have a part to tell of, which `finish` prints, so `finish` belongs
 * after the last block. Places come out as offsets where the reading gives one and as seconds
 * otherwise, while `recording_` only settles the wording around them.
 */
#include "reader/text_listing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "audio/wav_format.h"
#include "reader/boot_run.h"
#include "tape/bytes.h"

namespace reelsmith {

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", seconds);
  return text;
}

std::string quoted(const std::string& text) {
  std::string out(1, '"');
  for (char c : text) {
    // Where char is signed, byte 0xA0 would be -96; the cast makes it 160, so that it counts as
    // unprintable and reaches to_hex as a plain byte.
    const auto b = static_cast<unsigned char>(c);
    // Escaping the quote and the backslash keeps the result unambiguous: a bare quote can only be
    // the closing one, and a backslash only the start of an escape.
    out +=
        (b >= 0x20 && b < 0x7F && c != '"' && c != '\\') ? std::string(1, c) : "\\x" + to_hex(b, 2);
  }
  return out + '"';
}

namespace {

// Checksums of a Novaload block on one line: a header and fifteen pages.
constexpr std::size_t CHECKSUMS_PER_LINE = 16;

// Each byte brings its own leading space, so callers write their label without one, and an empty
// span adds nothing.
std::string checksums_text(std::span<const std::uint8_t> checksums) {
  std::string text;
  for (std::uint8_t c : checksums) {
    text += ' ';
    text += to_hex(c, 2);
  }
  return text;
}

// Of a tape without a fault whose files couldn't all be written: the one
// line is the verdict on both, and the tape itself may be sound.
std::string tape_read_clean(const Verdict& v) {
  // Asked only once `verdict` has ruled out faults, so the blocks not unchecked count as clean: 5
  // blocks with 2 unchecked give "3 block(s) read clean, 2 in an encoding...".
  if (v.unchecked == 0)
    return "every check of the " + std::to_string(v.blocks) + " block(s) passed";
  return std::to_string(v.blocks - v.unchecked) + " block(s) read clean, " +
         std::to_string(v.unchecked) + " in an encoding this reader doesn't know";
}

// A tape's length in seconds, and past a minute in minutes and seconds as
// a cassette's counter of time shows it.
std::string length_text(double seconds) {
  std::string text = seconds_text(seconds);
  if (seconds < 60) return text;
  // The fraction is dropped, not rounded, since the exact time stands before it: 125.7 gives
  // "125.700 s (2:05)".
  const auto whole = static_cast<long long>(seconds);
  char minutes[32];
  std::snprintf(minutes, sizeof minutes, " (%lld:%02lld)", whole / 60, whole % 60);
  return text + minutes;
}

std::string describe(const WavInfo& w, unsigned channel, bool picked) {
  std::string text = w.format == WAVE_FORMAT_IEEE_FLOAT ? "float " : "PCM ";
  text += std::to_string(w.bits) + " bit";
  if (w.extensible) text += " (extensible)";
  // The order of the tests matters: a mono file is named as such whatever `channel` says, and
  // `picked` has a say only when the channel isn't the left one.
  text += w.channels == 1 ? ", mono"
          : channel == 0  ? ", stereo, left channel"
          : picked        ? ", stereo, right channel (the left is silent)"
                          : ", stereo, right channel";
  text += ", " + std::to_string(w.rate) + " Hz, ";
  // The cast keeps the fraction that a division of integers would lose: 66150 frames at 44100 Hz
  // are 1.500 s, not 1.
  return text + seconds_text(static_cast<double>(w.frames()) / w.rate);
}

const char* part_text(BlockPart part) {
  switch (part) {
    case BlockPart::starts: return "the loader starts it";
    case BlockPart::by_name: return "a program can load it by name";
    case BlockPart::passed_over:
      return "passed over by the loader; a program reaches it only on a rewound tape";
    // Left open at its end, with a space: `finish` completes it with the number in `found_first`.
    case BlockPart::shadowed: return "found by a LOAD of its name only once the tape has passed block ";
    case BlockPart::none: break;
  }
  return "";
}

}  // namespace

std::string TextListing::place(const TapePlace& at) const {
  // The test is whether an offset is present, not its value, so offset 0 prints as "0" and not as
  // a time.
  return at.offset ? std::to_string(*at.offset) : seconds_text(at.seconds);
}

// The faults and notes of the line just written.
void TextListing::findings(const std::vector<Finding>& list) {
  // An empty list writes nothing, so callers needn't check. The line above must already be ended.
  for (const Finding& f : list)
    out_ << "  " << (f.fault ? "FAULT" : "NOTE") << " at " << place(f.at) << ": " << f.what << "\n";
}

// Where a block starts and how long it runs: in a TAP its offset and its
// time, in a recording its time.
std::string TextListing::span(const TapePlace& at, const TapePlace& until) const {
  // The length is a difference of times even where offsets exist: offset 20 at 0.5 s, until 2 s,
  // gives "20 (0.500 s) for 1.500 s".
  const std::string length = " for " + seconds_text(until.seconds - at.seconds);
  if (!at.offset) return seconds_text(at.seconds) + length;
  return std::to_string(*at.offset) + " (" + seconds_text(at.seconds) + ")" + length;
}

void TextListing::tap_header(const TapHeader& header) {
  out_ << "file: " << header.file_bytes << " bytes\n";
  // Without the parsed fields there is nothing to describe, and the findings alone say why.
  if (!header.info) {
    findings(header.findings);
    return;
  }
  const TapHeaderInfo& h = *header.info;
  // The signature's validity is tested before its machine, which means nothing when it is wrong.
  // `unsigned{...}` makes a byte-sized field print as a number rather than a character. A platform
  // or video value without a name here still shows its number.
  out_ << "header: signature "
       << (!h.signature_ok ? "wrong" : h.c64_signature ? "C64-TAPE-RAW" : "C16-TAPE-RAW")
       << ", version " << unsigned{h.version}
       << (h.version == TAP_VERSION_HALF_WAVES ? " (half waves)" : "") << ", platform "
       << unsigned{h.platform} << (h.platform == TAP_PLATFORM_C16 ? " (C16 and Plus/4)" : "")
       << ", video " << unsigned{h.video}
       << (h.video == 0   ? " (PAL)"
           : h.video == 1 ? " (NTSC)"
                          : "")
       << ", size field " << h.size_field << " (" << header.bytes_after << " bytes follow)\n";
  findings(header.findings);
}

void TextListing::recording_header(const RecordingHeader& header) {
  const WavInfo& w = header.wav;
  out_ << "file: " << header.file_bytes << " bytes\n";
  out_ << "format: " << describe(w, header.channel, header.channel_picked) << "\n";
}

// The mean length of each class of the block's pulses, in TAP units.
void TextListing::pulse_means(const Block& b) {
  // Continues the open line and doesn't end it, as `block` has more to add.
  out_ << ", pulses ";
  for (std::size_t c = 0; c < b.classes.size(); ++c) {
    if (c) out_ << "/";
    // A class without pulses has no mean to show, but keeps its position as a dash: means of 47.6
    // and 86.2 around an empty class give "48/-/86".
    if (b.classes[c].count == 0)
      out_ << "-";
    else
      out_ << std::llround(b.classes[c].mean_units);
  }
}

void TextListing::cbm_line(const Block& b) {
  const CbmFields& f = b.cbm;
  // `block` sends only the two CBM kinds here, so what isn't a header is a program.
  const bool header = b.kind == BlockKind::cbm_header;
  out_ << "CBM " << (header ? "header" : "program") << ", pilot " << f.pilot;
  // Of a block that wasn't read only the pilot and the pulse lengths are given; the other fields
  // are left out rather than shown with values nobody read.
  if (!f.read) {
    pulse_means(b);
    return;
  }
  out_ << ", " << f.data_bytes << " data bytes, countdowns " << (f.countdowns_ok ? "ok" : "wrong")
       << ", parity errors " << f.parity_errors[0] << "/" << f.parity_errors[1] << ", checksums "
       << to_hex(f.checksums[0], 2) << "/" << to_hex(f.checksums[1], 2)
       << (f.checksums_ok ? " ok" : " wrong") << ", copies " << (f.copies_agree ? "agree" : "differ")
       << ", trailers " << f.trailers[0] << "/" << f.trailers[1];
  pulse_means(b);
  // A header that was read must have both addresses set, as they are dereferenced untested; a
  // program's load address may be absent and is then left out.
  if (header)
    out_ << "; type " << to_hex(f.type, 2) << ", start 0x" << to_hex(*b.load_address, 4) << ", end 0x"
         << to_hex(*b.end_address, 4) << ", found " << quoted(f.found);
  else if (b.load_address)
    out_ << "; loads at 0x" << to_hex(*b.load_address, 4);
}

void TextListing::novaload_line(const Block& b) {
  const NovaloadFields& f = b.novaload;
  out_ << "Novaload " << quoted(b.name.value_or("")) << ", lead-in " << f.lead_in;
  if (!f.fields_read) {
    pulse_means(b);
    return;
  }
  // `fields_read` has to mean that the load address is set and that `checksums` holds at least the
  // header's, which is taken off to count the pages: 16 checksums are 15 pages.
  out_ << ", load 0x" << to_hex(*b.load_address, 4) << " (field " << to_hex(f.load_field, 4)
       << "), end 0x" << to_hex(f.end_field, 4) << ", length " << f.length << " (field "
       << to_hex(f.length_field, 4) << "), pages " << (f.checksums.size() - 1) << ", checksums";
  // Sixteen checksums still fit on the line; from seventeen on it says "below" and
  // `checksum_lines` writes them after the line is ended.
  if (f.checksums.size() <= CHECKSUMS_PER_LINE)
    out_ << checksums_text(f.checksums);
  else
    out_ << " below";
  if (f.trailer) out_ << ", trailer " << *f.trailer;
  pulse_means(b);
}

// A long block's checksums, the header's first, under its line.
void TextListing::checksum_lines(const Block& b) {
  const std::vector<std::uint8_t>& all = b.novaload.checksums;
  // The same limit as in `novaload_line`, so that a short list isn't written twice. Change the two
  // together.
  if (b.kind != BlockKind::novaload || all.size() <= CHECKSUMS_PER_LINE) return;
  for (std::size_t i = 0; i < all.size(); i += CHECKSUMS_PER_LINE) {
    // The last line takes what is left, which keeps the subspan within the list: 40 checksums make
    // lines of 16, 16 and 8.
    const std::size_t n = std::min(CHECKSUMS_PER_LINE, all.size() - i);
    out_ << "  checksums" << checksums_text(std::span(all).subspan(i, n)) << "\n";
  }
}

void TextListing::unknown_line(const Block& b) {
  const UnknownFields& f = b.unknown;
  out_ << "unknown encoding, ";
  // One test covers both offsets: a block whose start has one must have one for its end too.
  if (b.at.offset) out_ << *b.until.offset - *b.at.offset << " bytes, ";
  out_ << b.pulses << " pulses, lead-in " << f.lead_in;
  if (f.lead_in_period > 1) out_ << " (a pattern of " << f.lead_in_period << ")";
  out_ << ", pulses ";
  for (std::size_t c = 0; c < b.classes.size(); ++c)
    out_ << (c ? "/" : "") << std::llround(b.classes[c].mean_units);
}

void TextListing::run_line(const MachineRun& r) {
  const RunOutcome& o = r.outcome;
  out_ << "run: " << model_name(r.model) << " " << (r.video == Video::ntsc ? "NTSC" : "PAL") << ", ";
  // With nothing run there is no outcome to report, so `o` is left unused and the handover gives
  // the reason.
  if (r.nothing_runs) {
    out_ << "nothing runs: " << r.handover << "\n";
    return;
  }
  // An end other than started or stalled reads as unchecked. The word "offset" is left out for a
  // recording, whose place already carries its unit.
  out_ << (o.end == RunEnd::started   ? "started"
           : o.end == RunEnd::stalled ? "stalled"
                                      : "unchecked")
       << " at 0x" << to_hex(o.pc, 4) << ": " << o.what << "; the tape at "
       << (recording_ ? "" : "offset ") << place(o.place) << ", " << seconds_text(o.seconds)
       << " of machine time\n";
}

// What the tape's own loader wrote from a block: each range, and where on
// the tape it came from.
void TextListing::loaded_lines(const Block& b) {
  for (const LoadedRange& r : b.loaded)
    out_ << "  loads 0x" << to_hex(r.first, 4) << "-0x" << to_hex(r.last, 4) << " from "
         << place(r.from) << " to " << place(r.until) << "\n";
}

void TextListing::block(const Block& b) {
  out_ << "block " << b.number << " at " << span(b.at, b.until) << ": ";
  // The writers called here must leave the line open, or the speed and pause below would land on a
  // line of their own.
  switch (b.kind) {
    case BlockKind::cbm_header:
    case BlockKind::cbm_program: cbm_line(b); break;
    case BlockKind::novaload: novaload_line(b); break;
    case BlockKind::unknown: unknown_line(b); break;
    case BlockKind::no_block:
      out_ << "no block, " << b.runs << " run(s) of pulses up to " << place(b.until);
      break;
  }
  // The speed is a ratio, 0.985 printing as 98.5 %. Polarity goes with it, so a block without a
  // speed shows neither.
  if (b.speed) {
    char text[64];
    std::snprintf(text, sizeof text, "; speed %.1f %%, polarity %s", 100 * *b.speed,
                  b.inverted ? "inverted" : "normal");
    out_ << text;
  }
  // Other ways for the line to end add nothing.
  if (b.line_end == LineEnd::pause)
    out_ << "; pause " << b.pause_cycles << " cycles (" << seconds_text(b.pause_seconds) << ")";
  else if (b.line_end == LineEnd::end_of_tape)
    out_ << (recording_ ? "; no pause, end of recording" : "; no pause, end of file");
  out_ << "\n";
  loaded_lines(b);
  checksum_lines(b);
  findings(b.findings);
  // Kept until `finish`, with the name copied into the entry, as the block itself may be gone by
  // then.
  if (b.part != BlockPart::none) parts_.push_back({b.number, b.name.value_or(""), b.part, b.found_first});
}

void TextListing::run(const Run& r) {
  switch (r.kind) {
    case RunKind::noise:
      // Hiss between blocks: nothing the machine minds.
      out_ << "at " << place(r.at) << ": noise, " << r.count << " pulse(s) up to " << place(r.until)
           << "\n";
      // Returns instead of breaking, which skips the findings that the other two kinds print
      // below.
      return;
    case RunKind::pulses:
      out_ << "at " << place(r.at) << ": no block, " << r.runs << " run(s) of pulses up to "
           << place(r.until) << "\n";
      break;
    case RunKind::pauses:
      out_ << "at " << place(r.at) << ": " << r.count << " more pause record(s) with no pulses, "
           << seconds_text(r.until.seconds - r.at.seconds) << "\n";
      break;
  }
  findings(r.findings);
}

// To be called once: `parts_` isn't emptied, so a second call would list the parts again.
void TextListing::finish(const Verdict& v) {
  findings(v.findings);
  // A tape of one program in one part needs no word about its parts.
  if (parts_.size() > 1)
    for (const PartLine& p : parts_) {
      out_ << "parts: block " << p.number << " " << quoted(p.name) << ": " << part_text(p.part);
      // Follows the text directly, ending it as "...has passed block 3" for example; it should be
      // set only where that text awaits a number.
      if (p.found_first) out_ << *p.found_first;
      out_ << "\n";
    }
  out_ << "length: " << length_text(v.seconds) << "\n";
  if (v.run) run_line(*v.run);
  verdict(v);
}

// One line, whatever went wrong: the tape's first fault before any file
// that could not be written.
void TextListing::verdict(const Verdict& v) {
  // Empty when every file was written, which the fault line relies on to leave out its second
  // half.
  const std::string not_written =
      v.not_written ? std::to_string(v.not_written) + " file(s) could not be written" : "";
  // The first case that holds wins, from worst to best: faults, unwritten files, unchecked blocks,
  // an unchecked run, then OK. A new case has to go in by its weight. A nonzero fault count
  // requires `first_fault` to be set.
  if (v.faults)
    out_ << "FAILED: " << v.faults << " fault(s); the first at " << (recording_ ? "" : "offset ")
         << place(v.first_fault->at) << ": " << v.first_fault->what
         << (not_written.empty() ? "" : "; " + not_written) << "\n";
  else if (v.not_written)
    out_ << "FAILED: " << not_written << "; " << tape_read_clean(v) << "\n";
  else if (v.unchecked > 0)
    out_ << "UNCHECKED: " << v.blocks - v.unchecked << " block(s) read clean; " << v.unchecked
         << (v.unchecked == 1 ? " block" : " blocks")
         << " in an encoding this reader doesn't know\n";
  else if (v.run_unchecked())
    out_ << "UNCHECKED: " << v.blocks << " block(s) read clean; the machine's run can't be judged: "
         << v.run->outcome.what << "\n";
  else
    out_ << "OK: " << v.blocks << " block(s), every check passed\n";
}

}  // namespace reelsmith
