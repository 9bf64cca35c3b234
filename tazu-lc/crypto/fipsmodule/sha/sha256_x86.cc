// SHA-256 kernels for x86-64: the SHA extensions; a two-block AVX2+BMI2 kernel; and
// SSSE3/AVX forms that compute the message schedule four words at a time in 128-bit
// registers.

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

namespace {

#define TAZULC_SHA256_AVX2_TARGET __attribute__((always_inline, target("avx2,bmi,bmi2")))

TAZULC_SHA256_AVX2_TARGET inline __m256i rotr_epi32x8(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

// σ0 on all four words of each half.
TAZULC_SHA256_AVX2_TARGET inline __m256i sigma0x8(__m256i x) {
  return _mm256_xor_si256(_mm256_xor_si256(rotr_epi32x8(x, 7), rotr_epi32x8(x, 18)),
                          _mm256_srli_epi32(x, 3));
}

// σ1 of two words of each half, given with each word repeated in a 64-bit lane (x:x), so
// that a 64-bit right shift by n leaves x rotated right by n in the lane's low word.
// Only the low word of each 64-bit lane is meaningful.
TAZULC_SHA256_AVX2_TARGET inline __m256i sigma1_pairs(__m256i dup) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_srli_epi64(dup, 17), _mm256_srli_epi64(dup, 19)),
                          _mm256_srli_epi32(dup, 10));
}

// One round, written out instruction by instruction: 22 operations and two register
// copies. The rounds are bound by the integer units (the rotations run on only two of
// them), and the compiler's own code for the same C took three more copies and one more
// operation per round; the order matters as much, since the units take ready operations
// oldest first: Σ1(e) and the new e, the round's critical chain, come first, and Σ0(a)
// and Maj fill in behind them (orders that start Σ0 earlier or later measured up to 20 %
// slower). `bc` carries b ^ c from the round before (this round's a ^ b is the next
// round's b ^ c), so Maj is ((a ^ b) & (b ^ c)) ^ b; Ch is ((f ^ g) & e) ^ g; `wk` is
// read straight from the table. The rotations use BMI2's rorx, which leaves its source
// as it is.
TAZULC_SHA256_AVX2_TARGET inline void sha256_round_bmi2(uint32_t& a, uint32_t& b, uint32_t& c,
                                                        uint32_t& d, uint32_t& e, uint32_t& f,
                                                        uint32_t& g, uint32_t& h, uint32_t& bc,
                                                        const uint32_t& wk) {
  uint32_t t0, t1, ab;
  // On exit h holds the new a and d the new e; bc is spent.
  __asm__(
      "addl %[wk], %[h]\n\t"  // h + W[t] + K[t]
      "movl %[f], %[ab]\n\t"
      "xorl %[g], %[ab]\n\t"
      "rorxl $6, %[e], %[t0]\n\t"
      "rorxl $11, %[e], %[t1]\n\t"
      "xorl %[t1], %[t0]\n\t"
      "rorxl $25, %[e], %[t1]\n\t"
      "andl %[e], %[ab]\n\t"
      "xorl %[g], %[ab]\n\t"   // Ch(e, f, g)
      "xorl %[t1], %[t0]\n\t"  // Σ1(e)
      "addl %[ab], %[h]\n\t"
      "rorxl $2, %[a], %[t1]\n\t"
      "addl %[t0], %[h]\n\t"  // T1
      "rorxl $13, %[a], %[t0]\n\t"
      "movl %[a], %[ab]\n\t"
      "addl %[h], %[d]\n\t"   // the new e
      "xorl %[b], %[ab]\n\t"  // a ^ b
      "xorl %[t0], %[t1]\n\t"
      "rorxl $22, %[a], %[t0]\n\t"
      "andl %[ab], %[bc]\n\t"
      "xorl %[t0], %[t1]\n\t"  // Σ0(a)
      "xorl %[b], %[bc]\n\t"   // Maj(a, b, c)
      "addl %[t1], %[h]\n\t"
      "addl %[bc], %[h]\n\t"  // the new a
      : [h] "+r"(h), [d] "+r"(d), [bc] "+r"(bc), [t0] "=&r"(t0), [t1] "=&r"(t1), [ab] "=&r"(ab)
      : [a] "r"(a), [b] "r"(b), [e] "r"(e), [f] "r"(f), [g] "r"(g), [wk] "m"(wk)
      : "cc");
  const uint32_t new_a = h, new_e = d;
  h = g;
  g = f;
  f = e;
  e = new_e;
  d = c;
  c = b;
  b = a;
  a = new_a;
  bc = ab;
}

