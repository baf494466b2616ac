/*
 * Finds the command examples in a Markdown text and compares the lines each one shows with those
 * its command printed. examples_in looks for indented code blocks, and read_block cuts them into
 * examples. For output_diff, Alignment fills a table of costs from the ends of both lists back to
 * their starts, then reads the cheapest edits from it going forward. The changes among them are
 * written as hunks with context; without changes the diff is empty.
 */
#include "docs/doc_examples.h"

#include <algorithm>
#include <optional>
#include <regex>
#include <sstream>
#include <string_view>

namespace reelsmith::docs {

namespace {

constexpr std::string_view PROMPT = "$ ";
constexpr std::string_view ANY_LINES = "...";
constexpr std::string_view REGEX_MARK = " (re)";
constexpr std::size_t INDENT = 4;  // of an indented code block
constexpr std::size_t CONTEXT = 3;  // lines around a change in the diff

bool starts_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

bool indented(const std::string& line) {
  return starts_with(line, "    ") || starts_with(line, "\t");
}

// Takes off one tab or four spaces, so deeper indentation stays in the text. The line must be
// blank or indented: substr throws when a line is shorter than INDENT.
std::string code_text(const std::string& line) {
  if (blank(line)) return "";
  return line[0] == '\t' ? line.substr(1) : line.substr(INDENT);
}

bool fence(const std::string& line) {
  const std::size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && at < INDENT &&
         (starts_with(line.substr(at), "```") || starts_with(line.substr(at), "~~~"));
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void drop_blank_end(std::vector<std::string>& lines) {
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
}

// The examples of the indented block that starts at `first`; returns where
// the block ends.
std::size_t read_block(const std::vector<std::string>& lines, std::size_t first,
                       std::vector<Example>& out) {
  std::size_t end = first;
  while (end < lines.size() && (blank(lines[end]) || indented(lines[end]))) ++end;
  // A block that doesn't open with a command is skipped whole. The check also ensures that back()
  // below has an example to add to.
  if (!starts_with(code_text(lines[first]), PROMPT)) return end;
  const std::size_t before = out.size();
  for (std::size_t k = first; k < end; ++k) {
    const std::string text = code_text(lines[k]);
    if (starts_with(text, PROMPT))
      out.push_back({static_cast<int>(k + 1), text.substr(PROMPT.size()), {}});
    else
      out.back().shown.push_back(text);
  }
  // Every example of the block loses its blank end, so an empty line before the next command isn't
  // expected as output.
  for (std::size_t k = before; k < out.size(); ++k) drop_blank_end(out[k].shown);
  return end;
}

// A shown line against a printed one: the same text, or the regular
// expression a line marked ` (re)` holds.
class LineMatcher {
 public:
  explicit LineMatcher(const std::string& shown) : shown_(shown) {
    // A line that is nothing but the mark stays plain text, as no expression would be left.
    if (shown.size() <= REGEX_MARK.size() || !shown.ends_with(REGEX_MARK)) return;
    try {
      regex_ = std::regex(shown.substr(0, shown.size() - REGEX_MARK.size()));
    } catch (const std::regex_error&) {
      // An unusable expression matches nothing, and the diff shows the line.
    }
  }
  bool operator()(const std::string& printed) const {
    return printed == shown_ || (regex_ && std::regex_match(printed, *regex_));
  }

 private:
  std::string shown_;
  std::optional<std::regex> regex_;
};

enum class Step { same, any, shown_only, printed_only };

struct Edit {
  Step step;
  std::size_t shown;    // index of the shown line
  std::size_t printed;  // index of the (first) printed line
  std::size_t lines;    // printed lines an `...` stands for
};

// The fewest lines that differ, shown against printed, with `...` taking any
// number of printed lines: the table the edits are read from.
class Alignment {
 public:
  // cost(i, j) is the fewest changes between the shown lines from i on and the printed lines from
  // j on. The extra row and column stand for the ends of the lists.
  Alignment(const std::vector<std::string>& shown, const std::vector<std::string>& printed)
      : shown_(shown), printed_(printed), cost_((shown.size() + 1) * (printed.size() + 1)) {
    match_.resize(shown.size() * printed.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // One matcher serves the whole row, so an expression is compiled once per shown line.
      const LineMatcher matches(shown[i]);
      for (std::size_t j = 0; j < printed.size(); ++j) match_[i * printed.size() + j] = matches(printed[j]);
    }
    // Runs backwards because best(i, j) reads the cells at i + 1 and j + 1, which must be filled
    // already.
    for (std::size_t i = shown.size() + 1; i-- > 0;)
      for (std::size_t j = printed.size() + 1; j-- > 0;) cost_at(i, j) = best(i, j);
  }

  std::vector<Edit> edits() const {
    std::vector<Edit> out;
    std::size_t i = 0, j = 0;
    while (i < shown_.size() || j < printed_.size()) out.push_back(next(i, j));
    return out;
  }

 private:
  bool any(std::size_t i) const { return i < shown_.size() && shown_[i] == ANY_LINES; }
  bool matches(std::size_t i, std::size_t j) const {
    return i < shown_.size() && j < printed_.size() && match_[i * printed_.size() + j];
  }
  std::size_t& cost_at(std::size_t i, std::size_t j) { return cost_[i * (printed_.size() + 1) + j]; }
  std::size_t cost(std::size_t i, std::size_t j) const {
    return cost_[i * (printed_.size() + 1) + j];
  }

  std::size_t best(std::size_t i, std::size_t j) const {
    const bool more = j < printed_.size();
    if (i == shown_.size()) return printed_.size() - j;
    // An `...` costs nothing: it ends here, or takes one more printed line and stays open.
    if (any(i)) return more ? std::min(cost(i + 1, j), cost(i, j + 1)) : cost(i + 1, j);
    // A replaced line counts as two changes: shown a, b against printed a, c costs 2, and comes
    // out as b removed, then c added.
    std::size_t b = cost(i + 1, j) + 1;
    if (more) b = std::min(b, cost(i, j + 1) + 1);
    if (matches(i, j)) b = std::min(b, cost(i + 1, j + 1));
    return b;
  }

  Edit next(std::size_t& i, std::size_t& j) const {
    if (any(i)) {
      // Finds the fewest lines the `...` can take at the lowest cost. With `...`, end shown
      // against x, y, end, the cost after it is 2, 1, then 0, so k stops at 2.
      std::size_t k = 0;
      while (cost(i + 1, j + k) != cost(i, j + k)) ++k;
      const Edit e{Step::any, i++, j, k};
      j += k;
      return e;
    }
    if (i < shown_.size() && matches(i, j) && cost(i, j) == cost(i + 1, j + 1))
      return {Step::same, i++, j++, 1};
    if (i < shown_.size() && cost(i, j) == cost(i + 1, j) + 1) return {Step::shown_only, i++, j, 0};
    return {Step::printed_only, i, j++, 1};
  }

  const std::vector<std::string>& shown_;
  const std::vector<std::string>& printed_;
  std::vector<std::size_t> cost_;
  std::vector<bool> match_;
};

bool changed(const Edit& e) { return e.step == Step::shown_only || e.step == Step::printed_only; }

// One hunk of the diff: edits [from, to), numbered as the document's lines
// on the shown side and from 1 on the printed side.
void write_hunk(std::ostream& out, const Example& example, const std::vector<std::string>& printed,
                const std::vector<Edit>& edits, std::size_t from, std::size_t to) {
  std::size_t shown_lines = 0, printed_lines = 0;
  for (std::size_t k = from; k < to; ++k) {
    // An `...` that took five lines adds one to the shown count and five to the printed count.
    shown_lines += edits[k].step != Step::printed_only;
    printed_lines += edits[k].lines;
  }
  out << "@@ -" << example.line + 1 + static_cast<int>(edits[from].shown) << "," << shown_lines
      << " +" << edits[from].printed + 1 << "," << printed_lines << " @@\n";
  for (std::size_t k = from; k < to; ++k) {
    const Edit& e = edits[k];
    if (e.step == Step::printed_only)
      out << "+" << printed[e.printed] << "\n";
    else
      out << (e.step == Step::shown_only ? "-" : " ") << example.shown[e.shown] << "\n";
  }
}

}  // namespace

std::vector<Example> examples_in(const std::string& markdown) {
  const std::vector<std::string> lines = split_lines(markdown);
  std::vector<Example> out;
  bool in_fence = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A fence line has fewer than four spaces before it, so it can't open an indented block
    // itself.
    if (fence(lines[i])) in_fence = !in_fence;
    if (in_fence || !indented(lines[i]) || blank(lines[i]) || (i > 0 && !blank(lines[i - 1])))
      continue;
    // read_block returns the line after the block; the loop's own ++i makes up for the one taken
    // off.
    i = read_block(lines, i, out) - 1;
  }
  return out;
}

std::vector<std::string> output_lines(const std::string& output) {
  std::vector<std::string> lines = split_lines(output);
  drop_blank_end(lines);
  return lines;
}

std::string output_diff(const std::string& doc, const Example& example,
                        const std::vector<std::string>& printed) {
  const std::vector<Edit> edits = Alignment(example.shown, printed).edits();
  std::vector<std::size_t> at;
  for (std::size_t k = 0; k < edits.size(); ++k)
    if (changed(edits[k])) at.push_back(k);
  if (at.empty()) return "";
  std::ostringstream out;
  out << "--- " << doc << ":" << example.line << " (shown)\n+++ $ " << example.command
      << " (printed)\n";
  // Changes at most six edits apart share a hunk, as their contexts would overlap: those at 10 and
  // 16 both take in edit 13. Changes at 10 and 17 get two hunks, one ending at 13 and the other
  // starting at 14.
  for (std::size_t first = 0; first < at.size();) {
    std::size_t last = first;
    while (last + 1 < at.size() && at[last + 1] - at[last] <= 2 * CONTEXT) ++last;
    const std::size_t from = at[first] > CONTEXT ? at[first] - CONTEXT : 0;
    write_hunk(out, example, printed, edits, from, std::min(edits.size(), at[last] + CONTEXT + 1));
    first = last + 1;
  }
  return out.str();
}

}  // namespace reelsmith::docs
