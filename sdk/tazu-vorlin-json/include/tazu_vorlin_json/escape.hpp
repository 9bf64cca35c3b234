#pragma once

// Conversion between plain text and the escaped text between the quotes of a JSON
// string. Both directions hand the input back untouched (borrowed) when nothing needs to
// change, which is the common case for keys and most values.

#include <base_error/result.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/error/error_object.hpp"

namespace tazu_vorlin_json::escape {

using tazu_vorlin_types::CowStr;

class EscapeError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind : std::uint8_t {
    ExpectedSurrogatePair,  // text: the six bytes after a high surrogate, decoded with replacements
    InvalidEscapeCharacter,  // character: the byte after the backslash
    InvalidSurrogatePair,    // high and low: the two code units
    InvalidUnicodeEscape,    // text
    InvalidUtf8,
    UnexpectedEndOfString,
  };

  static EscapeError expected_surrogate_pair(std::string text) {
    return EscapeError(Kind::ExpectedSurrogatePair, std::move(text));
  }
  static EscapeError invalid_escape_character(char32_t ch) {
    EscapeError e(Kind::InvalidEscapeCharacter);
    e.ch_ = ch;
    return e;
  }
  static EscapeError invalid_surrogate_pair(std::uint16_t high, std::uint16_t low) {
    EscapeError e(Kind::InvalidSurrogatePair);
    e.high_ = high;
    e.low_ = low;
    return e;
  }
  static EscapeError invalid_unicode_escape(std::string text) {
    return EscapeError(Kind::InvalidUnicodeEscape, std::move(text));
  }
  static EscapeError invalid_utf8() { return EscapeError(Kind::InvalidUtf8); }
  static EscapeError unexpected_end_of_string() { return EscapeError(Kind::UnexpectedEndOfString); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  char32_t character() const { return ch_; }
  std::uint16_t high() const { return high_; }
  std::uint16_t low() const { return low_; }

  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  std::string debug() const;
  friend bool operator==(const EscapeError& a, const EscapeError& b) {
    return a.to_string() == b.to_string();
  }

 private:
  // A flat record rather than a variant: GCC 12 misreports moves of variants held in
  // std::expected as reads of uninitialised memory.
  explicit EscapeError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  char32_t ch_ = 0;
  std::uint16_t high_ = 0;
  std::uint16_t low_ = 0;
};
using EscapeErrorKind = EscapeError::Kind;

// Escapes quotes, backslashes and control bytes; never fails.
CowStr escape_string(std::string_view text);
// Appends the escaped text to `out` without an intermediate copy.
void escape_string_into(std::string& out, std::string_view text);

// Replaces escapes by the characters they stand for.
[[nodiscard]] base_error::Result<CowStr, EscapeError> unescape_string(std::string_view text);

// One UTF-16 code unit from the bytes of a "\uXXXX" escape (starting at the backslash).
[[nodiscard]] base_error::Result<std::uint16_t, EscapeError> read_codepoint(
    std::string_view from_backslash);

}  // namespace tazu_vorlin_json::escape
