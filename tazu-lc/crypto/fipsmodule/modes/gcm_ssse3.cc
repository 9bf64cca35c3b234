// GHASH with SSSE3 byte shuffles: the 4-bit table method with every look-up done by
// PSHUFB, so no memory access depends on the data.
//
// The table holds the 16 multiples n·Ĥ (n = 0..15, reduced), transposed as a 16 x 16
// byte matrix: entry i holds byte i of every multiple. One shuffle of entry i by the
// low nibbles of the 16 input bytes gives byte i of each nibble's multiple; placed i
// bytes up, these rows sum to the 256-bit product of the low nibbles with Ĥ. The high
// nibbles do the same and are shifted by four more bits. The 256-bit sum is then reduced
// like the portable code's.

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"

#define TAZULC_SSSE3 __attribute__((target("ssse3")))

namespace tazu_lc {

namespace {

TAZULC_SSSE3 inline __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}

// Integer-domain multiplication by x modulo the GHASH polynomial.
inline u128 mul_x(u128 v) {
  const uint64_t mask = 0 - (v.hi >> 63);
  return {(v.hi << 1 | v.lo >> 63) ^ (mask & 0xC200000000000000u), (v.lo << 1) ^ (mask & 1)};
}

struct Wide {
  __m128i lo, hi;  // bytes 0-15 and 16-31 of a 256-bit little-endian value
};

template <int I>
TAZULC_SSSE3 inline void add_row(Wide& acc, const __m128i* table, __m128i nibbles) {
  const __m128i row = _mm_shuffle_epi8(_mm_loadu_si128(table + I), nibbles);
  acc.lo = _mm_xor_si128(acc.lo, _mm_slli_si128(row, I));
  if constexpr (I != 0) {
    acc.hi = _mm_xor_si128(acc.hi, _mm_srli_si128(row, 16 - I));
  }
}

template <int... I>
TAZULC_SSSE3 inline Wide product(const __m128i* table, __m128i nibbles,
                                 std::integer_sequence<int, I...>) {
  Wide acc{_mm_setzero_si128(), _mm_setzero_si128()};
  (add_row<I>(acc, table, nibbles), ...);
  return acc;
}

TAZULC_SSSE3 void mul(uint8_t* hash, const u128* h_table) {
  const auto* table = reinterpret_cast<const __m128i*>(h_table);
  const __m128i x = byte_reverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hash)));
  const __m128i low_mask = _mm_set1_epi8(0x0f);
  const __m128i lo_nibbles = _mm_and_si128(x, low_mask);
  const __m128i hi_nibbles = _mm_and_si128(_mm_srli_epi16(x, 4), low_mask);
  const auto rows = std::make_integer_sequence<int, 16>();
  const Wide a = product(table, lo_nibbles, rows);
  const Wide b = product(table, hi_nibbles, rows);
  // total = a + b·x^4 over 256 bits.
  const __m128i b_lo =
      _mm_or_si128(_mm_slli_epi64(b.lo, 4), _mm_srli_epi64(_mm_slli_si128(b.lo, 8), 60));
  const __m128i b_hi =
      _mm_or_si128(_mm_slli_epi64(b.hi, 4), _mm_srli_epi64(_mm_alignr_epi8(b.hi, b.lo, 8), 60));
  alignas(16) uint64_t r[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(r), _mm_xor_si128(a.lo, b_lo));
  _mm_store_si128(reinterpret_cast<__m128i*>(r + 2), _mm_xor_si128(a.hi, b_hi));
  r[1] ^= (r[0] << 63) ^ (r[0] << 62) ^ (r[0] << 57);
  r[2] ^= r[0] ^ (r[0] >> 1) ^ (r[0] >> 2) ^ (r[0] >> 7);
  r[2] ^= (r[1] << 63) ^ (r[1] << 62) ^ (r[1] << 57);
  r[3] ^= r[1] ^ (r[1] >> 1) ^ (r[1] >> 2) ^ (r[1] >> 7);
  const __m128i result = _mm_load_si128(reinterpret_cast<const __m128i*>(r + 2));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(hash), byte_reverse(result));
}

}  // namespace

void gcm_init_ssse3(u128* h_table, const uint64_t h[2]) {
  // Multiples in the integer domain: M[1] = Ĥ = H·x, M[2], M[4], M[8] by doubling, the
  // rest by XOR; each stored as 16 little-endian bytes.
  u128 m[16];
  m[0] = {0, 0};
  m[1] = mul_x({h[0], h[1]});
  m[2] = mul_x(m[1]);
  m[4] = mul_x(m[2]);
  m[8] = mul_x(m[4]);
  for (int n = 3; n < 16; n++) {
    if ((n & (n - 1)) != 0) {
      const int low = n & -n;
      m[n] = {m[low].hi ^ m[n - low].hi, m[low].lo ^ m[n - low].lo};
    }
  }
  uint8_t bytes[16][16];
  for (int n = 0; n < 16; n++) {
    CRYPTO_store_u64_le(bytes[n], m[n].lo);
    CRYPTO_store_u64_le(bytes[n] + 8, m[n].hi);
  }
  uint8_t transposed[16][16];
  for (int i = 0; i < 16; i++) {
    for (int n = 0; n < 16; n++) {
      transposed[i][n] = bytes[n][i];
    }
  }
  std::memcpy(h_table, transposed, sizeof(transposed));
  OPENSSL_cleanse(bytes, sizeof(bytes));
  OPENSSL_cleanse(m, sizeof(m));
}

void gcm_gmult_ssse3(uint8_t* hash, const u128* h_table) { mul(hash, h_table); }

void gcm_ghash_ssse3(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  for (; len >= 16; len -= 16, in += 16) {
    for (int i = 0; i < 16; i++) {
      hash[i] ^= in[i];
    }
    mul(hash, h_table);
  }
}

}  // namespace tazu_lc
