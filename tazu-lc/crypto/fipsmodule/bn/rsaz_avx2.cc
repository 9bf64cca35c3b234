// Constant-time exponentiation modulo a 1024-bit modulus with AVX2, on a redundant
// representation of 36 digits of 29 bits (R' = 2^1044), for processors with AVX2 but
// without the BMI2/ADX forms of the Montgomery kernels.

#include <immintrin.h>

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

constexpr int kDigits = 36;
constexpr int kRedWords = 40;  // 36 digits and four zero words: 320 bytes
constexpr BN_ULONG kMask29 = 0x1fffffff;

// In the redundant form: 1, and 2^80 (digit 2 = 2^22).
const BN_ULONG kRsazOne[kRedWords] = {1};
const BN_ULONG kRsazTwo80[kRedWords] = {0, 0, BN_ULONG{1} << 22};

// 1024 bits (16 words) into 36 digits of 29 bits; words 36 to 39 zero.
void rsaz_1024_norm2red_avx2(BN_ULONG out[kRedWords], const BN_ULONG in[16]) {
  for (int i = 0; i < kDigits; i++) {
    const int bit = 29 * i;
    const int w = bit / 64;
    const int s = bit % 64;
    BN_ULONG v = w < 16 ? in[w] >> s : 0;
    if (s > 64 - 29 && w + 1 < 16) v |= in[w + 1] << (64 - s);
    out[i] = v & kMask29;
  }
  for (int i = kDigits; i < kRedWords; i++) out[i] = 0;
}

// The low 1024 bits of Σ digit_i·2^(29i) (digits of any size) into 16 words; returns
// what is carried out of the top word.
BN_ULONG rsaz_1024_red2norm_avx2(BN_ULONG out[16], const BN_ULONG in[kRedWords]) {
  BN_ULONG acc[17] = {0};
  for (int i = 0; i < kDigits; i++) {
    const int bit = 29 * i;
    const int w = bit / 64;
    const int s = bit % 64;
    // digit << s spans up to three words: add it with carry from word w upwards.
    const BN_ULLONG shifted = static_cast<BN_ULLONG>(in[i]) << s;
    BN_ULONG carry = 0;
    BN_ULLONG sum = static_cast<BN_ULLONG>(acc[w]) + static_cast<BN_ULONG>(shifted);
    acc[w] = static_cast<BN_ULONG>(sum);
    carry = static_cast<BN_ULONG>(sum >> 64);
    for (int k = w + 1; k < 17; k++) {
      sum = static_cast<BN_ULLONG>(acc[k]) + carry +
            (k == w + 1 ? static_cast<BN_ULONG>(shifted >> 64) : 0);
      acc[k] = static_cast<BN_ULONG>(sum);
      carry = static_cast<BN_ULONG>(sum >> 64);
    }
  }
  OPENSSL_memcpy(out, acc, 16 * sizeof(BN_ULONG));
  return acc[16];
}

