/*
 * Extracts message patterns from C++ source and from Markdown tables, and decides whether two of
 * them can agree. Source is first stripped of comments without moving any character; sites() then
 * walks its identifiers, site_of() cuts out the expressions that carry messages, and patterns_of()
 * with joined() reduces these to literal text and holes. Document texts are kept as written, and
 * their placeholders become holes only when still_in() asks for an overlap. The scan is purely
 * lexical, resting on literals and bracket depth, and its steps hand each other offsets into the
 * same blanked text.
 */
#include "docs/messages_scan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>

namespace reelsmith::docs {

namespace {

// Names are compared whole, as sites() cuts them out, so `std::cerr` is found through its last
// part, and UsageFailure needs an entry besides Failure.
const std::set<std::string, std::less<>> FAILURES = {"Failure", "line_failure", "UsageFailure"};
const std::set<std::string, std::less<>> ERROR_STREAMS = {"err", "err_", "cerr"};
constexpr std::string_view MESSAGE_FUNCTION_END = "_message";
// joined() drops these instead of making them a hole: `"x\n" << std::flush` must still end in a
// line end, which message_text() looks for.
const std::set<std::string, std::less<>> NOT_TEXT = {"std::flush", "std::endl"};

// The cast is needed because isalnum is undefined for a negative char, which a byte of UTF-8 text
// can be.
bool identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Where a string or character literal that opens at `at` ends (one past it).
std::size_t literal_end(const std::string& s, std::size_t at) {
  const char quote = s[at];
  std::size_t k = at + 1;
  while (k < s.size() && s[k] != quote) k += s[k] == '\\' ? 2 : 1;
  // An unclosed literal, or a backslash as the last character, takes `k` to the end or past it;
  // the result is held to the size of the text.
  return std::min(k + 1, s.size());
}

bool opens_literal(const std::string& s, std::size_t at) {
  if (s[at] == '"') return true;
  // A quote between digits separates them (1'000); elsewhere it opens a character.
  return s[at] == '\'' && !(at > 0 && std::isxdigit(static_cast<unsigned char>(s[at - 1])));
}

// The source with its comments turned into spaces, its lines kept.
std::string without_comments(const std::string& s) {
  std::string out = s;
  for (std::size_t k = 0; k < s.size();) {
    // Literals are passed over before comments are looked for, so a `//` inside a string stays
    // text.
    if (opens_literal(s, k)) {
      k = literal_end(s, k);
    } else if (s.compare(k, 2, "//") == 0) {
      for (; k < s.size() && s[k] != '\n'; ++k) out[k] = ' ';
    } else if (s.compare(k, 2, "/*") == 0) {
      const std::size_t end = std::min(s.find("*/", k + 2), s.size() - 2) + 2;
      for (; k < end; ++k)
        if (out[k] != '\n') out[k] = ' ';
    } else {
      ++k;
    }
  }
  return out;
}

// For each character of `s`: the depth of brackets it stands in, or -1
// inside a literal.
std::vector<int> depths(const std::string& s) {
  // Characters of literals keep this -1, so a search at depth 0 or deeper never stops at a
  // bracket, comma or operator inside a string.
  std::vector<int> at(s.size(), -1);
  int depth = 0;
  for (std::size_t k = 0; k < s.size();) {
    if (opens_literal(s, k)) {
      k = literal_end(s, k);
      continue;
    }
    // Closing brackets count before the depth is stored and opening ones after it, so both ends of
    // a pair have the depth outside: `f(a)` gives 0, 0, 1, 0. closing() depends on that.
    if (s[k] == ')' || s[k] == ']' || s[k] == '}') --depth;
    at[k] = depth;
    if (s[k] == '(' || s[k] == '[' || s[k] == '{') ++depth;
    ++k;
  }
  return at;
}

std::string trimmed(const std::string& s) {
  const std::size_t first = s.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\n") - first + 1);
}

// Where the bracket that opens at `open` closes, or npos.
std::size_t closing(const std::string& s, std::size_t open) {
  const std::vector<int> d = depths(s);
  // Everything between the pair is deeper, so the first closer at the opener's depth is its own.
  // `]` isn't looked for: `open` must be at a `(` or `{`.
  for (std::size_t k = open + 1; k < s.size(); ++k)
    if (d[k] == d[open] && (s[k] == ')' || s[k] == '}')) return k;
  return std::string::npos;
}

// Where, in `s` from `from`, the first character of depth `depth` that
// `is_end` takes stands.
template <class IsEnd>
std::size_t top_level(const std::string& s, std::size_t from, IsEnd is_end, int depth = 0) {
  // Depth is counted from the start of `s` and not from `from`, so an expression cut out of the
  // code has its own top at 0. Each call passes over the whole string again.
  const std::vector<int> d = depths(s);
  for (std::size_t k = from; k < s.size(); ++k)
    if (d[k] == depth && is_end(k)) return k;
  return std::string::npos;
}

char escaped(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    default: return c;
  }
}

// The text of an operand that is nothing but string literals (one after
// another, or given to std::string(...)), else nothing.
std::optional<std::string> literal_text(std::string operand) {
  operand = trimmed(operand);
  // The prefix has 12 characters and the closing bracket is the thirteenth to go:
  // `std::string("Invalid ")` becomes the bare literal.
  if (operand.starts_with("std::string(") && operand.ends_with(")"))
    operand = trimmed(operand.substr(12, operand.size() - 13));
  if (operand.empty() || operand[0] != '"') return std::nullopt;
  std::string text;
  for (std::size_t k = 0; k < operand.size();) {
    // Anything but another literal after the first, as in `"a".size()`, makes the operand no plain
    // text, and joined() then puts a hole for it. An empty literal is text, so it leaves no hole.
    if (operand[k] != '"') return std::nullopt;
    const std::size_t end = literal_end(operand, k);
    // The bound leaves out the closing quote, and the inner increment steps over the backslash so
    // that the character after it is read as its escape.
    for (std::size_t c = k + 1; c + 1 < end; ++c)
      text += operand[c] == '\\' ? escaped(operand[++c]) : operand[c];
    k = operand.find_first_not_of(" \t\n", end);
    if (k == std::string::npos) break;
  }
  return text;
}

bool has_letter(const std::string& pattern) {
  return std::any_of(pattern.begin(), pattern.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The operands of `expr` joined by + or << at depth 0, as text and holes.
std::string joined(const std::string& expr) {
  std::string pattern;
  std::size_t from = 0;
  // For `"Bad (" + n + ")\n"` the three rounds add the text, a hole and the text. Neighbouring
  // holes are merged, so `a + b` gives one. The last operand sets `from` one past the size, which
  // ends the loop.
  while (from <= expr.size()) {
    std::size_t at = top_level(expr, from, [&](std::size_t k) {
      return expr[k] == '+' || expr.compare(k, 2, "<<") == 0;
    });
    if (at == std::string::npos) at = expr.size();
    const std::string operand = trimmed(expr.substr(from, at - from));
    if (const auto text = literal_text(operand))
      pattern += *text;
    else if (!operand.empty() && !NOT_TEXT.contains(operand) &&
             (pattern.empty() || pattern.back() != HOLE))
      pattern += HOLE;
    from = at + (at < expr.size() && expr[at] == '<' ? 2 : 1);
  }
  return pattern;
}

// The texts `expr` can give: both branches of a `?:` at its top.
void patterns_of(const std::string& expr, std::vector<std::string>& out) {
  // The condition before the `?` is dropped, as it is never printed. A `?:` inside brackets isn't
  // at the top, so joined() makes it a hole.
  const std::size_t ask = top_level(expr, 0, [&](std::size_t k) { return expr[k] == '?'; });
  if (ask == std::string::npos) {
    out.push_back(joined(expr));
    return;
  }
  // Counts the `?` still without a colon: in `a ? b ? x : y : z` the first colon brings it from 2
  // to 1 and the second to 0. This needs top_level() to offer the characters once each and in
  // order.
  int open = 1;
  const std::size_t colon = top_level(expr, ask + 1, [&](std::size_t k) {
    if (expr[k] == '?') ++open;
    // The neighbours are looked at so that the `::` of a qualified name isn't taken for the colon.
    const bool alone = expr[k] == ':' && expr[k + 1] != ':' && expr[k - 1] != ':';
    return alone && --open == 0;
  });
  if (colon == std::string::npos) return;
  patterns_of(expr.substr(ask + 1, colon - ask - 1), out);
  patterns_of(expr.substr(colon + 1), out);
}

// A stream's text that ends with no line end is a piece of a line, which
// other writes may begin and end.
std::string message_text(const std::string& pattern, bool stream) {
  // Decided before trimming, which removes the line end. The holes are added before it too, so
  // that blanks at the edges of a piece are kept; a hole that now meets one already there is
  // merged with it below.
  const bool piece = stream && !pattern.ends_with('\n');
  std::string text = trimmed(piece ? HOLE + pattern + HOLE : pattern);
  text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == HOLE && b == HOLE; }),
             text.end());
  return text;
}

