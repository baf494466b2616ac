/*
 * Runs the WAV renderer's command line in process, through run_wav(), and checks its exit status,
 * both streams and the files it leaves. The fixture moves into a temporary directory and makes
 * game.tap there with the reelsmith driver, and the tests alter copies of that tape to get their
 * inputs. Expected WAVs come from calling the renderer directly, so these tests cover what the
 * driver adds: options, names, checks, refusals and writing. What the samples themselves mean is
 * tested by reading recordings back through the inspector.
 */
#include "programs/reelsmith-wav/wav_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "audio/render.h"
#include "audio/wav_writer.h"
#include "programs/reelsmith-inspect/inspector.h"
#include "reader/boot_run.h"
#include "programs/reelsmith/driver.h"
#include "support/tap_variants.h"
#include "support/temp_dir.h"
#include "tape/tap.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::read_file;

struct RunResult {
  int status;
  std::string output, errors;  // what it wrote to each stream
};

// The size field is taken from `data`, so a tape made here agrees with its own header. The video
// byte, at offset 14, is set after write_tap_header() so that a test can also put a value there
// that is neither PAL nor NTSC.
Bytes tap_with(const Bytes& data, std::uint8_t video = TAP_VIDEO_PAL) {
  Bytes tap(TAP_HEADER_SIZE);
  write_tap_header(tap.data(), static_cast<std::int64_t>(data.size()));
  tap[14] = video;
  tap.insert(tap.end(), data.begin(), data.end());
  return tap;
}

// A tape of nothing but the longest pause records: tiny, clean, and as long
// as `count` × 18.9 s.
Bytes pauses(std::size_t count) {
  // A zero byte starts a pause record and the next three give its length in cycles, low byte
  // first: here 0xFFFFFF, or 16777215 cycles.
  Bytes data;
  for (std::size_t i = 0; i < count; ++i) data.insert(data.end(), {0x00, 0xFF, 0xFF, 0xFF});
  return tap_with(data);
}

// What reelsmith-wav should write for `tap`: the header, then the renderer's samples.
Bytes expected_wav(const Bytes& tap, const RenderSettings& s) {
  const std::uint64_t samples = rendered_samples(tap, s);
  const std::uint64_t data_bytes = wav_data_bytes(s.format, samples);
  Bytes wav(WAV_HEADER_SIZE);
  write_wav_header(wav.data(), s.format, data_bytes);
  render_tap(tap, s,
             [&](const std::uint8_t* d, std::size_t n) { wav.insert(wav.end(), d, d + n); });
  // A RIFF chunk is padded to an even length, while the size passed to the header above stays the
  // unpadded one. 8 bit mono with an odd number of samples is the case that needs it.
  if (data_bytes & 1) wav.push_back(0);
  return wav;
}

// Gives each test its own current directory holding just game.tap, whose bytes are also in game_.
// Tests can therefore use short relative names, which is also how the messages they expect spell
// them. The current directory belongs to the whole process, so tests of this fixture can't run on
// parallel threads.
class WavRun : public ::testing::Test {
 protected:
  WavRun() : old_cwd_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    std::ostringstream out, err;
    dir_.write("game.prg", make_prg(0x1001, 500));
    // EXPECT rather than ASSERT, because the fatal form returns from the function and doesn't
    // compile in a constructor.
    EXPECT_EQ(run({"reelsmith", "game.prg"}, out, err), 0) << out.str();
    // The program is removed so that the directory starts with the tape alone; the test that lists
    // the directory at its end relies on this.
    std::filesystem::remove("game.prg");
    game_ = read_file("game.tap");
  }
  // The destructor's body runs before the members are destroyed, so the process has left the
  // temporary directory by the time dir_ goes.
  ~WavRun() override { std::filesystem::current_path(old_cwd_); }

  // Puts the program name in front as argv[0], so callers pass just what a user would type after
  // it. The two streams are kept apart because the tests check which one a message goes to.
  RunResult run_tool(std::vector<std::string> args) {
    args.insert(args.begin(), "reelsmith-wav");
    std::ostringstream out, err;
    const int status = run_wav(args, out, err);
    return {status, out.str(), err.str()};
  }

  // A refused run says exactly `message` on its error stream, nothing on
  // its output, ends with `status` and leaves the directory as it was.
  void expect_refused(const std::vector<std::string>& args, const std::string& message,
                      int status = 1) {
    // Taken here, after the test has written its inputs, so a difference can come from the run
    // alone. A partial WAV, a leftover temporary file or a changed old WAV would show up.
    const auto before = dir_.snapshot();
    const RunResult r = run_tool(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, status) << joined;
    EXPECT_EQ(r.errors, message) << joined;
    EXPECT_EQ(r.output, "") << joined;
    EXPECT_EQ(dir_.snapshot(), before) << "disk changed by: " << joined;
  }

  // Builds the line a successful run prints before "Done.", with `wav` spelled as on the command
  // line. The length in seconds is the sample count over the rate, to three decimals: 66150
  // samples at 44100 Hz give 1.500.
  std::string summary(const std::string& wav, const Bytes& tap, const RenderSettings& s) {
    const std::uint64_t n = rendered_samples(tap, s);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(n) / s.format.rate);
    return wav + ": " + std::to_string(s.format.rate) + " Hz, " + std::to_string(s.format.bits) +
           " bit mono" + (s.invert ? ", inverted" : "") + ", " + seconds + " s (" +
           std::to_string(n) + " samples, " +
           std::to_string(wav_file_size(wav_data_bytes(s.format, n))) + " bytes)\n";
  }

  testing::TempDir dir_;
  Bytes game_;

 private:
  std::filesystem::path old_cwd_;
};

