/*
 * Checks the helpers that hold the documentation against the programs. The DocExamples tests cut
 * command examples out of Markdown and compare their shown output with printed lines, while the
 * MessagesScan tests collect messages from C++ source and from Markdown tables and then match the
 * two kinds. All inputs are short inline texts, so the expected line numbers count from 1 within
 * those strings: a line added to an input moves the numbers expected below it.
 */
#include <gtest/gtest.h>

#include "docs/doc_examples.h"
#include "docs/messages_scan.h"

namespace reelsmith::docs {
namespace {

// A string and not the bare char, because `"a" + HOLE` would move the literal's pointer instead of
// joining text.
const std::string H(1, HOLE);

TEST(DocExamples, AreTheDollarLinesOfIndentedBlocksWithTheLinesAfterThem) {
  const std::string md =
      "Text\n"
      "\n"
      "    $ first a\n"       // 3
      "    one\n"
      "\n"
      "    two\n"             // 6: a blank line inside the block is output
      "    $ second\n"        // 7
      "\n"
      "More text\n"
      "\n"
      "    not an example\n"  // an indented block that starts with no $ line
      "    $ no\n"
      "\n"
      "```\n"
      "$ fenced\n"
      "```\n"
      "    $ no: not after a blank line\n";
  // Two examples are left. The blank line between "one" and "two" belongs to the output, but the
  // one that ends the second block doesn't, so its shown lines are empty. A `$` line gives nothing
  // inside a fence, later in a block that began without one, or right after a line that isn't
  // blank.
  const std::vector<Example> e = examples_in(md);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].line, 3);
  EXPECT_EQ(e[0].command, "first a");
  EXPECT_EQ(e[0].shown, (std::vector<std::string>{"one", "", "two"}));
  EXPECT_EQ(e[1].line, 7);
  EXPECT_TRUE(e[1].shown.empty());
}

TEST(DocExamples, OutputMatchesWhatIsShownLineByLineWithItsMarkers) {
  struct Case {
    std::vector<std::string> shown, printed;
    bool same;
  } const cases[] = {
      {{"a", "b"}, {"a", "b"}, true},
      {{"a", "b"}, {"a", "b", "c"}, false},
      {{"a", "b"}, {"a"}, false},
      {{"a", "b"}, {"a", "B"}, false},
      {{"...", "z"}, {"z"}, true},
      {{"...", "z"}, {"x", "y", "z"}, true},
      {{"a", "...", "z"}, {"a", "z", "q", "z"}, true},
      {{"...", "z"}, {"x", "y"}, false},
      {{"took [0-9.]+ s (re)"}, {"took 1.25 s"}, true},
      {{"took [0-9.]+ s (re)"}, {"took 1.25 s!"}, false},
      {{"a(re)"}, {"a(re)"}, true},  // no mark without the space
      {{"bad [ (re)"}, {"bad ["}, false},
  };
  // An empty diff means a match. The cases fix that `...` takes any number of lines, none
  // included, and must not settle for the first "z" when more output follows it. A line ending in
  // " (re)" is a regular expression for the whole line, and a malformed one such as "bad [" counts
  // as a difference and doesn't throw.
  for (const Case& c : cases) {
    const Example e{1, "cmd", c.shown};
    EXPECT_EQ(output_diff("doc.md", e, c.printed).empty(), c.same)
        << c.shown.front() << " / " << c.printed.size();
  }
}

TEST(DocExamples, TheDiffNumbersTheShownLinesAsTheDocumentDoes) {
  const Example e{10, "prog x", {"head", "...", "one", "two", "three", "four", "five", "end"}};
  const std::string diff =
      output_diff("docs/x.md", e, {"head", "h1", "h2", "one", "two", "three", "four", "5", "end", "more"});
  EXPECT_EQ(diff,
            "--- docs/x.md:10 (shown)\n"
            "+++ $ prog x (printed)\n"
            "@@ -14,5 +5,6 @@\n"
            " two\n"
            " three\n"
            " four\n"
            "-five\n"
            "+5\n"
            " end\n"
            "+more\n");
}

TEST(DocExamples, TheOutputsBlankEndIsDropped) {
  // Blank lines at the start and in the middle stay; at the end a line of spaces goes as well as
  // the empty ones.
  EXPECT_EQ(output_lines("\na\n\nb\n\n  \n"), (std::vector<std::string>{"", "a", "", "b"}));
}

