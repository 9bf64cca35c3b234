// The first stage of the indexing tokenizer: 64 bytes a step, find where every token starts.
//
// For each 64-byte block the bytes are classified with vector compares into bit masks, one
// bit a byte: quotes, backslashes, white space, the structural characters { } [ ] : , ,
// control bytes and non-ASCII bytes. From these:
//   - the bytes escaped by an odd run of backslashes (their quotes do not count);
//   - the bytes inside strings, from the opening quote up to but not including the closing
//     one: the running XOR of the quote bits (a carry-less multiply by all ones);
//   - the starts of numbers and literals: bytes outside strings that are none of the above,
//     after a byte that was one of them;
//   - the closing quotes of strings that hold a backslash: adding the backslashes inside a
//     string to the string's run of bits carries into the bit after the run.
// The positions of structural characters outside strings, of both quotes of every string and
// of the starts of numbers and literals go into the entry list, in order. A block with a
// control byte inside a string or with bad UTF-8 is not indexed: the list ends before it
// and the per-token path reads from there (and reports the error where it is).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "string_scan.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#define JOV_JSON_INDEX_TARGET __attribute__((target("avx2,bmi,bmi2,pclmul,popcnt")))

namespace tazu_vorlin_json::deserialize::detail::structural_index {

// A refill indexes at most this many 64-byte blocks (4 KiB), fewer when the entry list
// fills, so that a reader that stops early has not paid for the whole input.
inline constexpr std::size_t kWindowBlocks = 64;

JOV_JSON_INDEX_TARGET inline std::uint64_t mask64(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

// Bits of the bytes that follow an odd run of backslashes. `carry` is 1 when the previous
// block ended with such a run (its first byte is escaped) and is updated for the next.
JOV_JSON_INDEX_TARGET inline std::uint64_t escaped_bytes(std::uint64_t backslash,
                                                         std::uint64_t& carry) {
  constexpr std::uint64_t even = 0x5555555555555555ull;
  // A backslash that is itself escaped escapes nothing.
  backslash &= ~carry;
  const std::uint64_t follows_backslash = (backslash << 1) | carry;
  // Adding the starts of the runs that begin on an odd bit to the backslashes carries each
  // such run into the byte after it; the runs that begin on an even bit stay. A run escapes
  // the byte after it when its length is odd: that byte's bit is even for runs starting on
  // an even bit and odd for the others, which the carried bits flip.
  const std::uint64_t odd_starts = backslash & ~even & ~follows_backslash;
  unsigned long long runs;
  carry = _addcarry_u64(0, odd_starts, backslash, &runs);
  return (even ^ (runs << 1)) & follows_backslash;
}

// What one block hands to the next, kept in registers across a window.
struct Carry {
  std::uint64_t in_string;
  std::uint64_t escaped;
  std::uint64_t scalar;
  std::uint64_t backslash;
  // Non-zero when the block held non-ASCII bytes (the block's mask, kept as it is).
  std::uint64_t non_ascii;
};

// One bit a byte of a 64-byte block.
struct Masks {
  std::uint64_t quote;
  std::uint64_t backslash;
  std::uint64_t ws;
  // { } [ ] : , and two control bytes (0x0C and 0x1A), which inside strings stop the index
  // anyway and outside strings are errors the per-token path reports.
  std::uint64_t op;
  std::uint64_t control;
  // Non-zero when the block holds a byte from 0x80 (not necessarily one bit a byte).
  std::uint64_t non_ascii;
};

// A byte is white space when it equals the table entry of its low nibble (0x80 where no
// white space has that nibble); bytes from 0x80 look up zero and never match.
#define JOV_JSON_WS_TABLE                                                                          \
  ' ', kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch, kNoMatch, '\t', '\n', \
      kNoMatch, kNoMatch, '\r', kNoMatch, kNoMatch
// A structural character, with 0x20 set ('[' and ']' become '{' and '}'), equals the table
// entry of its low nibble.
#define JOV_JSON_OP_TABLE 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0
inline constexpr char kNoMatch = static_cast<char>(0x80);

// The vectors the block steps work with, built once a window. Each of them rebuilt in every
// block costs instructions that do nothing: GCC builds a vector of one repeated byte from an
// immediate in three (a move, a transfer and a broadcast), and the UTF-8 tables in two. Hidden
// from the optimiser, they are kept (in registers or on the stack, read there by the
// instructions that use them) rather than built again.
struct BlockVectors {
  __m256i quote;
  __m256i backslash;
  __m256i bit5;
  __m256i ws_table;
  __m256i op_table;
  // Non-zero where a UTF-8 sequence that starts in the last three bytes of 32 runs past them.
  __m256i incomplete_max;
  Utf8Vectors utf8;
};

JOV_JSON_INDEX_TARGET inline BlockVectors block_vectors() {
  BlockVectors k{
      _mm256_set1_epi8('"'),
      _mm256_set1_epi8('\\'),
      _mm256_set1_epi8(0x20),
      _mm256_setr_epi8(JOV_JSON_WS_TABLE, JOV_JSON_WS_TABLE),
      _mm256_setr_epi8(JOV_JSON_OP_TABLE, JOV_JSON_OP_TABLE),
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                       static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)),
      utf8_vectors()};
  asm("" : "+x"(k.quote), "+x"(k.backslash), "+x"(k.bit5));
  asm("" : "+x"(k.ws_table), "+x"(k.op_table), "+x"(k.incomplete_max));
  asm("" : "+x"(k.utf8.byte_1_high), "+x"(k.utf8.byte_1_low), "+x"(k.utf8.byte_2_high));
  asm(""
      : "+x"(k.utf8.nibble), "+x"(k.utf8.third_min), "+x"(k.utf8.fourth_min),
        "+x"(k.utf8.high_bit));
  return k;
}

