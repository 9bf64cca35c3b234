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
#include <base_error/result.hpp>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
      : text_(escaped), plain_(!may_have_escapes) {}
  constexpr std::string_view escaped_text() const { return text_; }
  [[nodiscard]] base_error::Result<CowStr, escape::EscapeError> unescape() const {
    if (plain_) return CowStr::borrowed(text_);
    return escape::unescape_string(text_);
  }
  friend bool operator==(const EscapedStr& a, const EscapedStr& b) { return a.text_ == b.text_; }

 private:
  std::string_view text_;
  // True when `text_` holds no backslash. Kept this way round so that an empty string is all
  // zero bytes, which the tokenizer's result starts as.
  bool plain_ = false;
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
    Custom,           // message, optional source
    ExpectedLiteral,  // the literal that was expected
    InvalidEscape,    // a character (not produced by the tokenizer)
    InvalidNumber,
    InvalidUtf8,
    UnescapeFailed,              // the escape error, also the source
    UnexpectedControlCharacter,  // the byte
    UnexpectedEos,
    UnexpectedToken,  // the byte found as a character, the expected list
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
using DeserializeErrorKind = DeserializeError::Kind;

// What one call of `next` gives: the end (nullopt), a token or an error.
using TokenResult = std::optional<base_error::Result<Token, DeserializeError>>;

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
  // Fewer than three entries are left once `index_next` reaches this (index_end - 2, or 0):
  // the inline step tests it with one comparison.
  std::uint32_t index_limit = 0;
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

// The error recorded in `state`, as handed out by `next`.
[[gnu::cold]] TokenResult pending_error_result(const TokenizerState& state);

// The parts of a kernel that stay out of line, compiled for its instruction set. The rest,
// which takes the next token from an indexing kernel's entries, is inline below so that a
// reader's loop holds it without a call per token. A kernel without an index has only the
// per-token path: no refill, so that every token comes from that path.
// Each step fills `token` when it returns Step::Token and `state.error` when it returns
// Step::Error.
struct IndexOps {
  // Makes at least three entries available; false when the per-token path takes over. Null
  // for a kernel without an index.
  bool (*refill)(TokenizerState& state);
  // The per-token path, from here on.
  Step (*per_token)(TokenizerState& state, Token& token);
  Step (*number_at)(TokenizerState& state, Token& token, std::size_t at);
  Step (*literal_at)(TokenizerState& state, Token& token, unsigned char first);
  Step (*fail_value_start)(TokenizerState& state, unsigned char c);
  Step (*fail_depth)(TokenizerState& state, std::size_t at);
};
// The chosen kernel's parts; null until the first tokenizer chooses one.
extern std::atomic<const IndexOps*> g_index_ops;
// Chooses the best kernel this processor runs and returns its parts.
[[gnu::cold]] const IndexOps* choose_index_ops();
// The chosen kernel's parts, chosen now if none is yet (tokenizers may run during static
// initialisation).
inline const IndexOps* chosen_index_ops() {
  const IndexOps* ops = g_index_ops.load(std::memory_order_relaxed);
  return ops != nullptr ? ops : choose_index_ops();
}

namespace index_inline {

inline constexpr std::uint32_t kPosition = 0x7FFFFFFFu;

inline Step emit(Token& out, Token::Kind kind, std::size_t at) {
  out.kind = kind;
  out.offset = Offset{at};
  return Step::Token;
}

// The string and structural tokens taken from the entries leave `s.index` behind, one store
// fewer each: the last entry handed out ends them, and this brings `s.index` up to it before
// the per-token path or a refill, which moves the entries, needs it. Numbers and literals,
// whose end no entry marks, set `s.index` past their own entry themselves.
inline void settle_index(TokenizerState& s) {
  if (s.index_next == 0) return;
  const std::size_t after = (s.index_entries[s.index_next - 1] & kPosition) + std::size_t{1};
  if (after > s.index) s.index = after;
}

// The per-token path from the last token on.
inline Step per_token(TokenizerState& s, Token& out, const IndexOps& ops) {
  settle_index(s);
  return ops.per_token(s, out);
}

// The string whose opening quote is at `open` and closing quote at entry `close`.
inline Step string_at(TokenizerState& s, Token& out, std::uint32_t open, std::uint32_t close,
                      Token::Kind kind) {
  const std::uint32_t end = close & kPosition;
  out.text =
      EscapedStr(std::string_view(s.input.data() + open + 1, end - open - 1), (close >> 31) != 0);
  return emit(out, kind, open);
}

// An array or object opens at `at`.
inline Step push(TokenizerState& s, Token& out, const IndexOps& ops, ParseState state,
                 Token::Kind kind, std::uint32_t at) {
  if (s.depth == kMaxJsonDepth) [[unlikely]]
    return ops.fail_depth(s, at);
  s.states[s.depth++] = s.top;
  s.top = state;
  return emit(out, kind, at);
}

// The innermost array or object closes at `at`.
inline Step pop(TokenizerState& s, Token& out, Token::Kind kind, std::uint32_t at) {
  s.top = s.states[--s.depth];
  return emit(out, kind, at);
}

// Bit c set for the bytes below 64 that may follow a number or literal: white space and ','.
inline constexpr std::uint64_t kLowDelimiters =
    (std::uint64_t{1} << ' ') | (std::uint64_t{1} << '\t') | (std::uint64_t{1} << '\n') |
    (std::uint64_t{1} << '\r') | (std::uint64_t{1} << ',');

// Whether a number or literal may end before `c`: white space, ',', ']' or '}'.
constexpr bool is_delimiter(unsigned char c) {
  return (c & 0xDF) == ']' || (c < 64 && ((kLowDelimiters >> (c & 63)) & 1) != 0);
}

// The first `N - 1` bytes of `text` as a little-endian word.
template <std::size_t N>
constexpr std::uint64_t literal_word(const char (&text)[N]) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i + 1 < N; ++i)
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  return word;
}