// Counts from 1. The result holds for the original source as well, since without_comments() keeps
// every line end.
int line_at(const std::string& s, std::size_t at) {
  return 1 + static_cast<int>(std::count(s.begin(), s.begin() + static_cast<long>(at), '\n'));
}

struct Site {
  // Offset of the name, or of the word `return`, in the blanked source; line_at() turns it into
  // the line reported.
  std::size_t at;
  std::string expr;
  bool stream = false;  // written to an error stream, maybe a piece of a line
};

std::size_t skip_space(const std::string& s, std::size_t k) {
  while (k < s.size() && std::isspace(static_cast<unsigned char>(s[k]))) ++k;
  return k;
}

// The arguments of a call whose '(' is at `open`.
std::vector<std::string> arguments(const std::string& code, std::size_t open) {
  const std::size_t close = closing(code, open);
  if (close == std::string::npos) return {};
  const std::string args = code.substr(open + 1, close - open - 1);
  std::vector<std::string> out;
  for (std::size_t from = 0; from <= args.size();) {
    // Only commas at the top split, so those of a nested call or a string stay in their argument.
    // Empty brackets give one empty argument, which has no letter and is dropped later.
    const std::size_t comma = top_level(args, from, [&](std::size_t k) { return args[k] == ','; });
    out.push_back(args.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

// What a function named ..._message returns, its body opening at `open`.
void returned(const std::string& code, std::size_t open, std::vector<Site>& out) {
  const std::size_t close = closing(code, open);
  for (std::size_t k = code.find("return", open); k < close; k = code.find("return", k + 1)) {
    // Takes `return` as a whole word only, passing over names such as `returned`; 6 is its length.
    if (identifier_char(code[k - 1]) || identifier_char(code[k + 6])) continue;
    const std::size_t end = code.find(';', k);
    out.push_back({k, code.substr(k + 6, end - k - 6)});
  }
}

// Past a name declared there (`Failure invalid(...)`), if one is.
std::size_t past_declared_name(const std::string& code, std::size_t at) {
  // From `invalid("...")` this goes on to the bracket, while in `Failure(...)` there is no name
  // and the position stays.
  std::size_t end = at;
  while (end < code.size() && identifier_char(code[end])) ++end;
  return end == at ? at : skip_space(code, end);
}

void site_of(const std::string& code, const std::string& name, std::size_t at, std::size_t after,
             std::vector<Site>& out) {
  std::size_t next = skip_space(code, after);
  if (FAILURES.contains(name)) next = past_declared_name(code, next);
  if (next >= code.size()) return;
  if (FAILURES.contains(name) && code[next] == '(') {
    // Each: a failure's message, and the cause that may follow it.
    for (const std::string& arg : arguments(code, next)) out.push_back({at, arg});
  } else if (ERROR_STREAMS.contains(name) && code.compare(next, 2, "<<") == 0) {
    // The statement stands inside a function's braces, so its `;` is sought at the depth of the
    // `<<` and not at 0. A `;` in deeper brackets doesn't end it.
    const std::size_t end = top_level(
        code, next, [&](std::size_t k) { return code[k] == ';'; }, depths(code)[next]);
    out.push_back({at, code.substr(next + 2, end - next - 2), true});
  } else if (name.ends_with(MESSAGE_FUNCTION_END) && code[next] == '(') {
    const std::size_t close = closing(code, next);
    // Only a parameter list followed directly by `{` is a definition with something to return. For
    // an unclosed bracket `close + 1` wraps to 0, and the npos test below rejects it.
    const std::size_t body = skip_space(code, close + 1);
    if (close != std::string::npos && body < code.size() && code[body] == '{')
      returned(code, body, out);
  }
}

std::vector<Site> sites(const std::string& code) {
  std::vector<Site> out;
  for (std::size_t k = 0; k < code.size();) {
    if (opens_literal(code, k)) {
      k = literal_end(code, k);
      continue;
    }
    if (!identifier_char(code[k]) || (k > 0 && identifier_char(code[k - 1]))) {
      ++k;
      continue;
    }
    std::size_t end = k;
    while (end < code.size() && identifier_char(code[end])) ++end;
    site_of(code, code.substr(k, end - k), k, end, out);
    // Goes on right after the name and not after its expression, so that a Failure thrown inside a
    // `..._message` function is found too.
    k = end;
  }
  return out;
}

std::vector<std::string> table_cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  // Starts after the row's first bar, so `row[k - 1]` exists. A cell counts only once a bar closes
  // it, and an escaped bar stays in with its backslash until code_spans() removes that.
  for (std::size_t k = 1; k < row.size(); ++k) {
    if (row[k] == '|' && row[k - 1] != '\\') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell += row[k];
    }
  }
  return cells;
}

// The code spans of a table cell, an escaped '|' in them as '|'.
std::vector<std::string> code_spans(const std::string& cell) {
  std::vector<std::string> spans;
  for (std::size_t open = cell.find('`'); open != std::string::npos;) {
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(std::regex_replace(cell.substr(open + 1, close - open - 1), std::regex(R"(\\\|)"), "|"));
    open = cell.find('`', close + 1);
  }
  return spans;
}

// Whether `pattern` (HOLE for any text) matches all of `text`.
bool glob_matches(const std::string& pattern, const std::string& text) {
  // `row[j]` tells whether the pattern after position i matches the text from j on, and `next[j]`
  // the same with character i included. Both run from the end, where an empty pattern matches only
  // an empty text.
  std::vector<bool> row(text.size() + 1, false), next(text.size() + 1);
  row[text.size()] = true;
  for (std::size_t i = pattern.size(); i-- > 0;) {
    next[text.size()] = pattern[i] == HOLE && row[text.size()];
    // A hole either takes nothing (`row[j]`) or one more character (`next[j + 1]`), which is why j
    // must go down. Any other character must be equal and leave a matching rest.
    for (std::size_t j = text.size(); j-- > 0;)
      next[j] = pattern[i] == HOLE ? row[j] || next[j + 1] : pattern[i] == text[j] && row[j + 1];
    std::swap(row, next);
  }
  return row[0];
}

}  // namespace

