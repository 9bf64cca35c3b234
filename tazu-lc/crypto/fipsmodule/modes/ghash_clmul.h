// Carry-less multiplication helpers shared by the PCLMULQDQ, AVX and AVX-512 GHASH code.
// A register holds a GHASH value byte-reversed, so that its 128-bit little-endian value is
// the integer-domain polynomial (see internal.h). Products are collected unreduced as
// (lo, mid, hi) and reduced once.
#pragma once

#include <immintrin.h>

#include "crypto/fipsmodule/modes/internal.h"

#define TAZULC_CLMUL __attribute__((target("pclmul,ssse3")))

namespace tazu_lc::ghash {

TAZULC_CLMUL inline __m128i byte_reverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
}
TAZULC_CLMUL inline __m128i load_reversed(const void* p) {
  return byte_reverse(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}
TAZULC_CLMUL inline void store_reversed(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), byte_reverse(v));
}

// Unreduced 256-bit sum of products.
struct Wide {
  __m128i lo, mid, hi;
};

TAZULC_CLMUL inline Wide zero_wide() {
  return {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
}

// The low 64 bits XORed with the high 64 bits, in the low lane (Karatsuba half-sum).
TAZULC_CLMUL inline __m128i half_sum(__m128i v) {
  return _mm_xor_si128(v, _mm_shuffle_epi32(v, 0x4e));
}

// acc += x · h, with h_half the half-sum of h in the lane selected by kLane.
template <int kLane = 0>
TAZULC_CLMUL inline void mul_add(Wide& acc, __m128i x, __m128i h, __m128i h_half) {
  acc.lo = _mm_xor_si128(acc.lo, _mm_clmulepi64_si128(x, h, 0x00));
  acc.hi = _mm_xor_si128(acc.hi, _mm_clmulepi64_si128(x, h, 0x11));
  acc.mid =
      _mm_xor_si128(acc.mid, _mm_clmulepi64_si128(half_sum(x), h_half, kLane == 0 ? 0x00 : 0x10));
}

// The 256-bit value lo + x^128·hi times x^-128 modulo the GHASH polynomial: the low 128
// bits are cancelled 64 bits at a time by adding multiples of the polynomial.
TAZULC_CLMUL inline __m128i reduce256(__m128i lo, __m128i hi) {
  const __m128i poly = _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000u));
  __m128i t = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e), _mm_clmulepi64_si128(lo, poly, 0x00));
  t = _mm_xor_si128(_mm_shuffle_epi32(t, 0x4e), _mm_clmulepi64_si128(t, poly, 0x00));
  return _mm_xor_si128(hi, t);
}

TAZULC_CLMUL inline __m128i reduce(const Wide& w) {
  const __m128i mid = _mm_xor_si128(w.mid, _mm_xor_si128(w.lo, w.hi));
  return reduce256(_mm_xor_si128(w.lo, _mm_slli_si128(mid, 8)),
                   _mm_xor_si128(w.hi, _mm_srli_si128(mid, 8)));
}

// a · b · x^-128: one GHASH multiplication in the integer domain.
TAZULC_CLMUL inline __m128i dot(__m128i a, __m128i b) {
  Wide w = zero_wide();
  mul_add(w, a, b, half_sum(b));
  return reduce(w);
}

// Ĥ = H·x from the two big-endian words of H.
TAZULC_CLMUL inline __m128i hash_key_times_x(const uint64_t h[2]) {
  const __m128i v = _mm_set_epi64x(static_cast<long long>(h[0]), static_cast<long long>(h[1]));
  const __m128i shifted =
      _mm_or_si128(_mm_slli_epi64(v, 1), _mm_slli_si128(_mm_srli_epi64(v, 63), 8));
  const __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(v, 0xff), 31);
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xC200000000000000u), 1);
  return _mm_xor_si128(shifted, _mm_and_si128(carry, poly));
}

// Pairs of powers with their half-sums, three entries per pair: (H^(2k+1), H^(2k+2),
// half-sums in lanes 0 and 1). The PCLMULQDQ table has two pairs, the AVX table four.
TAZULC_CLMUL inline void fill_pairs(u128* h_table, const uint64_t h[2], int pairs) {
  auto* t = reinterpret_cast<__m128i*>(h_table);
  const __m128i h1 = hash_key_times_x(h);
  __m128i p = h1;
  for (int k = 0; k < pairs; k++) {
    const __m128i odd = p;
    const __m128i even = dot(odd, h1);
    p = dot(even, h1);
    _mm_storeu_si128(t + 3 * k, odd);
    _mm_storeu_si128(t + 3 * k + 1, even);
    _mm_storeu_si128(t + 3 * k + 2, _mm_unpacklo_epi64(half_sum(odd), half_sum(even)));
  }
}

// acc += x · H^power (power from 1) with a pair table.
TAZULC_CLMUL inline void mul_add_power(Wide& acc, __m128i x, const u128* h_table, int power) {
  const auto* t = reinterpret_cast<const __m128i*>(h_table);
  const int pair = (power - 1) / 2;
  const __m128i h = _mm_loadu_si128(t + 3 * pair + (power - 1) % 2);
  const __m128i halves = _mm_loadu_si128(t + 3 * pair + 2);
  if ((power - 1) % 2 == 0) {
    mul_add<0>(acc, x, h, halves);
  } else {
    mul_add<1>(acc, x, h, halves);
  }
}

// GHASH over whole blocks with a pair table, kMax blocks per reduction.
template <int kMax>
TAZULC_CLMUL inline void ghash_pairs(uint8_t* hash, const u128* h_table, const uint8_t* in,
                                     size_t len) {
  __m128i y = load_reversed(hash);
  size_t blocks = len / 16;
  while (blocks > 0) {
    const int n = blocks < size_t{kMax} ? static_cast<int>(blocks) : kMax;
    Wide acc = zero_wide();
    for (int j = 0; j < n; j++) {
      __m128i x = load_reversed(in + 16 * j);
      if (j == 0) {
        x = _mm_xor_si128(x, y);
      }
      mul_add_power(acc, x, h_table, n - j);
    }
    y = reduce(acc);
    in += 16 * n;
    blocks -= static_cast<size_t>(n);
  }
  store_reversed(hash, y);
}

}  // namespace tazu_lc::ghash
