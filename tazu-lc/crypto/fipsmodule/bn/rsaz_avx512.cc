// Two constant-time modular exponentiations at once with the AVX-512 IFMA 52-bit
// multiply-add, for moduli of 1024, 1536 or 2048 bits (the two halves of an RSA private
// operation).
//
// Numbers are held as d digits of 52 bits, one per 64-bit word, padded with zero words to
// v (a multiple of 4); R' = 2^(52·d) exceeds four times the modulus, so almost Montgomery
// multiplication keeps every value below 2m and one subtraction at the end suffices.

#include <immintrin.h>

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

constexpr int kDigitSize = 52;
constexpr BN_ULONG kDigitMask = (BN_ULONG{1} << kDigitSize) - 1;

int number_of_digits(int bits, int digit_size) { return (bits + digit_size - 1) / digit_size; }

// The number of `in_bitsize` bits in `in` (little-endian words) as 52-bit digits in out;
// the remaining words of out are zero.
void to_words52(BN_ULONG* out, int out_len, const BN_ULONG* in, int in_bitsize) {
  const int in_words = (in_bitsize + 63) / 64;
  const int digits = number_of_digits(in_bitsize, kDigitSize);
  TAZULC_ASSERT(out_len >= digits);
  for (int i = 0; i < digits; i++) {
    const int bit = i * kDigitSize;
    const int w = bit / 64;
    const int s = bit % 64;
    BN_ULONG v = in[w] >> s;
    if (s > 64 - kDigitSize && w + 1 < in_words) v |= in[w + 1] << (64 - s);
    out[i] = v & kDigitMask;
  }
  for (int i = digits; i < out_len; i++) out[i] = 0;
}

