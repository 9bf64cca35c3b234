// MD5 (RFC 1321).

#include "tazu_lc/md5.h"

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/md5/internal.h"

namespace tazu_lc {

// Computes MD5 digests: the compression function runs 64 steps over each 64-byte block and folds
// the result into four 32-bit chaining words. Init, Update and Final, called in that order, keep
// the running state in the context and lend this function to shared helpers that decide when a
// block is ready. The one-shot form passes the same three steps to a helper. A separate export
// reads the chaining words and the bit count from a context that stands on a block boundary.
void md5_block_asm_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; num_blocks > 0; num_blocks--, in += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
      // Loading byte by byte order, not host order, gives the same words on every platform: 01 02
      // 03 04 becomes 0x04030201.
      x[i] = CRYPTO_load_u32_le(in + 4 * i);
    }
    // The state before the block is kept for the additions after the last step.
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // G is written as (b & d) + (c & ~d): the two terms never share a bit, so the sum
    // equals the OR and lets the additions overlap.
#define F(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define G(b, c, d) (((b) & (d)) + ((c) & ~(d)))
#define H(b, c, d) ((b) ^ (c) ^ (d))
#define I(b, c, d) ((c) ^ ((b) | ~(d)))
// Only the first argument is written, and b is added after the rotation, so each step needs the
// result of the one before. Rotating the argument order replaces moving the four values around.
#define STEP(f, a, b, c, d, k, s, t) a = b + CRYPTO_rotl_u32(a + f(b, c, d) + x[k] + (t), s)
    STEP(F, a, b, c, d, 0, 7, 0xd76aa478u);
    STEP(F, d, a, b, c, 1, 12, 0xe8c7b756u);
    STEP(F, c, d, a, b, 2, 17, 0x242070dbu);
    STEP(F, b, c, d, a, 3, 22, 0xc1bdceeeu);
    STEP(F, a, b, c, d, 4, 7, 0xf57c0fafu);
    STEP(F, d, a, b, c, 5, 12, 0x4787c62au);
    STEP(F, c, d, a, b, 6, 17, 0xa8304613u);
    STEP(F, b, c, d, a, 7, 22, 0xfd469501u);
    STEP(F, a, b, c, d, 8, 7, 0x698098d8u);
    STEP(F, d, a, b, c, 9, 12, 0x8b44f7afu);
    STEP(F, c, d, a, b, 10, 17, 0xffff5bb1u);
    STEP(F, b, c, d, a, 11, 22, 0x895cd7beu);
    STEP(F, a, b, c, d, 12, 7, 0x6b901122u);
    STEP(F, d, a, b, c, 13, 12, 0xfd987193u);
    STEP(F, c, d, a, b, 14, 17, 0xa679438eu);
    STEP(F, b, c, d, a, 15, 22, 0x49b40821u);

    // In this round step i reads word (5i + 1) mod 16: 1, 6, 11, then 16 mod 16 = 0.
    STEP(G, a, b, c, d, 1, 5, 0xf61e2562u);
    STEP(G, d, a, b, c, 6, 9, 0xc040b340u);
    STEP(G, c, d, a, b, 11, 14, 0x265e5a51u);
    STEP(G, b, c, d, a, 0, 20, 0xe9b6c7aau);
    STEP(G, a, b, c, d, 5, 5, 0xd62f105du);
    STEP(G, d, a, b, c, 10, 9, 0x02441453u);
    STEP(G, c, d, a, b, 15, 14, 0xd8a1e681u);
    STEP(G, b, c, d, a, 4, 20, 0xe7d3fbc8u);
    STEP(G, a, b, c, d, 9, 5, 0x21e1cde6u);
    STEP(G, d, a, b, c, 14, 9, 0xc33707d6u);
    STEP(G, c, d, a, b, 3, 14, 0xf4d50d87u);
    STEP(G, b, c, d, a, 8, 20, 0x455a14edu);
    STEP(G, a, b, c, d, 13, 5, 0xa9e3e905u);
    STEP(G, d, a, b, c, 2, 9, 0xfcefa3f8u);
    STEP(G, c, d, a, b, 7, 14, 0x676f02d9u);
    STEP(G, b, c, d, a, 12, 20, 0x8d2a4c8au);

    // Here step i reads word (3i + 5) mod 16, so after 5, 8, 11 and 14 comes 17 mod 16 = 1.
    STEP(H, a, b, c, d, 5, 4, 0xfffa3942u);
    STEP(H, d, a, b, c, 8, 11, 0x8771f681u);
    STEP(H, c, d, a, b, 11, 16, 0x6d9d6122u);
    STEP(H, b, c, d, a, 14, 23, 0xfde5380cu);
    STEP(H, a, b, c, d, 1, 4, 0xa4beea44u);
    STEP(H, d, a, b, c, 4, 11, 0x4bdecfa9u);
    STEP(H, c, d, a, b, 7, 16, 0xf6bb4b60u);
    STEP(H, b, c, d, a, 10, 23, 0xbebfbc70u);
    STEP(H, a, b, c, d, 13, 4, 0x289b7ec6u);
    STEP(H, d, a, b, c, 0, 11, 0xeaa127fau);
    STEP(H, c, d, a, b, 3, 16, 0xd4ef3085u);
    STEP(H, b, c, d, a, 6, 23, 0x04881d05u);
    STEP(H, a, b, c, d, 9, 4, 0xd9d4d039u);
    STEP(H, d, a, b, c, 12, 11, 0xe6db99e5u);
    STEP(H, c, d, a, b, 15, 16, 0x1fa27cf8u);
    STEP(H, b, c, d, a, 2, 23, 0xc4ac5665u);

    // The last round reads word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    STEP(I, a, b, c, d, 0, 6, 0xf4292244u);
    STEP(I, d, a, b, c, 7, 10, 0x432aff97u);
    STEP(I, c, d, a, b, 14, 15, 0xab9423a7u);
    STEP(I, b, c, d, a, 5, 21, 0xfc93a039u);
    STEP(I, a, b, c, d, 12, 6, 0x655b59c3u);
    STEP(I, d, a, b, c, 3, 10, 0x8f0ccc92u);
    STEP(I, c, d, a, b, 10, 15, 0xffeff47du);
    STEP(I, b, c, d, a, 1, 21, 0x85845dd1u);
    STEP(I, a, b, c, d, 8, 6, 0x6fa87e4fu);
    STEP(I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
    STEP(I, c, d, a, b, 6, 15, 0xa3014314u);
    STEP(I, b, c, d, a, 13, 21, 0x4e0811a1u);
    STEP(I, a, b, c, d, 4, 6, 0xf7537e82u);
    STEP(I, d, a, b, c, 11, 10, 0xbd3af235u);
    STEP(I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
    STEP(I, b, c, d, a, 9, 21, 0xeb86d391u);
#undef STEP
#undef F
#undef G
#undef H
#undef I

    // These sums wrap modulo 2^32 and become the starting state of the next block. Without them
    // the steps could be run backwards.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

int MD5_Init(MD5_CTX* md5) {
  static constexpr uint32_t kIv[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  crypto_md_init(md5, kIv);
  return 1;
}

int MD5_Update(MD5_CTX* md5, const void* data, size_t len) {
  crypto_md_update<MdWipe::kYes>(md5_block_asm_data_order, md5, data, len);
  return 1;
}

int MD5_Final(uint8_t out[16], MD5_CTX* md5) {
  // Finishing must come before the store, since it is what brings the chaining words to their
  // final value.
  crypto_md_finish<MdByteOrder::kLittle, MdWipe::kYes>(md5_block_asm_data_order, md5);
  crypto_md_store_words<MdByteOrder::kLittle>(out, md5->chaining, 4);
  return 1;
}

uint8_t* MD5(const uint8_t* data, size_t len, uint8_t out[16]) {
  return crypto_md_oneshot(MD5_Init, MD5_Update, MD5_Final, data, len, out);
}

// Returns 0 and leaves both outputs untouched unless the data so far fills whole blocks, because
// buffered bytes are not part of the exported state. The count written to out_n is in bits, not
// bytes.
int MD5_get_state(const MD5_CTX* md5, uint8_t out_h[16], uint64_t* out_n) {
  // The low word is enough for this test because 2^32 is a multiple of the 512-bit block. After 64
  // bytes it holds 512 and passes; after 65 it holds 520, leaves 8 and is refused.
  if (md5->bits_low % (kMd5BlockLength * 8) != 0) {
    return 0;
  }
  // Big-endian words although MD5 is little-endian: the export format is shared with
  // the SHA family.
  crypto_md_store_words<MdByteOrder::kBig>(out_h, md5->chaining, 4);
  *out_n = (static_cast<uint64_t>(md5->bits_high) << 32) | md5->bits_low;
  return 1;
}

}  // namespace tazu_lc
