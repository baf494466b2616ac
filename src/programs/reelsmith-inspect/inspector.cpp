#include "programs/reelsmith-inspect/inspector.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "audio/wav_format.h"
#include "audio/wav_reader.h"
#include "programs/common/command_line.h"
#include "programs/common/standard_options.h"
#include "programs/common/tape_files.h"
#include "programs/reelsmith-inspect/collection.h"
#include "programs/reelsmith-inspect/tap_transcript.h"
#include "reader/boot_run.h"
#include "reader/json_listing.h"
#include "reader/recording_reading.h"
#include "reader/text_listing.h"
#include "tape/failure.h"
#include "platform/input_file.h"
#include "platform/mapped_file.h"
#include "platform/background_writer.h"
#include "platform/folder_walk.h"
#include "platform/output_file.h"

namespace reelsmith {

namespace {

constexpr const char* INSPECT_USAGE =
    "Usage: reelsmith-inspect [--json] [-x <dir>] [-c left|right] [-i] [-t <tap>]\n"
    "                         [--machine plus4|c16|c16-64k] [--video pal|ntsc] <tap or wav>\n"
    "       reelsmith-inspect [--json] [-v] [-j <n>] [options] <file or folder>...\n"
    "Lists every block of a C16/Plus4 TAP image, or of a tape recorded as a WAV file,\n"
    "and checks it as the machine would. Given several files or a folder (walked with\n"
    "its subfolders, its files that are no tape passed over), it checks every tape and\n"
    "writes one line each, its verdict, and a summary.\n"
    "  --json     write what was found as one JSON document instead of the listing\n"
    "  -x <dir>   also write each block that reads back cleanly into <dir>\n"
    "  -c <side>  the channel of a stereo recording to read: left or right (default: the\n"
    "             left, or the right when the left is silent)\n"
    "  -i         the recording's polarity is inverted (else it is found from the signal)\n"
    "  -t <tap>   also write the recording's pulses as a TAP image\n"
    "  --machine <model>  the machine that runs the tape's own code: plus4 (default),\n"
    "             c16 (16 KB) or c16-64k\n"
    "  --video <standard> a recording's video standard, pal (default) or ntsc; a TAP's\n"
    "             header names its own\n"
    "  -v         with several tapes, each one's whole listing instead of its line\n"
    "  -j, --jobs <n>  with several tapes, read <n> at once (default: one a core)\n"
    "  -h, --help this text; --version the version\n"
    "Exit status: 0 every check passed, 1 a check failed or a file can't be read or\n"
    "written, 2 a malformed command line, 3 no check failed but some blocks are in an\n"
    "encoding this reader doesn't know; with several tapes, the worst of theirs.\n";

// Writes each block the machine would load into a folder, each file whole
// or not at all; the folder is made when the first one comes.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(const std::optional<std::string>& dir) : dir_(dir) {}

  bool on() const { return dir_.has_value(); }

  // Writes one file; `path` is where it went, or would have.
  bool write(const std::string& name, const std::vector<std::uint8_t>& bytes, std::string& path) {
    // Names stay UTF-8 and joined with '/', which every system takes.
    path = *dir_ + (dir_->empty() || dir_->back() == '/' ? "" : "/") + name;
    if (!made_) {
      std::error_code error;
      const std::u8string utf8(dir_->begin(), dir_->end());
      std::filesystem::create_directories(std::filesystem::path(utf8), error);
      made_ = true;
    }
    OutputFile file;
    return file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
  }

 private:
  const std::optional<std::string>& dir_;
  bool made_ = false;
};

// Writes the transcript whole or not at all; false when that failed.
bool write_transcript(TapTranscript& transcript, const std::string& path) {
  OutputFile file;
  return file.open(path) && transcript.write_to(file) && file.commit();
}

// The recording's pages behind the reading go a stretch of this many bytes
// at a time: each release is a system call that flushes the address
// translations of every core the reading's threads run on, and made at
// every read of a few pages it took a third of the time the reading took.
constexpr std::uint64_t RELEASE_STRETCH = std::uint64_t{1} << 20;

// The recording as its mapped file holds it; the pages behind the reading
// go as it passes, so memory doesn't grow with the recording. The reading
// and the machine's replay of the tape read it from two threads at once.
class MappedSource : public ByteSource {
 public:
  explicit MappedSource(const MappedFile& file) : file_(file), bytes_(file.bytes()) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::size_t n = bytes_.read_at(offset, into);
    // A pass from further back (the replay's, from the start) lets go at
    // once, as before; one going on lets go once it is a stretch further.
    const std::uint64_t last = released_.load(std::memory_order_relaxed);
    if (offset < last || offset - last >= RELEASE_STRETCH) {
      released_.store(offset, std::memory_order_relaxed);
      file_.release_before(static_cast<std::size_t>(offset));
    }
    return n;
  }