JOV_JSON_INDEX_TARGET inline Masks classify_avx2(const unsigned char* block,
                                                 const BlockVectors& k) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  Masks m;
  m.quote = mask64(_mm256_cmpeq_epi8(lo, k.quote), _mm256_cmpeq_epi8(hi, k.quote));
  m.backslash = mask64(_mm256_cmpeq_epi8(lo, k.backslash), _mm256_cmpeq_epi8(hi, k.backslash));
  m.ws = mask64(_mm256_cmpeq_epi8(lo, _mm256_shuffle_epi8(k.ws_table, lo)),
                _mm256_cmpeq_epi8(hi, _mm256_shuffle_epi8(k.ws_table, hi)));
  m.op =
      mask64(_mm256_cmpeq_epi8(_mm256_or_si256(lo, k.bit5), _mm256_shuffle_epi8(k.op_table, lo)),
             _mm256_cmpeq_epi8(_mm256_or_si256(hi, k.bit5), _mm256_shuffle_epi8(k.op_table, hi)));
  // Control bytes are rare in service responses, which seldom hold even line breaks between
  // tokens: one test of the whole block first.
  // 0x20 less a byte, saturated, is non-zero for the control bytes alone.
  const __m256i below_lo = _mm256_subs_epu8(k.bit5, lo);
  const __m256i below_hi = _mm256_subs_epu8(k.bit5, hi);
  const __m256i below = _mm256_or_si256(below_lo, below_hi);
  m.control = 0;
  if (!_mm256_testz_si256(below, below)) [[unlikely]] {
    const __m256i zero = _mm256_setzero_si256();
    m.control = ~mask64(_mm256_cmpeq_epi8(below_lo, zero), _mm256_cmpeq_epi8(below_hi, zero));
  }
  m.non_ascii = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(lo, hi)));
  return m;
}

// The 32 input bytes before `base`, zeros at the start of the input; loaded only for the
// UTF-8 check, as most blocks are ASCII after ASCII (so the loop need not track them).
JOV_JSON_INDEX_TARGET inline __m256i load_prev32(const unsigned char* input, std::size_t base) {
  return base == 0 ? _mm256_setzero_si256()
                   : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + base - 32));
}

