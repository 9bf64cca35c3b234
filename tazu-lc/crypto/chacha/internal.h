// ChaCha20 kernels and the vector building blocks they share with the combined
// ChaCha20-Poly1305 kernels.
//
// Every kernel takes (out, in, len, key words, counter block): the counter block is
// word 0 the block counter and words 1-3 the nonce, each little-endian. A kernel needs
// len > 0, advances a private copy of word 0 by one per 64-byte block (wrapping), never
// writes the counter block back, and uses the leading bytes of the last block's key
// stream for a partial block. All give byte-identical output.
#pragma once

#include <immintrin.h>

#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/base.h"
#include "tazu_lc/cpu.h"

#define TAZULC_CHACHA_SSSE3 __attribute__((target("ssse3")))
#define TAZULC_CHACHA_AVX2 __attribute__((target("avx2")))
#define TAZULC_CHACHA_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))

namespace tazu_lc {

void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) TAZULC_EXPORT(ChaCha20_ctr32_nohw);
void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                          const uint32_t counter[4]) TAZULC_EXPORT(ChaCha20_ctr32_ssse3);
void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                             const uint32_t counter[4]) TAZULC_EXPORT(ChaCha20_ctr32_ssse3_4x);
void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) TAZULC_EXPORT(ChaCha20_ctr32_avx2);
// Sixteen blocks per step in 512-bit registers; AVX-512 F, BW and VL.
void ChaCha20_ctr32_avx512(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                           const uint32_t counter[4]) TAZULC_EXPORT(ChaCha20_ctr32_avx512);

// The capability words of the 512-bit kernels: AVX-512 F, BW and VL.
inline bool chacha_avx512_capable() { return (OPENSSL_ia32cap_P[2] & 0xC0010020u) == 0xC0010020u; }

namespace chacha {

inline constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline void xor_bytes(uint8_t* out, const uint8_t* in, const uint8_t* ks, size_t n) {
  for (size_t i = 0; i < n; i++) {
    out[i] = static_cast<uint8_t>(in[i] ^ ks[i]);
  }
}

// ---- 128-bit vectors ------------------------------------------------------------------

TAZULC_CHACHA_SSSE3 inline __m128i rotl16(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
TAZULC_CHACHA_SSSE3 inline __m128i rotl8(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
template <int S>
TAZULC_CHACHA_SSSE3 inline __m128i rotl(__m128i v) {
  return _mm_or_si128(_mm_slli_epi32(v, S), _mm_srli_epi32(v, 32 - S));
}

TAZULC_CHACHA_SSSE3 inline void quarter_round(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = _mm_add_epi32(a, b);
  d = rotl16(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<12>(_mm_xor_si128(b, c));
  a = _mm_add_epi32(a, b);
  d = rotl8(_mm_xor_si128(d, a));
  c = _mm_add_epi32(c, d);
  b = rotl<7>(_mm_xor_si128(b, c));
}

// N blocks (counters c .. c+N-1) in row form, one state per four registers, in lockstep;
// writes 64·N bytes of key stream.
template <int N>
TAZULC_CHACHA_SSSE3 inline void rows_sse(uint8_t* ks, const uint32_t key[8],
                                         const uint32_t counter[4]) {
  const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSigma));
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4));
  const __m128i d0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
  __m128i a[N], b[N], c[N], d[N], dd[N];
  for (int j = 0; j < N; j++) {
    a[j] = a0;
    b[j] = b0;
    c[j] = c0;
    dd[j] = d[j] = _mm_add_epi32(d0, _mm_setr_epi32(j, 0, 0, 0));
  }
  for (int round = 0; round < 10; round++) {
    for (int j = 0; j < N; j++) {
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm_shuffle_epi32(b[j], 0x39);
      c[j] = _mm_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm_shuffle_epi32(d[j], 0x93);
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm_shuffle_epi32(b[j], 0x93);
      c[j] = _mm_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm_shuffle_epi32(d[j], 0x39);
    }
  }
  for (int j = 0; j < N; j++) {
    auto* o = reinterpret_cast<__m128i*>(ks + 64 * j);
    _mm_storeu_si128(o, _mm_add_epi32(a[j], a0));
    _mm_storeu_si128(o + 1, _mm_add_epi32(b[j], b0));
    _mm_storeu_si128(o + 2, _mm_add_epi32(c[j], c0));
    _mm_storeu_si128(o + 3, _mm_add_epi32(d[j], dd[j]));
  }
}

