// The pull tokenizer, compiled once per kernel (see string_scan.hpp).

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "decimal_float.hpp"
#include "platform_utf8/utf8.hpp"
#include "string_scan.hpp"
#include "structural_index.hpp"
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
[[gnu::noinline, gnu::cold]] Step fail(TokenizerState& s, DeserializeError::Kind kind,
                                       std::size_t at, char32_t ch = 0, const char* text = "") {
  s.index = s.input.size();
  s.error = PendingError{kind, at, ch, text};
  // Nothing more comes from the entry list either.
  s.index_next = s.index_end;
  s.index_more = false;
  return Step::Error;
}

[[gnu::noinline, gnu::cold]] Step fail_eos(TokenizerState& s, std::size_t at) {
  return fail(s, DeserializeError::Kind::UnexpectedEos, at);
}

[[gnu::noinline, gnu::cold]] Step fail_unexpected(TokenizerState& s, unsigned char c,
                                                  const char* expected) {
  return fail(s, DeserializeError::Kind::UnexpectedToken, s.index, static_cast<char32_t>(c),
              expected);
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
  return fail(s, DeserializeError::Kind::Custom, at, 0,
              "nesting deeper than 512 levels is not supported");
}

inline bool utf8_valid_portable(const unsigned char* p, std::size_t n) {
  return platform_utf8::is_valid(std::string_view(reinterpret_cast<const char*>(p), n));
}

inline std::size_t utf8_prefix_portable(const unsigned char* p, std::size_t n) {
  return platform_utf8::valid_prefix(std::string_view(reinterpret_cast<const char*>(p), n))
      .valid_up_to;
}

}  // namespace

#define JOV_JSON_TARGET

// ---- portable: eight bytes a step --------------------------------------------------------

#define JOV_JSON_KERNEL portable_kernel
#define JOV_JSON_ENTRY next_token_portable
#define JOV_JSON_SCAN scan_string_portable
#define JOV_JSON_SKIP_WS skip_whitespace_portable
#define JOV_JSON_UTF8_VALID utf8_valid_portable
#define JOV_JSON_UTF8_PREFIX utf8_prefix_portable
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID
#undef JOV_JSON_UTF8_PREFIX

// ---- SSE2: sixteen bytes a step (every x86-64 processor) --------------------------------

#define JOV_JSON_KERNEL sse2_kernel
#define JOV_JSON_ENTRY next_token_sse2
#define JOV_JSON_SCAN scan_string_sse2
#define JOV_JSON_SKIP_WS skip_whitespace_sse2
#define JOV_JSON_UTF8_VALID utf8_valid_portable
#define JOV_JSON_UTF8_PREFIX utf8_prefix_portable
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID
#undef JOV_JSON_UTF8_PREFIX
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
#define JOV_JSON_UTF8_PREFIX utf8_valid_blocks_avx2
#include "tokenizer_body.inc"
#undef JOV_JSON_KERNEL
#undef JOV_JSON_ENTRY
#undef JOV_JSON_SCAN
#undef JOV_JSON_SKIP_WS
#undef JOV_JSON_UTF8_VALID
#undef JOV_JSON_UTF8_PREFIX
#undef JOV_JSON_TARGET

// ---- AVX2 with a structural index: tokens from the entry list -----------------------------

