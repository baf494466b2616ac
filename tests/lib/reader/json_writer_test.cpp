/*
 * Has a JsonWriter write into a string, then compares the text with what is expected or parses it
 * back with the tests' own Json reader. Exact text is checked where escapes and number forms
 * matter, and reading back covers every byte value and nested layouts. The last test checks the
 * reader itself, since the read-back tests are worth only as much as its strictness.
 */
#include "reader/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "support/json.h"

namespace reelsmith {
namespace {

using testing::Json;

// Returns what `write` put on the stream, without calling finish: a single value comes back bare,
// and a test of a whole document has to finish it itself.
template <typename Write>
std::string written(Write write) {
  std::ostringstream out;
  JsonWriter json(out);
  write(json);
  return out.str();
}

// Text is UTF-8 and comes out as ASCII; a tape's bytes come out one
// character each, whatever they are.
TEST(JsonWriter, EscapesWhatJsonMustAndWritesASCII) {
  const struct {
    const char* what;
    // An input with a NUL inside is given its length, as a plain literal would end at the NUL.
    std::string input;
    bool bytes;
    std::string expected;
  } cases[] = {
      {"quote and backslash", "a\"b\\c", false, R"("a\"b\\c")"},
      {"control characters", std::string("\n\t\r\x01\x1f\x7f", 6), false, R"("\n\t\r\u0001\u001f\u007f")"},
      {"a NUL", std::string("a\0b", 3), false, R"("a\u0000b")"},
      {"two bytes of UTF-8", "\xC3\xA9", false, R"("\u00e9")"},
      {"three", "\xE2\x82\xAC", false, R"("\u20ac")"},
      {"four: a surrogate pair", "\xF0\x9F\x98\x80", false, R"("\ud83d\ude00")"},
      {"bytes that are no UTF-8", "\xFF\xC3", false, R"("\ufffd\ufffd")"},
      {"an overlong form", "\xC0\x80", false, R"("\ufffd\ufffd")"},
      {"a surrogate in UTF-8", "\xED\xA0\x80", false, R"("\ufffd\ufffd\ufffd")"},
      {"a name's bytes", std::string("NOVA\xC1\x00\x7F", 7), true, R"("NOVA\u00c1\u0000\u007f")"},
      {"a name's quote", "\"\\", true, R"("\"\\")"},
  };
  for (const auto& c : cases) {
    const std::string out = written([&](JsonWriter& j) { c.bytes ? j.bytes(c.input) : j.text(c.input); });
    EXPECT_EQ(out, c.expected) << c.what;
    // Where char is signed, a byte from 0x80 up is negative and fails the first comparison; where
    // it is unsigned, it fails the second.
    for (const char ch : out) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << c.what;
  }
}

TEST(JsonWriter, EveryByteOfANameComesBack) {
  std::string all;
  // The counter is an int because a byte would wrap to 0 before reaching 256.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Json::parse(written([&](JsonWriter& j) { j.bytes(all); })).bytes(), all);
  const std::string utf8 = "Grüße, 😀 \"quoted\"\n";
  EXPECT_EQ(Json::parse(written([&](JsonWriter& j) { j.text(utf8); })).text(), utf8);
}

TEST(JsonWriter, WritesNumbersAsJsonHasThem) {
  const struct {
    double value;
    // The most decimals written, not a fixed count: trailing zeros go, and a value that rounds to
    // zero loses its minus sign too. NaN and infinity become null, as JSON has no number for them.
    int decimals;
    const char* expected;
  } cases[] = {
      {87.3, 2, "87.3"}, {53, 2, "53"}, {0.000049, 4, "0"}, {-0.0001, 2, "0"},
      {14.2022553, 6, "14.202255"}, {-2.5, 1, "-2.5"}, {std::nan(""), 2, "null"},
      {std::numeric_limits<double>::infinity(), 2, "null"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(written([&](JsonWriter& j) { j.decimal(c.value, c.decimals); }), c.expected) << c.value;
  // The largest 64-bit value shows that integers don't pass through a double, which would round it
  // up to ...616.
  EXPECT_EQ(written([](JsonWriter& j) { j.number(std::uint64_t{18446744073709551615u}); }), "18446744073709551615");
  EXPECT_EQ(written([](JsonWriter& j) { j.number(std::int64_t{-42}); }), "-42");
  // A stream prints a uint8_t as a character, so the writer has to widen it first.
  EXPECT_EQ(written([](JsonWriter& j) { j.number(std::uint8_t{200}); }), "200");
}

// Objects in objects, arrays of values and of objects, empty ones and
// compact ones: whatever the layout, one document that reads back.
TEST(JsonWriter, WritesOneDocumentThatReadsBack) {
  const std::string out = written([](JsonWriter& j) {
    j.begin_object();
    j.key("empty").begin_object();
    j.end_object();
    j.key("none").begin_array();
    j.end_array();
    j.key("values").begin_array();
    for (int i = 0; i < 3; ++i) j.number(i);
    j.end_array();
    j.key("objects").begin_array();
    for (int i = 0; i < 2; ++i) {
      // Compact objects inside an array that isn't: closing each one must leave the outer layout
      // and its commas right.
      j.begin_object(true);
      j.key("at").begin_object(true);
      j.key("n").number(i);
      j.end_object();
      j.key("list").begin_array();
      j.boolean(i == 0);
      j.null();
      j.end_array();
      j.end_object();
    }
    j.end_array();
    j.key("tail").text("end");
    j.end_object();
    j.finish();
  });
  const Json d = Json::parse(out);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"empty", "none", "values", "objects", "tail"}));
  EXPECT_EQ(d["values"].size(), 3u);
  EXPECT_EQ(d["values"][2].number(), 2);
  EXPECT_EQ(d["objects"][1]["at"]["n"].number(), 1);
  EXPECT_TRUE(d["objects"][0]["list"][0].boolean());
  EXPECT_TRUE(d["objects"][0]["list"][1].is_null());
  EXPECT_EQ(d["tail"].text(), "end");
  EXPECT_EQ(out.back(), '\n');
}

// The test's own reader refuses what isn't JSON, so that what it accepts
// means something.
TEST(JsonReader, RefusesWhatIsNoJson) {
  for (const char* bad : {"", "{", "{\"a\": 1,}", "[1, 2,]", "{a: 1}", "01", "1.", "\"\x01\"", "\"\\ud800\"",
                          "{\"a\": 1, \"a\": 2}", "[] []", "nul", "\"\\x41\"", "\"\xFF\""})
    EXPECT_THROW(Json::parse(bad), std::runtime_error) << bad;
}

}  // namespace
}  // namespace reelsmith