// The 16 state words of four blocks (counters c .. c+3), one word per register.
TAZULC_CHACHA_SSSE3 inline void rounds_4x(__m128i x[16]) {
  for (int round = 0; round < 10; round++) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
}

TAZULC_CHACHA_SSSE3 inline void transpose4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t1);
  b = _mm_unpackhi_epi64(t0, t1);
  c = _mm_unpacklo_epi64(t2, t3);
  d = _mm_unpackhi_epi64(t2, t3);
}

// Exactly 256 bytes: four blocks XORed into in.
TAZULC_CHACHA_SSSE3 inline void xor_4x(uint8_t* out, const uint8_t* in, const uint32_t key[8],
                                       const uint32_t counter[4]) {
  __m128i input[16], x[16];
  for (int i = 0; i < 4; i++) {
    input[i] = _mm_set1_epi32(static_cast<int>(kSigma[i]));
  }
  for (int i = 0; i < 8; i++) {
    input[4 + i] = _mm_set1_epi32(static_cast<int>(key[i]));
  }
  input[12] =
      _mm_add_epi32(_mm_set1_epi32(static_cast<int>(counter[0])), _mm_setr_epi32(0, 1, 2, 3));
  for (int i = 1; i < 4; i++) {
    input[12 + i] = _mm_set1_epi32(static_cast<int>(counter[i]));
  }
  for (int i = 0; i < 16; i++) {
    x[i] = input[i];
  }
  rounds_4x(x);
  for (int i = 0; i < 16; i++) {
    x[i] = _mm_add_epi32(x[i], input[i]);
  }
  for (int g = 0; g < 4; g++) {
    transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
  }
  // After the transposes x[4g + b] holds words 4g..4g+3 of block b.
  for (int b = 0; b < 4; b++) {
    for (int g = 0; g < 4; g++) {
      const auto* src = reinterpret_cast<const __m128i*>(in + 64 * b + 16 * g);
      auto* dst = reinterpret_cast<__m128i*>(out + 64 * b + 16 * g);
      _mm_storeu_si128(dst, _mm_xor_si128(_mm_loadu_si128(src), x[4 * g + b]));
    }
  }
}

// ---- 256-bit vectors ------------------------------------------------------------------

TAZULC_CHACHA_AVX2 inline __m256i rotl16(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                          5, 10, 11, 8, 9, 14, 15, 12, 13));
}
TAZULC_CHACHA_AVX2 inline __m256i rotl8(__m256i v) {
  return _mm256_shuffle_epi8(
      v, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5,
                          6, 11, 8, 9, 10, 15, 12, 13, 14));
}
template <int S>
TAZULC_CHACHA_AVX2 inline __m256i rotl(__m256i v) {
  return _mm256_or_si256(_mm256_slli_epi32(v, S), _mm256_srli_epi32(v, 32 - S));
}