std::vector<std::string> texts(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const Message& m : messages) out.push_back(m.text);
  return out;
}

TEST(MessagesScan, FindsTheTextsAFailureOrTheErrorStreamIsGiven) {
  const std::string source =
      "// Failure(\"in a comment\")\n"
      "explicit Failure(std::string text) : std::runtime_error(std::move(text)) {}\n"
      "std::string bad_message(const std::string& n) { return \"Bad (\" + n + \")\\n\"; }\n"
      "std::string other_message();\n"
      "void f() {\n"
      "  if (!ok) throw Failure(\"Can't open \" + name + \"\\n\");\n"
      "  throw UsageFailure(args.empty() ? \"No file\" : \"Files first, \" + a + \" last\", false);\n"
      "  err_ << \"note: the data claims \" << n << \" bytes\\n\" << std::flush;\n"
      "  err << failure.what() << std::flush;\n"
      "  const Failure invalid(\"Invalid file (\" + name + \")\\n\", name + \": too short\");\n"
      "  throw line_failure(std::string(\"Invalid \") + what + \" name\");\n"
      "  out << \"not an error\";\n"
      "}\n";
  const std::vector<Message> found = messages_in_source(source, "src/x.cpp");
  // What is missing here matters as much: the commented-out Failure, the constructor's parameter,
  // the bare declaration of other_message, `failure.what()`, the argument `false` and the text
  // sent to `out` must give no message.
  EXPECT_EQ(texts(found), (std::vector<std::string>{"Bad (" + H + ")", "Can't open " + H, "No file",
                                                    "Files first, " + H + " last",
                                                    "note: the data claims " + H + " bytes",
                                                    "Invalid file (" + H + ")", H + ": too short",
                                                    "Invalid " + H + " name"}));
  // The throw is on the sixth line of `source`, and the blanked comment above it must still count
  // as a line.
  EXPECT_EQ(found[1].where, "src/x.cpp:6");
}

TEST(MessagesScan, ListedMessagesAreTheCodeSpansOfATablesFirstColumn) {
  const std::string md =
      "| message | cause |\n"
      "|---|---|\n"
      "| `Too many PRGs` / `Too many names` | `not this` |\n"
      "| usage text | none |\n"
      "| `Invalid channel <c>; use left\\|right` | x |\n";
  const std::vector<Message> listed = messages_in_document(md, "m.md");
  // The header, the dashes and the "usage text" row have no code span in the first column, and
  // `not this` is in the second.
  EXPECT_EQ(texts(listed), (std::vector<std::string>{"Too many PRGs", "Too many names",
                                                     "Invalid channel <c>; use left|right"}));
  EXPECT_EQ(listed[2].where, "m.md:5");
}

TEST(MessagesScan, CodeAndDocumentAgreeWhereTheirHolesAllowIt) {
  struct Case {
    std::string code, shown;
    bool shows, still_in;
  } const cases[] = {
      {"Can't open " + H, "Can't open <file>", true, true},
      {"Can't open " + H, "Can't read <file>", false, false},
      {"Invalid " + H + " name - use '" + H + "'", "Invalid TAP name - use '/'", true, true},
      {H + " (see " + H + " --help)", "<reason> (see reelsmith-inspect --help)", true, true},
      // Placeholders at both ends of both read as anything: only the code's
      // text is asked for.
      {"Unknown option " + H, "<reason> (see reelsmith-inspect --help)", false, false},
      {H + " is not a C16 TAP: " + H, "Invalid video mode <v>; use pal", false, false},
      {"Invalid " + H + " name - use '" + H + "'", "Invalid PRG name - ...", false, true},
      {"Too many PRGs", "Too many PRG", false, false},
  };
  // The two results part only for the text cut short with `...`: the code's pattern can't read as
  // it literally, yet the two overlap.
  for (const Case& c : cases) {
    EXPECT_EQ(shows({c.code, ""}, {c.shown, ""}), c.shows) << readable(c.code) << " / " << c.shown;
    EXPECT_EQ(still_in({c.code, ""}, {c.shown, ""}), c.still_in) << readable(c.code) << " / " << c.shown;
  }
  // "abc" fits both patterns of the first pair; those of the second already differ in their first
  // letter.
  EXPECT_TRUE(overlap("a" + H + "c", H + "b" + H));
  EXPECT_FALSE(overlap("a" + H, "b" + H));
}

}  // namespace
}  // namespace reelsmith::docs