namespace index_kernel {

#define JOV_JSON_INLINE [[gnu::always_inline]] inline JOV_JSON_INDEX_TARGET

// The per-token path from here on: the state is where the last token left it.
[[gnu::noinline]] JOV_JSON_INDEX_TARGET Step per_token(TokenizerState& s, Token& out) {
  if (!s.per_token) s.states[s.depth] = s.top;
  s.per_token = true;
  return next_token_avx2(s, out);
}

// Makes at least three entries available; false when it cannot, and the per-token path
// takes over for good.
#define JOV_JSON_REFILL(name, target, window)                \
  [[gnu::noinline]] target bool name(TokenizerState& s) {    \
    if (s.per_token) return false;                           \
    /* Entries hold 31-bit positions. */                     \
    if (s.input.size() >= 0x80000000u) s.index_more = false; \
    structural_index::window(s);                             \
    s.index_limit = s.index_end > 2 ? s.index_end - 2 : 0;   \
    return s.index_end - s.index_next >= 3;                  \
  }
JOV_JSON_REFILL(refill_avx2, JOV_JSON_INDEX_TARGET, index_window_avx2)
JOV_JSON_REFILL(refill_avx512, JOV_JSON_INDEX512_TARGET, index_window_avx512)
#undef JOV_JSON_REFILL

// Any number that number_at does not read itself: the general reader.
[[gnu::noinline]] JOV_JSON_INDEX_TARGET Step general_number_at(TokenizerState& s, Token& out,
                                                               std::size_t at) {
  s.index = at;
  return avx2_kernel::read_number(s, out);
}

// number_at also counts leading zeros with LZCNT, which every processor that runs the
// indexing kernel has (string_scan.cpp checks).
#define JOV_JSON_NUMBER_TARGET __attribute__((target("avx2,bmi,bmi2,pclmul,popcnt,lzcnt")))

// Byte j holds j - 16: plus `len` (at most sixteen), a shuffle that moves the first `len`
// bytes to the top of a vector and clears the bytes below them (their indexes are negative).
alignas(16) constexpr char kRightAlignBase[16] = {-16, -15, -14, -13, -12, -11, -10, -9,
                                                  -8,  -7,  -6,  -5,  -4,  -3,  -2,  -1};

// The vectors of one repeated byte that number_at compares with. GCC builds such a vector from
// an immediate in three instructions (a move, a transfer and a broadcast) on every call; read
// through a pointer it cannot see through, each is a load, mostly folded into the compare.
struct alignas(32) NumberBytes {
  char zeros[32];
  char nines[32];
  char points[32];
};
constexpr NumberBytes kNumberBytes = [] {
  NumberBytes b{};
  for (int i = 0; i < 32; ++i) {
    b.zeros[i] = '0';
    b.nines[i] = '9';
    b.points[i] = '.';
  }
  return b;
}();
[[gnu::always_inline]] inline const NumberBytes& number_bytes() {
  const NumberBytes* b = &kNumberBytes;
  asm("" : "+r"(b));
  return *b;
}
[[gnu::always_inline]] JOV_JSON_NUMBER_TARGET inline __m256i load_bytes(const char (&bytes)[32]) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
}

// The first `len` (at most sixteen) of the sixteen bytes at p, digits, as two numbers of eight
// digits: the high one and the low one. The shuffle is made from `len` in registers rather
// than loaded from a table at an address that waits for it.
struct DigitHalves {
  std::uint32_t high;
  std::uint32_t low;
};
[[gnu::always_inline]] JOV_JSON_NUMBER_TARGET inline DigitHalves digit_halves(const char* p,
                                                                              unsigned len,
                                                                              __m128i zeros) {
  __m128i x = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zeros);
  x = _mm_shuffle_epi8(
      x, _mm_add_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kRightAlignBase)),
                      _mm_set1_epi8(static_cast<char>(len))));
  // Pairs, fours, then eights of digits.
  const __m128i pairs = _mm_maddubs_epi16(x, _mm_set1_epi16(0x010A));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
  const __m128i eights = _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));
  return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights)),
          static_cast<std::uint32_t>(_mm_extract_epi32(eights, 1))};
}

constexpr std::uint64_t kPowersOfTen[] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull, 100000000ull,
    1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull, 10000000000000ull,
    100000000000000ull, 1000000000000000ull, 10000000000000000ull, 100000000000000000ull,
    1000000000000000000ull, 10000000000000000000ull,
    // Read only to be multiplied by zero (see number_at).
    0, 0, 0, 0, 0};

