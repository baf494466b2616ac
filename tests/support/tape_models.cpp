/*
 * Gets tapes and their readings for the tests, and checks the JSON report of a reading.
 * reelsmith_tape runs the program's own run() on files in a temporary directory; tap_model and
 * recording_model feed bytes to a TapeReading and return the model with its verdict. json_problems
 * checks a report's keys and values, then recounts its blocks, faults and notes against the totals
 * in its verdict. These checks throw at the first mismatch, and json_problems turns that into a
 * message.
 */
#include "support/tape_models.h"

#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "audio/wav_reader.h"
#include "programs/reelsmith/driver.h"
#include "reader/tape_reading.h"
#include "support/json.h"
#include "tape/byte_source.h"

namespace reelsmith::testing {

Bytes reelsmith_tape(const TempDir& dir, const std::vector<Bytes>& prgs, std::vector<std::string> options) {
  std::vector<std::string> argv{"reelsmith"};
  // Inputs are named p0.prg, p1.prg and so on, in the order given. A second call with the same
  // directory uses these names and out.tap again, which is why the tape is returned as bytes.
  for (std::size_t i = 0; i < prgs.size(); ++i)
    argv.push_back(dir.write("p" + std::to_string(i) + ".prg", prgs[i]));
  argv.insert(argv.end(), {"-t", dir.file("out.tap")});
  // The caller's options follow the inputs and the output on the command line.
  argv.insert(argv.end(), options.begin(), options.end());
  std::ostringstream out, err;
  if (run(argv, out, err) != 0) throw std::runtime_error("reelsmith refused the tape: " + out.str());
  return read_file(dir.file("out.tap"));
}

TapeModel tap_model(const Bytes& tap) {
  TapeModel model;
  ModelKeeper keeper(model);
  TapeReading reading(keeper, false);
  read_tap(tap, reading);
  // finish() gives the verdict on what has been read, so it must come after the whole tape has
  // gone through the reading.
  model.verdict = reading.finish();
  return model;
}

TapeModel recording_model(const Bytes& wav, const RecordingReading& options) {
  TapeModel model;
  ModelKeeper keeper(model);
  // Each object here is built on earlier ones, so their declarations have to stay in this order.
  MemorySource source(wav);
  WavReader reader(source);
  TapeReading reading(keeper, true);
  read_recording(reader, wav.size(), options, reading);
  model.verdict = reading.finish();
  return model;
}

namespace {

// Throwing leaves the nested checks at once, so a report with several problems yields only the
// first.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

const std::vector<std::string> TOP_KEYS = {"format", "file", "kind",  "header", "blocks",
                                           "runs",   "faults", "notes", "verdict", "run"};
const std::vector<std::string> RUN_KEYS = {"machine", "video", "handover", "end",    "what",
                                           "pc",      "routine", "tape",   "seconds", "loaded",
                                           "routines", "screen"};
const std::vector<std::string> BLOCK_KEYS = {
    "number", "at",         "until",     "kind",  "name",   "load",   "end",   "pulses",
    "pulse_classes", "thresholds", "histogram", "loads", "part", "faults", "notes"};
const std::vector<std::string> VERDICT_KEYS = {"status", "blocks", "read_clean", "unchecked", "faults",
                                               "notes",  "not_written", "first_fault"};

// The keys of `object` are `expected`, in order, with `optional` ones
// where they belong.
void keys_are(const Json& object, std::vector<std::string> expected, const std::string& what) {
  // The optional keys are taken out of a copy before the comparison, which therefore sees neither
  // whether they are there nor where. problems() ties "found" to its kind of block separately.
  std::vector<std::string> keys = object.keys();
  for (const char* extra : {"found", "speed", "polarity", "loaded"}) {
    const auto it = std::find(keys.begin(), keys.end(), extra);
    if (it != keys.end()) keys.erase(it);
  }
  check(keys == expected, what + ": the keys in their order");
}

// A place has seconds, and (of a TAP) an offset.
double seconds_of(const Json& place, bool tap, const std::string& what) {
  // The offset is required for a TAP and refused for a recording, so a place of the wrong kind
  // fails here.
  check(place.keys() == (tap ? std::vector<std::string>{"offset", "seconds"}
                             : std::vector<std::string>{"seconds"}),
        what + ": a place's keys");
  return place["seconds"].number();
}

void findings(const Json& list, bool tap, std::size_t& count, const std::string& what) {
  for (const Json& f : list.items()) {
    check(f.keys() == std::vector<std::string>{"at", "what"}, what + ": a finding's keys");
    seconds_of(f["at"], tap, what);
    check(!f["what"].text().empty(), what + ": a finding says what");
  }
  // Added to the caller's count, not assigned, so one counter can run through many lists.
  count += list.size();
}

void problems(const Json& d, int status) {
  keys_are(d, TOP_KEYS, "the document");
  check(d["format"].number() == 1, "format 1");
  const bool tap = d["kind"].text() == "tap";
  check(tap || d["kind"].text() == "recording", "kind tap or recording");
  const Json& v = d["verdict"];
  keys_are(v, VERDICT_KEYS, "the verdict");
  // Exit status 2 has no verdict here, so a report that comes with it fails.
  const std::map<std::string, int> statuses = {{"ok", 0}, {"failed", 1}, {"unchecked", 3}};
  const auto s = statuses.find(v["status"].text());
  check(s != statuses.end() && s->second == status,
        "the verdict's status " + v["status"].text() + " is the exit status " + std::to_string(status));

  // Recounted from the lists themselves while going through the report, then held against the
  // verdict's figures at the end.
  std::size_t faults = 0, notes = 0, unknown = 0, clean = 0;
  double last_start = 0;
  const Json& blocks = d["blocks"];
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Json& b = blocks[i];
    const std::string what = "block " + std::to_string(i + 1);
    keys_are(b, BLOCK_KEYS, what);
    check(b["number"].number() == static_cast<double>(i + 1), what + ": numbered in order");
    const double from = seconds_of(b["at"], tap, what), to = seconds_of(b["until"], tap, what);
    // Starts are compared with the previous start, not with the previous end; two equal starts
    // pass.
    check(from <= to && from >= last_start, what + ": after the one before, and not ending before it starts");
    last_start = from;
    const std::string kind = b["kind"].text();
    check(kind == "cbm-header" || kind == "cbm-program" || kind == "novaload" || kind == "unknown" ||
              kind == "no-block",
          what + ": a kind");
    check(b.has("found") == (kind == "cbm-header"), what + ": a found string for a CBM header alone");
    const Json& counts = b["histogram"]["counts"];
    check(b["histogram"]["unit"].number() == 8 && counts.size() == 256, what + ": 256 counts of 8 cycles");
    double sum = 0;
    for (const Json& c : counts.items()) sum += c.number();
    // Whole numbers add up exactly in a double up to 2^53, so plain equality works for these
    // counts.
    check(sum == b["pulses"].number(), what + ": every pulse in the histogram");
    double classed = 0;
    for (const Json& c : b["pulse_classes"].items()) classed += c["count"].number();
    // Pulses may belong to no class, so the classes may add up to less than the block.
    check(classed <= b["pulses"].number(), what + ": no more pulses in classes than in the block");
    const bool known = kind != "unknown" && kind != "no-block";
    // Three classes need two thresholds. An unknown encoding or a stretch without a block is
    // exempt.
    if (known)
      check(b["thresholds"].size() + 1 == b["pulse_classes"].size(), what + ": a threshold between two classes");
    // A block in an unknown encoding is checked by the machine's run that
    // started the program through it: what its loader wrote is listed.
    const bool run_read = kind == "unknown" && b.has("loaded");
    // Loads are null exactly for an unknown block that no run has read. A no-block entry must have
    // them not null, like the known kinds.
    check(b["loads"].is_null() == (kind == "unknown" && !run_read), what + ": loads, where known");
    const Json& part = b["part"];
    // Only a Novaload block may have a part, but it may also have none.
    check(part.is_null() || (kind == "novaload" && (part.text() == "starts" || part.text() == "by-name" ||
                                                   part.text() == "passed-over" || part.text() == "shadowed")),
          what + ": a part");
    // Counted apart from the total first, because the block's own faults decide below whether it
    // read clean.
    std::size_t own = 0;
    findings(b["faults"], tap, own, what);
    faults += own;
    findings(b["notes"], tap, notes, what);
    // An unknown block that no run has read counts as unchecked even when it has faults, though
    // these still enter the total. Notes alone don't keep a block from being clean.
    if (kind == "unknown" && !run_read) ++unknown;
    else if (own == 0) ++clean;
  }
  for (const Json& r : d["runs"].items()) {
    check(r.keys() == std::vector<std::string>{"kind", "at", "until", "count", "notes", "faults"}, "a run's keys");
    check(seconds_of(r["at"], tap, "a run") <= seconds_of(r["until"], tap, "a run"), "a run's places");
    findings(r["notes"], tap, notes, "a run");
    findings(r["faults"], tap, faults, "a run");
  }
  const Json& run = d["run"];
  if (!run.is_null()) {
    // Compared directly and not through keys_are, which would strip "loaded"; in a run that key is
    // required.
    check(run.keys() == RUN_KEYS, "the run: its keys in their order");
    const std::string end = run["end"].text();
    check(end == "started" || end == "stalled" || end == "unchecked" || end == "nothing_runs",
          "the run's end");
    check(run["screen"].size() == 25, "the run's screen: 25 lines");
    // This holds one way only: an unchecked run may also leave the routine null.
    check(run["routine"].is_null() || end == "unchecked", "a routine named only by an unchecked run");
  }
  findings(d["faults"], tap, faults, "the tape");
  findings(d["notes"], tap, notes, "the tape");
  check(v["blocks"].number() == static_cast<double>(blocks.size()), "a block for each the verdict counts");
  // Blocks, runs and the tape itself all add to this: two faults in a block, one in a run and one
  // on the tape must give 4.
  check(v["faults"].number() == static_cast<double>(faults), "the faults counted");
  check(v["notes"].number() == static_cast<double>(notes), "the notes counted");
  check(v["unchecked"].number() == static_cast<double>(unknown), "the blocks unchecked");
  check(v["read_clean"].number() == static_cast<double>(clean), "the blocks read clean");
  check(v["first_fault"].is_null() == (faults == 0), "a first fault when there are faults");
  if (!v["first_fault"].is_null()) {
    const Json& block = v["first_fault"]["block"];
    // Block numbers start at 1. A null block is accepted too, since faults are also counted from
    // runs and from the tape itself.
    check(block.is_null() || (block.number() >= 1 && block.number() <= static_cast<double>(blocks.size())),
          "the first fault's block");
  }
}

}  // namespace

std::string json_problems(const std::string& document, int status) {
  try {
    // An empty result means that each check passed. Exceptions derived from std::exception that
    // are thrown while parsing or looking up values come back as text too.
    problems(Json::parse(document), status);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace reelsmith::testing
