#include "programs/reelsmith-wav/wav_driver.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

#include "audio/render.h"
#include "audio/wav_format.h"
#include "audio/wav_writer.h"
#include "platform/background_writer.h"
#include "platform/input_file.h"
#include "platform/mapped_file.h"
#include "platform/output_file.h"
#include "programs/common/command_line.h"
#include "programs/common/paths.h"
#include "programs/common/standard_options.h"
#include "programs/common/tape_files.h"
#include "reader/boot_run.h"
#include "tape/failure.h"
#include "tape/tap.h"

namespace reelsmith {

namespace {

constexpr const char* WAV_USAGE_TEXT =
    "Usage: reelsmith-wav [-r <rate>] [-b 8|16] [-i] [-f] <tap> [<wav> | -]\n"
    "Renders a C16/Plus4 TAP image as a mono PCM WAV file for a datasette to play.\n"
    "  -r <rate>  samples per second, 8000 to 192000 (default 44100)\n"
    "  -b 8|16    bits per sample (default 16)\n"
    "  -i         invert the polarity\n"
    "  -f         render even a tape that doesn't read back clean\n"
    "  <wav>      default: the TAP's name with its extension replaced by .wav;\n"
    "             - writes the WAV to standard output (the summary to standard error)\n"
    "  -h, --help this text; --version the version\n"
    "Exit status: 0 the WAV was written, 1 it was not (the reason on standard error),\n"
    "2 a malformed command line.\n";

}  // namespace

const char* const WAV_USAGE = WAV_USAGE_TEXT;

namespace {

// The WAV's name "-": standard output.
constexpr std::string_view STANDARD_OUTPUT_NAME = "-";

struct WavSettings {
  std::string tap, wav;
  RenderSettings render;
  bool force = false;
  bool to_standard_output() const { return wav == STANDARD_OUTPUT_NAME; }
  // The WAV as the messages name it.
  std::string wav_shown() const { return to_standard_output() ? "standard output" : wav; }
};

std::optional<std::int64_t> parse_number(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

constexpr ToolOption OPTIONS[] = {{'r', nullptr, true}, {'b', nullptr, true}, {'i'}, {'f'}};
constexpr ToolText TOOL{"reelsmith-wav", WAV_USAGE_TEXT, OPTIONS};

WavSettings parse_command_line(const std::vector<std::string>& argv) {
  WavSettings s;
  std::optional<std::string> rate_text, bits_text, tap, wav;
  bool invert = false;
  read_tool_line(argv, TOOL,
                 {[&](std::string_view option, const std::string& value) {
                    if (option == "-r") rate_text = value;
                    if (option == "-b") bits_text = value;
                    if (option == "-i") invert = true;
                    if (option == "-f") s.force = true;
                  },
                  [&](const std::string& word) {
                    if (wav) throw UsageFailure("More than two file names: " + word);
                    (tap ? wav : tap) = word;
                  }});
  if (!tap) throw UsageFailure("No TAP file given");
  s.tap = *tap;
  s.wav = wav ? *wav : with_extension(*tap, ".wav");
  s.render.invert = invert;
  if (rate_text) {
    const auto rate = parse_number(*rate_text);
    if (!rate || *rate < WAV_MIN_RATE || *rate > WAV_MAX_RATE)
      throw UsageFailure("Invalid sample rate " + *rate_text + "; use " +
                             std::to_string(WAV_MIN_RATE) + " to " + std::to_string(WAV_MAX_RATE) +
                             " (Hz)",
                         false);
    s.render.format.rate = static_cast<std::uint32_t>(*rate);
  }
  if (bits_text) {
    if (*bits_text != "8" && *bits_text != "16")
      throw UsageFailure("Invalid sample size " + *bits_text + "; use 8 or 16 (bits)", false);
    s.render.format.bits = static_cast<std::uint16_t>(*bits_text == "8" ? 8 : 16);
  }
  return s;
}

// A TAP for the inspector to read a recording into: the recording's name as
// a TAP's, numbered on where a file of that name is there already, which
// the inspector would overwrite.
std::string new_tap_name(const std::string& recording) {
  const std::string tap = with_extension(recording, ".tap");
  if (!file_identity(tap)) return tap;
  const std::string stem = with_extension(recording, "");
  for (int n = 2; n < 1000; ++n) {
    const std::string numbered = stem + "-" + std::to_string(n) + ".tap";
    if (!file_identity(numbered)) return numbered;
  }
  return "<a new TAP>";  // a name for the user to choose, none taken
}

// Only a C16 TAP of version 1 or 2 says what its bytes mean; its video byte
// says which clock its cycles count.
std::int64_t tape_clock(Pulses file, const std::string& name) {
  const auto fail = [&](const std::string& why) {
    return line_failure(name + " is not a C16 TAP: " + why);
  };
  // A recording given where its TAP should be: the inspector writes one.
  if (starts_like_wav(file))
    throw line_failure(name + " is a WAV recording, not a TAP; reelsmith-inspect -t " +
                       new_tap_name(name) + " " + name + " reads it into a TAP");
  const auto h = read_tap_header(file);
  if (!h) throw fail("shorter than the 20-byte TAP header");
  const TapHeaderProblems problems = tap_header_problems(*h);
  if (!starts_like_tap(file)) throw fail(NO_TAP_SIGNATURE);
  if (problems.platform)
    throw fail("platform " + std::to_string(h->platform) + " is not the C16 and Plus/4");
  if (problems.version)
    throw fail("version " + std::to_string(h->version) + ", only versions 1 and 2 are rendered");
  const auto clock = tap_clock_hz(h->video);
  if (!clock)
    throw fail("video standard " + std::to_string(h->video) + " is neither PAL (0) nor NTSC (1)");
  return *clock;
}

std::uint64_t wav_size(Pulses file, RenderSettings r) {
  return wav_file_size(wav_data_bytes(r.format, rendered_samples(file, r)));
}

// The highest rate up to `below` at which the tape fits, if any.
std::optional<std::uint32_t> highest_fitting_rate(Pulses file, RenderSettings r,
                                                  std::int64_t below) {
  std::int64_t lo = WAV_MIN_RATE, hi = below;
  r.format.rate = static_cast<std::uint32_t>(lo);
  if (wav_size(file, r) > WAV_MAX_FILE_SIZE) return std::nullopt;
  while (lo < hi) {  // the size grows with the rate
    const std::int64_t mid = lo + (hi - lo + 1) / 2;
    r.format.rate = static_cast<std::uint32_t>(mid);
    if (wav_size(file, r) <= WAV_MAX_FILE_SIZE)
      lo = mid;
    else
      hi = mid - 1;
  }
  return static_cast<std::uint32_t>(lo);
}

// Says what would fit instead: 8 bits, a lower rate, or both together.
// `samples` are the tape's at the rate asked for, whatever the sample size.
Failure too_big(const WavSettings& s, Pulses file, std::uint64_t samples) {
  const RenderSettings& r = s.render;
  const auto size = [&](const WavFormat& f) { return wav_file_size(wav_data_bytes(f, samples)); };
  std::string text = s.wav_shown() + " would be " + std::to_string(size(r.format)) +
                     " bytes, more than the 4 GiB a WAV file can hold; ";
  RenderSettings eight = r;
  eight.format.bits = 8;
  const bool sixteen = r.format.bits == 16;
  const bool eight_fits = sixteen && size(eight.format) <= WAV_MAX_FILE_SIZE;
  const auto rate = highest_fitting_rate(file, r, r.format.rate - 1);
  std::string fits;
  if (eight_fits) fits = "8 bits (-b 8)";
  if (rate)
    fits += (fits.empty() ? "" : " or ") + std::string("a rate of at most ") +
            std::to_string(*rate) + " Hz (-r " + std::to_string(*rate) + ")";
  if (fits.empty() && sixteen) {
    if (const auto rate8 = highest_fitting_rate(file, eight, r.format.rate))
      fits = "8 bits at a rate of at most " + std::to_string(*rate8) + " Hz (-b 8 -r " +
             std::to_string(*rate8) + ")";
  }
  if (fits.empty())
    return line_failure(text + "it doesn't fit even at " + std::to_string(WAV_MIN_RATE) +
                        " Hz and 8 bits");
  return line_failure(text + fits + " fits");
}

// Two passes over the mapped tape at once, each on its own thread, each
// letting go of the pages behind it, so memory stays that of the parts
// being read. Should the other pass be behind, it reads those pages in again
// from the page cache, which costs far less than holding the whole tape.
class Passes {
 public:
  explicit Passes(const MappedFile& tap) : tap_(tap) {}

  ReadUpTo pass(std::size_t k) {
    return [this, k](std::size_t offset) {
      // A pass that starts again from the front has nothing behind it yet.
      if (offset > from_[k]) tap_.release(from_[k], offset);
      from_[k] = offset;
    };
  }

 private:
  const MappedFile& tap_;
  std::size_t from_[2] = {0, 0};  // each pass's own, where it let go last
};

// The read-back check on a thread of its own, beside the rendering: it
// reads what the renderer reads, from the same mapped pages, and the
// rendered file waits for its verdict before it takes its name. Where no
// thread can be had, the check runs when its verdict is asked for.
class BackgroundCheck {
 public:
  BackgroundCheck(Pulses file, Passes& passes) : file_(file), passes_(passes) {
    try {
      thread_ = start_quiet_thread([](void* self) { static_cast<BackgroundCheck*>(self)->run(); },
                                   this);
    } catch (const std::system_error&) {
    }
  }
  ~BackgroundCheck() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundCheck(const BackgroundCheck&) = delete;
  BackgroundCheck& operator=(const BackgroundCheck&) = delete;

  const Verdict& verdict() {
    if (thread_.joinable()) thread_.join();
    if (!verdict_) run();
    if (failure_) std::rethrow_exception(failure_);
    return *verdict_;
  }

 private:
  void run() {
    try {
      verdict_ = check_tap_run(file_, passes_.pass(0));
    } catch (...) {
      failure_ = std::current_exception();
      verdict_.emplace();
    }
  }

  Pulses file_;
  Passes& passes_;
  std::optional<Verdict> verdict_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// A tape that doesn't read back clean would not load from a cassette either:
// refused, or with -f said so before anything else.
class Settle {
 public:
  Settle(const WavSettings& s, BackgroundCheck& check, std::ostream& err)
      : s_(s), check_(check), err_(err) {}

  const Verdict& operator()() {
    const Verdict& verdict = check_.verdict();
    if (done_ || verdict.faults == 0) {
      done_ = true;
      return verdict;
    }
    done_ = true;
    const FirstFault& first = *verdict.first_fault;
    const std::string fault = s_.tap + " doesn't read back clean: the first fault at offset " +
                              std::to_string(first.at.offset.value_or(0)) + ": " + first.what;
    if (!s_.force) throw line_failure(fault + " (-f renders it anyway)");
    err_ << fault << "; rendering it anyway (-f)\n" << std::flush;
    return verdict;
  }

 private:
  const WavSettings& s_;
  BackgroundCheck& check_;
  std::ostream& err_;
  bool done_ = false;
};

// The samples are made in the buffers a thread of their own writes out, so
// that making them costs no time beside copying them into the page cache.
void write_wav(const WavSettings& s, Pulses file, std::uint64_t samples, const ReadUpTo& done,
               Settle& settle) {
  const std::uint64_t data_bytes = wav_data_bytes(s.render.format, samples);
  OutputFile wav;
  BackgroundWriter chunks(wav, render_buffer_bytes(file, s.render));
  const bool standard = s.to_standard_output();
  if (standard ? !wav.open_standard_output() : !wav.open(s.wav))
    throw Failure(standard ? standard_output_message(wav.error())
                           : "Can't create " + s.wav + ".\n");
  // Why a write failed is known only once it has: the message is made then.
  const auto cant_write = [&] {
    return Failure(standard ? standard_output_message(wav.error())
                            : "Can't write " + s.wav + ".\n");
  };
  // What is written in place (standard output, a pipe, a device) can't be
  // taken back: the tape must read back clean before its first byte goes.
  if (wav.in_place()) settle();
  std::uint8_t header[WAV_HEADER_SIZE];
  write_wav_header(header, s.render.format, data_bytes);
  if (!wav.write(header, sizeof header)) throw cant_write();
  const std::uint64_t rendered = render_tap_into(
      file, s.render, chunks.buffer(),
      [&](std::uint8_t*, std::size_t size) {
        if (!chunks.submit(size)) throw cant_write();
        return chunks.buffer();
      },
      RENDER_CHUNK_SAMPLES, done);
  if (rendered != samples) throw line_failure("Internal error: rendered length mismatch");
  if (data_bytes & 1u) {
    chunks.buffer()[0] = 0;
    if (!chunks.submit(1)) throw cant_write();
  }
  if (!chunks.finish()) throw cant_write();
  settle();
  if (!wav.commit()) throw cant_write();
}

// Renders the tape and gives the stream the report goes to: the output
// stream, or the error stream where the WAV itself goes to standard output.
std::ostream& run_checked(const std::vector<std::string>& argv, std::ostream& out,
                          std::ostream& err) {
  WavSettings s = parse_command_line(argv);
  const MappedFile tap(s.tap);
  if (!tap.ok()) throw line_failure("Can't read " + s.tap);
  const Pulses file = tap.bytes();
  s.render.clock_hz = tape_clock(file, s.tap);
  if (!s.to_standard_output() && same_file(s.wav, s.tap))
    throw line_failure("WAV file would overwrite " + s.tap);

  // Blocks in an encoding the reader doesn't know go out as they are.
  Passes passes(tap);
  BackgroundCheck check(file, passes);
  Settle settle(s, check, err);
  const ReadUpTo done = passes.pass(1);
  std::uint64_t samples = 0;
  try {
    samples = rendered_samples(file, s.render, done);
    const WavFormat& f = s.render.format;
    if (!wav_fits(wav_data_bytes(f, samples))) {
      settle();
      throw too_big(s, file, samples);
    }
    write_wav(s, file, samples, done, settle);
  } catch (...) {
    // What the check finds comes first, as it would had it run alone first.
    settle();
    throw;
  }
  const Verdict& verdict = settle();

  const WavFormat& f = s.render.format;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(samples) / f.rate);
  std::ostream& report = s.to_standard_output() ? err : out;
  report << s.wav_shown() << ": " << f.rate << " Hz, " << f.bits << " bit mono"
         << (s.render.invert ? ", inverted" : "") << ", " << seconds << " s (" << samples
         << " samples, " << wav_file_size(wav_data_bytes(f, samples)) << " bytes)\n";
  if (verdict.unchecked == 1)
    err << "1 block in an encoding this reader doesn't know was not checked; its pulses are "
           "rendered "
           "as stored\n";
  else if (verdict.unchecked > 1)
    err << verdict.unchecked << " blocks in an encoding this reader doesn't know were not checked; "
        << "their pulses are rendered as stored\n";
  return report;
}

}  // namespace

int run_wav(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  return run_tool(argv, TOOL, out, err, [&] {
    run_checked(argv, out, err) << "Done.\n" << std::flush;
    return 0;
  });
}

}  // namespace reelsmith
