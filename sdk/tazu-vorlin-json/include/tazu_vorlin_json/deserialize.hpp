#pragma once

// Pull tokenizer for JSON response bodies.
//
// `JsonTokenIterator` walks the input once and hands out one token per call, each with
// the byte offset at which it starts. It checks the grammar only as far as producing
// tokens needs, reports the first violation with its offset and then ends. Keys and
// strings are views into the input, still escaped; readers unescape them on demand.
//
// Nesting is bounded (`kMaxDepth` open arrays and objects) so that hostile input gets an
// error instead of exhausting memory, and `skip_inner` skips without recursion.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tazu_vorlin_json/escape.hpp"
#include "tazu_vorlin_types/cow_str.hpp"
#include "tazu_vorlin_types/date_time.hpp"
#include "tazu_vorlin_types/number.hpp"

namespace debug_render {
class Formatter;
}

namespace tazu_vorlin_json::deserialize {

using tazu_vorlin_types::CowStr;
using tazu_vorlin_types::Number;

// A byte position in the input, counted from 0.
struct Offset {
  std::size_t value = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};

// The text between the quotes of a JSON string, exactly as written.
class EscapedStr {
 public:
  constexpr EscapedStr() = default;
  constexpr explicit EscapedStr(std::string_view escaped) : text_(escaped) {}
  // `may_have_escapes` false promises that `escaped` holds no backslash (the tokenizer
  // knows it from its scan), so unescaping need not look for one.
  constexpr EscapedStr(std::string_view escaped, bool may_have_escapes)
      : text_(escaped), may_have_escapes_(may_have_escapes) {}
  constexpr std::string_view escaped_text() const { return text_; }
  [[nodiscard]] std::expected<CowStr, escape::EscapeError> unescape() const {
    if (!may_have_escapes_) return CowStr::borrowed(text_);
    return escape::unescape_string(text_);
  }
  friend bool operator==(const EscapedStr& a, const EscapedStr& b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
  bool may_have_escapes_ = true;
};

struct Token {
  enum class Kind : std::uint8_t {
    StartArray,
    EndArray,
    ObjectKey,
    StartObject,
    EndObject,
    ValueBool,
    ValueNull,
    ValueNumber,
    ValueString,
  };

  Kind kind = Kind::ValueNull;
  Offset offset;
  EscapedStr text;  // ObjectKey: the key; ValueString: the value
  bool boolean = false;
  Number number;

  static Token make(Kind k, std::size_t at) { return Token{k, Offset{at}, {}, false, Number()}; }
};

bool debug_fmt(debug_render::Formatter& f, const Offset& o);
bool debug_fmt(debug_render::Formatter& f, const EscapedStr& s);
bool debug_fmt(debug_render::Formatter& f, const Token& t);
// "ValueNumber { offset: Offset(0), value: PosInt(1) }".
std::string debug(const Token& t);

class DeserializeError final : public tazu_vorlin_types::error::ErrorObject {
 public:
  enum class Kind : std::uint8_t {
    Custom,                      // message, optional source
    ExpectedLiteral,             // the literal that was expected
    InvalidEscape,               // a character (not produced by the tokenizer)
    InvalidNumber,
    InvalidUtf8,
    UnescapeFailed,              // the escape error, also the source
    UnexpectedControlCharacter,  // the byte
    UnexpectedEos,
    UnexpectedToken,             // the byte found as a character, the expected list
  };