// Carries of every digit into the next; digits end below 2^29 except the top one.
void normalize(BN_ULONG* acc) {
  BN_ULONG carry = 0;
  for (int i = 0; i < kDigits; i++) {
    const BN_ULONG x = acc[i] + carry;
    acc[i] = i == kDigits - 1 ? x : x & kMask29;
    carry = x >> 29;
  }
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// out ≡ a·b·2^-1044 (mod n), below 2n for a and b below 2n.
void rsaz_1024_mul_avx2(BN_ULONG out[kRedWords], const BN_ULONG a[kRedWords],
                        const BN_ULONG b[kRedWords], const BN_ULONG n[kRedWords], BN_ULONG k0) {
  alignas(32) BN_ULONG acc[kRedWords + 4] = {0};
  __m256i va[9], vn[9];
  for (int k = 0; k < 9; k++) {
    va[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * k));
    vn[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 4 * k));
  }
  for (int j = 0; j < kDigits; j++) {
    const __m256i bj = _mm256_set1_epi64x(static_cast<long long>(b[j] & 0xffffffff));
    for (int k = 0; k < 9; k++) {
      __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + 4 * k));
      x = _mm256_add_epi64(x, _mm256_mul_epu32(va[k], bj));
      _mm256_store_si256(reinterpret_cast<__m256i*>(acc + 4 * k), x);
    }
    const BN_ULONG y = (acc[0] * k0) & kMask29;
    const __m256i vy = _mm256_set1_epi64x(static_cast<long long>(y));
    for (int k = 0; k < 9; k++) {
      __m256i x = _mm256_load_si256(reinterpret_cast<const __m256i*>(acc + 4 * k));
      x = _mm256_add_epi64(x, _mm256_mul_epu32(vn[k], vy));
      _mm256_store_si256(reinterpret_cast<__m256i*>(acc + 4 * k), x);
    }
    // acc[0] is a multiple of 2^29 now: shift the accumulator down by one digit.
    const BN_ULONG carry = acc[0] >> 29;
    for (int i = 0; i < kDigits - 1; i++) acc[i] = acc[i + 1];
    acc[kDigits - 1] = 0;
    acc[0] += carry;
    // Keep every 64-bit lane clear of overflow.
    if (j % 16 == 15) normalize(acc);
  }
  normalize(acc);
  normalize(acc);
  OPENSSL_memcpy(out, acc, kRedWords * sizeof(BN_ULONG));
  OPENSSL_cleanse(acc, sizeof(acc));
}

void rsaz_1024_sqr_avx2(BN_ULONG out[kRedWords], const BN_ULONG a[kRedWords],
                        const BN_ULONG n[kRedWords], BN_ULONG k0, int rep) {
  TAZULC_ASSERT(rep >= 1);
  rsaz_1024_mul_avx2(out, a, a, n, k0);
  for (int i = 1; i < rep; i++) rsaz_1024_mul_avx2(out, out, out, n, k0);
}

// Table rows: row k holds digits 4k..4k+3 of every entry as 32-bit values, entry i at
// bytes 16i..16i+15.
void rsaz_1024_scatter5_avx2(uint32_t* table, const BN_ULONG value[kRedWords], int index) {
  for (int k = 0; k < 9; k++) {
    for (int t = 0; t < 4; t++) {
      table[k * 128 + index * 4 + t] = static_cast<uint32_t>(value[4 * k + t]);
    }
  }
}

// out = entry `index`, reading every entry of every row.
void rsaz_1024_gather5_avx2(BN_ULONG out[kRedWords], const uint32_t* table, int index) {
  for (int k = 0; k < 9; k++) {
    __m256i acc = _mm256_setzero_si256();
    const __m256i* row = reinterpret_cast<const __m256i*>(table + k * 128);
    for (int g = 0; g < 16; g++) {
      // Two entries per 32-byte load: 2g (low half) and 2g + 1 (high half).
      const BN_ULONG m0 =
          constant_time_eq_w(static_cast<BN_ULONG>(2 * g), static_cast<BN_ULONG>(index));
      const BN_ULONG m1 =
          constant_time_eq_w(static_cast<BN_ULONG>(2 * g + 1), static_cast<BN_ULONG>(index));
      const __m256i mask =
          _mm256_set_epi64x(static_cast<long long>(m1), static_cast<long long>(m1),
                            static_cast<long long>(m0), static_cast<long long>(m0));
      acc = _mm256_or_si256(acc, _mm256_and_si256(_mm256_load_si256(row + g), mask));
    }
    // Fold the two halves and widen four 32-bit digits to 64-bit words.
    const __m128i folded =
        _mm_or_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    const __m256i wide = _mm256_cvtepu32_epi64(folded);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * k), wide);
  }
}

}  // namespace

