#include "programs/reelsmith-inspect/inspector.h"

#include <filesystem>
#include <optional>

#include "audio/wav_format.h"
#include "audio/wav_reader.h"
#include "programs/common/command_line.h"
#include "programs/common/standard_options.h"
#include "programs/reelsmith-inspect/tap_transcript.h"
#include "reader/boot_run.h"
#include "reader/json_listing.h"
#include "reader/recording_reading.h"
#include "reader/text_listing.h"
#include "tape/failure.h"
#include "platform/input_file.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"

namespace reelsmith {

namespace {

constexpr const char* INSPECT_USAGE =
    "Usage: reelsmith-inspect [--json] [-x <dir>] [-c left|right] [-i] [-t <tap>]\n"
    "                         [--machine plus4|c16|c16-64k] [--video pal|ntsc] <tap or wav>\n"
    "Lists every block of a C16/Plus4 TAP image, or of a tape recorded as a WAV file,\n"
    "and checks it as the machine would.\n"
    "  --json     write what was found as one JSON document instead of the listing\n"
    "  -x <dir>   also write each block that reads back cleanly into <dir>\n"
    "  -c <side>  the channel of a stereo recording to read: left (default) or right\n"
    "  -i         the recording's polarity is inverted (else it is found from the signal)\n"
    "  -t <tap>   also write the recording's pulses as a TAP image\n"
    "  --machine <model>  the machine that runs the tape's own code: plus4 (default),\n"
    "             c16 (16 KB) or c16-64k\n"
    "  --video <standard> a recording's video standard, pal (default) or ntsc; a TAP's\n"
    "             header names its own\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 a malformed command line,\n"
    "3 no check failed but some blocks are in an encoding this reader doesn't know.\n";

// Writes each block the machine would load into a folder, each file whole
// or not at all; the folder is made when the first one comes.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(const std::optional<std::string>& dir) : dir_(dir) {}

  bool on() const { return dir_.has_value(); }

  // Writes one file; `line` says what became of it.
  bool write(const std::string& name, const std::vector<std::uint8_t>& bytes, std::string& line) {
    // Names stay UTF-8 and joined with '/', which every system takes.
    const std::string path = *dir_ + (dir_->empty() || dir_->back() == '/' ? "" : "/") + name;
    if (!made_) {
      std::error_code error;
      const std::u8string utf8(dir_->begin(), dir_->end());
      std::filesystem::create_directories(std::filesystem::path(utf8), error);
      made_ = true;
    }
    OutputFile file;
    const bool ok = file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
    line = (ok ? "written to " : "can't write ") + path;
    return ok;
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

// The recording as its mapped file holds it; the pages behind the reading
// go as it passes, so memory doesn't grow with the recording.
class MappedSource : public ByteSource {
 public:
  explicit MappedSource(const MappedFile& file) : file_(file), bytes_(file.bytes()) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::size_t n = bytes_.read_at(offset, into);
    file_.release_before(static_cast<std::size_t>(offset));
    return n;
  }

 private:
  const MappedFile& file_;
  MemorySource bytes_;
};

// The reading's listener: the listing or the model, and the files the
// user asked for, each written as its block is read.
class Inspection : public TapeListener {
 public:
  Inspection(std::ostream& out, bool recording, const std::optional<std::string>& extract_dir,
             const InspectOutput& output)
      : out_(out), output_(output), folder_(extract_dir) {
    if (output.json)
      keeper_.emplace(model_);
    else
      text_.emplace(out, recording);
  }

  void tap_header(const TapHeader& h) override { each().tap_header(h); }
  void recording_header(const RecordingHeader& h) override { each().recording_header(h); }
  void run(const Run& r) override { each().run(r); }
  void block(const Block& b) override {
    each().block(b);
    if (!folder_.on()) return;
    std::string line;
    if (!b.file_name.empty()) {
      if (!folder_.write(b.file_name, b.image, line)) ++not_written_;
      if (text_) text_->line("  " + line);
    }
    for (const Block::LoadedFile& f : b.loaded_files) {
      if (!folder_.write(f.name, f.image, line)) ++not_written_;
      if (text_) text_->line("  " + line);
    }
  }
  // What became of another file the user asked for.
  void outcome(bool written, const std::string& line) {
    if (!written) ++not_written_;
    if (text_) text_->line(line);
  }
  int finish(Verdict verdict) {
    verdict.not_written = not_written_;
    if (text_) {
      text_->finish(verdict);
    } else {
      model_.verdict = verdict;
      write_json(out_, output_.file, model_);
    }
    return verdict.status();
  }

 private:
  TapeListener& each() { return text_ ? static_cast<TapeListener&>(*text_) : *keeper_; }

