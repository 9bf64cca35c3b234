// The scans at the heart of the tokenizer, and the choice of instruction set.
//
// `scan_string_*`: from a position inside a JSON string, find the next byte that ends a run
// of plain text (a quote, a backslash or a control byte below 0x20), and tell whether the
// bytes passed over hold any non-ASCII byte (which then needs a UTF-8 check). Three kernels
// give identical results: a portable one eight bytes a step, SSE2 sixteen bytes a step
// (every x86-64 processor has it) and AVX2 thirty-two bytes a step.
//
// `skip_whitespace_*`: the first byte at or after a position that is not JSON white space.
// `utf8_valid_avx2`: whether bytes are valid UTF-8, thirty-two bytes a step.
//
// The tokenizer is compiled once per kernel (portable, SSE2, AVX2), each variant with its
// scans inlined; a fourth kernel indexes the input first and falls back on the AVX2 one;
// `JsonTokenIterator::next` calls the variant chosen from the processor at start-up. Tests may pin
// another with `set_string_scan_kernel`.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "tazu_vorlin_json/deserialize.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tazu_vorlin_json::deserialize::detail {

// Returns the position of the first stop byte in [i, n), or n. Sets `non_ascii` when a byte
// in [i, result) has its high bit set; never clears it.
using StringScan = std::size_t (*)(const unsigned char* p, std::size_t i, std::size_t n,
                                   bool& non_ascii);

inline bool is_json_ws(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

namespace scan_bits {

// True when any of the eight bytes is a control byte, a quote or a backslash.
inline bool has_stop(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto has_zero = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return (below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

inline bool is_stop(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace scan_bits

inline std::size_t scan_string_portable(const unsigned char* p, std::size_t i, std::size_t n,
                                        bool& non_ascii) {
  std::uint64_t seen = 0;
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (scan_bits::has_stop(w)) break;
    seen |= w;
    i += 8;
  }
  while (i < n && !scan_bits::is_stop(p[i])) seen |= p[i++];
  if ((seen & 0x8080808080808080ull) != 0) non_ascii = true;
  return i;
}

inline std::size_t skip_whitespace_portable(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i < n && is_json_ws(p[i])) ++i;
  return i;
}

#if defined(__x86_64__)

inline std::size_t scan_string_sse2(const unsigned char* p, std::size_t i, std::size_t n,
                                    bool& non_ascii) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_max = _mm_set1_epi8(0x1F);
  __m128i seen = _mm_setzero_si128();
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // x <= 0x1F (unsigned) exactly when max(x, 0x1F) is 0x1F.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(x, control_max), control_max));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(mask));
      // Only the bytes before the stop count as passed over.
      if (((static_cast<unsigned>(_mm_movemask_epi8(x)) & ((1u << at) - 1)) |
           _mm_movemask_epi8(seen)) != 0) {
        non_ascii = true;
      }
      return i + at;
    }
    seen = _mm_or_si128(seen, x);
    i += 16;
  }
  if (_mm_movemask_epi8(seen) != 0) non_ascii = true;
  return scan_string_portable(p, i, n, non_ascii);
}

// Runs of white space sixteen bytes a step (pretty-printed documents indent every line).
inline std::size_t skip_whitespace_sse2(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i ws = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\n'))),
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\t')),
                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
    if (other != 0) return i + static_cast<unsigned>(__builtin_ctz(other));
    i += 16;
  }
  return skip_whitespace_portable(p, i, n);
}

__attribute__((target("avx2,bmi"))) inline std::size_t scan_string_avx2(const unsigned char* p,
                                                                        std::size_t i,
                                                                        std::size_t n,
                                                                        bool& non_ascii) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1F);
  __m256i seen = _mm256_setzero_si256();
  while (i + 32 <= n) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i stop = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash)),
        _mm256_cmpeq_epi8(_mm256_max_epu8(x, control_max), control_max));
    const std::uint32_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(stop));
    if (mask != 0) {
      const unsigned at = static_cast<unsigned>(_tzcnt_u32(mask));
      const std::uint32_t before = at == 0 ? 0 : (0xFFFFFFFFu >> (32 - at));
      if (((static_cast<std::uint32_t>(_mm256_movemask_epi8(x)) & before) |
           _mm256_movemask_epi8(seen)) != 0) {
        non_ascii = true;
      }
      return i + at;
    }
    seen = _mm256_or_si256(seen, x);
    i += 32;
  }
  if (_mm256_movemask_epi8(seen) != 0) non_ascii = true;
  // The last few bytes sixteen at a time, then eight.
  return scan_string_sse2(p, i, n, non_ascii);
}