// 52-bit digits (normalised) back to ceil(out_bitsize / 64) words.
void from_words52(BN_ULONG* out, int out_bitsize, const BN_ULONG* in) {
  const int out_words = (out_bitsize + 63) / 64;
  const int digits = number_of_digits(out_bitsize, kDigitSize);
  for (int i = 0; i < (out_words > 0 ? out_words : 1); i++) out[i] = 0;
  for (int i = 0; i < digits; i++) {
    const int bit = i * kDigitSize;
    const int w = bit / 64;
    const int s = bit % 64;
    if (w < out_words) out[w] |= in[i] << s;
    if (s > 64 - kDigitSize && w + 1 < out_words) out[w + 1] |= in[i] >> (64 - s);
  }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute push( \
    __attribute__((target("avx512f,avx512vl,avx512ifma,avx512dq,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512ifma,avx512dq,avx512bw")
#endif

namespace {

// Almost Montgomery multiplication of two numbers at once: out_k = a_k·b_k·2^(-52·d)
// mod m_k (below 2·m_k for inputs below 2·m_k), k = 0, 1. NV vectors of four digits
// per number; the loop runs over the d digits of b.
template <int NV>
inline void amm52_x2(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b, const BN_ULONG* m,
                     const BN_ULONG k0[2], int d) {
  constexpr int V = NV * 4;  // words per number
  __m256i acc0[NV], acc1[NV];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    acc0[k] = _mm256_setzero_si256();
    acc1[k] = _mm256_setzero_si256();
  }
  const __m256i* a0 = reinterpret_cast<const __m256i*>(a);
  const __m256i* a1 = reinterpret_cast<const __m256i*>(a + V);
  const __m256i* m0 = reinterpret_cast<const __m256i*>(m);
  const __m256i* m1 = reinterpret_cast<const __m256i*>(m + V);
  const __m256i zero = _mm256_setzero_si256();
  // The lowest digit of each accumulator is also kept in a scalar, so that the multiplier
  // y of the next step comes from scalar arithmetic alone: s = lowest digit, computed as
  // (the second digit before this step) + the low halves of a_1·b_j and m_1·y + the high
  // halves of a_0·b_j and m_0·y + the carry out of the digit being dropped.
  BN_ULONG s0 = 0, s1 = 0;
  for (int j = 0; j < d; j++) {
    const BN_ULONG bj0 = b[j], bj1 = b[V + j];
    const BN_ULONG second0 = static_cast<BN_ULONG>(_mm256_extract_epi64(acc0[0], 1));
    const BN_ULONG second1 = static_cast<BN_ULONG>(_mm256_extract_epi64(acc1[0], 1));
    const BN_ULLONG ab0 = static_cast<BN_ULLONG>(a[0]) * bj0;
    const BN_ULLONG ab1 = static_cast<BN_ULLONG>(a[V]) * bj1;
    s0 += static_cast<BN_ULONG>(ab0) & kDigitMask;
    s1 += static_cast<BN_ULONG>(ab1) & kDigitMask;
    const BN_ULONG y0 = (s0 * k0[0]) & kDigitMask;
    const BN_ULONG y1 = (s1 * k0[1]) & kDigitMask;
    const BN_ULLONG my0 = static_cast<BN_ULLONG>(m[0]) * y0;
    const BN_ULLONG my1 = static_cast<BN_ULLONG>(m[V]) * y1;
    const BN_ULONG carry0 = (s0 + (static_cast<BN_ULONG>(my0) & kDigitMask)) >> kDigitSize;
    const BN_ULONG carry1 = (s1 + (static_cast<BN_ULONG>(my1) & kDigitMask)) >> kDigitSize;
    const __m256i b0 = _mm256_set1_epi64x(static_cast<long long>(bj0));
    const __m256i b1 = _mm256_set1_epi64x(static_cast<long long>(bj1));
    const __m256i yv0 = _mm256_set1_epi64x(static_cast<long long>(y0));
    const __m256i yv1 = _mm256_set1_epi64x(static_cast<long long>(y1));
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) {
      acc0[k] = _mm256_madd52lo_epu64(acc0[k], _mm256_loadu_si256(a0 + k), b0);
      acc1[k] = _mm256_madd52lo_epu64(acc1[k], _mm256_loadu_si256(a1 + k), b1);
      acc0[k] = _mm256_madd52lo_epu64(acc0[k], _mm256_loadu_si256(m0 + k), yv0);
      acc1[k] = _mm256_madd52lo_epu64(acc1[k], _mm256_loadu_si256(m1 + k), yv1);
    }
#pragma GCC unroll 16
    for (int k = 0; k < NV - 1; k++) {
      acc0[k] = _mm256_alignr_epi64(acc0[k + 1], acc0[k], 1);
      acc1[k] = _mm256_alignr_epi64(acc1[k + 1], acc1[k], 1);
    }
    acc0[NV - 1] = _mm256_alignr_epi64(zero, acc0[NV - 1], 1);
    acc1[NV - 1] = _mm256_alignr_epi64(zero, acc1[NV - 1], 1);
    acc0[0] = _mm256_add_epi64(acc0[0], _mm256_set_epi64x(0, 0, 0, static_cast<long long>(carry0)));
    acc1[0] = _mm256_add_epi64(acc1[0], _mm256_set_epi64x(0, 0, 0, static_cast<long long>(carry1)));
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) {
      acc0[k] = _mm256_madd52hi_epu64(acc0[k], _mm256_loadu_si256(a0 + k), b0);
      acc1[k] = _mm256_madd52hi_epu64(acc1[k], _mm256_loadu_si256(a1 + k), b1);
      acc0[k] = _mm256_madd52hi_epu64(acc0[k], _mm256_loadu_si256(m0 + k), yv0);
      acc1[k] = _mm256_madd52hi_epu64(acc1[k], _mm256_loadu_si256(m1 + k), yv1);
    }
    // The new lowest digit, from scalars only.
    s0 = second0 + ((a[1] * bj0) & kDigitMask) + ((m[1] * y0) & kDigitMask) + carry0 +
         static_cast<BN_ULONG>(ab0 >> kDigitSize) + static_cast<BN_ULONG>(my0 >> kDigitSize);
    s1 = second1 + ((a[V + 1] * bj1) & kDigitMask) + ((m[V + 1] * y1) & kDigitMask) + carry1 +
         static_cast<BN_ULONG>(ab1 >> kDigitSize) + static_cast<BN_ULONG>(my1 >> kDigitSize);
  }
  // Normalise: every digit back to 52 bits, carries moved up.
  alignas(32) BN_ULONG t[2][V];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    _mm256_store_si256(reinterpret_cast<__m256i*>(&t[0][4 * k]), acc0[k]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(&t[1][4 * k]), acc1[k]);
  }
  for (int n = 0; n < 2; n++) {
    BN_ULONG carry = 0;
    for (int i = 0; i < V; i++) {
      const BN_ULONG x = t[n][i] + carry;
      out[n * V + i] = x & kDigitMask;
      carry = x >> kDigitSize;
    }
  }
  OPENSSL_cleanse(t, sizeof(t));
}

// out pair = (entry idx1's number 1, entry idx2's number 2), reading every entry.
template <int NV>
inline void extract_multiplier_2x_win5(BN_ULONG* out, const BN_ULONG* table, int idx1, int idx2) {
  constexpr int V = NV * 4;
  __m256i t0[NV], t1[NV];
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    t0[k] = _mm256_setzero_si256();
    t1[k] = _mm256_setzero_si256();
  }
  for (int i = 0; i < 32; i++) {
    const __m256i s0 = _mm256_set1_epi64x(static_cast<long long>(
        constant_time_eq_w(static_cast<BN_ULONG>(i), static_cast<BN_ULONG>(idx1))));
    const __m256i s1 = _mm256_set1_epi64x(static_cast<long long>(
        constant_time_eq_w(static_cast<BN_ULONG>(i), static_cast<BN_ULONG>(idx2))));
    const BN_ULONG* entry = table + 2 * V * i;
#pragma GCC unroll 16
    for (int k = 0; k < NV; k++) {
      const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry + 4 * k));
      const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(entry + V + 4 * k));
      t0[k] = _mm256_or_si256(t0[k], _mm256_and_si256(e0, s0));
      t1[k] = _mm256_or_si256(t1[k], _mm256_and_si256(e1, s1));
    }
  }
