/*
 * Turns a JSON text into a tree of values in one pass of recursive descent, and gives the values
 * back through accessors that check the type first. One position moves through the text: each
 * parsing step starts where the last one stopped, and the first error throws, so no partial tree
 * comes back. Strings are held as code points rather than encoded text, which lets the same value
 * be read later as UTF-8 or as raw bytes. An object is two parallel lists, keys and values,
 * matched by index.
 */
#include "support/json.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace reelsmith::testing {

namespace {

// Never returns, and the parser relies on that: code after a failed check assumes the check held.
// `at` may equal the text's length (the excerpt is then empty) but not exceed it, or substr would
// throw its own exception.
void fail(std::string_view text, std::size_t at, const std::string& what) {
  throw std::runtime_error("no JSON at " + std::to_string(at) + " (" + what + "): " +
                           std::string(text.substr(at, 40)));
}

// Picks the shortest form by range. U+00E9 takes two bytes: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Stays outside the unnamed namespaces because Json's friend declaration names a class of this
// namespace; inside one it would be another class, without access to the private fields.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  Json document() {
    Json v = value(0);
    space();
    if (at_ != text_.size()) fail(text_, at_, "more after the document");
    return v;
  }

 private:
  void space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Skips white space even when the character isn't there, so a failed take can still move the
  // position. Inside strings and numbers, where white space counts, the position is tested
  // directly.
  bool take(char c) {
    space();
    if (at_ < text_.size() && text_[at_] == c) return ++at_, true;
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(text_, at_, std::string("expected ") + c);
  }
  // Matches at the position exactly, with no white space skipped, and moves only on a match.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }

  Json value(int depth) {
    // Bounds the recursion, so deep nesting ends in an error and not in a stack overflow. The
    // document itself is depth 0.
    if (depth > 64) fail(text_, at_, "nested too deep");
    space();
    if (at_ >= text_.size()) fail(text_, at_, "ends early");
    Json v;
    const char c = text_[at_];
    if (c == '{') {
      ++at_;
      v.type_ = Json::Type::object;
      // The empty object is settled here, before the loop. After a comma the loop insists on
      // another key, which is how a trailing comma is refused.
      if (take('}')) return v;
      do {
        space();
        if (at_ >= text_.size() || text_[at_] != '"') fail(text_, at_, "expected a key");
        std::string key;
        for (char32_t ch : string()) append_utf8(key, ch);
        if (std::find(v.keys_.begin(), v.keys_.end(), key) != v.keys_.end()) fail(text_, at_, "key twice");
        expect(':');
        v.keys_.push_back(key);
        v.items_.push_back(value(depth + 1));
      } while (take(','));
      expect('}');
    } else if (c == '[') {
      ++at_;
      v.type_ = Json::Type::array;
      if (take(']')) return v;
      do v.items_.push_back(value(depth + 1));
      while (take(','));
      expect(']');
    } else if (c == '"') {
      v.type_ = Json::Type::string;
      v.string_ = string();
    } else if (word("true")) {
      v.type_ = Json::Type::boolean;
      v.boolean_ = true;
    } else if (word("false")) {
      // boolean_ is false by default, as type_ is null by default, which is why the null branch
      // below is empty.
      v.type_ = Json::Type::boolean;
    } else if (word("null")) {
    } else {
      // Anything else must be a number; a stray character such as the ] after a trailing comma
      // fails there for want of digits.
      v.type_ = Json::Type::number;
      v.number_ = number();
    }
    return v;
  }

  double number() {
    const std::size_t from = at_;
    const auto digits = [&] {
      const std::size_t d = at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      return at_ - d;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const std::size_t first = at_;
    const std::size_t whole = digits();
    // `first` lies past the minus sign, so -01 is refused like 01, while 0 and -0.5 pass.
    if (whole == 0 || (whole > 1 && text_[first] == '0')) fail(text_, from, "a number");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) fail(text_, from, "a number's fraction");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) fail(text_, from, "a number's exponent");
    }
    // The copy gives strtod the terminating null that a string_view doesn't promise.
    return std::strtod(std::string(text_.substr(from, at_ - from)).c_str(), nullptr);
  }

  char32_t hex4() {
    if (at_ + 4 > text_.size()) fail(text_, at_, "\\u and four digits");
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      if (!std::isxdigit(static_cast<unsigned char>(h))) fail(text_, at_, "a hex digit");
      // Setting bit 0x20 makes a letter lower case: 'C' becomes 'c', which gives 12.
      v = v * 16 + static_cast<char32_t>(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  }

  // The document is read as UTF-8 too: what isn't is refused.
  char32_t utf8() {
    // The caller has checked that a byte is left.
    const auto b = static_cast<unsigned char>(text_[at_++]);
    if (b < 0x80) return b;
    // The number of continuation bytes. 0x80 to 0xC1 can't start a character: they are
    // continuation bytes or leads of overlong forms.
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 ? 1 : -1;
    if (more < 0 || b > 0xF4) fail(text_, at_ - 1, "no UTF-8");
    // The mask keeps the lead's payload bits. For C3 A9, more is 1 and the mask 0x1F: 3, then (3
    // << 6) | 0x29 = U+00E9.
    char32_t c = b & (0x3F >> more);
    for (; more > 0; --more) {
      if (at_ >= text_.size() || (static_cast<unsigned char>(text_[at_]) & 0xC0) != 0x80)
        fail(text_, at_, "no UTF-8");
      c = (c << 6) | (static_cast<unsigned char>(text_[at_++]) & 0x3F);
    }
    return c;
  }

  std::u32string string() {
    ++at_;  // the opening quote
    std::u32string out;
    for (;;) {
      if (at_ >= text_.size()) fail(text_, at_, "a string that doesn't end");
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        return out;
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative and taken for
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail(text_, at_, "a control character in a string");
      if (c != '\\') {
        out += utf8();
        continue;
      }
      if (++at_ >= text_.size()) fail(text_, at_, "an escape");
      const char e = text_[at_++];
      switch (e) {
        case '"': out += U'"'; break;
        case '\\': out += U'\\'; break;
        case '/': out += U'/'; break;
        case 'b': out += U'\b'; break;
        case 'f': out += U'\f'; break;
        case 'n': out += U'\n'; break;
        case 'r': out += U'\r'; break;
        case 't': out += U'\t'; break;
        case 'u': {
          char32_t u = hex4();
          if (u >= 0xDC00 && u < 0xE000) fail(text_, at_, "a lone low surrogate");
          if (u >= 0xD800 && u < 0xDC00) {
            if (!word("\\u")) fail(text_, at_, "a lone high surrogate");
            const char32_t low = hex4();
            if (low < 0xDC00 || low >= 0xE000) fail(text_, at_, "a high surrogate without its low one");
            // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          }
          out += u;
          break;
        }
        default: fail(text_, at_ - 1, "an unknown escape");
      }
    }
  }

  // Only a view, so the text must outlive the parser; the Json values own copies of what they
  // keep.
  std::string_view text_;
  std::size_t at_ = 0;
};

Json Json::parse(std::string_view document) { return JsonParser(document).document(); }

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("JSON value is not ") + what);
}

}  // namespace