TEST_F(WavRun, WritesTheRenderedTapeUnderItsDefaultOrGivenName) {
  // `settings` is what `args` should come to. Leaving out -r and -b must give 44100 Hz and 16
  // bits, and the clock comes from the tape, not from an option.
  struct Case {
    std::vector<std::string> args;
    std::string wav;
    RenderSettings settings;
  } cases[] = {
      {{"game.tap"}, "game.wav", {PAL_CLOCK_HZ, {44100, 16}, false}},
      {{"-r", "22050", "-b", "8", "-i", "game.tap", "out.wav"},
       "out.wav",
       {PAL_CLOCK_HZ, {22050, 8}, true}},
      {{"game.tap", "-b", "16", "-r", "8000", "sub/../slow.wav"},
       "sub/../slow.wav",
       {PAL_CLOCK_HZ, {8000, 16}, false}},
      {{"-r", "192000", "-b", "8", "game.tap"}, "game.wav", {PAL_CLOCK_HZ, {192000, 8}, false}},
      // Options as getopt_long reads them: bundled, values joined, after
      // the names, and "--" before a name that starts with '-'.
      {{"-ib8", "-r22050", "game.tap", "joined.wav"}, "joined.wav", {PAL_CLOCK_HZ, {22050, 8}, true}},
      {{"game.tap", "late.wav", "-r", "8000", "-i"}, "late.wav", {PAL_CLOCK_HZ, {8000, 16}, true}},
      {{"-b", "8", "--", "game.tap", "-dash.wav"}, "-dash.wav", {PAL_CLOCK_HZ, {44100, 8}, false}},
  };
  // The path "sub/../slow.wav" needs sub to exist where the system resolves it step by step. The
  // file lands beside the tape as slow.wav, but the summary must still show the path as given.
  std::filesystem::create_directory("sub");
  for (const Case& c : cases) {
    // Two cases write game.wav; without this the later one could pass on the file the earlier one
    // left.
    std::filesystem::remove(c.wav);
    const RunResult r = run_tool(c.args);
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, summary(c.wav, game_, c.settings) + "Done.\n");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(read_file(c.wav), expected_wav(game_, c.settings)) << c.wav;
  }
  // Nothing else left behind: no temporary file.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    names.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"-dash.wav", "game.tap", "game.wav", "joined.wav", "late.wav",
                                      "out.wav", "slow.wav", "sub"}));
}

