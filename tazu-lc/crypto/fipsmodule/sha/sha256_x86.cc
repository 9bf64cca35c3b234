// SHA-256 kernels for x86-64: the SHA extensions; a two-block AVX2+BMI2 kernel (in
// assembly, which this file only enters); and SSSE3/AVX forms that compute the message
// schedule four words at a time in 128-bit registers.

#include <immintrin.h>

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

#define TAZULC_SHA256_VEC_TARGET __attribute__((always_inline, target("ssse3")))

TAZULC_SHA256_VEC_TARGET inline __m128i rotr_epi32(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi32(x, n), _mm_slli_epi32(x, 32 - n));
}
TAZULC_SHA256_VEC_TARGET inline __m128i small_sigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr_epi32(x, 7), rotr_epi32(x, 18)), _mm_srli_epi32(x, 3));
}
TAZULC_SHA256_VEC_TARGET inline __m128i small_sigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr_epi32(x, 17), rotr_epi32(x, 19)), _mm_srli_epi32(x, 10));
}

// One block. The schedule runs four words at a time (W[t+2] and W[t+3] need W[t] and
// W[t+1] of the same group, so σ1 runs on two lanes at a time), four words ahead of the
// scalar rounds, so the vector unit works while the rounds wait on their dependency chain.
TAZULC_SHA256_VEC_TARGET inline void sha256_block_vec(uint32_t* state, const uint8_t* in) {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m128i* k = reinterpret_cast<const __m128i*>(kSha256RoundConstants);
  alignas(16) uint32_t wk[64];
  __m128i x[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), bswap);
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * i),
                    _mm_add_epi32(x[i], _mm_load_si128(k + i)));
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 16
  for (int group = 0; group < 16; group++) {
    if (group + 4 < 16) {
      const int n = group + 4;
      const __m128i x0 = x[n & 3], x1 = x[(n + 1) & 3], x2 = x[(n + 2) & 3], x3 = x[(n + 3) & 3];
      __m128i w = _mm_add_epi32(_mm_add_epi32(x0, small_sigma0(_mm_alignr_epi8(x1, x0, 4))),
                                _mm_alignr_epi8(x3, x2, 4));
      w = _mm_add_epi32(w, _mm_srli_si128(small_sigma1(x3), 8));
      w = _mm_add_epi32(w, _mm_slli_si128(small_sigma1(w), 8));
      x[n & 3] = w;
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * n),
                      _mm_add_epi32(w, _mm_load_si128(k + n)));
    }
#pragma GCC unroll 4
    for (int r = 4 * group; r < 4 * group + 4; r++) {
      sha2_round<Sha256Words>(a, b, c, d, e, f, g, h, wk[r]);
    }
  }
  sha2_add_to_state(state, a, b, c, d, e, f, g, h);
}

#undef TAZULC_SHA256_VEC_TARGET

}  // namespace

__attribute__((target("ssse3"))) void sha256_block_data_order_ssse3(uint32_t* state,
                                                                    const uint8_t* in,
                                                                    size_t num_blocks) {
  for (; num_blocks > 0; num_blocks--, in += 64) {
    sha256_block_vec(state, in);
  }
}

__attribute__((target("avx"))) void sha256_block_data_order_avx(uint32_t* state, const uint8_t* in,
                                                                size_t num_blocks) {
  for (; num_blocks > 0; num_blocks--, in += 64) {
    sha256_block_vec(state, in);
  }
}

// The two-block AVX2+BMI2 kernel is written in assembly (sha256_avx2_x86_64.S): its
// rounds are bound by the integer units, and only a fixed register allocation and a
// hand-placed schedule keep them there.
void sha256_block_data_order_avx2(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  tazu_lc_sha256_block_data_order_avx2_asm(state, in, num_blocks);
}

// The SHA extensions keep the state as ABEF/CDGH pairs and run two rounds per
// instruction; the schedule comes from sha256msg1/sha256msg2.
__attribute__((target("sha,sse4.1"))) void sha256_block_data_order_hw(uint32_t* state,
                                                                      const uint8_t* in,
                                                                      size_t num_blocks) {
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
  const __m128i* k = reinterpret_cast<const __m128i*>(kSha256RoundConstants);

  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));         // DCBA
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));  // HGFE
  tmp = _mm_shuffle_epi32(tmp, 0xb1);                                             // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1b);                                       // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);                               // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xf0);                                    // CDGH

  for (; num_blocks > 0; num_blocks--, in += 64) {
    const __m128i abef = state0, cdgh = state1;
    __m128i msg[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; g++) {
      if (g < 4) {
        msg[g] =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * g)), bswap);
      }
      __m128i wk = _mm_add_epi32(msg[g & 3], _mm_load_si128(k + g));
      state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
      if (g >= 3 && g <= 14) {
        // W[4(g+1)..] = msg2(msg1(...) + W[4g-3..4g+0], W[4g..4g+3])
        const __m128i t = _mm_alignr_epi8(msg[g & 3], msg[(g + 3) & 3], 4);
        msg[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(msg[(g + 1) & 3], t), msg[g & 3]);
      }
      wk = _mm_shuffle_epi32(wk, 0x0e);
      state0 = _mm_sha256rnds2_epu32(state0, state1, wk);
      if (g >= 1 && g <= 12) {
        msg[(g + 3) & 3] = _mm_sha256msg1_epu32(msg[(g + 3) & 3], msg[g & 3]);
      }
    }
    state0 = _mm_add_epi32(state0, abef);
    state1 = _mm_add_epi32(state1, cdgh);
  }

  tmp = _mm_shuffle_epi32(state0, 0x1b);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xb1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xf0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), state1);
}

}  // namespace tazu_lc