TAZULC_CHACHA_AVX2 inline void quarter_round(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  a = _mm256_add_epi32(a, b);
  d = rotl16(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotl<12>(_mm256_xor_si256(b, c));
  a = _mm256_add_epi32(a, b);
  d = rotl8(_mm256_xor_si256(d, a));
  c = _mm256_add_epi32(c, d);
  b = rotl<7>(_mm256_xor_si256(b, c));
}

// 2N blocks in row form, two blocks per register (counters c+2j in the low lane, c+2j+1
// in the high lane); writes 128·N bytes of key stream.
template <int N>
TAZULC_CHACHA_AVX2 inline void rows_avx2(uint8_t* ks, const uint32_t key[8],
                                         const uint32_t counter[4]) {
  const __m256i a0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kSigma)));
  const __m256i b0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key)));
  const __m256i c0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 4)));
  const __m256i d0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)));
  __m256i a[N], b[N], c[N], d[N], dd[N];
  for (int j = 0; j < N; j++) {
    a[j] = a0;
    b[j] = b0;
    c[j] = c0;
    dd[j] = d[j] = _mm256_add_epi32(d0, _mm256_setr_epi32(2 * j, 0, 0, 0, 2 * j + 1, 0, 0, 0));
  }
  for (int round = 0; round < 10; round++) {
    for (int j = 0; j < N; j++) {
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm256_shuffle_epi32(b[j], 0x39);
      c[j] = _mm256_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm256_shuffle_epi32(d[j], 0x93);
      quarter_round(a[j], b[j], c[j], d[j]);
      b[j] = _mm256_shuffle_epi32(b[j], 0x93);
      c[j] = _mm256_shuffle_epi32(c[j], 0x4e);
      d[j] = _mm256_shuffle_epi32(d[j], 0x39);
    }
  }
  for (int j = 0; j < N; j++) {
    const __m256i ra = _mm256_add_epi32(a[j], a0), rb = _mm256_add_epi32(b[j], b0);
    const __m256i rc = _mm256_add_epi32(c[j], c0), rd = _mm256_add_epi32(d[j], dd[j]);
    auto* o = reinterpret_cast<__m256i*>(ks + 128 * j);
    _mm256_storeu_si256(o, _mm256_permute2x128_si256(ra, rb, 0x20));
    _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(rc, rd, 0x20));
    _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(ra, rb, 0x31));
    _mm256_storeu_si256(o + 3, _mm256_permute2x128_si256(rc, rd, 0x31));
  }
}

TAZULC_CHACHA_AVX2 inline void transpose4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t1);
  b = _mm256_unpackhi_epi64(t0, t1);
  c = _mm256_unpacklo_epi64(t2, t3);
  d = _mm256_unpackhi_epi64(t2, t3);
}

TAZULC_CHACHA_AVX2 inline __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
TAZULC_CHACHA_AVX2 inline __m256i splat(uint32_t v) {
  return _mm256_set1_epi32(static_cast<int>(v));
}

// Exactly 512 bytes: eight blocks (counters c .. c+7) XORed into in. `between(round)` runs
// between the column and the diagonal half of each of the ten double rounds, so that
// scalar work (the combined kernels' Poly1305) overlaps the vector work; it must not
// depend on the output of this call.
template <typename Between>
TAZULC_CHACHA_AVX2 inline void xor_8x(uint8_t* out, const uint8_t* in, const uint32_t key[8],
                                      const uint32_t counter[4], Between between) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  __m256i x0 = splat(kSigma[0]), x1 = splat(kSigma[1]), x2 = splat(kSigma[2]),
          x3 = splat(kSigma[3]);
  __m256i x4 = splat(key[0]), x5 = splat(key[1]), x6 = splat(key[2]), x7 = splat(key[3]);
  __m256i x8 = splat(key[4]), x9 = splat(key[5]), x10 = splat(key[6]), x11 = splat(key[7]);
  __m256i x12 = add32(splat(counter[0]), lanes), x13 = splat(counter[1]);
  __m256i x14 = splat(counter[2]), x15 = splat(counter[3]);
  for (int round = 0; round < 10; round++) {
    quarter_round(x0, x4, x8, x12);
    quarter_round(x1, x5, x9, x13);
    quarter_round(x2, x6, x10, x14);
    quarter_round(x3, x7, x11, x15);
    between(round);
    quarter_round(x0, x5, x10, x15);
    quarter_round(x1, x6, x11, x12);
    quarter_round(x2, x7, x8, x13);
    quarter_round(x3, x4, x9, x14);
  }
  __m256i x[16] = {add32(x0, splat(kSigma[0])),
                   add32(x1, splat(kSigma[1])),
                   add32(x2, splat(kSigma[2])),
                   add32(x3, splat(kSigma[3])),
                   add32(x4, splat(key[0])),
                   add32(x5, splat(key[1])),
                   add32(x6, splat(key[2])),
                   add32(x7, splat(key[3])),
                   add32(x8, splat(key[4])),
                   add32(x9, splat(key[5])),
                   add32(x10, splat(key[6])),
                   add32(x11, splat(key[7])),
                   add32(x12, add32(splat(counter[0]), lanes)),
                   add32(x13, splat(counter[1])),
                   add32(x14, splat(counter[2])),
                   add32(x15, splat(counter[3]))};
  for (int g = 0; g < 4; g++) {
    transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
  }
  // x[4g + b]: words 4g..4g+3 of block b (low lane) and of block b + 4 (high lane).
  auto emit = [&](int block, __m256i lo, __m256i hi) TAZULC_CHACHA_AVX2 {
    const auto* src = reinterpret_cast<const __m256i*>(in + 64 * block);
    auto* dst = reinterpret_cast<__m256i*>(out + 64 * block);
    _mm256_storeu_si256(dst, _mm256_xor_si256(_mm256_loadu_si256(src), lo));
    _mm256_storeu_si256(dst + 1, _mm256_xor_si256(_mm256_loadu_si256(src + 1), hi));
  };
  for (int b = 0; b < 4; b++) {
    emit(b, _mm256_permute2x128_si256(x[b], x[4 + b], 0x20),
         _mm256_permute2x128_si256(x[8 + b], x[12 + b], 0x20));
    emit(b + 4, _mm256_permute2x128_si256(x[b], x[4 + b], 0x31),
         _mm256_permute2x128_si256(x[8 + b], x[12 + b], 0x31));
  }
}

