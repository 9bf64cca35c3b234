// SHA-1 kernels for x86-64: the SHA extensions; SSSE3 and AVX forms that compute the
// message schedule four words at a time in 128-bit registers; and an AVX2 form that
// schedules two blocks at once in 256-bit registers and runs the rounds with BMI1/BMI2
// (andn, rorx).

#include <immintrin.h>

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"

namespace tazu_lc {

namespace {

constexpr uint32_t kSha1K[4] = {0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xca62c1d6u};

// W[t..t+3] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]). W[t+3] needs W[t] of the same
// group: compute with a zero in its place, then fold in rol1(W[t]) (= rol2 of the first
// result's lane 0, moved to lane 3).
#define TAZULC_SHA1_SCHEDULE_STEP(vec, xor_, or_, srli, slli, alignr, srli_bytes, slli_bytes, x0, \
                                  x1, x2, x3, out)                                                \
  do {                                                                                            \
    vec t_ = xor_(xor_(x0, alignr(x1, x0, 8)), xor_(x2, srli_bytes(x3, 4)));                      \
    vec r_ = or_(slli(t_, 1), srli(t_, 31));                                                      \
    vec u_ = slli_bytes(t_, 12);                                                                  \
    out = xor_(r_, or_(slli(u_, 2), srli(u_, 30)));                                               \
  } while (0)

// One block; the schedule runs four words ahead of the scalar rounds so that both
// proceed at once.
__attribute__((always_inline, target("ssse3"))) inline void sha1_block_vec(uint32_t* state,
                                                                           const uint8_t* in) {
  const __m128i bswap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  alignas(16) uint32_t wk[80];
  __m128i x[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; i++) {
    x[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), bswap);
    _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * i),
                    _mm_add_epi32(x[i], _mm_set1_epi32(static_cast<int>(kSha1K[0]))));
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 20
  for (int group = 0; group < 20; group++) {
    if (group + 4 < 20) {
      const int n = group + 4;
      __m128i w;
      TAZULC_SHA1_SCHEDULE_STEP(__m128i, _mm_xor_si128, _mm_or_si128, _mm_srli_epi32,
                                _mm_slli_epi32, _mm_alignr_epi8, _mm_srli_si128, _mm_slli_si128,
                                x[n & 3], x[(n + 1) & 3], x[(n + 2) & 3], x[(n + 3) & 3], w);
      x[n & 3] = w;
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * n),
                      _mm_add_epi32(w, _mm_set1_epi32(static_cast<int>(kSha1K[n / 5]))));
    }
    sha1_four_rounds(a, b, c, d, e, wk, 4 * group);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

__attribute__((target("ssse3"))) void sha1_block_data_order_ssse3(uint32_t* state,
                                                                  const uint8_t* in,
                                                                  size_t num_blocks) {
  for (; num_blocks > 0; num_blocks--, in += 64) {
    sha1_block_vec(state, in);
  }
}

__attribute__((target("avx"))) void sha1_block_data_order_avx(uint32_t* state, const uint8_t* in,
                                                              size_t num_blocks) {
  for (; num_blocks > 0; num_blocks--, in += 64) {
    sha1_block_vec(state, in);
  }
}

// Two blocks per pass: the low 128-bit lane schedules block i, the high lane block i+1.
// A lone last block is scheduled in both lanes and hashed once.
__attribute__((target("avx2,bmi,bmi2"))) void sha1_block_data_order_avx2(uint32_t* state,
                                                                         const uint8_t* in,
                                                                         size_t num_blocks) {
  const __m256i bswap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 12,
                                        13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  while (num_blocks > 0) {
    const uint8_t* second = num_blocks >= 2 ? in + 64 : in;
    alignas(32) uint32_t wk[2][80];
    __m256i x[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; i++) {
      const __m256i both = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i)), 1);
      x[i] = _mm256_shuffle_epi8(both, bswap);
    }
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++) {
      __m256i w;
      if (g < 4) {
        w = x[g];
      } else {
        TAZULC_SHA1_SCHEDULE_STEP(__m256i, _mm256_xor_si256, _mm256_or_si256, _mm256_srli_epi32,
                                  _mm256_slli_epi32, _mm256_alignr_epi8, _mm256_srli_si256,
                                  _mm256_slli_si256, x[g & 3], x[(g + 1) & 3], x[(g + 2) & 3],
                                  x[(g + 3) & 3], w);
        x[g & 3] = w;
      }
      const __m256i wkv = _mm256_add_epi32(w, _mm256_set1_epi32(static_cast<int>(kSha1K[g / 5])));
      _mm_store_si128(reinterpret_cast<__m128i*>(wk[0] + 4 * g), _mm256_castsi256_si128(wkv));
      _mm_store_si128(reinterpret_cast<__m128i*>(wk[1] + 4 * g), _mm256_extracti128_si256(wkv, 1));
    }
    sha1_rounds_from_schedule(state, wk[0]);
    if (num_blocks >= 2) {
      sha1_rounds_from_schedule(state, wk[1]);
      num_blocks -= 2;
      in += 128;
    } else {
      num_blocks = 0;
    }
  }
}

#undef TAZULC_SHA1_SCHEDULE_STEP

__attribute__((target("sha,sse4.1"))) void sha1_block_data_order_hw(uint32_t* state,
                                                                    const uint8_t* in,
                                                                    size_t num_blocks) {
  // Whole 16 bytes reversed: the words come out in the order sha1rnds4 expects (W0 in
  // the top lane) and big-endian.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1b);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; num_blocks > 0; num_blocks--, in += 64) {
    const __m128i abcd_save = abcd, e_save = e0;
    __m128i msg[4];
    __m128i e1 = _mm_setzero_si128();
#pragma GCC unroll 20
    for (int g = 0; g < 20; g++) {
      if (g < 4) {
        msg[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * g)),
                                  reverse);
      }
      // The E input alternates between e0 and e1; the other one takes ABCD before the
      // rounds, to become the next group's E through sha1nexte.
      __m128i& e_in = (g & 1) ? e1 : e0;
      __m128i& e_next = (g & 1) ? e0 : e1;
      if (g == 0) {
        e_in = _mm_add_epi32(e_in, msg[0]);
      } else {
        e_in = _mm_sha1nexte_epu32(e_in, msg[g & 3]);
      }
      e_next = abcd;
      if (g >= 3 && g <= 18) {
        msg[(g + 1) & 3] = _mm_sha1msg2_epu32(msg[(g + 1) & 3], msg[g & 3]);
      }
      switch (g / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, e_in, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, e_in, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, e_in, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, e_in, 3);
          break;
      }
      if (g >= 1 && g <= 16) {
        msg[(g + 3) & 3] = _mm_sha1msg1_epu32(msg[(g + 3) & 3], msg[g & 3]);
      }
      if (g >= 2 && g <= 17) {
        msg[(g + 2) & 3] = _mm_xor_si128(msg[(g + 2) & 3], msg[g & 3]);
      }
    }
    e0 = _mm_sha1nexte_epu32(e0, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace tazu_lc