// 1 for the bytes a number may end before: white space, ',', ']' and '}'. One load and a test,
// where comparisons and a bit test of the byte take several instructions and branches.
constexpr auto kEndsNumber = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 256; ++c)
    t[c] = index_inline::is_delimiter(static_cast<unsigned char>(c)) ? 1 : 0;
  return t;
}();

// A number at `at`. Integers of up to sixteen digits and plain decimals of up to sixteen
// digits before the point, sixteen after it and nineteen in all, followed by a delimiter, are
// read here from one look at the next 32 bytes, with exactly the result of the general reader
// (a decimal is the double nearest to its digits over a power of ten, decimal_float.hpp);
// anything else, and numbers near the end of the input, go to the general reader.
// The work of one number is a chain of dependent steps, and the reader's next tokens wait for
// it to retire: it is kept short, so that the steps which need only the first non-digit (the
// integer digits) do not wait for the end of the number, and the few that need the end do
// not wait for more.
// Out of line, so that the string and structural paths keep a small frame.
[[gnu::noinline]] JOV_JSON_NUMBER_TARGET Step number_at(TokenizerState& s, Token& out,
                                                        std::size_t at) {
  const char* p = s.input.data();
  const std::size_t n = s.input.size();
  if (at + 40 > n) [[unlikely]]
    return general_number_at(s, out, at);
  const char* start = p + at;
  const unsigned negative = *start == '-';
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start));
  const NumberBytes& bytes = number_bytes();
  const auto zeros = load_bytes(bytes.zeros);
  // Bytes are signed here: those of 0x80 and above are below '0'.
  const __m256i not_digit =
      _mm256_or_si256(_mm256_cmpgt_epi8(zeros, v), _mm256_cmpgt_epi8(v, load_bytes(bytes.nines)));
  const auto point = static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, load_bytes(bytes.points))));
  // The bytes that are not digits, the sign left out; the integer digits end at the first.
  const std::uint32_t other =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(not_digit)) & ~negative;
  const unsigned int_end = _tzcnt_u32(other);
  // The number ends at the first byte that is neither a digit nor a point; a decimal has one
  // point, right after the integer digits.
  const unsigned end = _tzcnt_u32(other & ~point);
  const std::uint32_t first_point = point & _blsi_u32(other);
  const unsigned decimal = first_point != 0;
  const unsigned int_digits = int_end - negative;
  const unsigned fraction = end - int_end - decimal;
  // One to sixteen integer digits; for a decimal one to sixteen after the only point; at
  // most nineteen in all, so that they fit 64 bits; a delimiter after them (the general
  // reader reports anything else).
  if (int_digits - 1 >= 16 || fraction - decimal >= 16 || int_digits + fraction > 19 ||
      _bzhi_u32(point, end) != first_point ||
      kEndsNumber[static_cast<unsigned char>(start[end])] == 0) [[unlikely]]
    return general_number_at(s, out, at);
  s.index = at + end;
  avx2_kernel::emit(out, Token::Kind::ValueNumber, at);
  const DigitHalves a = digit_halves(start + negative, int_digits, _mm256_castsi256_si128(zeros));
  if (!decimal) {
    const std::uint64_t m = a.high * std::uint64_t{100000000} + a.low;
    out.number = negative ? Number::neg_int(static_cast<std::int64_t>(0 - m)) : Number::pos_int(m);
    return Step::Token;
  }
  const DigitHalves b = digit_halves(start + int_end + 1, fraction, _mm256_castsi256_si128(zeros));
  // m = (a.high * 10^8 + a.low) * 10^fraction + b.high * 10^8 + b.low, the products side by
  // side.
  const std::uint64_t m = (a.high * kPowersOfTen[fraction + 8] + a.low * kPowersOfTen[fraction]) +
                          (b.high * std::uint64_t{100000000} + b.low);
  bool undecided = false;
  const std::uint64_t bits =
      decimal_to_double_bits(m, -static_cast<int>(fraction), negative != 0, undecided);
  // Zero has no leading bit to normalise.
  if (m == 0) [[unlikely]] {
    out.number = Number::from_float(negative ? -0.0 : 0.0);
    return Step::Token;
  }
  if (undecided) [[unlikely]]
    return general_number_at(s, out, at);
  out.number = Number::from_float(std::bit_cast<double>(bits));
  return Step::Token;
}