  static DeserializeError custom(std::string message) {
    DeserializeError e(Kind::Custom);
    e.text_ = std::move(message);
    return e;
  }
  template <class E>
  static DeserializeError custom_source(const char* message, E source) {
    DeserializeError e(Kind::Custom);
    e.text_ = message;
    e.source_ = tazu_vorlin_types::error::box_error(std::move(source));
    return e;
  }
  static DeserializeError expected_literal(std::string literal) {
    DeserializeError e(Kind::ExpectedLiteral);
    e.text_ = std::move(literal);
    return e;
  }
  static DeserializeError invalid_escape(char32_t ch) {
    DeserializeError e(Kind::InvalidEscape);
    e.ch_ = ch;
    return e;
  }
  static DeserializeError invalid_number() { return DeserializeError(Kind::InvalidNumber); }
  static DeserializeError invalid_utf8() { return DeserializeError(Kind::InvalidUtf8); }
  static DeserializeError unexpected_control_character(std::uint8_t byte) {
    DeserializeError e(Kind::UnexpectedControlCharacter);
    e.ch_ = byte;
    return e;
  }
  static DeserializeError unexpected_eos() { return DeserializeError(Kind::UnexpectedEos); }
  static DeserializeError unexpected_token(char32_t ch, const char* expected) {
    DeserializeError e(Kind::UnexpectedToken);
    e.ch_ = ch;
    e.expected_ = expected;
    return e;
  }
  // An unescaping failure of a key or string; no offset of its own.
  static DeserializeError from(escape::EscapeError error) {
    DeserializeError e(Kind::UnescapeFailed);
    e.escape_ = std::make_shared<const escape::EscapeError>(std::move(error));
    return e;
  }

  DeserializeError with_offset(std::size_t at) && {
    offset_ = Offset{at};
    return std::move(*this);
  }

  Kind kind() const { return kind_; }
  const std::optional<Offset>& offset() const { return offset_; }
  // Custom: the message; ExpectedLiteral: the literal.
  const std::string& text() const { return text_; }
  // InvalidEscape, UnexpectedToken: the character; UnexpectedControlCharacter: the byte.
  char32_t character() const { return ch_; }
  // UnexpectedToken: the list of what was expected.
  const char* expected() const { return expected_; }
  // UnescapeFailed: the escape error.
  const escape::EscapeError* escape_error() const { return escape_.get(); }

  // "Error at offset N: <kind text>" or the kind text alone.
  bool fmt_display(debug_render::Formatter& f) const override;
  bool fmt_debug(debug_render::Formatter& f) const override;
  // The custom source, or the escape error of `UnescapeFailed`.
  const ErrorObject* source() const override;
  // The kind's text without the offset prefix.
  std::string kind_text() const;
  // Display text of the error source, if there is one.
  std::optional<std::string> source_text() const;
  std::string debug() const;

 private:
  // A flat record rather than a variant: GCC 12 misreports moves of nested variants as
  // reads of uninitialised memory.
  explicit DeserializeError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<Offset> offset_;
  std::string text_;
  tazu_vorlin_types::error::BoxError source_;
  std::shared_ptr<const escape::EscapeError> escape_;
  char32_t ch_ = 0;
  const char* expected_ = "";
};

// What one call of `next` gives: the end (nullopt), a token or an error.
using TokenResult = std::optional<std::expected<Token, DeserializeError>>;

namespace detail {

// Where the tokenizer stands inside the open arrays and objects.
enum class ParseState : std::uint8_t {
  TopLevel,
  ArrayStart,
  ArrayAfterValue,
  ObjectStart,
  ObjectAfterKey,
  ObjectAfterValue,
};

inline constexpr std::size_t kMaxJsonDepth = 512;

// What one step of the tokenizer produced.
enum class Step : std::uint8_t { End, Token, Error };

// The details of the error that ended the tokens, kept plain so that the hot result stays
// small; the `DeserializeError` is built from them only when an error is handed out.
struct PendingError {
  DeserializeError::Kind kind = DeserializeError::Kind::UnexpectedEos;
  std::size_t at = 0;
  char32_t ch = 0;
  // ExpectedLiteral: the literal; Custom: the message; UnexpectedToken: the expected list.
  const char* text = "";
};

// The tokenizer's whole state. The tokenizing code is compiled once per instruction set
// and chosen from the processor at start-up; every variant works on this record.
struct TokenizerState {
  std::string_view input;
  std::size_t index = 0;
  std::size_t depth = 0;  // index of the top of `states`
  // The first string with non-ASCII bytes has the rest of the input checked in one pass:
  // strings that close before `utf8_valid_until` need no check of their own.
  std::size_t utf8_valid_until = 0;
  bool utf8_scanned = false;
  PendingError error;
  ParseState states[kMaxJsonDepth + 1];

