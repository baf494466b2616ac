// The JSON document written as the reading goes.
#include "reader/json_listing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "reader/tape_reading.h"
#include "support/cassette.h"
#include "support/tape_models.h"
#include "support/temp_dir.h"

namespace reelsmith {
namespace {

using testing::Bytes;
using testing::make_prg;
using testing::reelsmith_tape;
using testing::TempDir;

// Each block is on the stream once it has been read, before the tape's
// end; the whole document is the one the kept model gives.
TEST(JsonListing, WritesEachBlockAsItIsReadAndTheDocumentOfTheModel) {
  TempDir dir;
  const Bytes tap = reelsmith_tape(dir, {make_prg(0x1001, 300), make_prg(0x2000, 40)}, {"-u"});
  std::ostringstream out;
  JsonListing json(out, "t.tap", false);
  TapeReading reading(json, false);
  ASSERT_TRUE(reading.tap_header(tap));
  std::vector<std::string> after_each;
  for_each_segment(tap, [&](const TapSegment& s) {
    reading.tap_segment(s);
    after_each.push_back(out.str());
    return true;
  });
  ASSERT_EQ(after_each.size(), 2u);
  EXPECT_NE(after_each[0].find("\"number\": 1"), std::string::npos);
  EXPECT_EQ(after_each[0].find("\"number\": 2"), std::string::npos);
  EXPECT_NE(after_each[1].find("\"number\": 2"), std::string::npos);
  EXPECT_EQ(after_each[1].find("\"verdict\""), std::string::npos);
  json.finish(reading.finish());

  TapeModel model;
  ModelKeeper keeper(model);
  TapeReading again(keeper, false);
  read_tap(tap, again);
  model.verdict = again.finish();
  std::ostringstream whole;
  write_json(whole, "t.tap", model);
  EXPECT_EQ(out.str(), whole.str());
}

}  // namespace
}  // namespace reelsmith