// The tapes people have render as reelsmith's do, and their recordings give
// back what the TAPs hold.
TEST_F(WavRun, RendersRomTapesVersion2AndVicesSignatureAndTheyReadBack) {
  const Bytes rom = read_file(testing::fixture("rom-plus4.tap"));
  // The first member becomes the stem of the file names: "rom" gives rom.tap, rom.wav and the
  // directories rom-tap and rom-wav that the inspector extracts into.
  const std::pair<const char*, Bytes> tapes[] = {
      {"rom", rom},
      {"vice", testing::with_signature(rom, "C64-TAPE-RAW")},
      {"halves", testing::to_half_waves(game_, 0.45)},
  };
  for (const auto& [name, tap] : tapes) {
    const std::string file = std::string(name) + ".tap";
    dir_.write(file, tap);
    const RunResult r = run_tool({file});
    ASSERT_EQ(r.status, 0) << name << "\n" << r.output;
    // One stream serves as both output and error stream of an inspector run, so a failed assertion
    // prints all it said.
    std::ostringstream from_tap, from_wav;
    ASSERT_EQ(run_inspect({"reelsmith-inspect", "-x", std::string(name) + "-tap", file}, from_tap,
                          from_tap),
              0)
        << from_tap.str();
    ASSERT_EQ(run_inspect({"reelsmith-inspect", "-x", std::string(name) + "-wav",
                           std::string(name) + ".wav"},
                          from_wav, from_wav),
              0)
        << from_wav.str();
    // Files are paired by name, so a program must come out of the recording with the same number
    // and name as from the TAP, as well as the same bytes.
    for (const auto& entry : std::filesystem::directory_iterator(std::string(name) + "-tap"))
      EXPECT_EQ(read_file(std::string(name) + "-wav/" + entry.path().filename().string()),
                read_file(entry.path().string()))
          << name << " " << entry.path();
  }
  // Compares with the known program as well, since two extractions could agree and both be wrong.
  EXPECT_EQ(read_file("rom-wav/02-ROMTEST.prg"), read_file(testing::fixture("rom-plus4.prg")));
}

TEST_F(WavRun, DefaultNameReplacesTheExtensionOfTheBaseNameOnly) {
  std::filesystem::create_directory("a.b");
  // "a.b/game" has its only dot in the directory part: cutting the whole path at its last dot
  // would give "a.wav". "game.x.TAP" loses just the last extension, whatever its case.
  const std::pair<std::string, std::string> cases[] = {
      {"a.b/game.tap", "a.b/game.wav"}, {"a.b/game", "a.b/game.wav"}, {"game.x.TAP", "game.x.wav"}};
  for (const auto& [tap, wav] : cases) {
    dir_.write(tap, game_);
    const RunResult r = run_tool({tap});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(wav)) << tap;
  }
}

TEST_F(WavRun, ReplacesAnOldWavWhole) {
  // The old content is a run of one byte value, so any of it left in the new file makes the
  // comparison fail.
  dir_.write("game.wav", Bytes(100000, 0x55));
  EXPECT_EQ(run_tool({"-b", "8", "game.tap"}).status, 0);
  EXPECT_EQ(read_file("game.wav"), expected_wav(game_, {PAL_CLOCK_HZ, {44100, 8}, false}));
}

TEST_F(WavRun, NtscTapeIsRenderedAtTheNtscClock) {
  Bytes ntsc = game_;
  // Only the video byte differs from game.tap, so the NTSC clock must be picked from the header.
  ntsc[14] = TAP_VIDEO_NTSC;
  dir_.write("ntsc.tap", ntsc);
  ASSERT_EQ(run_tool({"ntsc.tap"}).status, 0);
  EXPECT_EQ(read_file("ntsc.wav"), expected_wav(ntsc, {NTSC_CLOCK_HZ, {44100, 16}, false}));
}

// A malformed command line is one line saying why, pointing to --help,
// and status 2.
TEST_F(WavRun, RefusesMalformedCommandLinesWithTheReason) {
  // Bundled letters are taken one by one: in "-if8" the i and f are accepted and 8 is the unknown
  // one. A joined "-r8000" counts as the first -r, so a second is a repeat. After "--" even "-i"
  // is a file name, here the third.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "No TAP file given"},
      {{"-i"}, "No TAP file given"},
      {{"-x", "game.tap"}, "Unknown option -x"},
      {{"game.tap", "-r"}, "Option -r needs a value"},
      {{"game.tap", "-b"}, "Option -b needs a value"},
      {{"-i", "-i", "game.tap"}, "Option -i given twice"},
      {{"-f", "-f", "game.tap"}, "Option -f given twice"},
      {{"-r", "8000", "-r", "8000", "game.tap"}, "Option -r given twice"},
      {{"-b", "8", "-b", "8", "game.tap"}, "Option -b given twice"},
      {{"game.tap", "a.wav", "b.wav"}, "More than two file names: b.wav"},
      {{"--rate=8000", "game.tap"}, "Unknown option --rate"},
      {{"-if8", "game.tap"}, "Unknown option -8"},
      {{"-r8000", "-r", "8000", "game.tap"}, "Option -r given twice"},
      {{"--help=x", "game.tap"}, "Option --help takes no value"},
      {{"--", "game.tap", "a.wav", "-i"}, "More than two file names: -i"},
  };
  for (const auto& [args, reason] : cases)
    expect_refused(args, reason + " (see reelsmith-wav --help)\n", 2);
}

