/*
 * Parses the inspect command line, tells a WAV recording from a TAP image by how the file starts,
 * and runs the matching listing, whose result becomes the exit status. Both listings get their
 * sink from an ExtractionFolder, which saves the blocks passed to it; without a folder the sink is
 * empty. For a recording, a TapTranscript goes along when a TAP was asked for, together with the
 * callback that writes it out. A Failure thrown while a recording is read is printed and gives
 * status 1.
 */
#include "inspect/inspector.h"

#include <filesystem>
#include <optional>

#include "audio/wav_format.h"
#include "audio/wav_reader.h"
#include "common/standard_options.h"
#include "inspect/tap_transcript.h"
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

  // The sink points back at this object, so the folder must outlive every use of it.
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
      // The error is dropped here: a folder that couldn't be made shows up as the file inside it
      // failing to open, which `line` reports. made_ is set either way, so this is tried once.
      std::filesystem::create_directories(std::filesystem::path(utf8), error);
      made_ = true;
    }
    OutputFile file;
    // The order matters: commit() is reached only after both the open and the write succeeded.
    const bool ok = file.open(path) && file.write(bytes.data(), bytes.size()) && file.commit();
    line = (ok ? "written to " : "can't write ") + path;
    return ok;
  }

  // A reference, not a copy: the caller's option must live as long as this object.
  const std::optional<std::string>& dir_;
  bool made_ = false;
};

// Writes the transcript whole or not at all; false when that failed.
bool write_transcript(TapTranscript& transcript, const std::string& path) {
  OutputFile file;
  return file.open(path) && transcript.write_to(file) && file.commit();
}

int read_recording(std::FILE* file, std::uint64_t size, std::ostream& out,
                   const std::optional<std::string>& extract_dir, const RecordingOptions& options) {
  WavReader wav(file, size);
  ExtractionFolder folder(extract_dir);
  std::optional<TapTranscript> transcript;
  AfterRecording after;
  if (options.tap_out) {
    transcript.emplace();
    // Holds the transcript by reference, so it writes whatever has been gathered by the time it is
    // called, not what was there when it was made.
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

int inspect_recording(std::FILE* file, std::uint64_t size, std::ostream& out,
                      const std::optional<std::string>& extract_dir,
                      const RecordingOptions& options) {
  try {
    return read_recording(file, size, out, extract_dir, options);
  } catch (const Failure& failure) {
    out << failure.what();
    return 1;
  }
}

int run_inspect(const std::vector<std::string>& argv, std::ostream& out) {
  std::optional<std::string> dir, input, channel;
  RecordingOptions options;
  bool invert = false;
  const auto usage = [&] {
    out << INSPECT_USAGE;
    return 2;
  };
  if (const auto status = answer_standard_option(argv, "reelsmith-inspect", INSPECT_USAGE, out)) return *status;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    const bool has_value = i + 1 < argv.size();
    // An option given twice, or lacking its value, matches none of the option branches, and its
    // '-' keeps it from being taken as the input, so it ends in the usage text. A lone "-" does
    // count as a file name.
    if (a == "-x" && has_value && !dir) {
      dir = argv[++i];
    } else if (a == "-c" && has_value && !channel) {
      channel = argv[++i];
    } else if (a == "-t" && has_value && !options.tap_out) {
      options.tap_out = argv[++i];
    } else if (a == "-i" && !invert) {
      invert = true;
    } else if (!input && !(a.size() > 1 && a[0] == '-')) {
      input = a;
    } else {
      return usage();
    }
  }
  if (!input || (channel && *channel != "left" && *channel != "right")) return usage();
  options.channel = channel && *channel == "right" ? 1 : 0;
  options.polarity = invert ? Polarity::inverted : Polarity::found;
  const MappedFile file(*input);
  if (!file.ok()) {
    out << "Can't read " << *input << "\n";
    return 1;
  }
  if (!starts_like_wav(file.bytes())) {
    // The kind of file is known only now, so options that don't fit it are refused here, with the
    // status of a malformed command line.
    if (channel || invert || options.tap_out) {
      out << "Options -c, -i and -t are for recordings (WAV files) only\n";
      return 2;
    }
    out << "tap: " << *input << "\n";
    return inspect_tap(file.bytes(), out, dir,
                       [&](std::size_t offset) { file.release_before(offset); });
  }
  // Checked before the listing starts, since writing the transcript would replace the very
  // recording it came from.
  if (options.tap_out && same_file(*options.tap_out, *input)) {
    out << "TAP file would overwrite " << *input << "\n";
    return 1;
  }
  // The recording is read through a stdio stream; the mapping served to recognise it and still
  // supplies its size below.
  const File wav = open_for_reading(*input);
  if (!wav) {
    out << "Can't read " << *input << "\n";
    return 1;
  }
  out << "recording: " << *input << "\n";
  return inspect_recording(wav.get(), file.bytes().size(), out, dir, options);
}

}  // namespace reelsmith