 private:
  const MappedFile& file_;
  MemorySource bytes_;
  std::atomic<std::uint64_t> released_ = 0;  // where the last release was asked for
};

// The reading's listener: the listing or the model, and the files the
// user asked for, each written as its block is read. What couldn't be
// written is said on the error stream, and in the verdict.
class Inspection : public TapeListener {
 public:
  Inspection(std::ostream& out, std::ostream& err, bool recording,
             const std::optional<std::string>& extract_dir, const InspectOutput& output)
      : out_(out), err_(err), folder_(extract_dir) {
    if (output.json)
      json_.emplace(out, output.file, recording);
    else
      text_.emplace(out, recording);
  }

  void tap_header(const TapHeader& h) override { each().tap_header(h); }
  void recording_header(const RecordingHeader& h) override {
    out_ << std::flush;  // after the lines before them on a terminal
    if (h.channel_picked)
      err_ << "note: the left channel is silent; reading the right one (-c left reads the left)\n";
    // A recorder that stopped badly leaves the data chunk's size as it
    // began; the samples the file holds are still a tape.
    if (h.wav.data_cut_short())
      err_ << "warning: the data chunk claims " << h.wav.data_claimed << " bytes, the file holds "
           << h.wav.data_size << " of them; reading what there is\n";
    err_ << std::flush;
    each().recording_header(h);
  }
  void run(const Run& r) override { each().run(r); }
  void block(const Block& b) override {
    each().block(b);
    if (!folder_.on()) return;
    std::string path;
    if (!b.file_name.empty()) {
      if (folder_.write(b.file_name, b.image, path))
        written("  written to " + path);
      else
        not_written(path);
    }
    // What the tape's own loader loaded from a block in an encoding this
    // reader doesn't know.
    for (const Block::LoadedFile& f : b.loaded_files) {
      if (folder_.write(f.name, f.image, path))
        written("  written to " + path);
      else
        not_written(path);
    }
  }
  // Another file the user asked for, at `path`.
  void outcome(bool written_whole, const std::string& what, const std::string& path) {
    if (written_whole)
      written(what + " written to " + path);
    else
      not_written(path);
  }
  int finish(Verdict verdict) {
    verdict.not_written = not_written_;
    if (text_)
      text_->finish(verdict);
    else
      json_->finish(verdict);
    return verdict.status();
  }

 private:
  TapeListener& each() { return text_ ? static_cast<TapeListener&>(*text_) : *json_; }
  void written(const std::string& line) {
    if (text_) text_->line(line);
  }
  void not_written(const std::string& path) {
    ++not_written_;
    out_ << std::flush;  // in its place among the listing's lines on a terminal
    err_ << "can't write " << path << "\n" << std::flush;
  }

  std::ostream& out_;
  std::ostream& err_;
  ExtractionFolder folder_;
  std::optional<TextListing> text_;
  std::optional<JsonListing> json_;
  std::size_t not_written_ = 0;
};

int inspect_wav(ByteSource& source, std::ostream& out, std::ostream& err,
                const std::optional<std::string>& extract_dir, const RecordingOptions& options,
                const InspectOutput& output) {
  const unsigned channel = options.channel ? *options.channel : channel_with_signal(source);
  WavReader wav(source);
  const std::uint64_t size = source.size();
  Inspection inspection(out, err, true, extract_dir, output);
  std::optional<TapTranscript> transcript;
  if (options.tap_out) transcript.emplace();
  RecordingReplay replay(source, channel, options.polarity);
  BootRun boot(inspection, replay, options.run);
  TapeReading reading(boot, true, transcript ? &*transcript : nullptr);
  // The samples become pulses beside the reading of the runs.
  const StartThread beside = [](const std::function<void()>& work) {
    return start_quiet_thread(
        [](void* w) { (*static_cast<const std::function<void()>*>(w))(); },
        const_cast<std::function<void()>*>(&work));
  };
  const RecordingReading how{channel, options.polarity, !options.channel && channel == 1, beside};
  read_recording(wav, size, how, reading);
  if (transcript)
    inspection.outcome(write_transcript(*transcript, *options.tap_out), "TAP", *options.tap_out);
  return inspection.finish(boot.finish(reading.finish()));
}

}  // namespace