TEST_F(WavRun, RefusesBadValuesAndInputs) {
  // One byte short of the 20-byte header.
  dir_.write("short.tap", Bytes(19, 0));
  Bytes wrong = game_;
  wrong[0] = 'X';
  dir_.write("sig.tap", wrong);
  wrong = game_;
  // Byte 13 is the platform and byte 12, changed below, the version. Both tapes are run with -f,
  // which overrides a tape that reads badly but not a header of the wrong kind.
  wrong[13] = 3;
  dir_.write("platform.tap", wrong);
  wrong = game_;
  wrong[12] = 0;
  dir_.write("v0.tap", wrong);
  dir_.write("video.tap", tap_with({0x25}, 2));
  std::filesystem::create_directory("dir.tap");
  // A second name for the same file: comparing path strings would miss it, and writing to it in
  // place would destroy the input.
  std::filesystem::create_hard_link("game.tap", "hard.tap");
  // The smallest RIFF/WAVE start: a size of 4 covers just the WAVE tag, with no chunks after it.
  const Bytes riff{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
  dir_.write("rec.wav", riff);
  // The TAP the hint names for the inspector to write is never one there.
  dir_.write("take.wav", riff);
  // With take.tap and take-2.tap both present the hint must go on to take-3.tap. For riff.tap the
  // input itself holds the first choice, so the hint is riff-2.tap, while rec.wav finds rec.tap
  // free.
  dir_.write("take.tap", game_);
  dir_.write("take-2.tap", game_);
  dir_.write("riff.tap", riff);
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"take.wav"},
       "take.wav is a WAV recording, not a TAP; reelsmith-inspect -t take-3.tap take.wav reads it "
       "into a TAP\n"},
      {{"riff.tap"},
       "riff.tap is a WAV recording, not a TAP; reelsmith-inspect -t riff-2.tap riff.tap reads it "
       "into a TAP\n"},
      {{"rec.wav"},
       "rec.wav is a WAV recording, not a TAP; reelsmith-inspect -t rec.tap rec.wav reads it into "
       "a "
       "TAP\n"},
      {{"-r", "7999", "game.tap"}, "Invalid sample rate 7999; use 8000 to 192000 (Hz)\n"},
      {{"-r", "192001", "game.tap"}, "Invalid sample rate 192001; use 8000 to 192000 (Hz)\n"},
      {{"-r", "44.1k", "game.tap"}, "Invalid sample rate 44.1k; use 8000 to 192000 (Hz)\n"},
      {{"-r", "", "game.tap"}, "Invalid sample rate ; use 8000 to 192000 (Hz)\n"},
      {{"-r", "99999999999999999999", "game.tap"},
       "Invalid sample rate 99999999999999999999; use 8000 to 192000 (Hz)\n"},
      {{"-b", "24", "game.tap"}, "Invalid sample size 24; use 8 or 16 (bits)\n"},
      {{"missing.tap"}, "Can't read missing.tap\n"},
      {{"dir.tap"}, "Can't read dir.tap\n"},
      {{"short.tap"}, "short.tap is not a C16 TAP: shorter than the 20-byte TAP header\n"},
      {{"sig.tap"}, "sig.tap is not a C16 TAP: no C16-TAPE-RAW signature\n"},
      {{"-f", "platform.tap"},
       "platform.tap is not a C16 TAP: platform 3 is not the C16 and Plus/4\n"},
      {{"-f", "v0.tap"},
       "v0.tap is not a C16 TAP: version 0, only versions 1 and 2 are rendered\n"},
      {{"video.tap"},
       "video.tap is not a C16 TAP: video standard 2 is neither PAL (0) nor NTSC (1)\n"},
      {{"game.tap", "game.tap"}, "WAV file would overwrite game.tap\n"},
      {{"game.tap", "./hard.tap"}, "WAV file would overwrite game.tap\n"},
      {{"game.tap", "nowhere/game.wav"}, "Can't create nowhere/game.wav.\n"},
  };
  for (const auto& [args, message] : cases)
    expect_refused(args, message, args[0] == "-r" || args[0] == "-b" ? 2 : 1);
}

