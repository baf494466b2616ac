#include "programs/reelsmith-inspect/collection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "programs/reelsmith-inspect/inspector.h"
#include "support/tap_variants.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::TempDir;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome inspect(std::vector<std::string> args) {
  args.insert(args.begin(), "reelsmith-inspect");
  std::ostringstream out, err;
  const int status = run_inspect(args, out, err);
  return {status, out.str(), err.str()};
}

// The summary's time varies: it is the last field, and goes.
std::string without_time(const std::string& out) {
  const std::size_t end = out.rfind("; ");
  return end == std::string::npos ? out : out.substr(0, end);
}

// A folder as collections are: tapes that pass, fail and can't be judged,
// a file that is no tape, a subfolder, a link back up and a link to nothing.
struct Box {
  TempDir dir;
  std::string root = dir.file("box");
  Box() {
    std::filesystem::create_directories(root + "/sub");
    const Bytes tap = testing::reelsmith_tape(dir, {make_prg(0x1001, 10)}, {"-u"});
    dir.write("box/a.tap", tap);
    dir.write("box/turbo.tap", testing::with_turbo_block(tap, make_prg(0x1001, 100)));
    dir.write("box/notes.txt", Bytes{'h', 'i', '\n'});
    dir.write("box/sub/cut.tap", Bytes(tap.begin(), tap.begin() + 40));
    std::error_code error;
    std::filesystem::create_directory_symlink("..", root + "/sub/up", error);
    links = !error;
    std::filesystem::create_symlink("nowhere", root + "/gone.tap", error);
  }
  bool links = false;
};

// The line a tape's listing ends with, read alone.
std::string verdict_of(const std::string& tape) {
  const std::string out = inspect({tape}).out;
  return out.substr(out.rfind('\n', out.size() - 2) + 1);
}

TEST(InspectCollection, EachTapeGetsItsVerdictInTheWalksOrder) {
  Box box;
  const std::string& r = box.root;
  const std::string ok = "OK: 1 block(s), every check passed\n";
  const std::string turbo = verdict_of(r + "/turbo.tap"), cut = verdict_of(r + "/sub/cut.tap");
  const auto gone = [&](const std::string& in) {
    return box.links ? r + in + "/gone.tap: FAILED: Can't read " + r + in + "/gone.tap\n" : "";
  };
  // The box's own folder, met again through the link back up, is passed over.
  const std::string whole = r + "/a.tap: " + ok + gone("") + r + "/sub/cut.tap: " + cut + r +
                            "/turbo.tap: " + turbo +
                            (box.links ? "4 tape(s): 1 OK, 2 FAILED, 1 UNCHECKED; 2"
                                       : "3 tape(s): 1 OK, 1 FAILED, 1 UNCHECKED; 1") +
                            " file(s) passed over";
  // From the subfolder, the link leads up into the box once, and not
  // down into the subfolder again.
  const std::string sub =
      r + "/sub/cut.tap: " + cut +
      (box.links ? r + "/sub/up/a.tap: " + ok + gone("/sub/up") + r + "/sub/up/turbo.tap: " + turbo +
                       "4 tape(s): 1 OK, 2 FAILED, 1 UNCHECKED; 2"
                 : "1 tape(s): 0 OK, 1 FAILED, 0 UNCHECKED; 0") +
      " file(s) passed over";
  const struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{r}, 1, whole},
      {{r + "/sub"}, 1, sub},
      {{r + "/a.tap", r + "/turbo.tap"},
       3,
       r + "/a.tap: " + ok + r + "/turbo.tap: " + turbo +
           "2 tape(s): 1 OK, 0 FAILED, 1 UNCHECKED; 0 file(s) passed over"},
      {{r + "/a.tap", r + "/a.tap"},
       0,
       r + "/a.tap: " + ok + r + "/a.tap: " + ok +
           "2 tape(s): 2 OK, 0 FAILED, 0 UNCHECKED; 0 file(s) passed over"},
      // A file named is judged whatever it holds; one that isn't there fails
      // alone and the rest go on.
      {{r + "/notes.txt", r + "/none.tap", r + "/a.tap"},
       1,
       r + "/notes.txt: FAILED: " + r +
           "/notes.txt is neither a C16 TAP nor a WAV recording: no C16-TAPE-RAW signature, no RIFF "
           "WAVE header\n" +
           r + "/none.tap: FAILED: Can't read " + r + "/none.tap\n" + r + "/a.tap: " + ok +
           "3 tape(s): 1 OK, 2 FAILED, 0 UNCHECKED; 0 file(s) passed over"},
  };
  for (const Case& c : cases) {
    const std::string line = ::testing::PrintToString(c.args);
    std::vector<std::string> one = c.args, four = c.args;
    one.insert(one.begin(), "-j1");
    four.insert(four.begin(), {"--jobs", "4"});
    const Outcome serial = inspect(one), side_by_side = inspect(four);
    EXPECT_EQ(serial.status, c.status) << line;
    EXPECT_EQ(without_time(serial.out), c.out) << line;
    EXPECT_EQ(serial.err, "") << line;
    EXPECT_TRUE(serial.out.ends_with(" s\n")) << line;
    EXPECT_EQ(side_by_side.status, serial.status) << line;
    EXPECT_EQ(without_time(side_by_side.out), without_time(serial.out)) << line;
  }
}

// Each line of --json is the document the tape gets alone, on one line;
// -v is each tape's listing as alone.
TEST(InspectCollection, JsonLinesAndListingsAreEachTapesOwn) {
  Box box;
  const std::vector<std::string> tapes{box.root + "/a.tap", box.root + "/sub/cut.tap",
                                       box.root + "/turbo.tap"};
  const Outcome json = inspect({"--json", "-j3", box.root + "/a.tap", box.root + "/sub",
                            box.root + "/turbo.tap"});
  std::string expected, listings;
  for (const std::string& tape : tapes) {
    const std::string alone = inspect({"--json", tape}).out;
    EXPECT_EQ(compact_json(alone).find('\n'), std::string::npos);
    expected += compact_json(alone) + "\n";
    listings += inspect({tape}).out + "\n";
  }
  const Outcome verbose = inspect({"-v", box.root + "/a.tap", box.root + "/sub/cut.tap", box.root + "/turbo.tap"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.out.substr(0, listings.size()), listings);
  if (box.links) {
    // The link back up brings the box's tapes again; only cut.tap's line is wanted.
    std::istringstream lines(json.out);
    std::string l, got;
    while (std::getline(lines, l))
      if (l.find("/sub/up/") == std::string::npos) got += l + "\n";
    EXPECT_EQ(got, expected);
  } else {
    EXPECT_EQ(json.out, expected);
  }
  EXPECT_EQ(json.status, 1);
  if (box.links) {
    EXPECT_EQ(json.err, "Can't read " + box.root + "/sub/up/gone.tap\n");
  }
}

TEST(InspectCollection, CompactJsonKeepsTheStrings) {
  EXPECT_EQ(compact_json("{\n  \"a b\": [1, 2],\n  \"c\\\" d\": \" \"\n}\n"),
            "{\"a b\":[1,2],\"c\\\" d\":\" \"}");
}

}  // namespace
}  // namespace reelsmith
