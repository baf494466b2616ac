/*
 * Lays out JSON from a stream of calls, keeping only a stack with one level for each open object
 * or array. In an object, key() writes the comma and line break and the value adds none; in an
 * array, before() does it for each value. The caller must therefore give every value in an object
 * its key first and pair each begin with its end. Strings go out through character(), fed by
 * decode() for UTF-8 text and byte by byte for raw bytes.
 */
#include "reader/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace reelsmith {

namespace {

void escaped(std::ostream& out, std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(code & 0xFFFF));
  out << text;
}

// One character of a string, ASCII as it is where JSON lets it be.
void character(std::ostream& out, std::uint32_t code) {
  switch (code) {
    case '"': out << "\\\""; return;
    case '\\': out << "\\\\"; return;
    case '\n': out << "\\n"; return;
    case '\t': out << "\\t"; return;
    case '\r': out << "\\r"; return;
    default: break;
  }
  if (code >= 0x20 && code < 0x7F) {
    out << static_cast<char>(code);
  } else if (code < 0x10000) {
    escaped(out, code);
  } else {
    // Beyond the first plane: a pair of surrogates.
    const std::uint32_t v = code - 0x10000;
    escaped(out, 0xD800 + (v >> 10));
    escaped(out, 0xDC00 + (v & 0x3FF));
  }
}

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// The character that starts at `text[i]`, and its length in bytes; a byte
// that starts none is U+FFFD, one byte long.
std::uint32_t decode(std::string_view text, std::size_t i, std::size_t& length) {
  const auto b = static_cast<unsigned char>(text[i]);
  length = 1;
  std::size_t more = 0;
  std::uint32_t code = 0, least = 0;
  if (b < 0x80) return b;
  // C0 and C1 are left out as lead bytes because they could only spell codes below 0x80.
  if (b >= 0xC2 && b < 0xE0) more = 1, code = b & 0x1F, least = 0x80;
  else if (b >= 0xE0 && b < 0xF0) more = 2, code = b & 0x0F, least = 0x800;
  else if (b >= 0xF0 && b < 0xF5) more = 3, code = b & 0x07, least = 0x10000;
  else return REPLACEMENT;
  // A sequence cut off by the end keeps length 1, so each byte left is tried by itself: E2 82 at
  // the end gives two U+FFFD.
  if (i + more >= text.size()) return REPLACEMENT;
  for (std::size_t k = 1; k <= more; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xC0) != 0x80) return REPLACEMENT;
    code = (code << 6) | (c & 0x3F);
  }
  // `least` turns away overlong forms: E0 80 80 yields 0, under 0x800. Surrogates are no
  // characters by themselves.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return REPLACEMENT;
  length = more + 1;
  return code;
}

}  // namespace

void JsonWriter::indent() {
  for (std::size_t i = 0; i < levels_.size(); ++i) out_ << "  ";
}

// A container in an array that isn't compact starts its own line and marks the level broken, so
// that close() puts the bracket on a new line too. Plain values follow each other after a comma
// and a space.
void JsonWriter::before(bool container) {
  if (levels_.empty()) return;
  Level& l = levels_.back();
  if (l.object) return;  // its key went first
  if (!l.empty) out_ << ",";
  if (container && !l.compact) {
    out_ << "\n";
    indent();
    l.broken = true;
  } else if (!l.empty) {
    out_ << " ";
  }
  l.empty = false;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  Level& l = levels_.back();
  if (!l.empty) out_ << ",";
  if (l.compact) {
    if (!l.empty) out_ << " ";
  } else {
    out_ << "\n";
    indent();
  }
  l.empty = false;
  out_ << '"';
  for (char c : name) character(out_, static_cast<unsigned char>(c));
  out_ << "\": ";
  return *this;
}

// Compactness is inherited, as a line break inside would split the line of the object around it.
void JsonWriter::begin_object(bool compact) {
  const bool inside_compact = !levels_.empty() && levels_.back().compact;
  before(!compact && !inside_compact);
  out_ << "{";
  levels_.push_back({true, compact || inside_compact});
}

void JsonWriter::begin_array() {
  const bool inside_compact = !levels_.empty() && levels_.back().compact;
  before(!inside_compact);
  out_ << "[";
  levels_.push_back({false, inside_compact});
}

void JsonWriter::close(char bracket) {
  // Copied before the pop, which also makes indent() line the bracket up with the parent's items.
  // An empty object closes as {}.
  const Level l = levels_.back();
  levels_.pop_back();
  if ((l.object && !l.compact && !l.empty) || l.broken) {
    out_ << "\n";
    indent();
  }
  out_ << bracket;
}

void JsonWriter::end_object() { close('}'); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::text(std::string_view utf8) {
  before(false);
  out_ << '"';
  for (std::size_t i = 0, length = 1; i < utf8.size(); i += length)
    character(out_, decode(utf8, i, length));
  out_ << '"';
}

void JsonWriter::bytes(std::string_view raw) {
  before(false);
  out_ << '"';
  for (char c : raw) character(out_, static_cast<unsigned char>(c));
  out_ << '"';
}

void JsonWriter::decimal(double value, int decimals) {
  if (!std::isfinite(value)) {
    // null() calls before() itself, so this must come ahead of the call below, or an array would
    // get two commas.
    null();
    return;
  }
  before(false);
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  // Only digits after a point are trimmed: 1.500 becomes 1.5 and 2.000 becomes 2, but 100 to no
  // places keeps its zeros.
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  // A small negative such as -0.0001 to three places has been trimmed to -0 by now.
  if (s == "-0") s = "0";
  out_ << s;
}

void JsonWriter::boolean(bool value) {
  before(false);
  out_ << (value ? "true" : "false");
}

void JsonWriter::null() {
  before(false);
  out_ << "null";
}

}  // namespace reelsmith
