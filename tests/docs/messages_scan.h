// The messages the programs can print, found in their sources, and those
// docs/messages.md lists, so that the two can be held against each other.
//
// In the sources a message is each text given to Failure(...) (or to a
// Failure declared by name: its message and the cause after it),
// line_failure(...) or UsageFailure(...), what a statement `err << ...;`,
// `err_ << ...;` or `std::cerr << ...;` writes (a piece of a line, which
// other writes may begin and end, where it has no line end), and what a
// function named `..._message` returns. Its string literals are its text;
// every other part (a name, a number, a call) is a hole, which the document
// shows as a placeholder such as <file>. Both branches of a `?:` with the
// texts are messages. What has no letter outside its holes is no message.
//
// In the document a message is each `code span` in the first column of a
// table; in it a placeholder (<file>, <n>: lower case in angle brackets) or
// `...` stands for any text.
#pragma once

#include <string>
#include <vector>

namespace reelsmith::docs {

inline constexpr char HOLE = '\x01';

struct Message {
  std::string text;   // HOLE where anything may stand
  std::string where;  // "file:line"
};

std::vector<Message> messages_in_source(const std::string& source, const std::string& file);
std::vector<Message> messages_in_document(const std::string& markdown, const std::string& file);

// The message as the document shows it, placeholders as HOLE.
std::string as_pattern(const std::string& shown);

// Whether the code's message `code` can read as the document's `shown`
// (its placeholders taken as they stand): the code's holes take any text.
bool shows(const Message& code, const Message& shown);
// Whether the two patterns (HOLE for any text in both) have a text in common.
bool overlap(const std::string& a, const std::string& b);
// Whether the document's `shown` is still the code's `code`: the code shows
// as it, or, where `shown` leaves its end out with `...`, the two overlap.
bool still_in(const Message& code, const Message& shown);

// A pattern for reading: HOLE as <…>.
std::string readable(const std::string& pattern);

}  // namespace reelsmith::docs