// The literal that starts with `c` at s.index.
[[gnu::noinline]] JOV_JSON_INDEX_TARGET Step literal_at(TokenizerState& s, Token& out,
                                                        unsigned char c) {
  switch (c) {
    case 't':
      out.boolean = true;
      return avx2_kernel::read_literal(s, out, "true", Token::Kind::ValueBool);
    case 'f':
      return avx2_kernel::read_literal(s, out, "false", Token::Kind::ValueBool);
    default:
      return avx2_kernel::read_literal(s, out, "null", Token::Kind::ValueNull);
  }
}

#undef JOV_JSON_INLINE

}  // namespace index_kernel

namespace index_kernel {

// The error paths the inline stage reaches, out of line.
[[gnu::noinline]] JOV_JSON_INDEX_TARGET Step fail_value_start_at(TokenizerState& s,
                                                                 unsigned char c) {
  return fail_value_start(s, c);
}
[[gnu::noinline]] JOV_JSON_INDEX_TARGET Step fail_depth_at(TokenizerState& s, std::size_t at) {
  return fail_depth(s, at);
}

}  // namespace index_kernel

const IndexOps kIndexOpsAvx2{index_kernel::refill_avx2,         index_kernel::per_token,
                             index_kernel::number_at,           index_kernel::literal_at,
                             index_kernel::fail_value_start_at, index_kernel::fail_depth_at};
const IndexOps kIndexOpsAvx512{index_kernel::refill_avx512,       index_kernel::per_token,
                               index_kernel::number_at,           index_kernel::literal_at,
                               index_kernel::fail_value_start_at, index_kernel::fail_depth_at};

#else

Step next_token_avx2(TokenizerState& state, Token& token) {
  return next_token_portable(state, token);
}
const IndexOps kIndexOpsAvx2{};
const IndexOps kIndexOpsAvx512{};

#endif

// No refill: every token comes from the per-token path, and nothing else is called.
const IndexOps kPerTokenOpsPortable{nullptr, next_token_portable, nullptr, nullptr, nullptr,
                                    nullptr};
const IndexOps kPerTokenOpsSse2{nullptr, next_token_sse2, nullptr, nullptr, nullptr, nullptr};
const IndexOps kPerTokenOpsAvx2{nullptr, next_token_avx2, nullptr, nullptr, nullptr, nullptr};

TokenResult pending_error_result(const TokenizerState& state) {
  const PendingError& e = state.error;
  using Kind = DeserializeError::Kind;
  switch (e.kind) {
    case Kind::Custom:
      return std::unexpected(DeserializeError::custom(e.text).with_offset(e.at));
    case Kind::ExpectedLiteral:
      return std::unexpected(DeserializeError::expected_literal(e.text).with_offset(e.at));
    case Kind::InvalidNumber:
      return std::unexpected(DeserializeError::invalid_number().with_offset(e.at));
    case Kind::InvalidUtf8:
      return std::unexpected(DeserializeError::invalid_utf8().with_offset(e.at));
    case Kind::UnexpectedControlCharacter:
      return std::unexpected(
          DeserializeError::unexpected_control_character(static_cast<std::uint8_t>(e.ch))
              .with_offset(e.at));
    case Kind::UnexpectedToken:
      return std::unexpected(DeserializeError::unexpected_token(e.ch, e.text).with_offset(e.at));
    case Kind::InvalidEscape:
    case Kind::UnescapeFailed:
    case Kind::UnexpectedEos:
      break;
  }
  return std::unexpected(DeserializeError::unexpected_eos().with_offset(e.at));
}

}  // namespace tazu_vorlin_json::deserialize::detail