// The next four schedule words of each half from the four groups before them: x0 holds
// W[t-16..t-13], x1 W[t-12..t-9], x2 W[t-8..t-5], x3 W[t-4..t-1]. W[t+2] and W[t+3]
// need σ1 of W[t] and W[t+1] of the same group, so σ1 runs twice, on two words each time.
TAZULC_SHA256_AVX2_TARGET inline __m256i sha256_schedule4(__m256i x0, __m256i x1, __m256i x2,
                                                          __m256i x3) {
  // Byte shuffles that gather the low words of the two 64-bit lanes of each half into
  // words 0, 1 (low) or 2, 3 (high) and zero the other two.
  const __m256i to_low = _mm256_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1,
                                          0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i to_high =
      _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1,
                       -1, -1, -1, 0, 1, 2, 3, 8, 9, 10, 11);
  __m256i w = _mm256_add_epi32(_mm256_add_epi32(x0, sigma0x8(_mm256_alignr_epi8(x1, x0, 4))),
                               _mm256_alignr_epi8(x3, x2, 4));
  // W[t], W[t+1]: σ1 of W[t-2], W[t-1] (words 2 and 3 of x3, each repeated).
  w = _mm256_add_epi32(w,
                       _mm256_shuffle_epi8(sigma1_pairs(_mm256_shuffle_epi32(x3, 0xFA)), to_low));
  // W[t+2], W[t+3]: σ1 of the W[t], W[t+1] just made (words 0 and 1, each repeated).
  return _mm256_add_epi32(
      w, _mm256_shuffle_epi8(sigma1_pairs(_mm256_shuffle_epi32(w, 0x50)), to_high));
}

}  // namespace

// Two blocks at a time: each 256-bit register holds four schedule words of the first
// block in its low half and the same four of the second block in its high half (the
// per-lane byte alignment and shuffles keep the halves apart), so one pass of vector work
// schedules both blocks. The first block's rounds run interleaved with the schedule; the
// second's then read their words from the table. The rounds use BMI2's rorx, which
// neither overwrites its source nor touches the flags.
__attribute__((target("avx2,bmi,bmi2"))) void sha256_block_data_order_avx2(uint32_t* state,
                                                                           const uint8_t* in,
                                                                           size_t num_blocks) {
  const __m256i bswap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2,
                                         1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m128i* k = reinterpret_cast<const __m128i*>(kSha256RoundConstants);
  while (num_blocks > 0) {
    // With one block left the second half repeats it and its rounds are skipped.
    const uint8_t* second = num_blocks >= 2 ? in + 64 : in;
    // wk[8n .. 8n+3]: words 4n .. 4n+3 of the first block plus constants; wk[8n+4 ..
    // 8n+7]: the same of the second block.
    alignas(32) uint32_t wk[128];
    __m256i x[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      const __m256i raw =
          _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * j)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * j)));
      x[j] = _mm256_shuffle_epi8(raw, bswap);
      _mm256_store_si256(
          reinterpret_cast<__m256i*>(wk + 8 * j),
          _mm256_add_epi32(x[j], _mm256_broadcastsi128_si256(_mm_load_si128(k + j))));
    }

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    uint32_t bc = b ^ c;
    // Sixteen rounds per pass; x[i] holds the group of words 4(jo + i) .. 4(jo + i) + 3.
    // The schedule ends four groups before the rounds do; those last sixteen rounds are a
    // loop-free tail of their own, so the passes carry no test of whether to schedule.
#pragma GCC unroll 1
    for (int jo = 0; jo < 12; jo += 4) {
#pragma GCC unroll 4
      for (int i = 0; i < 4; i++) {
        const int j = jo + i;
        const int n = j + 4;  // the group scheduled during group j's rounds
        const __m256i w = sha256_schedule4(x[i], x[(i + 1) & 3], x[(i + 2) & 3], x[(i + 3) & 3]);
        x[i] = w;
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * n),
                           _mm256_add_epi32(w, _mm256_broadcastsi128_si256(_mm_load_si128(k + n))));
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
          sha256_round_bmi2(a, b, c, d, e, f, g, h, bc, wk[8 * j + r]);
        }
      }
    }
#pragma GCC unroll 4
    for (int j = 12; j < 16; j++) {
#pragma GCC unroll 4
      for (int r = 0; r < 4; r++) {
        sha256_round_bmi2(a, b, c, d, e, f, g, h, bc, wk[8 * j + r]);
      }
    }
    sha2_add_to_state(state, a, b, c, d, e, f, g, h);
    if (num_blocks == 1) {
      break;
    }

    a = state[0], b = state[1], c = state[2], d = state[3];
    e = state[4], f = state[5], g = state[6], h = state[7];
    bc = b ^ c;
#pragma GCC unroll 1
    for (int jo = 0; jo < 16; jo += 4) {
#pragma GCC unroll 4
      for (int j = jo; j < jo + 4; j++) {
#pragma GCC unroll 4
        for (int r = 4; r < 8; r++) {
          sha256_round_bmi2(a, b, c, d, e, f, g, h, bc, wk[8 * j + r]);
        }
      }
    }
    sha2_add_to_state(state, a, b, c, d, e, f, g, h);
    in += 128;
    num_blocks -= 2;
  }
}

#undef TAZULC_SHA256_AVX2_TARGET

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
