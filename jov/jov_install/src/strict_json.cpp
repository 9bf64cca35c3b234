/*
 * Reads JSON text into a tree of values that remember where they began, so that later stages can
 * point at a line and column. A recursive descent parser moves one cursor forward through the
 * text, dispatching on the first character of each value, and the first error ends the parse.
 * Numbers stay as text, and strings are kept both decoded and as written. Helpers render errors
 * and values for messages.
 */
#include "strict_json.hpp"

#include <fmt/format.h>

#include <base_error/result.hpp>

#include "platform_utf8/utf8.hpp"

namespace jov_install::strict_json {

namespace {

// Bounds the recursion, and with it the stack used by nested input. The outermost value is at
// depth 0, so depths 0 to 128 parse and a value at depth 129 fails.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  base_error::Result<Value, ReadError> document() {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    auto v = value(0);
    if (!v) return v;
    skip_ws();
    // Only whitespace may follow the value, so "1 2" fails at the 2.
    if (!at_end()) return fail("trailing characters");
    return v;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  Position here() const { return Position{line_, column_}; }

  // Moves by one byte and must be the only way pos_ changes, or line and column drift. Columns
  // count bytes from 1, so a two-byte UTF-8 character takes two columns.
  void advance() {
    if (text_[pos_] == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    ++pos_;
  }

  // Accepts just the four whitespace characters that JSON allows.
  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
      advance();
  }

  // Reports the cursor's current position, so a check has to run before advancing if the error is
  // to point at the offending character.
  std::unexpected<ReadError> fail(std::string message) const {
    return std::unexpected(ReadError{std::move(message), here()});
  }

  // Callers must skip whitespace and rule out the end of input first, because peek() does no
  // bounds check.
  base_error::Result<Value, ReadError> value(int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    Value v;
    // Has to be recorded before string() moves the cursor, as that method fills in this same
    // value.
    v.at = here();
    switch (peek()) {
      case 'n':
        return literal("null", Value::Type::Null, false);
      case 't':
        return literal("true", Value::Type::Bool, true);
      case 'f':
        return literal("false", Value::Type::Bool, false);
      case '"': {
        auto s = string(v);
        if (!s) return std::unexpected(s.error());
        return v;
      }
      case '[':
        return array(depth);
      case '{':
        return object(depth);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number();
        return fail("expected value");
    }
  }

  base_error::Result<Value, ReadError> literal(std::string_view word, Value::Type type, bool b) {
    Value v;
    v.at = here();
    v.type = type;
    v.boolean = b;
    // Compares character by character so that an error points at the first mismatch: "nul" reports
    // the end of input and "nux" points at the x. Whatever follows the word is left to the caller.
    for (char c : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (peek() != c) return fail("expected value");
      advance();
    }
    return v;
  }

  // Checks the grammar without converting, so no precision is lost and no range is imposed here;
  // that is left to whoever uses the text.
  base_error::Result<Value, ReadError> number() {
    Value v;
    v.at = here();
    v.type = Value::Type::Number;
    const size_t start = pos_;
    // Returns how many digits it consumed, so that each part of the number can insist on at least
    // one.
    auto digits = [this] {
      size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (peek() == '-') advance();
    if (at_end()) return fail("EOF while parsing a value");
    // A leading zero must be the whole integer part: "0", "-0" and "0.5" pass, "01" fails.
    if (peek() == '0') {
      advance();
      if (!at_end() && peek() >= '0' && peek() <= '9') return fail("invalid number");
    } else if (digits() == 0) {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      advance();
      // A fraction needs a digit, so "1." and "1.e5" both fail.
      if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) advance();
      if (digits() == 0) return fail(at_end() ? "EOF while parsing a value" : "invalid number");
    }
    // The slice includes the sign, fraction and exponent exactly as written.
    v.text = std::string(text_.substr(start, pos_ - start));
    return v;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Expects the cursor just past the 'u' and consumes four digits of either case. "00e9" gives
  // 0xE9, and the result never exceeds 0xFFFF.
  base_error::Result<uint32_t, ReadError> hex4() {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      const int h = hex(peek());
      if (h < 0) return fail("invalid escape");
      out = out * 16 + static_cast<uint32_t>(h);
      advance();
    }
    return out;
  }

