// AES-256-XTS on AVX-512 with VAES and VPCLMULQDQ: four blocks per 512-bit register,
// sixteen blocks per step while 256 bytes remain, then eight, then 1-7 with masked loads
// and stores, and ciphertext stealing for a tail of 1-15 bytes. The tweaks of four blocks
// sit in one register; the next four are those times x^4, made with shifts and one
// carry-less multiplication by the feedback constant 0x87.
//
// Both schedules are AES-NI's for 256-bit keys (14 rounds, fixed here). The caller checks
// the capability words.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

#define TAZULC_XTS512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,vaes,vpclmulqdq,aes,sse4.1")))

// GCC 12's AVX-512 intrinsics start some operations from a deliberately undefined
// register, which -W(maybe-)uninitialized reports once they are inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tazu_lc {

namespace {

constexpr int kRoundKeys = 15;

// Each 128-bit lane times x^K in GF(2^128), little-endian, feedback 0x87.
template <int K>
TAZULC_XTS512 inline __m512i times_x(__m512i t) {
  const __m512i top = _mm512_srli_epi64(t, 64 - K);
  const __m512i shifted = _mm512_or_si512(_mm512_slli_epi64(t, K), _mm512_bslli_epi128(top, 8));
  const __m512i overflow = _mm512_bsrli_epi128(top, 8);
  return _mm512_xor_si512(shifted,
                          _mm512_clmulepi64_epi128(overflow, _mm512_set1_epi64(0x87), 0x00));
}

TAZULC_XTS512 inline __m128i times_x1(__m128i t) {
  return _mm512_castsi512_si128(times_x<1>(_mm512_castsi128_si512(t)));
}

template <bool kEnc, size_t N>
TAZULC_XTS512 inline void crypt(__m512i (&b)[N], const __m512i (&k)[kRoundKeys]) {
  for (size_t j = 0; j < N; j++) {
    b[j] = _mm512_xor_si512(b[j], k[0]);
  }
  for (int r = 1; r < kRoundKeys - 1; r++) {
    for (size_t j = 0; j < N; j++) {
      b[j] = kEnc ? _mm512_aesenc_epi128(b[j], k[r]) : _mm512_aesdec_epi128(b[j], k[r]);
    }
  }
  for (size_t j = 0; j < N; j++) {
    b[j] = kEnc ? _mm512_aesenclast_epi128(b[j], k[kRoundKeys - 1])
                : _mm512_aesdeclast_epi128(b[j], k[kRoundKeys - 1]);
  }
}

template <bool kEnc>
TAZULC_XTS512 inline __m128i crypt1(__m128i b, const __m512i (&k)[kRoundKeys]) {
  __m512i one[1] = {_mm512_castsi128_si512(b)};
  crypt<kEnc>(one, k);
  return _mm512_castsi512_si128(one[0]);
}

// Processes n groups of four blocks (the last possibly short: `bytes` in all) under the
// tweaks in `tweak`, advancing it by four blocks per group.
template <bool kEnc, size_t N>
TAZULC_XTS512 inline void groups(const uint8_t* in, uint8_t* out, size_t bytes, __m512i& tweak,
                                 const __m512i (&k)[kRoundKeys]) {
  __m512i b[N], t[N];
  for (size_t j = 0; j < N; j++) {
    const size_t left = bytes > 64 * j ? bytes - 64 * j : 0;
    const __mmask64 mask = left >= 64 ? ~__mmask64{0} : ((__mmask64{1} << left) - 1);
    t[j] = tweak;
    tweak = times_x<4>(tweak);
    b[j] = _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, in + 64 * j), t[j]);
  }
  crypt<kEnc>(b, k);
  for (size_t j = 0; j < N; j++) {
    const size_t left = bytes > 64 * j ? bytes - 64 * j : 0;
    const __mmask64 mask = left >= 64 ? ~__mmask64{0} : ((__mmask64{1} << left) - 1);
    _mm512_mask_storeu_epi8(out + 64 * j, mask, _mm512_xor_si512(b[j], t[j]));
  }
}

template <bool kEnc>
TAZULC_XTS512 void xts512(const uint8_t* in, uint8_t* out, size_t length,
                          const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                          const uint8_t* iv) {
  if (length < 16) {
    return;
  }
  __m512i k[kRoundKeys];
  __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
  // The first tweak under key 2, while key 1's round keys are copied.
  t0 = _mm_xor_si128(t0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(key2->round_keys)));
  for (int r = 0; r < kRoundKeys; r++) {
    k[r] = _mm512_broadcast_i32x4(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(key1->round_keys) + r));
    if (r > 0) {
      const __m128i rk2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key2->round_keys) + r);
      t0 = r < kRoundKeys - 1 ? _mm_aesenc_si128(t0, rk2) : _mm_aesenclast_si128(t0, rk2);
    }
  }
  // Tweaks of blocks 0-3 in one register.
  const __m128i t1 = times_x1(t0), t2 = times_x1(t1), t3 = times_x1(t2);
  __m512i tweak = _mm512_inserti32x4(
      _mm512_inserti32x4(_mm512_inserti32x4(_mm512_castsi128_si512(t0), t1, 1), t2, 2), t3, 3);

  const size_t tail = length % 16;
  // With a tail, the last whole block goes with it into the stealing step.
  size_t bulk = (length & ~size_t{15}) - (tail != 0 ? 16 : 0);
  for (; bulk >= 256; bulk -= 256, in += 256, out += 256) {
    groups<kEnc, 4>(in, out, 256, tweak, k);
  }
  if (bulk >= 128) {
    groups<kEnc, 2>(in, out, 128, tweak, k);
    bulk -= 128;
    in += 128;
    out += 128;
  }
  __m128i next;
  if (bulk > 0) {
    // 1-7 blocks; the tweak after them is lane (blocks mod 4) of the register left.
    __m512i before = tweak;
    groups<kEnc, 2>(in, out, bulk, tweak, k);
    const size_t blocks = bulk / 16;
    alignas(64) __m128i lanes[4];
    _mm512_store_si512(lanes, blocks >= 4 ? times_x<4>(before) : before);
    next = lanes[blocks % 4];
    in += bulk;
    out += bulk;
  } else {
    next = _mm512_castsi512_si128(tweak);
  }

  if (tail != 0) {
    const __m128i first = kEnc ? next : times_x1(next);
    const __m128i second = kEnc ? times_x1(next) : next;
    uint8_t cc[16], pp[16];
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(cc),
        _mm_xor_si128(
            crypt1<kEnc>(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), first), k),
            first));
    std::memcpy(pp, in + 16, tail);
    std::memcpy(pp + tail, cc + tail, 16 - tail);
    std::memcpy(out + 16, cc, tail);
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out),
        _mm_xor_si128(
            crypt1<kEnc>(
                _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pp)), second), k),
            second));
    OPENSSL_cleanse(cc, sizeof(cc));
    OPENSSL_cleanse(pp, sizeof(pp));
  }
  OPENSSL_cleanse(k, sizeof(k));
}

}  // namespace

void aes_hw_xts_encrypt_avx512(const uint8_t* in, uint8_t* out, size_t length,
                               const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                               const uint8_t* iv) {
  xts512<true>(in, out, length, key1, key2, iv);
}

void aes_hw_xts_decrypt_avx512(const uint8_t* in, uint8_t* out, size_t length,
                               const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                               const uint8_t* iv) {
  xts512<false>(in, out, length, key1, key2, iv);
}

}  // namespace tazu_lc