void RSAZ_1024_mod_exp_avx2(BN_ULONG result[16], const BN_ULONG base_norm[16],
                            const BN_ULONG exponent[16], const BN_ULONG m_norm[16],
                            const BN_ULONG RR[16], BN_ULONG k0, BN_ULONG storage[696]) {
  TAZULC_ASSERT((reinterpret_cast<uintptr_t>(storage) & 63) == 0);
  // Three 320-byte blocks, then the table; the modulus never straddles a 4 KiB page.
  uint8_t* space = reinterpret_cast<uint8_t*>(storage);
  BN_ULONG *a_inv, *m, *result_red;
  if (((reinterpret_cast<uintptr_t>(space) & 4095) & ~uintptr_t{63}) < 3776) {
    m = reinterpret_cast<BN_ULONG*>(space);
    result_red = reinterpret_cast<BN_ULONG*>(space + 320);
    a_inv = reinterpret_cast<BN_ULONG*>(space + 640);
  } else {
    m = reinterpret_cast<BN_ULONG*>(space + 640);
    result_red = reinterpret_cast<BN_ULONG*>(space);
    a_inv = reinterpret_cast<BN_ULONG*>(space + 320);
  }
  uint32_t* table = reinterpret_cast<uint32_t*>(space + 960);
  BN_ULONG* table_s = reinterpret_cast<BN_ULONG*>(space + 960);  // R'^2 until entry 0
  alignas(32) BN_ULONG temp[kRedWords] = {0};

  rsaz_1024_norm2red_avx2(m, m_norm);
  rsaz_1024_norm2red_avx2(a_inv, base_norm);
  rsaz_1024_norm2red_avx2(table_s, RR);
  // RR = 2^2048 becomes R'^2 = 2^2088.
  rsaz_1024_mul_avx2(table_s, table_s, table_s, m, k0);
  rsaz_1024_mul_avx2(table_s, table_s, kRsazTwo80, m, k0);
  rsaz_1024_mul_avx2(result_red, table_s, kRsazOne, m, k0);  // R' mod m: the one
  rsaz_1024_mul_avx2(a_inv, a_inv, table_s, m, k0);          // the base in Montgomery form

  rsaz_1024_scatter5_avx2(table, result_red, 0);
  rsaz_1024_scatter5_avx2(table, a_inv, 1);
  rsaz_1024_sqr_avx2(result_red, a_inv, m, k0, 1);
  rsaz_1024_scatter5_avx2(table, result_red, 2);
  for (int i = 4; i < 32; i *= 2) {
    rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 1);
    rsaz_1024_scatter5_avx2(table, result_red, i);
  }
  for (int i = 3; i < 32; i += 2) {
    rsaz_1024_gather5_avx2(temp, table, i - 1);
    rsaz_1024_mul_avx2(result_red, temp, a_inv, m, k0);
    rsaz_1024_scatter5_avx2(table, result_red, i);
    for (int j = 2 * i; j < 32; j *= 2) {
      rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 1);
      rsaz_1024_scatter5_avx2(table, result_red, j);
    }
  }

  const uint8_t* p_str = reinterpret_cast<const uint8_t*>(exponent);
  rsaz_1024_gather5_avx2(result_red, table, p_str[127] >> 3);
  for (int wvalue_pos = 1014; wvalue_pos >= 4; wvalue_pos -= 5) {
    rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 5);
    uint16_t wvalue;
    OPENSSL_memcpy(&wvalue, p_str + wvalue_pos / 8, sizeof(wvalue));
    wvalue = static_cast<uint16_t>((wvalue >> (wvalue_pos % 8)) & 31);
    rsaz_1024_gather5_avx2(temp, table, wvalue);
    rsaz_1024_mul_avx2(result_red, result_red, temp, m, k0);
  }
  rsaz_1024_sqr_avx2(result_red, result_red, m, k0, 4);
  rsaz_1024_gather5_avx2(temp, table, p_str[0] & 15);
  rsaz_1024_mul_avx2(result_red, result_red, temp, m, k0);

  // Out of Montgomery form (now at most m), back to words, one final subtraction.
  rsaz_1024_mul_avx2(result_red, result_red, kRsazOne, m, k0);
  rsaz_1024_red2norm_avx2(result, result_red);
  BN_ULONG scratch[16];
  bn_reduce_once_in_place(result, 0, m_norm, scratch, 16);
  OPENSSL_cleanse(scratch, sizeof(scratch));
  OPENSSL_cleanse(temp, sizeof(temp));
  OPENSSL_cleanse(storage, 696 * sizeof(BN_ULONG));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace tazu_lc
