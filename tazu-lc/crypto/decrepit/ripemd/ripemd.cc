// RIPEMD-160: two parallel lines of five rounds each over every 64-byte block.

#include "tazu_lc/ripemd.h"

#include "crypto/decrepit/ripemd/internal.h"
#include "crypto/fipsmodule/digest/md_common.h"

namespace tazu_lc {

namespace {

// Message word used at each of the 80 steps, left and right line.
constexpr uint8_t kWordLeft[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                   7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                   3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                   1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                                   4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Each row of 16 names every message word exactly once, as in the left table. Entries index x[16]
// directly, so they must stay below 16.
constexpr uint8_t kWordRight[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotation at each step.
constexpr uint8_t kRotLeft[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                  7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                  11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                  11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                  9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
// Rotations in both tables lie between 5 and 15, so a rotation by zero or by the full word width
// never arises.
constexpr uint8_t kRotRight[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                   9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                   9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                   15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                   8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One constant per round, not per step. The zero in the left line's first round and in the right
// line's last lets one step expression serve all rounds.
constexpr uint32_t kConstLeft[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu,
                                    0xa953fd4eu};
constexpr uint32_t kConstRight[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u,
                                     0x00000000u};

// The five boolean functions; the right line uses them in reverse order.
template <int kRound>
inline uint32_t ripemd_f(uint32_t x, uint32_t y, uint32_t z) {
  // The round number is a template argument, so the choice is made at compile time and the steps
  // carry no branch.
  if constexpr (kRound == 0) {
    return x ^ y ^ z;
  } else if constexpr (kRound == 1) {
    // Bitwise select: where a bit of x is set the result takes y, elsewhere z. Round 3 does the
    // same with z choosing between x and y.
    return (x & y) | (~x & z);
  } else if constexpr (kRound == 2) {
    return (x | ~y) ^ z;
  } else if constexpr (kRound == 3) {
    return (x & z) | (y & ~z);
  } else {
    return x ^ (y | ~z);
  }
}

// Runs 16 steps of both lines, interleaved but independent: neither line reads the other's words.
// The state is passed by reference, so each round continues from where the last one stopped. In
// round 1 the first step is j = 16: the left line adds x[7] and rotates by 7, while the right line
// adds x[6], rotates by 9 and uses function 4 - 1 = 3.
template <int kRound>
inline void ripemd_round(const uint32_t x[16], uint32_t& al, uint32_t& bl, uint32_t& cl,
                         uint32_t& dl, uint32_t& el, uint32_t& ar, uint32_t& br, uint32_t& cr,
                         uint32_t& dr, uint32_t& er) {
#pragma GCC unroll 16
  for (int j = 16 * kRound; j < 16 * kRound + 16; j++) {
    // The new word is computed before any register moves, since it needs the old values of all
    // five.
    uint32_t t =
        CRYPTO_rotl_u32(al + ripemd_f<kRound>(bl, cl, dl) + x[kWordLeft[j]] + kConstLeft[kRound],
                        kRotLeft[j]) +
        el;
    // The registers shift one place, and each is copied onward before it is overwritten, so the
    // order of these lines matters. The third word is also rotated by 10 on its way.
    al = el;
    el = dl;
    dl = CRYPTO_rotl_u32(cl, 10);
    cl = bl;
    bl = t;
    t = CRYPTO_rotl_u32(
            ar + ripemd_f<4 - kRound>(br, cr, dr) + x[kWordRight[j]] + kConstRight[kRound],
            kRotRight[j]) +
        er;
    ar = er;
    er = dr;
    dr = CRYPTO_rotl_u32(cr, 10);
    cr = br;
    br = t;
  }
}

}  // namespace

// Updates h in place, block by block; with num_blocks at zero h stays as it was.
void ripemd160_block_data_order(uint32_t* h, const uint8_t* in, size_t num_blocks) {
  for (; num_blocks > 0; num_blocks--, in += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
      x[i] = CRYPTO_load_u32_le(in + 4 * i);
    }
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    // Both lines start from the same chaining value and meet again only in the final sums.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    ripemd_round<0>(x, al, bl, cl, dl, el, ar, br, cr, dr, er);
    ripemd_round<1>(x, al, bl, cl, dl, el, ar, br, cr, dr, er);
    ripemd_round<2>(x, al, bl, cl, dl, el, ar, br, cr, dr, er);
    ripemd_round<3>(x, al, bl, cl, dl, el, ar, br, cr, dr, er);
    ripemd_round<4>(x, al, bl, cl, dl, el, ar, br, cr, dr, er);
    // Each new chaining word adds an old one to a word from each line, all at staggered positions.
    // The new h[0] waits in t because the old h[0] is still needed for h[4]; the other words are
    // written in an order that reads each old value before replacing it.
    const uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
  }
}

int RIPEMD160_Init(RIPEMD160_CTX* ctx) {
  static constexpr uint32_t kIv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                      0xc3d2e1f0u};
  crypto_md_init(ctx, kIv);
  return 1;
}

int RIPEMD160_Update(RIPEMD160_CTX* ctx, const void* data, size_t len) {
  crypto_md_update<MdWipe::kYes>(ripemd160_block_data_order, ctx, data, len);
  return 1;
}

int RIPEMD160_Final(uint8_t out[20], RIPEMD160_CTX* ctx) {
  // RIPEMD-160 is little-endian throughout, so the padding and the output must match the
  // little-endian loads in the block function.
  crypto_md_finish<MdByteOrder::kLittle, MdWipe::kYes>(ripemd160_block_data_order, ctx);
  // Five 32-bit words fill the 20-byte output.
  crypto_md_store_words<MdByteOrder::kLittle>(out, ctx->chaining, 5);
  return 1;
}

uint8_t* RIPEMD160(const uint8_t* data, size_t len, uint8_t out[20]) {
  return crypto_md_oneshot(RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final, data, len, out);
}

}  // namespace tazu_lc