// From the masks of the block at `block`, which holds the input's bytes from `base` on (a
// copy of them for the last bytes), the entries and the closing quotes of strings with a
// backslash. Returns false, leaving `carry` as it was, when the block must be left to the
// per-token path.
JOV_JSON_INDEX_TARGET inline bool block_entries(const Masks& m, const BlockVectors& k, Carry& carry,
                                                const unsigned char* block,
                                                const unsigned char* input, std::size_t base,
                                                std::uint64_t& entries,
                                                std::uint64_t& escaped_close) {
  std::uint64_t escaped_carry = carry.escaped;
  std::uint64_t quote = m.quote;
  if ((m.backslash | escaped_carry) != 0) [[unlikely]]
    quote &= ~escaped_bytes(m.backslash, escaped_carry);

  const std::uint64_t in_string = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(
                                      _mm_set_epi64x(0, static_cast<long long>(quote)),
                                      _mm_set1_epi8(static_cast<char>(0xFF)), 0))) ^
                                  carry.in_string;
  if ((m.control & in_string) != 0) [[unlikely]]
    return false;

  if (m.non_ascii != 0) [[unlikely]] {
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const __m256i errors = _mm256_or_si256(utf8_block_errors(lo, load_prev32(input, base), k.utf8),
                                           utf8_block_errors(hi, lo, k.utf8));
    if (!_mm256_testz_si256(errors, errors)) return false;
  } else if (carry.non_ascii != 0) [[unlikely]] {
    // A sequence begun in the previous block and cut short by ASCII.
    const __m256i incomplete = _mm256_subs_epu8(load_prev32(input, base), k.incomplete_max);
    if (!_mm256_testz_si256(incomplete, incomplete)) return false;
  }

  // Closing quotes of strings with a backslash in them.
  escaped_close = 0;
  const std::uint64_t backslash_in_string = m.backslash & in_string;
  std::uint64_t backslash_carry = carry.backslash;
  if ((backslash_in_string | backslash_carry) != 0) [[unlikely]] {
    unsigned long long sum;
    backslash_carry = _addcarry_u64(static_cast<unsigned char>(backslash_carry), in_string,
                                    backslash_in_string, &sum);
    escaped_close = sum & ~in_string & quote;
  }

  const std::uint64_t scalar = ~(m.ws | m.op | quote | in_string);
  const std::uint64_t scalar_starts = scalar & ~((scalar << 1) | carry.scalar);
  entries = (m.op & ~in_string) | quote | scalar_starts;

  carry.escaped = escaped_carry;
  carry.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
  carry.backslash = backslash_carry;
  carry.scalar = scalar >> 63;
  carry.non_ascii = m.non_ascii;
  return true;
}

// Marks the closing quotes of strings with a backslash among the entries just written.
inline void mark_escaped_strings(std::uint32_t* out, std::uint64_t entries,
                                 std::uint64_t escaped_close) {
  while (escaped_close != 0) {
    const std::uint64_t bit = escaped_close & (0 - escaped_close);
    out[__builtin_popcountll(entries & (bit - 1))] |= 0x80000000u;
    escaped_close ^= bit;
  }
}

// For each byte value, the positions of its set bits in ascending order (the rest zero):
// eight entries of a block at once, with one table load and one widening.
alignas(64) inline constexpr auto kBitPositions = [] {
  struct Table {
    std::uint8_t positions[256][8];
  } t{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((b >> bit) & 1) t.positions[b][k++] = static_cast<std::uint8_t>(bit);
    }
  }
  return t;
}();

// Writes the positions of the entries (up to 63 past the last one may be written too):
// each of the block's eight bytes from the table above, one vector store advancing by the
// byte's count. Fewer instructions than a bit at a time (a store, a count and a clear of the
// lowest bit per entry) from a handful of entries on, and names, numbers and short strings
// give a block a dozen or more; a block inside a long string has none and writes nothing.
JOV_JSON_INDEX_TARGET inline void emit_avx2(std::uint32_t*& out, std::size_t base,
                                            std::uint64_t entries, std::uint64_t escaped_close) {
  const int count = __builtin_popcountll(entries);
  if (count == 0) return;
  // Byte j's store starts at no more than 8 * j entries, so none reaches past 64.
  std::uint32_t* o = out;
  __m256i positions = _mm256_set1_epi32(static_cast<int>(base));
  // Hidden from the optimiser, the step stays one register: otherwise each byte's store gets
  // its own constant, built in three instructions.
  __m256i eight = _mm256_set1_epi32(8);
  asm("" : "+x"(eight));
  // The bytes are shifted out of a copy, one shift a byte, rather than each shifted out of
  // `entries` afresh, a copy and a shift (hidden from the optimiser, which would do that).
  std::uint64_t rest = entries;
  for (int j = 0; j < 8; ++j) {
    const auto byte = static_cast<unsigned>(rest & 0xFF);
    rest >>= 8;
    asm("" : "+r"(rest));
    const __m256i offsets = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kBitPositions.positions[byte])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_add_epi32(positions, offsets));
    o += __builtin_popcount(byte);
    positions = _mm256_add_epi32(positions, eight);
  }
  if (escaped_close != 0) [[unlikely]]
    mark_escaped_strings(out, entries, escaped_close);
  out += count;
}

}  // namespace tazu_vorlin_json::deserialize::detail::structural_index

