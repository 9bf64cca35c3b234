// A strict JSON reader for the release index: a tree that keeps every member in file order
// (so a repeated key is seen), the position of every value and key, the raw text of numbers
// and, for strings, whether the text held an escape sequence.
#pragma once

#include <base_error/result.hpp>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace jov_install::strict_json {

struct Position {
  size_t line = 1;    // 1-based
  size_t column = 1;  // 1-based, in bytes
};

struct ReadError {
  std::string message;
  Position at;
  // "missing field `end` at line 3 column 5"
  std::string display() const;
};

struct Value;

struct Member {
  std::string key;
  Position key_at;
  std::vector<Value> value;  // exactly one element (a vector keeps Value incomplete here)
};

struct Value {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  Position at;
  bool boolean = false;
  // Number: its text as written. String: the decoded text.
  std::string text;
  // String: the text between the quotes as written.
  std::string raw;
  bool escaped = false;
  std::vector<Value> items;
  std::vector<Member> members;
  // Object: the position of its closing brace.
  Position end;

  const Value& member_value(const Member& m) const { return m.value.front(); }
};

// Reads one whole document (white space around it allowed, nothing else). Nesting deeper
// than 128 levels is refused.
[[nodiscard]] base_error::Result<Value, ReadError> parse(std::string_view text);

// "string \"abc\"", "integer `-1`", "floating point `1.5`", "map", "sequence", "null", ...
std::string describe(const Value& v);

}  // namespace jov_install::strict_json