#pragma GCC unroll 16
  for (int k = 0; k < NV; k++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), t0[k]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + V + 4 * k), t1[k]);
  }
}

// Both exponentiations, with all values in 52-bit digit form. `rr` holds R'^2 for both
// moduli on entry and the two results on return.
// `work` is the zeroed, 64-byte aligned second block: accumulator pair, multiplier
// pair, 32 table pairs and two exponent copies of exp_words + 1 words.
template <int NV>
void mod_exp_x2_ifma256(BN_ULONG* result, const BN_ULONG* base, const BN_ULONG* exponent[2],
                        const BN_ULONG* m, const BN_ULONG* rr, const BN_ULONG k0[2], int bits,
                        int d, int exp_words, BN_ULONG* work) {
  constexpr int V = NV * 4;
  BN_ULONG* acc = work;
  BN_ULONG* mult = acc + 2 * V;
  BN_ULONG* table = mult + 2 * V;
  BN_ULONG* exp_copy[2] = {table + 64 * V, table + 64 * V + exp_words + 1};
  for (int n = 0; n < 2; n++) {
    OPENSSL_memcpy(exp_copy[n], exponent[n], static_cast<size_t>(exp_words) * sizeof(BN_ULONG));
    exp_copy[n][exp_words] = 0;
  }
  // Table: entry 0 = R' (the Montgomery one), entry 1 = the bases in Montgomery form,
  // entry i = entry i/2 squared or entry i-1 times entry 1.
  mult[0] = 1;
  mult[V] = 1;
  amm52_x2<NV>(table, mult, rr, m, k0, d);
  amm52_x2<NV>(table + 2 * V, base, rr, m, k0, d);
  for (int i = 2; i < 32; i++) {
    BN_ULONG* entry = table + 2 * V * i;
    if (i % 2 == 0) {
      const BN_ULONG* half = table + 2 * V * (i / 2);
      amm52_x2<NV>(entry, half, half, m, k0, d);
    } else {
      amm52_x2<NV>(entry, table + 2 * V * (i - 1), table + 2 * V, m, k0, d);
    }
  }
  const int rem = bits % 5;
  TAZULC_ASSERT(rem == 4 || rem == 1 || rem == 3);
  int exp_bit_no = bits - rem;
  auto window = [&](int n, int bit) {
    const int w = bit / 64;
    const int s = bit % 64;
    BN_ULONG v = exp_copy[n][w] >> s;
    if (s > 64 - 5) v |= exp_copy[n][w + 1] << (64 - s);
    return static_cast<int>(v & 31);
  };
  extract_multiplier_2x_win5<NV>(acc, table, window(0, exp_bit_no), window(1, exp_bit_no));
  for (exp_bit_no -= 5; exp_bit_no >= 0; exp_bit_no -= 5) {
    extract_multiplier_2x_win5<NV>(mult, table, window(0, exp_bit_no), window(1, exp_bit_no));
    for (int i = 0; i < 5; i++) amm52_x2<NV>(acc, acc, acc, m, k0, d);
    amm52_x2<NV>(acc, acc, mult, m, k0, d);
  }
  // Out of Montgomery form: multiply by 1.
  OPENSSL_memset(mult, 0, 2 * V * sizeof(BN_ULONG));
  mult[0] = 1;
  mult[V] = 1;
  amm52_x2<NV>(result, acc, mult, m, k0, d);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

int RSAZ_mod_exp_avx512_x2(BN_ULONG* res1, const BN_ULONG* base1, const BN_ULONG* exponent1,
                           const BN_ULONG* m1, const BN_ULONG* RR1, BN_ULONG k0_1, BN_ULONG* res2,
                           const BN_ULONG* base2, const BN_ULONG* exponent2, const BN_ULONG* m2,
                           const BN_ULONG* RR2, BN_ULONG k0_2, int factor_size) {
  int v;
  switch (factor_size) {
    case 1024:
      v = 20;
      break;
    case 1536:
      v = 32;
      break;
    case 2048:
      v = 40;
      break;
    default:
      return 0;
  }
  const int d = (factor_size + 53) / kDigitSize;
  const int exp_words = factor_size / 64;
  // Seven numbers of v words: bases, moduli and RR values as pairs, and a temporary.
  void* block =
      OPENSSL_zalloc(static_cast<size_t>(7) * 2 * static_cast<size_t>(v) * sizeof(BN_ULONG) + 64);
  if (block == nullptr) return 0;
  BN_ULONG* base =
      reinterpret_cast<BN_ULONG*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63});
  BN_ULONG* m = base + 2 * v;
  BN_ULONG* rr = m + 2 * v;
  BN_ULONG* tmp = rr + 2 * v;
  BN_ULONG* result = tmp + 2 * v;
  to_words52(base, v, base1, factor_size);
  to_words52(base + v, v, base2, factor_size);
  to_words52(m, v, m1, factor_size);
  to_words52(m + v, v, m2, factor_size);
  to_words52(rr, v, RR1, factor_size);
  to_words52(rr + v, v, RR2, factor_size);
  // tmp = 2^(4·(52·d - bits)) for both numbers: RR·RR·tmp·R'^-2 = R'^2.
  const int shift = 4 * (d * kDigitSize - factor_size);
  tmp[shift / kDigitSize] = BN_ULONG{1} << (shift % kDigitSize);
  tmp[v + shift / kDigitSize] = BN_ULONG{1} << (shift % kDigitSize);
  const BN_ULONG k0[2] = {k0_1, k0_2};
  const BN_ULONG* exps[2] = {exponent1, exponent2};
  const size_t work_words = 68 * static_cast<size_t>(v) + 2 * static_cast<size_t>(exp_words + 1);
  void* work_block = OPENSSL_zalloc(work_words * sizeof(BN_ULONG) + 64);
  if (work_block == nullptr) {
    OPENSSL_free(block);
    return 0;
  }
  BN_ULONG* work =
      reinterpret_cast<BN_ULONG*>((reinterpret_cast<uintptr_t>(work_block) + 63) & ~uintptr_t{63});
  switch (v) {
    case 20:
      amm52_x2<5>(rr, rr, rr, m, k0, d);
      amm52_x2<5>(rr, rr, tmp, m, k0, d);
      mod_exp_x2_ifma256<5>(result, base, exps, m, rr, k0, factor_size, d, exp_words, work);
      break;
    case 32:
      amm52_x2<8>(rr, rr, rr, m, k0, d);
      amm52_x2<8>(rr, rr, tmp, m, k0, d);
      mod_exp_x2_ifma256<8>(result, base, exps, m, rr, k0, factor_size, d, exp_words, work);
      break;
    default:
      amm52_x2<10>(rr, rr, rr, m, k0, d);
      amm52_x2<10>(rr, rr, tmp, m, k0, d);
      mod_exp_x2_ifma256<10>(result, base, exps, m, rr, k0, factor_size, d, exp_words, work);
      break;
  }
  OPENSSL_free(work_block);  // wipes the table, the accumulators and the exponent copies
  // Back to 64-bit words and one final subtraction of each modulus.
  from_words52(res1, factor_size, result);
  from_words52(res2, factor_size, result + v);
  const size_t words = static_cast<size_t>(exp_words);
  bn_reduce_once_in_place(res1, 0, m1, tmp, words);
  bn_reduce_once_in_place(res2, 0, m2, tmp, words);
  OPENSSL_free(block);
  return 1;
}

}  // namespace tazu_lc