std::vector<Message> messages_in_source(const std::string& source, const std::string& file) {
  const std::string code = without_comments(source);
  std::vector<Message> out;
  // Both branches of a `?:` get the line of their one site. Patterns without a letter, such as a
  // lone hole from `err << failure.what()`, are dropped.
  for (const Site& site : sites(code)) {
    std::vector<std::string> patterns;
    patterns_of(site.expr, patterns);
    for (const std::string& p : patterns)
      if (has_letter(p))
        out.push_back({message_text(p, site.stream), file + ":" + std::to_string(line_at(code, site.at))});
  }
  return out;
}

std::vector<Message> messages_in_document(const std::string& markdown, const std::string& file) {
  std::vector<Message> out;
  std::istringstream in(markdown);
  int line = 0;
  for (std::string row; std::getline(in, row);) {
    ++line;
    // The bar must be the line's first character, so an indented table isn't read.
    if (!row.starts_with("|")) continue;
    const std::vector<std::string> cells = table_cells(row);
    if (cells.empty()) continue;
    for (const std::string& span : code_spans(cells[0]))
      out.push_back({span, file + ":" + std::to_string(line)});
  }
  return out;
}

std::string as_pattern(const std::string& shown) {
  static const std::regex placeholder(R"(<[a-z][a-z0-9-]*>|\.\.\.|…)");
  return std::regex_replace(shown, placeholder, std::string(1, HOLE));
}