// A literal of `size` bytes (`expected`, as literal_word gives it) at `at`, followed by a
// delimiter: read here where eight bytes of input are left, compared at once. Anything else
// (the end of the input near, a misspelt literal, no delimiter after it) goes to the kernel's
// reader, which gives the error; `first` is the literal's first byte.
[[gnu::always_inline]] inline Step literal_at(TokenizerState& s, Token& out, const IndexOps& ops,
                                              std::uint32_t at, std::uint64_t expected,
                                              unsigned size, Token::Kind kind, bool boolean,
                                              unsigned char first) {
  if constexpr (std::endian::native == std::endian::little) {
    if (at + 8 <= s.input.size()) [[likely]] {
      std::uint64_t word;
      std::memcpy(&word, s.input.data() + at, sizeof word);
      const std::uint64_t mask = (std::uint64_t{1} << (8 * size)) - 1;
      if ((word & mask) == expected && is_delimiter(static_cast<unsigned char>(word >> (8 * size))))
          [[likely]] {
        s.index = at + size;
        out.boolean = boolean;
        return emit(out, kind, at);
      }
    }
  }
  s.index = at;
  return ops.literal_at(s, out, first);
}

// The value that starts at entry e[0]; `k` is that entry's number.
[[gnu::always_inline]] inline Step value_at(TokenizerState& s, Token& out, const IndexOps& ops,
                                            const std::uint32_t* e, std::uint32_t k) {
  const std::uint32_t at = e[0];
  const auto c = static_cast<unsigned char>(s.input[at]);
  switch (c) {
    case '"':
      s.index_next = k + 2;
      return string_at(s, out, at, e[1], Token::Kind::ValueString);
    case '{':
      s.index_next = k + 1;
      return push(s, out, ops, ParseState::ObjectStart, Token::Kind::StartObject, at);
    case '[':
      s.index_next = k + 1;
      return push(s, out, ops, ParseState::ArrayStart, Token::Kind::StartArray, at);
    case 't':
    case 'f': {
      // Which of the two a document holds follows its data, which the processor cannot
      // foresee: the literal's parts are selected, not branched on.
      s.index_next = k + 1;
      const bool is_true = c == 't';
      return literal_at(s, out, ops, at, is_true ? literal_word("true") : literal_word("false"),
                        is_true ? 4 : 5, Token::Kind::ValueBool, is_true, c);
    }
    case 'n':
      s.index_next = k + 1;
      return literal_at(s, out, ops, at, literal_word("null"), 4, Token::Kind::ValueNull, false, c);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        s.index_next = k + 1;
        return ops.number_at(s, out, at);
      }
      s.index = at;
      return ops.fail_value_start(s, c);
  }
}