namespace utf8_bits {

// Error classes of a byte pair, indexed by nibbles (the table method of Keiser and Lemire).
// A pair is bad when the classes of the first byte's high nibble, its low nibble and the
// second byte's high nibble share a bit.
constexpr std::uint8_t kTooShort = 1 << 0;   // a lead byte or ASCII where a continuation should be
constexpr std::uint8_t kTooLong = 1 << 1;    // a continuation after ASCII
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5..FF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // two continuations in a row
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

}  // namespace utf8_bits

// The bytes of `prev` and `cur` shifted so that each lane sees the byte `n` places before.
#define JOV_JSON_PREV(cur, prev, n) \
  _mm256_alignr_epi8((cur), _mm256_permute2x128_si256((prev), (cur), 0x21), 16 - (n))

namespace utf8_bits {

constexpr std::uint8_t kLow5 = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kCont8 =
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4;
constexpr std::uint8_t kCont9 = kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge;
constexpr std::uint8_t kContAB = kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge;

alignas(16) inline constexpr std::uint8_t kByte1High[16] = {
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTooLong,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
alignas(16) inline constexpr std::uint8_t kByte1Low[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kLow5,
    kLow5,
    kLow5,
    kLow5,
    kLow5,
    kLow5,
    kLow5,
    kLow5,
    kLow5 | kSurrogate,
    kLow5,
    kLow5};
alignas(16) inline constexpr std::uint8_t kByte2High[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kCont8,    kCont9,    kContAB,   kContAB,   kTooShort, kTooShort, kTooShort, kTooShort};

}  // namespace utf8_bits

__attribute__((target("avx2"))) inline __m256i utf8_table(const std::uint8_t (&table)[16]) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

// The vectors the check below works with. A loop over many blocks can build them once (see
// structural_index.hpp); the two-argument form builds them for its one block.
struct Utf8Vectors {
  __m256i byte_1_high;
  __m256i byte_1_low;
  __m256i byte_2_high;
  __m256i nibble;
  __m256i third_min;
  __m256i fourth_min;
  __m256i high_bit;
};

__attribute__((target("avx2"))) inline Utf8Vectors utf8_vectors() {
  using namespace utf8_bits;
  return {utf8_table(kByte1High),
          utf8_table(kByte1Low),
          utf8_table(kByte2High),
          _mm256_set1_epi8(0x0F),
          _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)),
          _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)),
          _mm256_set1_epi8(static_cast<char>(0x80))};
}

__attribute__((target("avx2"))) inline __m256i utf8_block_errors(__m256i cur, __m256i prev,
                                                                 const Utf8Vectors& k) {
  const __m256i prev1 = JOV_JSON_PREV(cur, prev, 1);
  const __m256i b1_high =
      _mm256_shuffle_epi8(k.byte_1_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), k.nibble));
  const __m256i b1_low = _mm256_shuffle_epi8(k.byte_1_low, _mm256_and_si256(prev1, k.nibble));
  const __m256i b2_high =
      _mm256_shuffle_epi8(k.byte_2_high, _mm256_and_si256(_mm256_srli_epi16(cur, 4), k.nibble));
  const __m256i special = _mm256_and_si256(_mm256_and_si256(b1_high, b1_low), b2_high);
  // The third and fourth bytes of long sequences must be continuations (marked 0x80).
  const __m256i prev2 = JOV_JSON_PREV(cur, prev, 2);
  const __m256i prev3 = JOV_JSON_PREV(cur, prev, 3);
  const __m256i third = _mm256_subs_epu8(prev2, k.third_min);
  const __m256i fourth = _mm256_subs_epu8(prev3, k.fourth_min);
  const __m256i must_be_cont = _mm256_and_si256(_mm256_or_si256(third, fourth), k.high_bit);
  return _mm256_xor_si256(must_be_cont, special);
}

__attribute__((target("avx2"))) inline __m256i utf8_block_errors(__m256i cur, __m256i prev) {
  return utf8_block_errors(cur, prev, utf8_vectors());
}

#undef JOV_JSON_PREV

