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

// The first error ends the tokens: the iterator moves to the end of its input.
[[gnu::noinline, gnu::cold]] TokenResult fail(TokenizerState& s, DeserializeError e, std::size_t at) {
  s.index = s.input.size();
  return std::unexpected(std::move(e).with_offset(at));
}

[[gnu::noinline, gnu::cold]] TokenResult fail_eos(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::unexpected_eos(), at);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_unexpected(TokenizerState& s, unsigned char c, const char* expected) {
  return fail(s, DeserializeError::unexpected_token(static_cast<char32_t>(c), expected), s.index);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_value_start(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kValueStarts);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_key_start(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kKeyStart);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_delimiter(TokenizerState& s, unsigned char c) {
  return fail_unexpected(s, c, kDelimiters);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_literal(TokenizerState& s, std::string_view literal) {
  return fail(s, DeserializeError::expected_literal(std::string(literal)), s.index);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_number(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::invalid_number(), at);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_control(TokenizerState& s, unsigned char c, std::size_t at) {
  return fail(s, DeserializeError::unexpected_control_character(c), at);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_utf8(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::invalid_utf8(), at);
}

[[gnu::noinline, gnu::cold]] TokenResult fail_depth(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::custom("nesting deeper than 512 levels is not supported"), at);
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

TokenResult next_token_avx2(TokenizerState& state) { return next_token_portable(state); }

#endif

}  // namespace tazu_vorlin_json::deserialize::detail