  std::ostream& out_;
  const InspectOutput& output_;
  ExtractionFolder folder_;
  std::optional<TextListing> text_;
  TapeModel model_;
  std::optional<ModelKeeper> keeper_;
  std::size_t not_written_ = 0;
};

int inspect_wav(ByteSource& source, std::ostream& out,
                   const std::optional<std::string>& extract_dir, const RecordingOptions& options,
                   const InspectOutput& output) {
  WavReader wav(source);
  const std::uint64_t size = source.size();
  Inspection inspection(out, true, extract_dir, output);
  std::optional<TapTranscript> transcript;
  if (options.tap_out) transcript.emplace();
  RecordingReplay replay(source, options.channel, options.polarity);
  BootRun boot(inspection, replay, options.run);
  TapeReading reading(boot, true, transcript ? &*transcript : nullptr);
  read_recording(wav, size, {options.channel, options.polarity}, reading);
  if (transcript) {
    const bool ok = write_transcript(*transcript, *options.tap_out);
    inspection.outcome(ok, (ok ? "TAP written to " : "Can't write ") + *options.tap_out);
  }
  return inspection.finish(boot.finish(reading.finish()));
}

}  // namespace

int inspect_tap(Pulses file, std::ostream& out, const std::optional<std::string>& extract_dir,
                const ReadUpTo& done, const InspectOutput& output, const RunSettings& run) {
  Inspection inspection(out, false, extract_dir, output);
  TapReplay replay(file);
  BootRun boot(inspection, replay, run);
  TapeReading reading(boot, false);
  read_tap(file, reading, done);
  return inspection.finish(boot.finish(reading.finish()));
}

int inspect_recording(ByteSource& wav, std::ostream& out,
                      const std::optional<std::string>& extract_dir,
                      const RecordingOptions& options, const InspectOutput& output) {
  try {
    return inspect_wav(wav, out, extract_dir, options, output);
  } catch (const Failure& failure) {
    if (!output.json) {
      out << failure.what();
      return 1;
    }
    // A recording that can't be read has a verdict all the same.
    std::string what = failure.what();
    if (!what.empty() && what.back() == '\n') what.pop_back();
    TapeModel model;
    model.recording = true;
    model.verdict.faults = 1;
    model.verdict.first_fault = FirstFault{std::nullopt, {}, what};
    model.verdict.findings.push_back({true, {}, what});
    write_json(out, output.file, model);
    return model.verdict.status();
  }
}

namespace {

constexpr OptionRule OPTIONS[] = {{"-x", true},      {"-c", true}, {"-t", true},
                                   {"--machine", true}, {"--video", true}, {"-i"},
                                   {"--json"}};
constexpr CommandLineRules RULES{OPTIONS};

Model machine_model(const std::string& name) {
  if (name == "plus4") return Model::plus4;
  if (name == "c16") return Model::c16;
  if (name == "c16-64k") return Model::c16_64k;
  throw UsageFailure();
}

struct InspectSettings {
  std::optional<std::string> dir, input, channel, video;
  RunSettings run;
  RecordingOptions recording;
  bool invert = false;
  bool json = false;
};

InspectSettings parse_command_line(const std::vector<std::string>& argv) {
  InspectSettings s;
  read_command_line(program_arguments_after_name(argv), RULES,
                    {[&](std::string_view option, const std::string& value) {
                       if (option == "-x") s.dir = value;
                       if (option == "-c") s.channel = value;
                       if (option == "-t") s.recording.tap_out = value;
                       if (option == "-i") s.invert = true;
                       if (option == "--json") s.json = true;
                       if (option == "--machine") s.run.model = machine_model(value);
                       if (option == "--video") s.video = value;
                     },
                     [&](const std::string& word) {
                       if (s.input) throw UsageFailure();
                       s.input = word;
                     }});
  if (!s.input || (s.channel && *s.channel != "left" && *s.channel != "right"))
    throw UsageFailure();
  if (s.video && *s.video != "pal" && *s.video != "ntsc") throw UsageFailure();
  s.run.video = s.video && *s.video == "ntsc" ? Video::ntsc : Video::pal;
  s.recording.run = s.run;
  s.recording.channel = s.channel && *s.channel == "right" ? 1 : 0;
  s.recording.polarity = s.invert ? Polarity::inverted : Polarity::found;
  return s;
}

int inspect(const InspectSettings& s, std::ostream& out) {
  const std::optional<std::string>& input = s.input;
  const std::optional<std::string>& dir = s.dir;
  const RecordingOptions& options = s.recording;
  const MappedFile file(*input);
  if (!file.ok()) {
    out << "Can't read " << *input << "\n";
    return 1;
  }
  if (!starts_like_wav(file.bytes())) {
    if (s.channel || s.invert || options.tap_out) {
      out << "Options -c, -i and -t are for recordings (WAV files) only\n";
      return 2;
    }
    if (s.video) {
      out << "Option --video is for recordings (WAV files) only: a TAP's header names its own\n";
      return 2;
    }
    if (!s.json) out << "tap: " << *input << "\n";
    return inspect_tap(
        file.bytes(), out, dir, [&](std::size_t offset) { file.release_before(offset); },
        {s.json, *input}, s.run);
  }
  if (options.tap_out && same_file(*options.tap_out, *input)) {
    out << "TAP file would overwrite " << *input << "\n";
    return 1;
  }
  if (!s.json) out << "recording: " << *input << "\n";
  MappedSource wav(file);
  return inspect_recording(wav, out, dir, options, {s.json, *input});
}

}  // namespace

int run_inspect(const std::vector<std::string>& argv, std::ostream& out) {
  if (const auto status = answer_standard_option(argv, "reelsmith-inspect", INSPECT_USAGE, out))
    return *status;
  return run_reporting_usage(out, INSPECT_USAGE, 2,
                             [&] { return inspect(parse_command_line(argv), out); });
}

}  // namespace reelsmith