  // Reads a string into v.text (decoded) and v.raw (as written).
  base_error::Result<void, ReadError> string(Value& v) {
    // The caller must have set v.at to the opening quote and the cursor must be on it.
    v.type = Value::Type::String;
    advance();  // the opening quote
    const size_t raw_start = pos_;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const char c = peek();
      if (c == '"') {
        // Taken before the closing quote is consumed, so raw holds neither quote and its escapes
        // stay undecoded.
        v.raw = std::string(text_.substr(raw_start, pos_ - raw_start));
        advance();
        // One check of the raw bytes also covers the decoded text, since escapes add only complete
        // characters. The error is placed at the start of the string because the bad byte's
        // position is not tracked.
        if (!platform_utf8::is_valid(v.raw))
          return std::unexpected(ReadError{"invalid unicode in string", v.at});
        return {};
      }
      // The cast matters where char is signed: bytes from 0x80 up would be negative and would be
      // mistaken for control characters.
      if (static_cast<unsigned char>(c) < 0x20)
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        v.text += c;
        advance();
        continue;
      }
      // Stays set for the rest of the string, marking that text and raw may differ.
      v.escaped = true;
      advance();
      if (at_end()) return fail("EOF while parsing a string");
      const char e = peek();
      advance();
      switch (e) {
        case '"':
          v.text += '"';
          break;
        case '\\':
          v.text += '\\';
          break;
        case '/':
          v.text += '/';
          break;
        case 'b':
          v.text += '\b';
          break;
        case 'f':
          v.text += '\f';
          break;
        case 'n':
          v.text += '\n';
          break;
        case 'r':
          v.text += '\r';
          break;
        case 't':
          v.text += '\t';
          break;
        case 'u': {
          auto cp = hex4();
          if (!cp) return std::unexpected(cp.error());
          uint32_t code = *cp;
          // A low surrogate is meaningful only as the second half of a pair, so one that comes
          // first is refused.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (at_end() || peek() != '\\') return fail("unexpected end of hex escape");
            advance();
            if (at_end() || peek() != 'u') return fail("unexpected end of hex escape");
            advance();
            auto low = hex4();
            if (!low) return std::unexpected(low.error());
            if (*low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          platform_utf8::append(v.text, static_cast<char32_t>(code));
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  base_error::Result<Value, ReadError> array(int depth) {
    Value v;
    v.at = here();
    v.type = Value::Type::Array;
    advance();
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    // The empty list is handled here so that, inside the loop, a ']' where an item is due is
    // always an error.
    if (peek() == ']') {
      advance();
      return v;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      auto item = value(depth + 1);
      if (!item) return item;
      v.items.push_back(std::move(*item));
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        advance();
        skip_ws();
        // Checked here to give a precise message; otherwise value() would report "expected value".
        // If the input ends after the comma, the top of the loop reports it.
        if (!at_end() && peek() == ']') return fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        advance();
        return v;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Follows the same loop as array(), but each item is preceded by a string key and a colon.
  base_error::Result<Value, ReadError> object(int depth) {
    Value v;
    v.at = here();
    v.type = Value::Type::Object;
    advance();
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      // Records the position of the closing brace, before it is consumed, so that errors about the
      // object as a whole can point there.
      v.end = here();
      advance();
      return v;
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      Value key;
      // Lets errors about a member point at its key and not at its value.
      key.at = here();
      if (auto k = string(key); !k) return std::unexpected(k.error());
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      advance();
      skip_ws();
      if (at_end()) return fail("EOF while parsing a value");
      auto item = value(depth + 1);
      if (!item) return item;
      Member m{std::move(key.text), key.at, {}};
      // The member's value sits in a container that holds exactly one element once parsing
      // succeeds.
      m.value.push_back(std::move(*item));
      // Members keep their source order and repeated keys are all kept, so {"a":1,"a":2} yields
      // two. Handling duplicates is up to the reader of the tree.
      v.members.push_back(std::move(m));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        advance();
        skip_ws();
        if (!at_end() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        v.end = here();
        advance();
        return v;
      }
      return fail("expected `,` or `}`");
    }
  }

  // A view only: the input must stay alive until parsing is finished.
  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 1;
};

}  // namespace

std::string ReadError::display() const {
  return fmt::format("{} at line {} column {}", message, at.line, at.column);
}

base_error::Result<Value, ReadError> parse(std::string_view text) {
  return Parser(text).document();
}

// Names the type, plus the content for scalars, for use in messages. Arrays and objects are not
// expanded, which keeps the text short.
std::string describe(const Value& v) {
  switch (v.type) {
    case Value::Type::Null:
      return "null";
    case Value::Type::Bool:
      return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case Value::Type::Number: {
      // Judged by spelling, not by value: "10" is an integer, while "1.0" and "1e3" are floating
      // point.
      const bool integral = v.text.find_first_of(".eE") == std::string::npos;
      return fmt::format("{} `{}`", integral ? "integer" : "floating point", v.text);
    }
    case Value::Type::String:
      // Uses the raw form, so escapes appear as written and a decoded newline or quote cannot
      // break up the message.
      return fmt::format("string \"{}\"", v.raw);
    case Value::Type::Array:
      return "sequence";
    case Value::Type::Object:
      return "map";
  }
  return {};
}

}  // namespace jov_install::strict_json
