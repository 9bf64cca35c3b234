// SHA-512 kernel for x86-64 with AVX: the message schedule two words at a time in 128-bit
// registers (W[t] and W[t+1] only need words at least two back, so a pair has no internal
// dependency), then the scalar rounds.

#include <immintrin.h>

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"

namespace tazu_lc {

namespace {

#define TAZULC_SHA512_VEC_TARGET __attribute__((always_inline, target("avx")))

TAZULC_SHA512_VEC_TARGET inline __m128i rotr_epi64(__m128i x, int n) {
  return _mm_or_si128(_mm_srli_epi64(x, n), _mm_slli_epi64(x, 64 - n));
}
TAZULC_SHA512_VEC_TARGET inline __m128i small_sigma0(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr_epi64(x, 1), rotr_epi64(x, 8)), _mm_srli_epi64(x, 7));
}
TAZULC_SHA512_VEC_TARGET inline __m128i small_sigma1(__m128i x) {
  return _mm_xor_si128(_mm_xor_si128(rotr_epi64(x, 19), rotr_epi64(x, 61)), _mm_srli_epi64(x, 6));
}

#undef TAZULC_SHA512_VEC_TARGET

}  // namespace

__attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t *state,
                                                                const uint8_t *in,
                                                                size_t num_blocks) {
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i *k = reinterpret_cast<const __m128i *>(kSha512RoundConstants);
  for (; num_blocks > 0; num_blocks--, in += 128) {
    alignas(16) uint64_t wk[80];
    // x[j & 7] holds W[2j], W[2j+1].
    __m128i x[8];
#pragma GCC unroll 40
    for (int j = 0; j < 40; j++) {
      __m128i w;
      if (j < 8) {
        w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 16 * j)),
                             bswap);
      } else {
        const __m128i w16 = x[j & 7];                                       // W[t-16], W[t-15]
        const __m128i w15 = _mm_alignr_epi8(x[(j + 1) & 7], x[j & 7], 8);  // W[t-15], W[t-14]
        const __m128i w7 = _mm_alignr_epi8(x[(j + 5) & 7], x[(j + 4) & 7], 8);  // W[t-7], W[t-6]
        const __m128i w2 = x[(j + 7) & 7];                                  // W[t-2], W[t-1]
        w = _mm_add_epi64(_mm_add_epi64(w16, small_sigma0(w15)),
                          _mm_add_epi64(w7, small_sigma1(w2)));
      }
      x[j & 7] = w;
      _mm_store_si128(reinterpret_cast<__m128i *>(wk + 2 * j),
                      _mm_add_epi64(w, _mm_load_si128(k + j)));
    }
    sha512_rounds_from_schedule(state, wk);
  }
}

}  // namespace tazu_lc
