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

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "string_scan.hpp"
#include "tazu_vorlin_json/deserialize.hpp"

#if defined(__x86_64__)
#include <immintrin.h>

#define JOV_JSON_INDEX_TARGET __attribute__((target("avx2,bmi,bmi2,pclmul,popcnt")))

namespace tazu_vorlin_json::deserialize::detail::structural_index {

// Input of at least this many bytes is indexed a window at a time: this many 64-byte blocks
// at most, fewer when the entry list fills.
inline constexpr std::size_t kWindowBlocks = 64;

JOV_JSON_INDEX_TARGET inline std::uint64_t mask64(__m256i lo, __m256i hi) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(lo)) |
         (static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

// Bits of the bytes that follow an odd run of backslashes. `carry` is 1 when the previous
// block ended with such a run (its first byte is escaped) and is updated for the next.
JOV_JSON_INDEX_TARGET inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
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

// Indexes the 64 bytes at `block`, which sit at `base` in the input; `prev32` are the 32
// bytes before them (zeros at the start). Returns false, writing nothing, when the block
// must be left to the per-token path.
// What one block hands to the next, kept in registers across a window.
struct Carry {
  std::uint64_t in_string;
  std::uint64_t escaped;
  std::uint64_t scalar;
  std::uint64_t backslash;
  bool non_ascii;
};

JOV_JSON_INDEX_TARGET inline bool index_block(Carry& carry, std::uint32_t*& out, const unsigned char* block,
                                              std::size_t base, __m256i prev32) {
  const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
  const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
  const __m256i quote_v = _mm256_set1_epi8('"');
  const __m256i backslash_v = _mm256_set1_epi8('\\');
  const __m256i control_max = _mm256_set1_epi8(0x1F);
  // A byte is white space when it equals the table entry of its low nibble (0x80 where no
  // white space has that nibble); bytes from 0x80 look up zero and never match.
  constexpr char x = static_cast<char>(0x80);
  const __m256i ws_table = _mm256_setr_epi8(' ', x, x, x, x, x, x, x, x, '\t', '\n', x, x, '\r', x, x, ' ', x, x, x,
                                            x, x, x, x, x, '\t', '\n', x, x, '\r', x, x);
  // The structural characters, with 0x20 set: '[' and ']' become '{' and '}'. Two control
  // bytes (0x0C and 0x1A) fall in too; inside strings they stop the index anyway and outside
  // strings they are errors the per-token path reports.
  const __m256i op_table = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ':', '{', ',', '}', 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, ':', '{', ',', '}', 0, 0);
  const __m256i bit5 = _mm256_set1_epi8(0x20);

  const std::uint64_t quote_raw = mask64(_mm256_cmpeq_epi8(lo, quote_v), _mm256_cmpeq_epi8(hi, quote_v));
  const std::uint64_t backslash = mask64(_mm256_cmpeq_epi8(lo, backslash_v), _mm256_cmpeq_epi8(hi, backslash_v));
  const std::uint64_t ws = mask64(_mm256_cmpeq_epi8(lo, _mm256_shuffle_epi8(ws_table, lo)),
                                  _mm256_cmpeq_epi8(hi, _mm256_shuffle_epi8(ws_table, hi)));
  const std::uint64_t op = mask64(_mm256_cmpeq_epi8(_mm256_or_si256(lo, bit5), _mm256_shuffle_epi8(op_table, lo)),
                                  _mm256_cmpeq_epi8(_mm256_or_si256(hi, bit5), _mm256_shuffle_epi8(op_table, hi)));
  const std::uint64_t control = mask64(_mm256_cmpeq_epi8(_mm256_max_epu8(lo, control_max), control_max),
                                       _mm256_cmpeq_epi8(_mm256_max_epu8(hi, control_max), control_max));
  const std::uint64_t non_ascii = mask64(lo, hi);

  std::uint64_t escaped_carry = carry.escaped;
  std::uint64_t quote = quote_raw;
  if ((backslash | escaped_carry) != 0) [[unlikely]] quote &= ~escaped_bytes(backslash, escaped_carry);

  const std::uint64_t in_string =
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(
          _mm_set_epi64x(0, static_cast<long long>(quote)), _mm_set1_epi8(static_cast<char>(0xFF)), 0))) ^
      carry.in_string;
  if ((control & in_string) != 0) [[unlikely]] return false;

  if (non_ascii != 0) [[unlikely]] {
    const __m256i errors = _mm256_or_si256(utf8_block_errors(lo, prev32), utf8_block_errors(hi, lo));
    if (!_mm256_testz_si256(errors, errors)) return false;
  } else if (carry.non_ascii) [[unlikely]] {
    // A sequence begun in the previous block and cut short by ASCII.
    const __m256i incomplete_max = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, static_cast<char>(0xF0 - 1), static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1));
    const __m256i incomplete = _mm256_subs_epu8(prev32, incomplete_max);
    if (!_mm256_testz_si256(incomplete, incomplete)) return false;
  }

  // Closing quotes of strings with a backslash in them.
  std::uint64_t escaped_close = 0;
  const std::uint64_t backslash_in_string = backslash & in_string;
  std::uint64_t backslash_carry = carry.backslash;
  if ((backslash_in_string | backslash_carry) != 0) [[unlikely]] {
    unsigned long long sum;
    backslash_carry = _addcarry_u64(static_cast<unsigned char>(backslash_carry), in_string, backslash_in_string, &sum);
    escaped_close = sum & ~in_string & quote;
  }

  const std::uint64_t scalar = ~(ws | op | quote | in_string);
  const std::uint64_t scalar_starts = scalar & ~((scalar << 1) | carry.scalar);
  const std::uint64_t entries = (op & ~in_string) | quote | scalar_starts;

  carry.escaped = escaped_carry;
  carry.in_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
  carry.backslash = backslash_carry;
  carry.scalar = scalar >> 63;
  carry.non_ascii = non_ascii != 0;

  const auto at = static_cast<std::uint32_t>(base);
  const int count = __builtin_popcountll(entries);
  std::uint64_t bits = entries;
  for (int i = 0; i < count; i += 8) {
    for (int k = 0; k < 8; ++k) {
      out[i + k] = at + static_cast<std::uint32_t>(_tzcnt_u64(bits));
      bits = _blsr_u64(bits);
    }
  }
  while (escaped_close != 0) [[unlikely]] {
    const std::uint64_t bit = escaped_close & (0 - escaped_close);
    out[__builtin_popcountll(entries & (bit - 1))] |= 0x80000000u;
    escaped_close ^= bit;
  }
  out += count;
  return true;
}

