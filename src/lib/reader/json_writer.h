// A JSON document written as it goes: objects with one key a line, arrays
// of plain values on one line, and small objects (`compact`) on one line
// too. Every string comes out as ASCII: text (UTF-8) with its characters
// beyond ASCII as \u escapes and any byte that is no UTF-8 as U+FFFD; the
// bytes of a tape (a block's name) one character each, the one of that
// code, so that nothing of them is lost or made up.
#pragma once

#include <concepts>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace reelsmith {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}

  void begin_object(bool compact = false);
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value in an object.
  JsonWriter& key(std::string_view name);

  void text(std::string_view utf8);
  void bytes(std::string_view raw);
  template <std::integral T>
  void number(T value) {
    before(false);
    out_ << +value;
  }
  void number(bool) = delete;
  // To `decimals` places, no trailing zeros; a value that isn't finite is
  // null, which JSON has in place of it.
  void decimal(double value, int decimals);
  void boolean(bool value);
  void null();
  // The document's end: a line break.
  void finish() { out_ << "\n"; }

 private:
  struct Level {
    bool object = false;
    bool compact = false;
    bool empty = true;
    bool broken = false;  // items on lines of their own
  };
  // Before a value (a plain one, or a container's opening).
  void before(bool container);
  void close(char bracket);
  void indent();

  std::ostream& out_;
  std::vector<Level> levels_;
};

}  // namespace reelsmith