TAZULC_CHACHA_AVX2 inline void xor_8x(uint8_t* out, const uint8_t* in, const uint32_t key[8],
                                      const uint32_t counter[4]) {
  xor_8x(out, in, key, counter, [](int) {});
}

// ---- 512-bit vectors ------------------------------------------------------------------

// The permutes and the rotate are written in their all-lanes zero-masked forms, which
// compile to the plain instructions: GCC 12's unmasked intrinsics start from an undefined
// register, which its -Wmaybe-uninitialized reports once they are inlined.
constexpr __mmask16 kAllLanes = 0xFFFF;

template <int S>
TAZULC_CHACHA_AVX512 inline __m512i rotl(__m512i v) {
  return _mm512_maskz_rol_epi32(kAllLanes, v, S);
}

TAZULC_CHACHA_AVX512 inline void quarter_round(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  a = _mm512_add_epi32(a, b);
  d = rotl<16>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d);
  b = rotl<12>(_mm512_xor_si512(b, c));
  a = _mm512_add_epi32(a, b);
  d = rotl<8>(_mm512_xor_si512(d, a));
  c = _mm512_add_epi32(c, d);
  b = rotl<7>(_mm512_xor_si512(b, c));
}

TAZULC_CHACHA_AVX512 inline __m512i splat16(uint32_t v) {
  return _mm512_set1_epi32(static_cast<int>(v));
}

TAZULC_CHACHA_AVX512 inline void transpose4(__m512i& a, __m512i& b, __m512i& c, __m512i& d) {
  const __m512i t0 = _mm512_maskz_unpacklo_epi32(kAllLanes, a, b);
  const __m512i t1 = _mm512_maskz_unpacklo_epi32(kAllLanes, c, d);
  const __m512i t2 = _mm512_maskz_unpackhi_epi32(kAllLanes, a, b);
  const __m512i t3 = _mm512_maskz_unpackhi_epi32(kAllLanes, c, d);
  a = _mm512_maskz_unpacklo_epi64(0xFF, t0, t1);
  b = _mm512_maskz_unpackhi_epi64(0xFF, t0, t1);
  c = _mm512_maskz_unpacklo_epi64(0xFF, t2, t3);
  d = _mm512_maskz_unpackhi_epi64(0xFF, t2, t3);
}

// Lanes of a and b chosen by kImm as VSHUFI32X4 does.
template <int kImm>
TAZULC_CHACHA_AVX512 inline __m512i shuffle_lanes(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i32x4(kAllLanes, a, b, kImm);
}

