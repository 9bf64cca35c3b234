#pragma once

// Conversion between plain text and the escaped text between the quotes of a JSON
// string. Both directions hand the input back untouched (borrowed) when nothing needs to
// change, which is the common case for keys and most values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_json::escape {

using tazu_vorlin_types::CowStr;

class EscapeError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  // The six bytes after a high surrogate escape, decoded with replacement characters.
  struct ExpectedSurrogatePair {
    std::string text;
  };
  // The byte after the backslash, as the character with that code point.
  struct InvalidEscapeCharacter {
    char32_t ch;
  };
  struct InvalidSurrogatePair {
    std::uint16_t high;
    std::uint16_t low;
  };
  struct InvalidUnicodeEscape {
    std::string text;
  };
  struct InvalidUtf8 {};
  struct UnexpectedEndOfString {};
  using Kind = std::variant<ExpectedSurrogatePair, InvalidEscapeCharacter, InvalidSurrogatePair,
                            InvalidUnicodeEscape, InvalidUtf8, UnexpectedEndOfString>;

  explicit EscapeError(Kind kind) : kind_(std::move(kind)) {}
  const Kind& kind() const { return kind_; }
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const;
  friend bool operator==(const EscapeError& a, const EscapeError& b) { return a.to_string() == b.to_string(); }

 private:
  Kind kind_;
};

// Escapes quotes, backslashes and control bytes; never fails.
CowStr escape_string(std::string_view text);
// Appends the escaped text to `out` without an intermediate copy.
void escape_string_into(std::string& out, std::string_view text);

// Replaces escapes by the characters they stand for.
std::expected<CowStr, EscapeError> unescape_string(std::string_view text);

// One UTF-16 code unit from the bytes of a "\uXXXX" escape (starting at the backslash).
std::expected<std::uint16_t, EscapeError> read_codepoint(std::string_view from_backslash);

}  // namespace tazu_vorlin_json::escape