// The window loop, once per instruction set.
#define JOV_JSON_INDEX_WINDOW index_window_avx2
#define JOV_JSON_INDEX_WINDOW_TARGET JOV_JSON_INDEX_TARGET
#define JOV_JSON_INDEX_CLASSIFY classify_avx2
#define JOV_JSON_INDEX_EMIT emit_avx2
#include "structural_index_window.inc"
#undef JOV_JSON_INDEX_WINDOW
#undef JOV_JSON_INDEX_WINDOW_TARGET
#undef JOV_JSON_INDEX_CLASSIFY
#undef JOV_JSON_INDEX_EMIT

// ---- AVX-512: the block in one register, masks straight from the compares ---------------

#define JOV_JSON_INDEX512_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,avx2,bmi,bmi2,pclmul,popcnt")))

namespace tazu_vorlin_json::deserialize::detail::structural_index {

alignas(64) inline constexpr char kWsTable64[64] = {JOV_JSON_WS_TABLE, JOV_JSON_WS_TABLE,
                                                    JOV_JSON_WS_TABLE, JOV_JSON_WS_TABLE};
alignas(64) inline constexpr char kOpTable64[64] = {JOV_JSON_OP_TABLE, JOV_JSON_OP_TABLE,
                                                    JOV_JSON_OP_TABLE, JOV_JSON_OP_TABLE};

// (The AVX2 vectors are not needed: the compares take their constants from memory.)
JOV_JSON_INDEX512_TARGET inline Masks classify_avx512(const unsigned char* block,
                                                      const BlockVectors&) {
  const __m512i x = _mm512_loadu_si512(block);
  const __m512i ws_table = _mm512_load_si512(kWsTable64);
  const __m512i op_table = _mm512_load_si512(kOpTable64);
  Masks m;
  m.quote = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8('\\'));
  m.ws = _mm512_cmpeq_epi8_mask(x, _mm512_shuffle_epi8(ws_table, x));
  m.op = _mm512_cmpeq_epi8_mask(_mm512_or_si512(x, _mm512_set1_epi8(0x20)),
                                _mm512_shuffle_epi8(op_table, x));
  m.control = _mm512_cmple_epu8_mask(x, _mm512_set1_epi8(0x1F));
  m.non_ascii = _mm512_movepi8_mask(x);
  return m;
}

alignas(64) inline constexpr std::uint8_t kByteOffsets[64] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
    22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63};

// Sixteen byte offsets as positions from `at`.
JOV_JSON_INDEX512_TARGET inline __m512i widen(__m512i at, __m128i bytes) {
  return _mm512_add_epi32(at, _mm512_maskz_cvtepu8_epi32(0xFFFF, bytes));
}

// The offsets of the entries compressed into bytes at once, then widened sixteen at a time
// (most blocks have no more than sixteen entries).
JOV_JSON_INDEX512_TARGET inline void emit_avx512(std::uint32_t*& out, std::size_t base,
                                                 std::uint64_t entries,
                                                 std::uint64_t escaped_close) {
  // (The zero-masking forms: the plain ones start from an undefined register.)
  const __m512i offsets = _mm512_maskz_compress_epi8(entries, _mm512_load_si512(kByteOffsets));
  const __m512i at = _mm512_set1_epi32(static_cast<int>(base));
  const int count = __builtin_popcountll(entries);
  _mm512_storeu_si512(out, widen(at, _mm512_maskz_extracti32x4_epi32(0xF, offsets, 0)));
  if (count > 16) [[unlikely]] {
    alignas(64) std::uint8_t bytes[64];
    _mm512_store_si512(bytes, offsets);
    for (int i = 16; i < count; i += 16) {
      _mm512_storeu_si512(out + i,
                          widen(at, _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + i))));
    }
  }
  if (escaped_close != 0) [[unlikely]]
    mark_escaped_strings(out, entries, escaped_close);
  out += count;
}

}  // namespace tazu_vorlin_json::deserialize::detail::structural_index

#define JOV_JSON_INDEX_WINDOW index_window_avx512
#define JOV_JSON_INDEX_WINDOW_TARGET JOV_JSON_INDEX512_TARGET
#define JOV_JSON_INDEX_CLASSIFY classify_avx512
#define JOV_JSON_INDEX_EMIT emit_avx512
#include "structural_index_window.inc"
#undef JOV_JSON_INDEX_WINDOW
#undef JOV_JSON_INDEX_WINDOW_TARGET
#undef JOV_JSON_INDEX_CLASSIFY
#undef JOV_JSON_INDEX_EMIT

#undef JOV_JSON_WS_TABLE
#undef JOV_JSON_OP_TABLE

#endif