// Exactly 1,024 bytes: sixteen blocks (counters c .. c+15), one state word of all sixteen
// per register, XORed into in. `between(round)` runs between the column and the diagonal
// half of each double round, as for xor_8x.
template <typename Between>
TAZULC_CHACHA_AVX512 inline void xor_16x(uint8_t* out, const uint8_t* in, const uint32_t key[8],
                                         const uint32_t counter[4], Between between) {
  const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i k0 = splat16(key[0]), k1 = splat16(key[1]), k2 = splat16(key[2]);
  const __m512i k3 = splat16(key[3]), k4 = splat16(key[4]), k5 = splat16(key[5]);
  const __m512i k6 = splat16(key[6]), k7 = splat16(key[7]);
  const __m512i c0 = _mm512_add_epi32(splat16(counter[0]), lanes);
  const __m512i n1 = splat16(counter[1]), n2 = splat16(counter[2]), n3 = splat16(counter[3]);
  __m512i x0 = splat16(kSigma[0]), x1 = splat16(kSigma[1]), x2 = splat16(kSigma[2]);
  __m512i x3 = splat16(kSigma[3]);
  __m512i x4 = k0, x5 = k1, x6 = k2, x7 = k3, x8 = k4, x9 = k5, x10 = k6, x11 = k7;
  __m512i x12 = c0, x13 = n1, x14 = n2, x15 = n3;
  for (int round = 0; round < 10; round++) {
    quarter_round(x0, x4, x8, x12);
    quarter_round(x1, x5, x9, x13);
    quarter_round(x2, x6, x10, x14);
    quarter_round(x3, x7, x11, x15);
    between(round);
    quarter_round(x0, x5, x10, x15);
    quarter_round(x1, x6, x11, x12);
    quarter_round(x2, x7, x8, x13);
    quarter_round(x3, x4, x9, x14);
  }
  __m512i x[16] = {_mm512_add_epi32(x0, splat16(kSigma[0])),
                   _mm512_add_epi32(x1, splat16(kSigma[1])),
                   _mm512_add_epi32(x2, splat16(kSigma[2])),
                   _mm512_add_epi32(x3, splat16(kSigma[3])),
                   _mm512_add_epi32(x4, k0),
                   _mm512_add_epi32(x5, k1),
                   _mm512_add_epi32(x6, k2),
                   _mm512_add_epi32(x7, k3),
                   _mm512_add_epi32(x8, k4),
                   _mm512_add_epi32(x9, k5),
                   _mm512_add_epi32(x10, k6),
                   _mm512_add_epi32(x11, k7),
                   _mm512_add_epi32(x12, c0),
                   _mm512_add_epi32(x13, n1),
                   _mm512_add_epi32(x14, n2),
                   _mm512_add_epi32(x15, n3)};
  for (int g = 0; g < 4; g++) {
    transpose4(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3]);
  }
  // x[4g + b], lane l: words 4g..4g+3 of block b + 4l. Gathering the four 128-bit lanes
  // of x[b], x[4 + b], x[8 + b] and x[12 + b] gives blocks b, b + 4, b + 8 and b + 12.
  for (int b = 0; b < 4; b++) {
    const __m512i t0 = shuffle_lanes<0x44>(x[b], x[4 + b]);
    const __m512i t1 = shuffle_lanes<0x44>(x[8 + b], x[12 + b]);
    const __m512i t2 = shuffle_lanes<0xEE>(x[b], x[4 + b]);
    const __m512i t3 = shuffle_lanes<0xEE>(x[8 + b], x[12 + b]);
    const __m512i blocks[4] = {shuffle_lanes<0x88>(t0, t1), shuffle_lanes<0xDD>(t0, t1),
                               shuffle_lanes<0x88>(t2, t3), shuffle_lanes<0xDD>(t2, t3)};
    for (int l = 0; l < 4; l++) {
      const size_t offset = 64 * static_cast<size_t>(b + 4 * l);
      _mm512_storeu_si512(out + offset,
                          _mm512_xor_si512(_mm512_loadu_si512(in + offset), blocks[l]));
    }
  }
}

}  // namespace chacha
}  // namespace tazu_lc