TEST_F(WavRun, FullDiskIsAWriteFailure) {
  // On Linux this device opens normally and fails writes with "no space left", which reaches the
  // write error without filling a disk.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  expect_refused({"game.tap", "/dev/full"}, "Can't write /dev/full.\n");
}

// One flipped pulse in the Novaload data: the first fault the inspector
// finds is the one reported, and only -f records the tape.
TEST_F(WavRun, RefusesATapeThatDoesNotReadBackCleanUnlessForced) {
  Bytes broken = game_;
  // The last 4 bytes are the closing pause record, so this is 3000 bytes before it. Swapping 0x25
  // and 0x43 leaves the length of the file and its size field in agreement, so the fault is in the
  // data, not the header.
  const std::size_t at = broken.size() - 4 - 3000;
  broken[at] = broken[at] == 0x25 ? 0x43 : 0x25;
  dir_.write("broken.tap", broken);
  // An old WAV under the default name: the refusal must leave these three bytes alone, and the
  // forced run must replace them.
  dir_.write("broken.wav", Bytes{1, 2, 3});
  const Verdict v = check_tap_run(broken);
  ASSERT_GT(v.faults, 0u);
  // Both optionals are dereferenced next, so a missing fault or offset has to end the test here.
  ASSERT_TRUE(v.first_fault && v.first_fault->at.offset);
  const std::string first = std::to_string(*v.first_fault->at.offset) + ": " + v.first_fault->what;
  // The wording is checked against the inspector's own listing, so the two programs must name the
  // same offset and the same reason for one tape.
  std::ostringstream listing;
  inspect_tap(broken, listing, listing, std::nullopt);
  const std::string fault = "broken.tap doesn't read back clean: the first fault at offset " + first;
  EXPECT_NE(listing.str().find("the first at offset " + first + "\n"), std::string::npos)
      << "not the inspector's verdict";
  expect_refused({"broken.tap"}, fault + " (-f renders it anyway)\n");

  const RunResult r = run_tool({"-f", "broken.tap"});
  EXPECT_EQ(r.status, 0);
  const RenderSettings s{PAL_CLOCK_HZ, {44100, 16}, false};
  EXPECT_EQ(r.errors, fault + "; rendering it anyway (-f)\n");
  EXPECT_EQ(r.output, summary("broken.wav", broken, s) + "Done.\n");
  EXPECT_EQ(read_file("broken.wav"), expected_wav(broken, s));

  // The check runs beside the rendering; its verdict still comes before a
  // failure to write, as it would had it run first.
  if (!std::filesystem::exists("/dev/full")) return;
  expect_refused({"broken.tap", "/dev/full"}, fault + " (-f renders it anyway)\n");
  // Forced, the fault is a warning and the run goes on to fail at writing, so both lines appear in
  // that order and the status is still 1.
  const std::string on_full = "broken.tap doesn't read back clean: the first fault at offset " +
                              first + "; rendering it anyway (-f)\nCan't write /dev/full.\n";
  expect_refused({"-f", "broken.tap", "/dev/full"}, on_full);
}