// Moves the entries not yet handed out to the front and indexes the next window. Afterwards
// `index_more` is false once the whole input is indexed or a block was left to the
// per-token path.
JOV_JSON_INDEX_TARGET inline void index_window(TokenizerState& s) {
  const std::uint32_t left = s.index_end - s.index_next;
  for (std::uint32_t i = 0; i < left; ++i) s.index_entries[i] = s.index_entries[s.index_next + i];
  s.index_next = 0;
  s.index_end = left;
  if (!s.index_more) return;
  const auto* p = reinterpret_cast<const unsigned char*>(s.input.data());
  const std::size_t n = s.input.size();
  std::size_t base = s.indexed_until;
  Carry carry{s.carry_in_string, s.carry_escaped, s.carry_scalar, s.carry_backslash, s.carry_non_ascii};
  std::uint32_t* out = s.index_entries + s.index_end;
  // Room for the last block's entries: at most 64.
  std::uint32_t* const full = s.index_entries + TokenizerState::kIndexCapacity - 64;
  bool more = true;
  for (std::size_t blocks = 0; blocks < kWindowBlocks && out <= full; ++blocks) {
    const __m256i prev32 =
        base == 0 ? _mm256_setzero_si256() : _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + base - 32));
    if (base + 64 <= n) {
      if (!index_block(carry, out, p + base, base, prev32)) {
        more = false;
        break;
      }
      base += 64;
      if (base == n) {
        more = false;
        break;
      }
    } else {
      // The last bytes, padded with white space.
      alignas(32) unsigned char tail[64];
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, p + base, n - base);
      if (index_block(carry, out, tail, base, prev32)) base = n;
      more = false;
      break;
    }
  }
  s.indexed_until = base;
  s.index_more = more;
  s.index_end = static_cast<std::uint32_t>(out - s.index_entries);
  s.carry_in_string = carry.in_string;
  s.carry_escaped = carry.escaped;
  s.carry_scalar = carry.scalar;
  s.carry_backslash = carry.backslash;
  s.carry_non_ascii = carry.non_ascii;
}

}  // namespace tazu_vorlin_json::deserialize::detail::structural_index

#endif
