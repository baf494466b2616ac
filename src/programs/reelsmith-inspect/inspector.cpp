#include "programs/reelsmith-inspect/inspector.h"

#include <filesystem>
#include <optional>

#include "audio/wav_format.h"
#include "audio/wav_reader.h"
#include "programs/common/command_line.h"
#include "programs/common/standard_options.h"
#include "programs/reelsmith-inspect/tap_transcript.h"
#include "reader/recording_listing.h"
#include "tape/failure.h"
#include "platform/input_file.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"

namespace reelsmith {

namespace {

constexpr const char* INSPECT_USAGE =
    "Usage: reelsmith-inspect [-x <dir>] [-c left|right] [-i] [-t <tap>] <tap or wav>\n"
    "Lists every block of a C16/Plus4 TAP image, or of a tape recorded as a WAV file,\n"
    "and checks it as the machine would.\n"
    "  -x <dir>   also write each block that reads back cleanly into <dir>\n"
    "  -c <side>  the channel of a stereo recording to read: left (default) or right\n"
    "  -i         the recording's polarity is inverted (else it is found from the signal)\n"
    "  -t <tap>   also write the recording's pulses as a TAP image\n"
    "Exit status: 0 every check passed, 1 a check failed, 2 a malformed command line,\n"
    "3 no check failed but some blocks are in an encoding this reader doesn't know.\n";

// Writes each block the machine would load into a folder, each file whole
// or not at all; the folder is made when the first one comes.
class ExtractionFolder {
 public:
  explicit ExtractionFolder(const std::optional<std::string>& dir) : dir_(dir) {}

  BlockSink sink() {
    if (!dir_) return {};
    return [this](const std::string& name, const std::vector<std::uint8_t>& bytes, std::string& line) {
      return write(name, bytes, line);
    };
  }

 private:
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

int read_recording(ByteSource& source, std::ostream& out,
                   const std::optional<std::string>& extract_dir, const RecordingOptions& options) {
  WavReader wav(source);
  const std::uint64_t size = source.size();
  ExtractionFolder folder(extract_dir);
  std::optional<TapTranscript> transcript;
  AfterRecording after;
  if (options.tap_out) {
    transcript.emplace();
    after = [&](std::string& line) {
      const bool ok = write_transcript(*transcript, *options.tap_out);
      line = (ok ? "TAP written to " : "Can't write ") + *options.tap_out;
      return ok;
    };
  }
  return list_recording(wav, size, out, {options.channel, options.polarity}, folder.sink(),
                        transcript ? &*transcript : nullptr, after);
}

}  // namespace

int inspect_tap(Pulses file, std::ostream& out, const std::optional<std::string>& extract_dir,
                const ReadUpTo& done) {
  ExtractionFolder folder(extract_dir);
  return list_tap(file, out, folder.sink(), done);
}

int inspect_recording(ByteSource& wav, std::ostream& out,
                      const std::optional<std::string>& extract_dir,
                      const RecordingOptions& options) {
  try {
    return read_recording(wav, out, extract_dir, options);
  } catch (const Failure& failure) {
    out << failure.what();
    return 1;
  }
}

namespace {

constexpr OptionRule OPTIONS[] = {{"-x", true}, {"-c", true}, {"-t", true}, {"-i"}};
constexpr CommandLineRules RULES{OPTIONS};

struct InspectSettings {
  std::optional<std::string> dir, input, channel;
  RecordingOptions recording;
  bool invert = false;
};

InspectSettings parse_command_line(const std::vector<std::string>& argv) {
  InspectSettings s;
  read_command_line(program_arguments_after_name(argv), RULES,
                    {[&](std::string_view option, const std::string& value) {
                       if (option == "-x") s.dir = value;
                       if (option == "-c") s.channel = value;
                       if (option == "-t") s.recording.tap_out = value;
                       if (option == "-i") s.invert = true;
                     },
                     [&](const std::string& word) {
                       if (s.input) throw UsageFailure();
                       s.input = word;
                     }});
  if (!s.input || (s.channel && *s.channel != "left" && *s.channel != "right"))
    throw UsageFailure();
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
    out << "tap: " << *input << "\n";
    return inspect_tap(file.bytes(), out, dir,
                       [&](std::size_t offset) { file.release_before(offset); });
  }
  if (options.tap_out && same_file(*options.tap_out, *input)) {
    out << "TAP file would overwrite " << *input << "\n";
    return 1;
  }
  out << "recording: " << *input << "\n";
  MappedSource wav(file);
  return inspect_recording(wav, out, dir, options);
}

}  // namespace

int run_inspect(const std::vector<std::string>& argv, std::ostream& out) {
  if (const auto status = answer_standard_option(argv, "reelsmith-inspect", INSPECT_USAGE, out))
    return *status;
  return run_reporting_usage(out, INSPECT_USAGE, 2,
                             [&] { return inspect(parse_command_line(argv), out); });
}

}  // namespace reelsmith
