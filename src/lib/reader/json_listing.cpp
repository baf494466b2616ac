/*
 * Writes a tape's reading as one JSON object, in pieces, as a listener's calls arrive. The first
 * call opens the object with the header, each block goes to the writer as it comes, and finish
 * adds the runs, the findings that belong to no block, the verdict and the machine's run.
 * JsonListing keeps that order of calls, while JsonDocument knows the layout and drives a single
 * JsonWriter. write_json sends a whole model down the same path.
 */
#include "reader/json_listing.h"

#include <memory>
#include <utility>

#include "reader/boot_run.h"
#include "reader/json_writer.h"

namespace reelsmith {

namespace {

// The strings are values of the format. With no default in the switch, a compiler can warn when a
// new kind has no name here.
const char* kind_name(BlockKind kind) {
  switch (kind) {
    case BlockKind::cbm_header: return "cbm-header";
    case BlockKind::cbm_program: return "cbm-program";
    case BlockKind::novaload: return "novaload";
    case BlockKind::unknown: return "unknown";
    case BlockKind::no_block: return "no-block";
  }
  return "unknown";
}

// Null stands for a block with no part, which the caller has to test for before it writes text.
const char* part_name(BlockPart part) {
  switch (part) {
    case BlockPart::starts: return "starts";
    case BlockPart::by_name: return "by-name";
    case BlockPart::passed_over: return "passed-over";
    case BlockPart::shadowed: return "shadowed";
    case BlockPart::none: break;
  }
  return nullptr;
}

const char* run_kind_name(RunKind kind) {
  switch (kind) {
    case RunKind::pauses: return "pauses";
    case RunKind::pulses: return "pulses";
    case RunKind::noise: return "noise";
  }
  return "pulses";
}

// Any status other than the two tested comes out as failed, so a new one needs its own case here.
const char* status_name(int status) {
  return status == LISTING_OK ? "ok" : status == LISTING_UNCHECKED ? "unchecked" : "failed";
}

// Microseconds are finer than any pulse.
constexpr int SECONDS_DECIMALS = 6;
// A unit is 8 cycles, so the second decimal is 0.08 of a cycle.
constexpr int UNITS_DECIMALS = 2;

}  // namespace

// The calls have to be begin, then block for each block, then end once: begin leaves the list of
// blocks open and end closes it. Of the private methods, place, optional_address, findings and
// loaded write their own key. The others write only a value, so the caller must have written the
// key or be inside an array.
class JsonDocument {
 public:
  explicit JsonDocument(std::ostream& out) : json_(out) {}
  // The document up to its list of blocks, with the header if there is one.
  void begin(const std::string& file, bool recording, const TapHeader* tap,
             const RecordingHeader* header);
  void block(const Block& b);
  // The rest of it, from the end of the list of blocks.
  void end(const std::vector<Run>& runs, const std::vector<Finding>& header_findings,
           const Verdict& verdict);

 private:
  // A place without a file offset leaves that key out and doesn't write null.
  void place(const char* key, const TapePlace& at) {
    json_.key(key).begin_object(true);
    if (at.offset) json_.key("offset").number(*at.offset);
    json_.key("seconds").decimal(at.seconds, SECONDS_DECIMALS);
    json_.end_object();
  }
  // The key is written even without an address, so that null tells "none" from address 0.
  void optional_address(const char* key, const std::optional<std::uint16_t>& address) {
    json_.key(key);
    if (address)
      json_.number(*address);
    else
      json_.null();
  }
  // Writes one half of a list that holds faults and notes together, in the list's order. Callers
  // ask twice, with true and with false, so that each finding comes out once; a half with nothing
  // in it is an empty array.
  void findings(const char* key, const std::vector<Finding>& list, bool faults) {
    json_.key(key).begin_array();
    for (const Finding& f : list) {
      if (f.fault != faults) continue;
      json_.begin_object(true);
      place("at", f.at);
      json_.key("what").text(f.what);
      json_.end_object();
    }
    json_.end_array();
  }
  void tap_header(const TapHeader& h);
  void recording_header(const RecordingHeader& h);
  void run(const Run& r);
  void verdict(const Verdict& v);
  void loaded(const std::vector<LoadedRange>& ranges);
  void machine_run(const MachineRun& r);