int inspect_tap(Pulses file, std::ostream& out, std::ostream& err,
                const std::optional<std::string>& extract_dir, const ReadUpTo& done,
                const InspectOutput& output, const RunSettings& run) {
  Inspection inspection(out, err, false, extract_dir, output);
  TapReplay replay(file, done);
  BootRun boot(inspection, replay, run);
  TapeReading reading(boot, false);
  read_tap(file, reading, done);
  return inspection.finish(boot.finish(reading.finish()));
}

int inspect_recording(ByteSource& wav, std::ostream& out, std::ostream& err,
                      const std::optional<std::string>& extract_dir,
                      const RecordingOptions& options, const InspectOutput& output) {
  try {
    return inspect_wav(wav, out, err, extract_dir, options, output);
  } catch (const Failure& failure) {
    // A recording that can't be read has a verdict all the same, listed
    // as a TAP's that can't be read is; the message is the error.
    std::string what = failure.what();
    if (!what.empty() && what.back() == '\n') what.pop_back();
    TapeModel model;
    model.recording = true;
    model.verdict.faults = 1;
    model.verdict.first_fault = FirstFault{std::nullopt, {}, what};
    model.verdict.findings.push_back({true, {}, what});
    if (output.json) {
      write_json(out, output.file, model);
    } else {
      out << std::flush;
      err << failure.what() << std::flush;
      TextListing(out, true).finish(model.verdict);
    }
    return model.verdict.status();
  }
}

namespace {

constexpr ToolOption OPTIONS[] = {{'x', nullptr, true},  {'c', nullptr, true},
                                  {'t', nullptr, true},  {'\0', "machine", true},
                                  {'\0', "video", true}, {'i'},
                                  {'\0', "json"}, {'v'},
                                  {'j', "jobs", true}};
constexpr ToolText TOOL{"reelsmith-inspect", INSPECT_USAGE, OPTIONS};

Model machine_model(const std::string& name) {
  if (name == "plus4") return Model::plus4;
  if (name == "c16") return Model::c16;
  if (name == "c16-64k") return Model::c16_64k;
  throw UsageFailure("Invalid machine " + name + "; use plus4, c16 or c16-64k", false);
}

unsigned job_count(const std::string& value) {
  unsigned n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9' || n > 9999) {
      n = 0;
      break;
    }
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n == 0) throw UsageFailure("Invalid number of jobs " + value + "; use 1 or more", false);
  return n;
}

struct InspectSettings {
  std::optional<std::string> dir, channel, video;
  std::vector<std::string> inputs;
  bool collection = false;  // several files, or a folder
  unsigned jobs = 0;        // none given: one a core
  bool verbose = false;
  RunSettings run;
  RecordingOptions recording;
  bool invert = false;
  bool json = false;
};

InspectSettings parse_command_line(const std::vector<std::string>& argv) {
  InspectSettings s;
  read_tool_line(argv, TOOL,
                 {[&](std::string_view option, const std::string& value) {
                    if (option == "-x") s.dir = value;
                    if (option == "-c") s.channel = value;
                    if (option == "-t") s.recording.tap_out = value;
                    if (option == "-i") s.invert = true;
                    if (option == "--json") s.json = true;
                    if (option == "--machine") s.run.model = machine_model(value);
                    if (option == "--video") s.video = value;
                    if (option == "-v") s.verbose = true;
                    if (option == "-j") s.jobs = job_count(value);
                  },
                  [&](const std::string& word) { s.inputs.push_back(word); }});
  if (s.inputs.empty()) throw UsageFailure("No TAP or WAV file given");
  s.collection = s.inputs.size() > 1 || is_folder(s.inputs.front());
  // What one tape's reading writes beside its listing has no one place
  // among many tapes.
  if (s.collection && s.dir) throw UsageFailure("Option -x is for one tape only", false);
  if (s.collection && s.recording.tap_out)
    throw UsageFailure("Option -t is for one tape only", false);
  if (s.channel && *s.channel != "left" && *s.channel != "right")
    throw UsageFailure("Invalid channel " + *s.channel + "; use left or right", false);
  if (s.channel) s.recording.channel = *s.channel == "right" ? 1 : 0;
  if (s.video && *s.video != "pal" && *s.video != "ntsc")
    throw UsageFailure("Invalid video standard " + *s.video + "; use pal or ntsc", false);
  s.run.video = s.video && *s.video == "ntsc" ? Video::ntsc : Video::pal;
  s.recording.run = s.run;
  s.recording.polarity = s.invert ? Polarity::inverted : Polarity::found;
  return s;
}

