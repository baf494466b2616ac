// A strict reader of JSON documents, for the tests of what reelsmith-inspect
// --json writes: it refuses anything RFC 8259 doesn't allow (trailing
// commas, bare words, control characters in strings, lone surrogates,
// anything after the document) and gives the values back to look at.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace reelsmith::testing {

class Json {
 public:
  enum class Type { null, boolean, number, string, array, object };

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::null; }
  bool boolean() const;
  double number() const;
  // A string's characters as UTF-8.
  std::string text() const;
  // A string whose characters are all below U+0100, one byte each.
  std::string bytes() const;
  const std::vector<Json>& items() const;
  // The keys of an object in the order written.
  const std::vector<std::string>& keys() const;
  bool has(const std::string& key) const;
  const Json& operator[](const std::string& key) const;
  const Json& operator[](std::size_t index) const { return items().at(index); }
  std::size_t size() const { return items().size(); }

  // Throws std::runtime_error, saying where, for what is no JSON.
  static Json parse(std::string_view document);

 private:
  friend class JsonParser;
  Type type_ = Type::null;
  bool boolean_ = false;
  double number_ = 0;
  std::u32string string_;
  std::vector<Json> items_;
  std::vector<std::string> keys_;  // an object's, beside its values in items_
};

}  // namespace reelsmith::testing