  JsonWriter json_;
};

// A header without info becomes null as a whole. Its findings aren't written here: JsonListing
// keeps them for the end of the document.
void JsonDocument::tap_header(const TapHeader& header) {
  if (!header.info) {
    json_.null();
    return;
  }
  const TapHeaderInfo& h = *header.info;
  json_.begin_object();
  json_.key("signature");
  // Which of the two signatures it is counts only once signature_ok holds.
  if (!h.signature_ok)
    json_.null();
  else
    json_.text(h.c64_signature ? "C64-TAPE-RAW" : "C16-TAPE-RAW");
  json_.key("version").number(h.version);
  json_.key("platform").number(h.platform);
  json_.key("video");
  if (h.video == TAP_VIDEO_PAL || h.video == TAP_VIDEO_NTSC)
    json_.text(h.video == TAP_VIDEO_PAL ? "PAL" : "NTSC");
  else
    json_.null();
  json_.key("size").number(h.size_field);
  json_.key("file_bytes").number(header.file_bytes);
  json_.end_object();
}

void JsonDocument::recording_header(const RecordingHeader& h) {
  const WavInfo& w = h.wav;
  json_.begin_object();
  json_.key("sample_rate").number(w.rate);
  json_.key("channels").number(w.channels);
  json_.key("bits").number(w.bits);
  // The cast comes before the division to keep the fraction: 66150 frames at 44100 a second are
  // 1.5 seconds, where whole numbers would give 1.
  json_.key("seconds").decimal(static_cast<double>(w.frames()) / w.rate, SECONDS_DECIMALS);
  json_.key("polarity").text(h.polarity == Polarity::inverted ? "inverted"
                             : h.polarity == Polarity::normal ? "normal"
                                                              : "found");
  // Channel 0 is called left even when the recording has just one.
  json_.key("channel").text(h.channel == 0 ? "left" : "right");
  json_.key("file_bytes").number(h.file_bytes);
  json_.key("channel_picked").boolean(h.channel_picked);
  json_.end_object();
}

void JsonDocument::block(const Block& b) {
  json_.begin_object();
  json_.key("number").number(b.number);
  place("at", b.at);
  place("until", b.until);
  json_.key("kind").text(kind_name(b.kind));
  json_.key("name");
  // A name on a block of another kind is dropped, and null written.
  if (b.name && (b.kind == BlockKind::novaload || b.kind == BlockKind::cbm_header))
    json_.bytes(*b.name);
  else
    json_.null();
  // Other kinds of block don't have this key at all.
  if (b.kind == BlockKind::cbm_header) json_.key("found").bytes(b.cbm.found);
  optional_address("load", b.load_address);
  optional_address("end", b.end_address);
  json_.key("pulses").number(b.pulses);
  json_.key("pulse_classes").begin_array();
  for (const PulseClassCount& c : b.classes) {
    json_.begin_object(true);
    json_.key("name").text(c.name);
    json_.key("mean");
    // A class without pulses has no mean, and a 0 would look like a measured one.
    if (c.count > 0)
      json_.decimal(c.mean_units, UNITS_DECIMALS);
    else
      json_.null();
    json_.key("count").number(c.count);
    json_.end_object();
  }
  json_.end_array();
  json_.key("thresholds").begin_array();
  for (const double t : b.thresholds) json_.decimal(t, UNITS_DECIMALS);
  json_.end_array();
  json_.key("histogram").begin_object(true);
  json_.key("unit").number(TAP_CYCLES_PER_UNIT);
  json_.key("counts").begin_array();
  for (const std::uint32_t n : b.histogram) json_.number(n);
  json_.end_array();
  json_.end_object();
  json_.key("loads");
  // This tests whether there is an answer, not what it is: false is written as false, and only a
  // missing answer as null.
  if (b.loads)
    json_.boolean(*b.loads);
  else
    json_.null();
  json_.key("part");
  if (const char* part = part_name(b.part))
    json_.text(part);
  else
    json_.null();
  findings("faults", b.findings, true);
  findings("notes", b.findings, false);
  // Speed and polarity appear together or not at all; a block without a measured speed has neither
  // key.
  if (b.speed) {
    json_.key("speed").decimal(*b.speed, 4);
    json_.key("polarity").text(b.inverted ? "inverted" : "normal");
  }
  // A block that lists nothing loaded has no such key, while machine_run writes the array even
  // when it is empty.
  if (!b.loaded.empty()) loaded(b.loaded);
  json_.end_object();
}

void JsonDocument::loaded(const std::vector<LoadedRange>& ranges) {
  json_.key("loaded").begin_array();
  for (const LoadedRange& r : ranges) {
    json_.begin_object(true);
    json_.key("first").number(r.first);
    json_.key("last").number(r.last);
    place("from", r.from);
    place("until", r.until);
    json_.end_object();
  }
  json_.end_array();
}

namespace {

// nothing_runs is asked first because outcome.end holds some value even then, and would be given
// as the end of a run.
const char* run_end_name(const MachineRun& r) {
  if (r.nothing_runs) return "nothing_runs";
  switch (r.outcome.end) {
    case RunEnd::started: return "started";
    case RunEnd::stalled: return "stalled";
    case RunEnd::unchecked: break;
  }
  return "unchecked";
}

}  // namespace

void JsonDocument::machine_run(const MachineRun& r) {
  const RunOutcome& o = r.outcome;
  json_.begin_object();
  json_.key("machine").text(model_name(r.model));
  json_.key("video").text(r.video == Video::ntsc ? "NTSC" : "PAL");
  json_.key("handover").text(r.handover);
  json_.key("end").text(run_end_name(r));
  // When nothing runs, the hand-over's text is the explanation too, so it stands under both keys.
  json_.key("what").text(r.nothing_runs ? r.handover : o.what);
  json_.key("pc").number(o.pc);
  optional_address("routine", o.routine);
  place("tape", o.place);
  json_.key("seconds").decimal(o.seconds, SECONDS_DECIMALS);
  loaded(o.loaded);
  json_.key("routines").begin_array();
  for (const RoutineCalls& c : o.routines) {
    json_.begin_object(true);
    json_.key("address").number(c.address);
    json_.key("count").number(c.count);
    place("first_at", c.first_at);
    json_.end_object();
  }
  json_.end_array();
  json_.key("screen").begin_array();
  for (const std::string& line : r.screen) json_.text(line);
  json_.end_array();
  json_.end_object();
}

void JsonDocument::run(const Run& r) {
  json_.begin_object();
  json_.key("kind").text(run_kind_name(r.kind));
  place("at", r.at);
  place("until", r.until);
  json_.key("count").number(r.count);
  findings("notes", r.findings, false);
  findings("faults", r.findings, true);
  json_.end_object();
}

void JsonDocument::verdict(const Verdict& v) {
  json_.begin_object();
  json_.key("status").text(status_name(v.status()));
  json_.key("blocks").number(v.blocks);
  json_.key("read_clean").number(v.read_clean);
  json_.key("unchecked").number(v.unchecked);
  json_.key("faults").number(v.faults);
  json_.key("notes").number(v.notes);
  json_.key("not_written").number(v.not_written);
  json_.key("first_fault");
  if (!v.first_fault) {
    json_.null();
  } else {
    json_.begin_object(true);
    json_.key("block");
    // A first fault may lie outside the blocks; its number is then null, but its place is still
    // given.
    if (v.first_fault->block)
      json_.number(*v.first_fault->block);
    else
      json_.null();
    place("at", v.first_fault->at);
    json_.key("what").text(v.first_fault->what);
    json_.end_object();
  }
  json_.end_object();
}

// The kind comes from `recording`, not from the header, so it is right even when no header was
// announced and null is written for it.
void JsonDocument::begin(const std::string& file, bool recording, const TapHeader* tap,
                     const RecordingHeader* header) {
  json_.begin_object();
  json_.key("format").number(JSON_FORMAT);
  json_.key("file").text(file);
  json_.key("kind").text(recording ? "recording" : "tap");
  json_.key("header");
  if (header)
    recording_header(*header);
  else if (tap)
    tap_header(*tap);
  else
    json_.null();
  json_.key("blocks").begin_array();
}

// The parameter is called verdict_ because the name verdict would hide the method called below.
void JsonDocument::end(const std::vector<Run>& runs, const std::vector<Finding>& header_findings,
                   const Verdict& verdict_) {
  json_.end_array();
  json_.key("runs").begin_array();
  for (const Run& r : runs) run(r);
  json_.end_array();
  // What belongs to no block or run: the header's faults, and the tape's
  // own after its end.
  std::vector<Finding> own = header_findings;
  // The header's findings stay in front of the tape's own, and the two calls below keep that order
  // within faults and notes.
  own.insert(own.end(), verdict_.findings.begin(), verdict_.findings.end());
  findings("faults", own, true);
  findings("notes", own, false);
  json_.key("verdict");
  verdict(verdict_);
  json_.key("run");
  if (verdict_.run)
    machine_run(*verdict_.run);
  else
    json_.null();
  json_.end_object();
  json_.finish();
}

JsonListing::JsonListing(std::ostream& out, std::string file, bool recording)
    : document_(std::make_unique<JsonDocument>(out)), file_(std::move(file)), recording_(recording) {}

// Defined here, where JsonDocument is complete, as unique_ptr needs that to delete it.
JsonListing::~JsonListing() = default;

// Only the first call has an effect. A header that comes after a block is therefore not written,
// and the document keeps its null.
void JsonListing::begin(const TapHeader* tap, const RecordingHeader* header) {
  if (begun_) return;
  begun_ = true;
  document_->begin(file_, recording_, tap, header);
}

// The findings are copied because end needs them long after this call; the header itself is used
// only during it.
void JsonListing::tap_header(const TapHeader& header) {
  header_findings_ = header.findings;
  begin(&header, nullptr);
}

void JsonListing::recording_header(const RecordingHeader& header) { begin(nullptr, &header); }

// Opens the document without a header if none was announced.
void JsonListing::block(const Block& b) {
  begin(nullptr, nullptr);
  document_->block(b);
}

// Opening here as well gives a tape without header or blocks a complete document, with an empty
// list of blocks. Call it once: nothing stops a second call from writing the end again.
void JsonListing::finish(const Verdict& verdict) {
  begin(nullptr, nullptr);
  document_->end(runs_, header_findings_, verdict);
}

// The headers have to go before the blocks, since the first block would open the document without
// one.
void write_json(std::ostream& out, const std::string& file, const TapeModel& model) {
  JsonListing json(out, file, model.recording);
  if (model.recording_header) json.recording_header(*model.recording_header);
  if (model.tap) json.tap_header(*model.tap);
  for (const Block& b : model.blocks) json.block(b);
  for (const Run& r : model.runs) json.run(r);
  json.finish(model.verdict);
}

}  // namespace reelsmith