// What a file found in a folder that is no tape gives: no reading at all.
constexpr int PASSED_OVER = -1;

// Reads one file, as alone; in a collection a file that isn't named and is
// no tape is passed over, and a TAP takes the recordings' options as
// not meant for it.
int inspect(const InspectSettings& s, const std::string& name, bool named, std::ostream& out,
            std::ostream& err) {
  const std::optional<std::string> input = name;
  const std::optional<std::string>& dir = s.dir;
  const RecordingOptions& options = s.recording;
  const MappedFile file(*input);
  if (!file.ok()) throw line_failure("Can't read " + *input);
  const bool recording = starts_like_wav(file.bytes());
  if (!named && !recording && !starts_like_tap(file.bytes())) return PASSED_OVER;
  // A PRG, say: one line. The JSON's readers (the page) read such a file's
  // header faults in its document, as before.
  if (!recording && !s.json && !starts_like_tap(file.bytes())) throw no_tape(*input);
  if (!recording && !s.collection) {
    if (s.channel || s.invert || options.tap_out)
      throw UsageFailure(
          *input +
              " is not a recording (a WAV file); options -c, -i and -t are for recordings only",
          false);
    if (s.video)
      throw UsageFailure(*input + " is not a recording (a WAV file); a TAP's header names its "
                         "video standard, --video is for recordings only",
                         false);
  }
  if (!recording) {
    if (!s.json) out << "tap: " << *input << "\n";
    return inspect_tap(file.bytes(), out, err, dir,
                       [&](std::size_t offset) { file.release_before(offset); }, {s.json, *input},
                       s.run);
  }
  if (options.tap_out && same_file(*options.tap_out, *input))
    throw line_failure("TAP file would overwrite " + *input);
  if (!s.json) out << "recording: " << *input << "\n";
  MappedSource wav(file);
  return inspect_recording(wav, out, err, dir, options, {s.json, *input});
}

std::string without_line_end(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One file of a collection, read as it would be alone; what can't be read
// fails that file only. Safe on several threads at once: each reading has
// its own machine and listener.
TapeResult read_one(const InspectSettings& s, const WalkedFile& f) {
  TapeResult r;
  std::string failure;
  if (!f.error.empty()) {
    failure = "Can't read " + f.path + ": " + f.error;
  } else {
    std::ostringstream out, err;
    try {
      r.status = inspect(s, f.path, f.named, out, err);
      r.passed_over = r.status == PASSED_OVER;
      r.output = out.str();
      r.errors = err.str();
      const std::string listing = without_line_end(r.output);
      r.verdict = listing.substr(listing.rfind('\n') + 1);
      return r;
    } catch (const Failure& e) {
      failure = without_line_end(e.what());
    } catch (const std::bad_alloc&) {
      failure = "Out of memory";
    }
  }
  r.status = LISTING_FAILED;
  r.verdict = "FAILED: " + failure;
  // Where there is no document, the JSON's reader learns why on the
  // error stream, as alone.
  if (s.json) r.errors = failure + "\n";
  return r;
}

int inspect(const InspectSettings& s, std::ostream& out, std::ostream& err, bool progress) {
  if (!s.collection) return inspect(s, s.inputs.front(), true, out, err);
  CollectionSettings c;
  c.paths = s.inputs;
  c.jobs = s.jobs ? s.jobs : std::max(1u, std::thread::hardware_concurrency());
  c.json = s.json;
  c.verbose = s.verbose;
  c.progress = progress;
  return inspect_collection(
      c, [&](const WalkedFile& f) { return read_one(s, f); }, out, err);
}

}  // namespace

int run_inspect_with_progress(const std::vector<std::string>& argv, std::ostream& out,
                              std::ostream& err, bool progress) {
  return run_tool(argv, TOOL, out, err,
                  [&] { return inspect(parse_command_line(argv), out, err, progress); });
}

int run_inspect(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  return run_inspect_with_progress(argv, out, err, false);
}

}  // namespace reelsmith