bool shows(const Message& code, const Message& shown) { return glob_matches(code.text, shown.text); }

bool still_in(const Message& code, const Message& shown) {
  if (shows(code, shown)) return true;
  // Without this condition "Unknown option " and a hole would agree with "<reason> (see
  // reelsmith-inspect --help)", since a hole at the end of one and the start of the other lets
  // nearly anything overlap.
  const bool elided = shown.text.find("...") != std::string::npos || shown.text.find("…") != std::string::npos;
  return elided && overlap(as_pattern(shown.text), code.text);
}

bool overlap(const std::string& a, const std::string& b) {
  // can[i][j]: the rests a[i..] and b[j..] have a text in common.
  const std::size_t w = b.size() + 1;
  // One flat table with rows of `w`, filled from both ends towards the start because each entry
  // needs those for shorter rests. The work grows with the product of the two lengths.
  std::vector<bool> can((a.size() + 1) * w, false);
  for (std::size_t i = a.size() + 1; i-- > 0;) {
    for (std::size_t j = b.size() + 1; j-- > 0;) {
      const bool ha = i < a.size() && a[i] == HOLE, hb = j < b.size() && b[j] == HOLE;
      bool c = i == a.size() && j == b.size();
      // A hole in `a` either ends here or takes the next character of `b`, itself perhaps a hole;
      // once `b` is used up it can only end. The next line is the same with the sides exchanged.
      if (ha) c = c || can[(i + 1) * w + j] || (j < b.size() && can[i * w + j + 1]);
      if (hb) c = c || can[i * w + j + 1] || (i < a.size() && can[(i + 1) * w + j]);
      if (!ha && !hb && i < a.size() && j < b.size() && a[i] == b[j])
        c = can[(i + 1) * w + j + 1];
      can[i * w + j] = c;
    }
  }
  return can[0];
}

// HOLE is a control character, which would be hard to see in a failed test's output.
std::string readable(const std::string& pattern) {
  std::string out;
  for (const char c : pattern) out += c == HOLE ? std::string("<…>") : std::string(1, c);
  return out;
}

}  // namespace reelsmith::docs