bool Json::boolean() const {
  require(type_ == Type::boolean, "a boolean");
  return boolean_;
}

double Json::number() const {
  require(type_ == Type::number, "a number");
  return number_;
}

std::string Json::text() const {
  require(type_ == Type::string, "a string");
  std::string out;
  for (char32_t c : string_) append_utf8(out, c);
  return out;
}

// U+00E9 comes out as the single byte E9 here, where text() gives C3 A9. A character from U+0100
// up throws.
std::string Json::bytes() const {
  require(type_ == Type::string, "a string");
  std::string out;
  for (char32_t c : string_) {
    require(c < 0x100, "a string of bytes");
    out += static_cast<char>(c);
  }
  return out;
}

// Takes objects too and gives their values in the order of keys(); size() and the lookup by index
// rest on this.
const std::vector<Json>& Json::items() const {
  require(type_ == Type::array || type_ == Type::object, "an array");
  return items_;
}

const std::vector<std::string>& Json::keys() const {
  require(type_ == Type::object, "an object");
  return keys_;
}

// False, not an exception, for a value that is no object.
bool Json::has(const std::string& key) const {
  return type_ == Type::object && std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

// The reference points into this object's own list, so it must not outlive the Json it came from.
const Json& Json::operator[](const std::string& key) const {
  require(type_ == Type::object, "an object");
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  if (it == keys_.end()) throw std::runtime_error("no key " + key);
  return items_[static_cast<std::size_t>(it - keys_.begin())];
}

}  // namespace reelsmith::testing