// The tapes people have: what the machine passes over is no fault, and a
// block in an encoding the reader doesn't know goes out as stored, said in
// the line after the summary. A failing known block is still refused.
TEST_F(WavRun, RendersTheTapesPeopleHaveAndSaysWhatWasNotChecked) {
  // Three kinds of harmless extras on one tape: changed CBM trailers, Novaload tails and a lone
  // pulse at the end. The run must say nothing about them on its error stream.
  const Bytes passed_over = testing::with_pulses_at_end(
      testing::with_novaload_tails(testing::with_cbm_trailers(game_, 449, 300), testing::stray_pulses(142)),
      {0x25});
  const Bytes turbo = testing::with_turbo_block(game_, make_prg(0x1001, 200, 7));
  // Built on turbo, so it holds two unknown blocks and calls for the plural form of the note.
  const Bytes two = testing::with_turbo_block(turbo, make_prg(0x1001, 100, 8));
  const RenderSettings s{PAL_CLOCK_HZ, {44100, 16}, false};
  // The cases point to the tapes above instead of copying them; the second member is the whole
  // expected error stream, empty where nothing went unchecked.
  const std::pair<const char*, std::pair<const Bytes*, std::string>> cases[] = {
      {"passed_over", {&passed_over, ""}},
      {"turbo",
       {&turbo,
        "1 block in an encoding this reader doesn't know was not checked; its pulses are rendered as stored\n"}},
      {"two",
       {&two,
        "2 blocks in an encoding this reader doesn't know were not checked; their pulses are rendered as "
        "stored\n"}},
  };
  for (const auto& [name, c] : cases) {
    const auto& [tap, unchecked] = c;
    dir_.write(std::string(name) + ".tap", *tap);
    const RunResult r = run_tool({std::string(name) + ".tap"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.errors;
    EXPECT_EQ(r.output, summary(std::string(name) + ".wav", *tap, s) + "Done.\n") << name;
    // The note about unchecked blocks goes to the error stream although the run succeeds with
    // status 0 and no -f.
    EXPECT_EQ(r.errors, unchecked) << name;
    EXPECT_EQ(read_file(std::string(name) + ".wav"), expected_wav(*tap, s)) << name;
  }
  Bytes broken = turbo;
  // The position is worked out from game_, not from the longer turbo, so that it is the same pulse
  // as in the broken tape of the test for refused tapes.
  const std::size_t at = game_.size() - 4 - 3000;
  broken[at] = broken[at] == 0x25 ? 0x43 : 0x25;
  dir_.write("broken.tap", broken);
  const Verdict v = check_tap_run(broken);
  // The unknown block is still counted beside the fault, yet the refusal below speaks of the fault
  // alone.
  EXPECT_EQ(v.unchecked, 1u);
  ASSERT_TRUE(v.first_fault && v.first_fault->at.offset);
  expect_refused({"broken.tap"}, "broken.tap doesn't read back clean: the first fault at offset " +
                                     std::to_string(*v.first_fault->at.offset) + ": " +
                                     v.first_fault->what + " (-f renders it anyway)\n");
}

TEST_F(WavRun, ForcedRenderOfATruncatedTapeStopsAtItsEnd) {
  // Drops half of the closing 4-byte pause record while the header keeps the full size. That is
  // why the fault is placed at offset 16, where the size field starts, and not at the cut.
  Bytes cut(game_.begin(), game_.begin() + static_cast<std::ptrdiff_t>(game_.size() - 2));
  dir_.write("cut.tap", cut);
  expect_refused({"cut.tap"},
                 "cut.tap doesn't read back clean: the first fault at offset 16: the file is cut "
                 "short: it ends in the pause after block 3, 2 bytes before the end its size field "
                 "gives (-f renders "
                 "it anyway)\n");
  EXPECT_EQ(run_tool({"-f", "cut.tap"}).status, 0);
  EXPECT_EQ(read_file("cut.wav"), expected_wav(cut, {PAL_CLOCK_HZ, {44100, 16}, false}));
}

// Line feeds, carriage returns and Ctrl-Z in the size field (10 bytes
// follow the header), the pulses and a pause record: a text-mode read or
// write would change each. The WAV, with such bytes in its samples too,
// comes out exactly as rendered.
TEST_F(WavRun, BytesThatTextModeWouldChangeGoThroughAsTheyAre) {
  // Read as a tape, this is four pulses, a pause of 0x0A0D0A cycles (658698) and two more pulses.
  const Bytes tap = tap_with({0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0x0A, 0x0D, 0x0A, 0x1A, 0x0A});
  // The low byte of the size field is 10, a line feed; adding or removing data bytes would lose
  // that part of the test.
  ASSERT_EQ(tap[16], 0x0A);
  dir_.write("lf.tap", tap);
  const RunResult r = run_tool({"-f", "-b", "8", "lf.tap"});
  EXPECT_EQ(r.status, 0) << r.output;
  const RenderSettings eight{PAL_CLOCK_HZ, {44100, 8}, false};
  EXPECT_TRUE(r.output.ends_with(summary("lf.wav", tap, eight) + "Done.\n")) << r.output;
  EXPECT_EQ(read_file("lf.wav"), expected_wav(tap, eight));
}

// The size the refusal names, worked out here from the clock: what
// cycles × rate / clock samples of `bits` come to with the header.
std::uint64_t file_size_at(std::uint64_t cycles, std::uint32_t rate, unsigned bits) {
  // long double, because cycles × rate reaches about 3.2e16 for 20000 records at 96000 Hz, more
  // than a double's 53 bits hold exactly.
  const auto samples = static_cast<std::uint64_t>(
      std::llround(static_cast<long double>(cycles) * rate / PAL_CLOCK_HZ));
  // Whole bytes for both sizes in use: 16 bits doubles the count, 8 bits keeps it. The sum below
  // adds the 44-byte header and the pad byte of an odd length.
  const std::uint64_t data = samples * bits / 8;
  return 44 + data + (data & 1);
}

// The limit applies to the whole file, header and padding included: 0xFFFFFFFF bytes still fit,
// one more doesn't.
bool fits(std::uint64_t cycles, std::uint32_t rate, unsigned bits) {
  return file_size_at(cycles, rate, bits) <= 0xFFFFFFFFu;
}

// The 4 GiB limit, computed: tapes of pause records long enough to overflow
// a WAV, and each refusal's suggestion checked to be the best that fits.
TEST_F(WavRun, RefusesAWavOverFourGibAndSaysWhatFits) {
  // The record counts pick the form of advice. 3000 records last about 56700 s: some 5.0 GB at
  // 44100 Hz and 16 bits, but half that at 8 bits. 20000 records fit at 8000 Hz only with 8 bits,
  // about 3.0 GB against 6.0. 30000 need about 4.5 GB even then, so nothing fits.
  struct Case {
    std::size_t records;
    std::vector<std::string> options;
    std::uint32_t rate;
    unsigned bits;
    std::string advice;  // with RATE for the highest rate that fits
  } cases[] = {
      {3000, {}, 44100, 16, "8 bits (-b 8) or a rate of at most RATE Hz (-r RATE) fits"},
      {3000, {"-b", "8", "-r", "96000"}, 96000, 8, "a rate of at most RATE Hz (-r RATE) fits"},
      {20000,
       {"-r", "96000"},
       96000,
       16,
       "8 bits at a rate of at most RATE Hz (-b 8 -r RATE) fits"},
      {30000, {"-b", "8", "-r", "8000"}, 8000, 8, "it doesn't fit even at 8000 Hz and 8 bits"},
      {30000, {}, 44100, 16, "it doesn't fit even at 8000 Hz and 8 bits"},
  };
  for (const Case& c : cases) {
    const std::string name = "long" + std::to_string(c.records) + ".tap";
    const Bytes tap = pauses(c.records);
    dir_.write(name, tap);
    // A fault would bring its own refusal, so the tape must be clean for the size to be the
    // reason.
    ASSERT_EQ(check_tap_run(tap).faults, 0u) << "pauses alone read back clean";
    const std::uint64_t cycles = c.records * std::uint64_t{0xFFFFFF};
    std::string advice = c.advice;
    if (const auto at = advice.find("RATE"); at != std::string::npos) {
      // The highest rate at which the suggested form fits.
      const unsigned bits = advice.find("8 bits at") != std::string::npos ? 8 : c.bits;
      // The size never shrinks as the rate grows, so counting down from the requested rate stops
      // at the highest one that fits.
      std::uint32_t rate = c.rate;
      while (!fits(cycles, rate, bits)) --rate;
      ASSERT_GE(rate, 8000u);
      // RATE stands twice in each such text, in the words and in the option to type. The digits
      // put in can't contain it, so the loop ends.
      for (std::size_t p; (p = advice.find("RATE")) != std::string::npos;)
        advice.replace(p, 4, std::to_string(rate));
    }
    // Advice to change just the sample size must hold at the rate that was asked for.
    if (advice.find("8 bits (-b 8)") != std::string::npos) {
      EXPECT_TRUE(fits(cycles, c.rate, 8));
    }
    std::vector<std::string> args = c.options;
    args.push_back(name);
    expect_refused(args, "long" + std::to_string(c.records) + ".wav would be " +
                             std::to_string(file_size_at(cycles, c.rate, c.bits)) +
                             " bytes, more than the 4 GiB a WAV file can hold; " + advice + "\n");
  }
}

}  // namespace
}  // namespace reelsmith
