// SHA-512 kernel for x86-64 with AVX: the message schedule two words at a time in 128-bit
// registers (W[t] and W[t+1] only need words at least two back, so a pair has no internal
// dependency), then the scalar rounds.

#include <immintrin.h>

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"
#include "crypto/internal.h"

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

// The schedule for the pair of words eight pairs ahead is computed between the rounds,
// so the vector unit works while the scalar rounds wait on their dependency chain.
__attribute__((target("avx"))) void sha512_block_data_order_avx(uint64_t* state, const uint8_t* in,
                                                                size_t num_blocks) {
  const __m128i bswap = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i* k = reinterpret_cast<const __m128i*>(kSha512RoundConstants);
  for (; num_blocks > 0; num_blocks--, in += 128) {
    alignas(16) uint64_t wk[80];
    // x[j & 7] holds W[2j], W[2j+1].
    __m128i x[8];
#pragma GCC unroll 8
    for (int j = 0; j < 8; j++) {
      x[j] =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)), bswap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * j),
                      _mm_add_epi64(x[j], _mm_load_si128(k + j)));
    }

    uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 40
    for (int j = 0; j < 40; j++) {
      if (j + 8 < 40) {
        const int n = j + 8;  // the pair W[2n], W[2n+1]
        const __m128i w16 = x[n & 7];
        const __m128i w15 = _mm_alignr_epi8(x[(n + 1) & 7], x[n & 7], 8);
        const __m128i w7 = _mm_alignr_epi8(x[(n + 5) & 7], x[(n + 4) & 7], 8);
        const __m128i w2 = x[(n + 7) & 7];
        const __m128i w = _mm_add_epi64(_mm_add_epi64(w16, small_sigma0(w15)),
                                        _mm_add_epi64(w7, small_sigma1(w2)));
        x[n & 7] = w;
        _mm_store_si128(reinterpret_cast<__m128i*>(wk + 2 * n),
                        _mm_add_epi64(w, _mm_load_si128(k + n)));
      }
#pragma GCC unroll 2
      for (int r = 2 * j; r < 2 * j + 2; r++) {
        sha2_round<Sha512Words>(a, b, c, d, e, f, g, h, wk[r]);
      }
    }
    sha2_add_to_state(state, a, b, c, d, e, f, g, h);
  }
}

}  // namespace tazu_lc

namespace tazu_lc {

namespace {

#define TAZULC_SHA512_AVX2_TARGET __attribute__((always_inline, target("avx2,bmi,bmi2")))

// With AVX-512VL: VPRORQ and one three-way XOR. The rotates are written in their
// all-lanes zero-masked form (GCC 12's unmasked intrinsic starts from an undefined
// register, which -Wmaybe-uninitialized reports once inlined).
#define TAZULC_SHA512_VL_TARGET \
  __attribute__((always_inline, target("avx2,bmi,bmi2,avx512f,avx512vl")))
TAZULC_SHA512_VL_TARGET inline __m256i sigma0_vl(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_maskz_ror_epi64(0xF, x, 1),
                                   _mm256_maskz_ror_epi64(0xF, x, 8), _mm256_srli_epi64(x, 7),
                                   0x96);
}
TAZULC_SHA512_VL_TARGET inline __m256i sigma1_vl(__m256i x) {
  return _mm256_ternarylogic_epi64(_mm256_maskz_ror_epi64(0xF, x, 19),
                                   _mm256_maskz_ror_epi64(0xF, x, 61), _mm256_srli_epi64(x, 6),
                                   0x96);
}
#undef TAZULC_SHA512_VL_TARGET

// One round. `bc` carries b ^ c from the round before (this round's a ^ b is the next
// round's b ^ c). Ch is (e & f) + (~e & g) and Maj is (a & (b ^ c)) + (b & c): the terms
// of each have no bit in common, so the sum equals the usual OR. Written as sums, every
// part of the new a and e is one addition, which the compiler orders by readiness; the
// sigmas, the last to be ready, come last instead of waiting for Ch's or Maj's final XOR.
// andn gives ~e & g in one instruction.
TAZULC_SHA512_AVX2_TARGET inline void sha512_round_bmi2(uint64_t& a, uint64_t& b, uint64_t& c,
                                                        uint64_t& d, uint64_t& e, uint64_t& f,
                                                        uint64_t& g, uint64_t& h, uint64_t& bc,
                                                        uint64_t wk) {
  const uint64_t t1 = h + wk + (e & f) + (~e & g) +
                      (CRYPTO_rotr_u64(e, 14) ^ CRYPTO_rotr_u64(e, 18) ^ CRYPTO_rotr_u64(e, 41));
  const uint64_t ab = a ^ b;
  const uint64_t t2 = (CRYPTO_rotr_u64(a, 28) ^ CRYPTO_rotr_u64(a, 34) ^ CRYPTO_rotr_u64(a, 39)) +
                      (a & bc) + (b & c);
  bc = ab;
  sha2_round_shift(a, b, c, d, e, f, g, h, t1, t2);
}

}  // namespace

// The AVX2 form is written in assembly (sha512_avx2_x86_64.S), where the register
// allocation is fixed: compiled from the shared body below, the rounds spent five
// register copies each on moving the working variables, and the integer units, which
// bound the rounds, ran about a fifth more operations a round.
void sha512_block_data_order_avx2(uint64_t* state, const uint8_t* in, size_t num_blocks) {
  tazu_lc_sha512_block_data_order_avx2_asm(state, in, num_blocks);
}

// The AVX-512VL form, two blocks at a time from one C++ body (sha512_two_blocks.inc): each
// 256-bit register holds a pair of schedule words of the first block in its low half and
// the same pair of the second block in its high half (the per-lane byte alignment keeps
// the halves apart), so one pass of vector work schedules both blocks. The first block's
// rounds run interleaved with the schedule; the second's then read their words from the
// table. The rounds use BMI2's rorx, which neither overwrites its source nor touches the
// flags. VPRORQ and a three-way XOR make the small sigmas short, and with 32 vector
// registers the schedule never spills; the first block's rounds read their words back
// from the table, which measured faster there.
#define TAZULC_SHA512_TWO_BLOCKS_NAME sha512_block_data_order_avx512
#define TAZULC_SHA512_TWO_BLOCKS_TARGET "avx2,bmi,bmi2,avx512f,avx512vl"
#define TAZULC_SHA512_SIGMA0 sigma0_vl
#define TAZULC_SHA512_SIGMA1 sigma1_vl
#define TAZULC_SHA512_TWO_BLOCKS_READ_BACK 1
#include "crypto/fipsmodule/sha/sha512_two_blocks.inc"
#undef TAZULC_SHA512_TWO_BLOCKS_NAME
#undef TAZULC_SHA512_TWO_BLOCKS_TARGET
#undef TAZULC_SHA512_SIGMA0
#undef TAZULC_SHA512_SIGMA1
#undef TAZULC_SHA512_TWO_BLOCKS_READ_BACK

#undef TAZULC_SHA512_AVX2_TARGET

}  // namespace tazu_lc
