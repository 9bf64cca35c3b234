// The pull tokenizer, compiled once per kernel (see string_scan.hpp).

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform_utf8/utf8.hpp"
#include "string_scan.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

namespace tazu_vorlin_json::deserialize::detail {

namespace {

constexpr const char* kValueStarts = "'{', '[', '\"', 'null', 'true', 'false', <number>";
constexpr const char* kDelimiters = "<whitespace>, '}', ']', ','";
constexpr const char* kArrayContinuations = "']', ','";
constexpr const char* kObjectContinuations = "'}', ','";
constexpr const char* kColon = "':'";
constexpr const char* kKeyStart = "'\"'";

// The first error ends the tokens: the iterator moves to the end of its input. Only the
// details are recorded here; the error itself is built when it is handed out.
[[gnu::noinline, gnu::cold]] Step fail(TokenizerState& s, DeserializeError::Kind kind, std::size_t at, char32_t ch = 0,
                                       const char* text = "") {
  s.index = s.input.size();
  s.error = PendingError{kind, at, ch, text};
  return Step::Error;
}

[[gnu::noinline, gnu::cold]] Step fail_eos(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::Kind::UnexpectedEos, at);
}

[[gnu::noinline, gnu::cold]] Step fail_unexpected(TokenizerState& s, unsigned char c, const char* expected) {
  return fail(s, DeserializeError::Kind::UnexpectedToken, s.index, static_cast<char32_t>(c), expected);
}

[[gnu::noinline, gnu::cold]] Step fail_value_start(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kValueStarts);
}

[[gnu::noinline, gnu::cold]] Step fail_key_start(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kKeyStart);
}

[[gnu::noinline, gnu::cold]] Step fail_delimiter(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kDelimiters);
}

// `literal` is one of the literals below, so its text outlives the tokenizer.
[[gnu::noinline, gnu::cold]] Step fail_literal(TokenizerState& s, const char* literal) {
  return fail(s, DeserializeError::Kind::ExpectedLiteral, s.index, 0, literal);
}

[[gnu::noinline, gnu::cold]] Step fail_number(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::Kind::InvalidNumber, at);
}

[[gnu::noinline, gnu::cold]] Step fail_control(TokenizerState& s, unsigned char c, std::size_t at) {
  return fail(s, DeserializeError::Kind::UnexpectedControlCharacter, at, c);
}

[[gnu::noinline, gnu::cold]] Step fail_utf8(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::Kind::InvalidUtf8, at);
}

[[gnu::noinline, gnu::cold]] Step fail_depth(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::Kind::Custom, at, 0, "nesting deeper than 512 levels is not supported");
}

inline bool utf8_valid_portable(const unsigned char* p, std::size_t n) {
  return platform_utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace

#define JOV_JSON_TARGET

// ---- portable: eight bytes a step --------------------------------------------------------

#define JOV_JSON_KERNEL portable_kernel
#define JOV_JSON_ENTRY next_token_portable
#define JOV_JSON_SCAN scan_string_portable
#define JOV_JSON_SKIP_WS skip_whitespace_portable
#define JOV_JSON_UTF8_VALID utf8_valid_portable
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID

// ---- SSE2: sixteen bytes a step (every x86-64 processor) --------------------------------

#define JOV_JSON_KERNEL sse2_kernel
#define JOV_JSON_ENTRY next_token_sse2
#define JOV_JSON_SCAN scan_string_sse2
#define JOV_JSON_SKIP_WS skip_whitespace_sse2
#define JOV_JSON_UTF8_VALID utf8_valid_portable
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID
#undef JOV_JSON_TARGET

// ---- AVX2: thirty-two bytes a step, UTF-8 checked by table --------------------------------

#if defined(__x86_64__)

// Every function of this copy carries the target attribute: it may use AVX2 and BMI and runs
// only where the processor has them. Nothing shared with the other copies is compiled for
// AVX2.
#define JOV_JSON_TARGET __attribute__((target("avx2,bmi")))
#define JOV_JSON_KERNEL avx2_kernel
#define JOV_JSON_ENTRY next_token_avx2
#define JOV_JSON_SCAN scan_string_avx2
#define JOV_JSON_SKIP_WS skip_whitespace_sse2
#define JOV_JSON_UTF8_VALID utf8_valid_avx2
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID
#undef JOV_JSON_TARGET

#else

Step next_token_avx2(TokenizerState& state, Token& token) { return next_token_portable(state, token); }

#endif

TokenResult pending_error_result(const TokenizerState& state) {
  const PendingError& e = state.error;
  using Kind = DeserializeError::Kind;
  switch (e.kind) {
    case Kind::Custom: return std::unexpected(DeserializeError::custom(e.text).with_offset(e.at));
    case Kind::ExpectedLiteral: return std::unexpected(DeserializeError::expected_literal(e.text).with_offset(e.at));
    case Kind::InvalidNumber: return std::unexpected(DeserializeError::invalid_number().with_offset(e.at));
    case Kind::InvalidUtf8: return std::unexpected(DeserializeError::invalid_utf8().with_offset(e.at));
    case Kind::UnexpectedControlCharacter:
      return std::unexpected(
          DeserializeError::unexpected_control_character(static_cast<std::uint8_t>(e.ch)).with_offset(e.at));
    case Kind::UnexpectedToken: return std::unexpected(DeserializeError::unexpected_token(e.ch, e.text).with_offset(e.at));
    case Kind::InvalidEscape:
    case Kind::UnescapeFailed:
    case Kind::UnexpectedEos: break;
  }
  return std::unexpected(DeserializeError::unexpected_eos().with_offset(e.at));
}

}  // namespace tazu_vorlin_json::deserialize::detail