// Whether p[0, n) is valid UTF-8. The last block is padded with zero bytes, so a sequence
// cut short by the end shows as one followed by ASCII.
__attribute__((target("avx2"))) inline bool utf8_valid_avx2(const unsigned char* p, std::size_t n) {
  __m256i prev = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    errors = _mm256_or_si256(errors, utf8_block_errors(cur, prev));
    prev = cur;
  }
  alignas(32) unsigned char tail[32] = {};
  std::memcpy(tail, p + i, n - i);
  const __m256i cur = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
  errors = _mm256_or_si256(errors, utf8_block_errors(cur, prev));
  if (n - i > 29) {
    // The padding must follow the whole of the last sequence: one more block of zeros.
    errors = _mm256_or_si256(errors, utf8_block_errors(_mm256_setzero_si256(), cur));
  }
  return _mm256_testz_si256(errors, errors) != 0;
}

// The length of the longest prefix of p[0, n) made of whole 32-byte blocks (and the tail)
// in which no UTF-8 error shows: every string that closes before that point is valid. Runs
// of ASCII cost one test a block.
__attribute__((target("avx2"))) inline std::size_t utf8_valid_blocks_avx2(const unsigned char* p,
                                                                          std::size_t n) {
  // Non-zero where a sequence starting in the last three bytes of a block runs past it.
  const __m256i incomplete_max =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
  __m256i prev = _mm256_setzero_si256();
  __m256i prev_incomplete = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i cur = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i errors =
        _mm256_movemask_epi8(cur) == 0 ? prev_incomplete : utf8_block_errors(cur, prev);
    if (!_mm256_testz_si256(errors, errors)) return i;
    prev_incomplete = _mm256_subs_epu8(cur, incomplete_max);
    prev = cur;
  }
  alignas(32) unsigned char tail[32] = {};
  std::memcpy(tail, p + i, n - i);
  const __m256i cur = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
  __m256i errors = utf8_block_errors(cur, prev);
  // A sequence cut short by the end shows against the zero padding.
  if (n - i > 29) errors = _mm256_or_si256(errors, utf8_block_errors(_mm256_setzero_si256(), cur));
  return _mm256_testz_si256(errors, errors) ? n : i;
}

#else

inline std::size_t scan_string_sse2(const unsigned char* p, std::size_t i, std::size_t n,
                                    bool& non_ascii) {
  return scan_string_portable(p, i, n, non_ascii);
}
inline std::size_t scan_string_avx2(const unsigned char* p, std::size_t i, std::size_t n,
                                    bool& non_ascii) {
  return scan_string_portable(p, i, n, non_ascii);
}
inline std::size_t skip_whitespace_sse2(const unsigned char* p, std::size_t i, std::size_t n) {
  return skip_whitespace_portable(p, i, n);
}

#endif

// Avx2Index, Avx512Index: kernels that index the input ahead of the tokens
// (structural_index.hpp), 64 bytes a step in two AVX2 registers or one AVX-512 register.
enum class StringScanKernel { Portable, Sse2, Avx2, Avx2Index, Avx512Index };

// The best kernel this processor runs.
StringScanKernel best_string_scan_kernel();
// True when this processor can run `kernel`.
bool can_run(StringScanKernel kernel);
// Pins the kernel the tokenizer uses (tests only; not thread-safe against running
// tokenizers).
void set_string_scan_kernel(StringScanKernel kernel);
const char* name(StringScanKernel kernel);

// Reads a decimal float with the result of the standard conversion: short plain decimals
// through `exact_decimal`, the rest by the standard conversion. Results too large for a
// double come back as infinity and results too small as (signed) zero or a subnormal.
std::optional<double> read_float(std::string_view text);

// The powers of ten that are exact doubles.
inline constexpr double kExactPowersOfTenD[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// m * 10^e10 (negated when `negative`) rounded once to a double, when that is quickly found
// exactly; otherwise nothing.
std::optional<double> exact_decimal(std::uint64_t m, int e10, bool negative);

// The tokenizer, once per kernel.
Step next_token_portable(TokenizerState& state, Token& token);
Step next_token_sse2(TokenizerState& state, Token& token);
Step next_token_avx2(TokenizerState& state, Token& token);
// Their out-of-line parts for the inline path (JsonTokenIterator::next): the indexing kernels'
// and, for the kernels without an index, their step alone.
extern const IndexOps kIndexOpsAvx2;
extern const IndexOps kIndexOpsAvx512;
extern const IndexOps kPerTokenOpsPortable;
extern const IndexOps kPerTokenOpsSse2;
extern const IndexOps kPerTokenOpsAvx2;

}  // namespace tazu_vorlin_json::deserialize::detail