// Between the end of the last token and the next entry lie only white space bytes: every
// other byte outside a string is an entry or belongs to the number or literal that started
// at one, and those end at a delimiter. So the next entry is where the per-token path,
// having skipped white space, would look; wherever the two would part (an error in the
// grammar), the per-token path takes over before anything changed.
[[gnu::always_inline]] inline Step next(TokenizerState& s, Token& out, const IndexOps& ops) {
  std::uint32_t k = s.index_next;
  if (k >= s.index_limit) [[unlikely]] {
    settle_index(s);
    if (ops.refill == nullptr || !ops.refill(s)) return ops.per_token(s, out);
    k = s.index_next;
  }
  const std::uint32_t* e = s.index_entries + k;
  const char* p = s.input.data();
  const std::uint32_t at = e[0];
  const char c = p[at];
  // The states that go on to a value leave the switch with `k` at the value's entry: the
  // value is read in one place below, so that one copy of it is inline.
  switch (s.top) {
    case ParseState::ObjectAfterValue:
      if (c == ',' && p[e[1]] == '"') [[likely]] {
        s.top = ParseState::ObjectAfterKey;
        s.index_next = k + 3;
        return string_at(s, out, e[1], e[2], Token::Kind::ObjectKey);
      }
      if (c == '}') {
        s.index_next = k + 1;
        return pop(s, out, Token::Kind::EndObject, at);
      }
      return per_token(s, out, ops);
    case ParseState::ObjectAfterKey:
      if (c != ':') [[unlikely]]
        return per_token(s, out, ops);
      s.top = ParseState::ObjectAfterValue;
      ++k;
      break;
    case ParseState::ArrayAfterValue:
      if (c == ',') [[likely]] {
        ++k;
        break;
      }
      if (c == ']') {
        s.index_next = k + 1;
        return pop(s, out, Token::Kind::EndArray, at);
      }
      return per_token(s, out, ops);
    case ParseState::ObjectStart:
      if (c == '"') {
        s.top = ParseState::ObjectAfterKey;
        s.index_next = k + 2;
        return string_at(s, out, at, e[1], Token::Kind::ObjectKey);
      }
      if (c == '}') {
        s.index_next = k + 1;
        return pop(s, out, Token::Kind::EndObject, at);
      }
      return per_token(s, out, ops);
    case ParseState::ArrayStart:
      if (c == ']') {
        s.index_next = k + 1;
        return pop(s, out, Token::Kind::EndArray, at);
      }
      s.top = ParseState::ArrayAfterValue;
      break;
    case ParseState::TopLevel:
      break;
    default:
      // `top` holds one of the states above: no test of its range before the jump.
      __builtin_unreachable();
  }
  return value_at(s, out, ops, s.index_entries + k, k);
}

}  // namespace index_inline

}  // namespace detail

class JsonTokenIterator {
 public:
  static constexpr std::size_t kMaxDepth = detail::kMaxJsonDepth;

  explicit JsonTokenIterator(std::string_view input) : ops_(detail::chosen_index_ops()) {
    state_.input = input;
    state_.states[0] = detail::ParseState::TopLevel;
  }

  // Inline so that the caller sees the small step result: the tokenizer writes the token
  // straight into the returned value, and the error is built only on the error path. Always
  // inline, with the indexing kernel's step inside it: the compiler's own measure of their
  // size would leave one of them a call per token. The token starts as zero bytes, padding
  // included, so that it takes a few wide stores instead of one per field (an empty token of
  // kind StartArray); the tokenizer writes its kind, its offset and whatever else the kind
  // uses.
  [[gnu::always_inline]] TokenResult next() {
    TokenResult result(std::in_place, std::in_place, Token::make(Token::Kind::StartArray, 0));
    std::memset(static_cast<void*>(&**result), 0, sizeof(Token));
    const detail::Step step = detail::index_inline::next(state_, **result, *ops_);
    switch (step) {
      case detail::Step::Token:
        // The step received the token's address, so the compiler cannot tell that it left
        // both of the result's flags set: said here, the reader's tests of them fold away.
        if (!result.has_value() || !result->has_value()) __builtin_unreachable();
        break;
      case detail::Step::End:
        result.reset();
        break;
      case detail::Step::Error:
        result = detail::pending_error_result(state_);
        break;
    }
    return result;
  }

 private:
  // The kernel's parts, taken once: no test per token of which kernel runs, and a kernel
  // chosen while the tokens are read (tests do) leaves this input to the one it began with.
  const detail::IndexOps* ops_;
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
[[nodiscard]] base_error::Result<void, DeserializeError> expect_start_object(TokenResult token);
[[nodiscard]] base_error::Result<std::optional<EscapedStr>, DeserializeError> expect_string_or_null(
    TokenResult token);
[[nodiscard]] base_error::Result<std::optional<bool>, DeserializeError> expect_bool_or_null(
    TokenResult token);
[[nodiscard]] base_error::Result<std::optional<Number>, DeserializeError> expect_number_or_null(
    TokenResult token);
[[nodiscard]] base_error::Result<std::optional<tazu_vorlin_types::date_time::DateTime>,
                                 DeserializeError>
expect_timestamp_or_null(TokenResult token, tazu_vorlin_types::date_time::TimestampFormat format);

// Consumes tokens: at depth 0 exactly one value (however deeply nested), leaving the
// token after it for the caller; at a depth above 0 everything up to and including the
// close of the enclosing array or object.
[[nodiscard]] base_error::Result<void, DeserializeError> skip_inner(std::size_t depth,
                                                                    TokenStream& tokens);

}  // namespace tazu_vorlin_json::deserialize