  // The indexing kernel finds the positions of every structural character, quote and start
  // of a number or literal a window of input at a time, and hands out tokens from that list.
  // Anything unusual (a control byte in a string, bad UTF-8, an error in the grammar) ends
  // the list there, and the tokens from that point come from the per-token path above,
  // which works on the same index, depth and states.
  static constexpr std::size_t kIndexCapacity = 1024;
  // Entries still to be handed out: index_entries[index_next, index_end).
  std::uint32_t index_next = 0;
  std::uint32_t index_end = 0;
  // The input is indexed up to here (a multiple of 64, or its end).
  std::size_t indexed_until = 0;
  // What the index carries from one 64-byte block to the next: whether the block ends
  // inside a string, after an odd run of backslashes, inside a number or literal, and
  // inside a string with a backslash, and whether the block held non-ASCII bytes.
  std::uint64_t carry_in_string = 0;
  std::uint64_t carry_escaped = 0;
  std::uint64_t carry_scalar = 0;
  std::uint64_t carry_backslash = 0;
  bool carry_non_ascii = false;
  // The indexing kernels keep states[depth] here too, one load instead of two.
  ParseState top = ParseState::TopLevel;
  // Whether more of the input can be indexed, and whether the per-token path has taken over.
  bool index_more = true;
  bool per_token = false;
  // Positions, with the top bit set on the closing quote of a string holding a backslash.
  // A block's entries are written in whole vector stores, so up to 63 entries past
  // `index_end` hold scratch values; a block is indexed only while 64 entries fit.
  std::uint32_t index_entries[kIndexCapacity];
};

// Fills `token` when it returns Step::Token and `state.error` when it returns Step::Error.
using NextToken = Step (*)(TokenizerState& state, Token& token);
extern std::atomic<NextToken> g_next_token;

// The error recorded in `state`, as handed out by `next`.
[[gnu::cold]] TokenResult pending_error_result(const TokenizerState& state);

}  // namespace detail

class JsonTokenIterator {
 public:
  static constexpr std::size_t kMaxDepth = detail::kMaxJsonDepth;

  explicit JsonTokenIterator(std::string_view input) {
    state_.input = input;
    state_.states[0] = detail::ParseState::TopLevel;
  }

  // Inline so that the caller sees the small step result: the tokenizer writes the token
  // straight into the returned value, and the error is built only on the error path.
  TokenResult next() {
    TokenResult result(std::in_place, std::in_place, Token::make(Token::Kind::ValueNull, 0));
    switch (detail::g_next_token.load(std::memory_order_relaxed)(state_, **result)) {
      case detail::Step::Token: break;
      case detail::Step::End: result.reset(); break;
      case detail::Step::Error: result = detail::pending_error_result(state_); break;
    }
    return result;
  }

 private:
  detail::TokenizerState state_;
};

// The one-token look-ahead that readers put over the iterator.
class TokenStream {
 public:
  explicit TokenStream(std::string_view input) : it_(input) {}

  const TokenResult& peek() {
    if (!peeked_) peeked_.emplace(it_.next());
    return *peeked_;
  }
  TokenResult next() {
    if (peeked_) {
      TokenResult r = std::move(*peeked_);
      peeked_.reset();
      return r;
    }
    return it_.next();
  }

 private:
  JsonTokenIterator it_;
  std::optional<TokenResult> peeked_;
};

// Helpers for generated readers; each returns an error it is given unchanged.
[[nodiscard]] std::expected<void, DeserializeError> expect_start_object(TokenResult token);
[[nodiscard]] std::expected<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(TokenResult token);
[[nodiscard]] std::expected<std::optional<bool>, DeserializeError> expect_bool_or_null(TokenResult token);
[[nodiscard]] std::expected<std::optional<Number>, DeserializeError> expect_number_or_null(TokenResult token);
[[nodiscard]] std::expected<std::optional<tazu_vorlin_types::date_time::DateTime>, DeserializeError> expect_timestamp_or_null(
    TokenResult token, tazu_vorlin_types::date_time::TimestampFormat format);

// Consumes tokens: at depth 0 exactly one value (however deeply nested), leaving the
// token after it for the caller; at a depth above 0 everything up to and including the
// close of the enclosing array or object.
[[nodiscard]] std::expected<void, DeserializeError> skip_inner(std::size_t depth, TokenStream& tokens);

}  // namespace tazu_vorlin_json::deserialize
