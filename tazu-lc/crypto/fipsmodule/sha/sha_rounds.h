// The scalar rounds of SHA-1 and SHA-2, shared by the portable block functions and by the
// vector kernels once those have computed the message schedule (with the round constants
// added) into a table.
#pragma once

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

#define TAZULC_SHA_ROUNDS_INLINE inline __attribute__((always_inline))

// Rounds r .. r+3 of SHA-1, with W[r..r+3] + K already in wk.
TAZULC_SHA_ROUNDS_INLINE void sha1_four_rounds(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d,
                                               uint32_t& e, const uint32_t* wk, int r) {
#pragma GCC unroll 4
  for (int i = r; i < r + 4; i++) {
    uint32_t f;
    if (i < 20) {
      f = ((c ^ d) & b) ^ d;
    } else if (i < 40 || i >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | ((b | c) & d);
    }
    const uint32_t t = CRYPTO_rotl_u32(a, 5) + f + e + wk[i];
    e = d;
    d = c;
    c = CRYPTO_rotl_u32(b, 30);
    b = a;
    a = t;
  }
}

TAZULC_SHA_ROUNDS_INLINE void sha1_rounds_from_schedule(uint32_t* state, const uint32_t wk[80]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 20
  for (int group = 0; group < 20; group++) {
    sha1_four_rounds(a, b, c, d, e, wk, 4 * group);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

// The two SHA-2 word sizes: their rotation counts (FIPS 180-4, 4.1.2 and 4.1.3), byte
// order and round count. Everything else about the two hashes' rounds is the same.
struct Sha256Words {
  using Word = uint32_t;
  static constexpr int kRounds = 64;
  static constexpr size_t kBlockLength = 64;
  TAZULC_SHA_ROUNDS_INLINE static const Word* round_constants() { return kSha256RoundConstants; }
  TAZULC_SHA_ROUNDS_INLINE static Word load(const uint8_t* in) { return CRYPTO_load_u32_be(in); }
  TAZULC_SHA_ROUNDS_INLINE static Word big_sigma0(Word x) {
    return CRYPTO_rotr_u32(x, 2) ^ CRYPTO_rotr_u32(x, 13) ^ CRYPTO_rotr_u32(x, 22);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word big_sigma1(Word x) {
    return CRYPTO_rotr_u32(x, 6) ^ CRYPTO_rotr_u32(x, 11) ^ CRYPTO_rotr_u32(x, 25);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word small_sigma0(Word x) {
    return CRYPTO_rotr_u32(x, 7) ^ CRYPTO_rotr_u32(x, 18) ^ (x >> 3);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word small_sigma1(Word x) {
    return CRYPTO_rotr_u32(x, 17) ^ CRYPTO_rotr_u32(x, 19) ^ (x >> 10);
  }
};

struct Sha512Words {
  using Word = uint64_t;
  static constexpr int kRounds = 80;
  static constexpr size_t kBlockLength = 128;
  TAZULC_SHA_ROUNDS_INLINE static const Word* round_constants() { return kSha512RoundConstants; }
  TAZULC_SHA_ROUNDS_INLINE static Word load(const uint8_t* in) { return CRYPTO_load_u64_be(in); }
  TAZULC_SHA_ROUNDS_INLINE static Word big_sigma0(Word x) {
    return CRYPTO_rotr_u64(x, 28) ^ CRYPTO_rotr_u64(x, 34) ^ CRYPTO_rotr_u64(x, 39);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word big_sigma1(Word x) {
    return CRYPTO_rotr_u64(x, 14) ^ CRYPTO_rotr_u64(x, 18) ^ CRYPTO_rotr_u64(x, 41);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word small_sigma0(Word x) {
    return CRYPTO_rotr_u64(x, 1) ^ CRYPTO_rotr_u64(x, 8) ^ (x >> 7);
  }
  TAZULC_SHA_ROUNDS_INLINE static Word small_sigma1(Word x) {
    return CRYPTO_rotr_u64(x, 19) ^ CRYPTO_rotr_u64(x, 61) ^ (x >> 6);
  }
};

// The end of a SHA-2 round: the working variables move one place down, and the round's
// T1 and T2 make the new a and e. Every form of the round ends with it.
template <typename Word>
TAZULC_SHA_ROUNDS_INLINE void sha2_round_shift(Word& a, Word& b, Word& c, Word& d, Word& e, Word& f,
                                               Word& g, Word& h, Word t1, Word t2) {
  h = g;
  g = f;
  f = e;
  e = d + t1;
  d = c;
  c = b;
  b = a;
  a = t1 + t2;
}

// One SHA-2 round; `wk` is the round's schedule word plus its constant.
template <typename W, typename Word = typename W::Word>
TAZULC_SHA_ROUNDS_INLINE void sha2_round(Word& a, Word& b, Word& c, Word& d, Word& e, Word& f,
                                         Word& g, Word& h, Word wk) {
  const Word t1 = h + W::big_sigma1(e) + (((f ^ g) & e) ^ g) + wk;
  const Word t2 = W::big_sigma0(a) + ((a & b) | ((a | b) & c));
  sha2_round_shift(a, b, c, d, e, f, g, h, t1, t2);
}

template <typename Word>
TAZULC_SHA_ROUNDS_INLINE void sha2_add_to_state(Word* state, Word a, Word b, Word c, Word d, Word e,
                                                Word f, Word g, Word h) {
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

// The portable block function: the schedule sixteen words at a time in a ring, computed
// as the rounds need it; the working variables stay in registers from block to block.
template <typename W, typename Word = typename W::Word>
TAZULC_SHA_ROUNDS_INLINE void sha2_block_data_order_portable(Word* state, const uint8_t* in,
                                                             size_t num_blocks) {
  const Word* k = W::round_constants();
  Word a = state[0], b = state[1], c = state[2], d = state[3];
  Word e = state[4], f = state[5], g = state[6], h = state[7];
  for (; num_blocks > 0; num_blocks--, in += W::kBlockLength) {
    Word w[16];
    for (int i = 0; i < 16; i++) {
      w[i] = W::load(in + sizeof(Word) * i);
    }
    const Word sa = a, sb = b, sc = c, sd = d, se = e, sf = f, sg = g, sh = h;
#pragma GCC unroll 80
    for (int i = 0; i < W::kRounds; i++) {
      Word wi;
      if (i < 16) {
        wi = w[i];
      } else {
        wi = w[i & 15] + W::small_sigma0(w[(i + 1) & 15]) + w[(i + 9) & 15] +
             W::small_sigma1(w[(i + 14) & 15]);
        w[i & 15] = wi;
      }
      sha2_round<W>(a, b, c, d, e, f, g, h, k[i] + wi);
    }
    a += sa;
    b += sb;
    c += sc;
    d += sd;
    e += se;
    f += sf;
    g += sg;
    h += sh;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
  state[5] = f;
  state[6] = g;
  state[7] = h;
}

#undef TAZULC_SHA_ROUNDS_INLINE

}  // namespace tazu_lc
