// MD4 (RFC 1320).

#include "tazu_lc/md4.h"

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/md4/internal.h"

namespace tazu_lc {

namespace {

// Computes MD4 digests by folding 64-byte blocks into four 32-bit chaining words. The three small
// functions here are the bit mixers of the three rounds in the compression function. The context
// wrappers hand that function to shared helpers, which call it as data arrives. A context must be
// initialized, then updated any number of times, then finalized; the one-shot form passes those
// same three steps to a helper.
inline uint32_t md4_f(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
// Majority vote per bit: the result bit is set when at least two inputs have it set, so 1, 1, 0
// gives 1.
inline uint32_t md4_g(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t md4_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

}  // namespace

// The state is updated in place, and zero blocks leave it unchanged. The input must hold 64 *
// num_blocks bytes.
void md4_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; num_blocks > 0; num_blocks--, in += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
      // Words are little-endian whatever the host: bytes 01 02 03 04 load as 0x04030201.
      x[i] = CRYPTO_load_u32_le(in + 4 * i);
    }
    const uint32_t aa = a, bb = b, cc = c, dd = d;

// Each step writes only its first argument. The calls rotate the argument order instead of moving
// values between variables, so after four steps every variable is back in its role.
#define R1(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + md4_f(b, c, d) + x[k], s)
#define R2(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + md4_g(b, c, d) + x[k] + 0x5a827999u, s)
#define R3(a, b, c, d, k, s) a = CRYPTO_rotl_u32(a + md4_h(b, c, d) + x[k] + 0x6ed9eba1u, s)
    R1(a, b, c, d, 0, 3);
    R1(d, a, b, c, 1, 7);
    R1(c, d, a, b, 2, 11);
    R1(b, c, d, a, 3, 19);
    R1(a, b, c, d, 4, 3);
    R1(d, a, b, c, 5, 7);
    R1(c, d, a, b, 6, 11);
    R1(b, c, d, a, 7, 19);
    R1(a, b, c, d, 8, 3);
    R1(d, a, b, c, 9, 7);
    R1(c, d, a, b, 10, 11);
    R1(b, c, d, a, 11, 19);
    R1(a, b, c, d, 12, 3);
    R1(d, a, b, c, 13, 7);
    R1(c, d, a, b, 14, 11);
    R1(b, c, d, a, 15, 19);

    R2(a, b, c, d, 0, 3);
    R2(d, a, b, c, 4, 5);
    R2(c, d, a, b, 8, 9);
    R2(b, c, d, a, 12, 13);
    R2(a, b, c, d, 1, 3);
    R2(d, a, b, c, 5, 5);
    R2(c, d, a, b, 9, 9);
    R2(b, c, d, a, 13, 13);
    R2(a, b, c, d, 2, 3);
    R2(d, a, b, c, 6, 5);
    R2(c, d, a, b, 10, 9);
    R2(b, c, d, a, 14, 13);
    R2(a, b, c, d, 3, 3);
    R2(d, a, b, c, 7, 5);
    R2(c, d, a, b, 11, 9);
    R2(b, c, d, a, 15, 13);

    // The third round takes the words in bit-reversed order: step 1 is 0001, reversed 1000, so it
    // reads word 8.
    R3(a, b, c, d, 0, 3);
    R3(d, a, b, c, 8, 9);
    R3(c, d, a, b, 4, 11);
    R3(b, c, d, a, 12, 15);
    R3(a, b, c, d, 2, 3);
    R3(d, a, b, c, 10, 9);
    R3(c, d, a, b, 6, 11);
    R3(b, c, d, a, 14, 15);
    R3(a, b, c, d, 1, 3);
    R3(d, a, b, c, 9, 9);
    R3(c, d, a, b, 5, 11);
    R3(b, c, d, a, 13, 15);
    R3(a, b, c, d, 3, 3);
    R3(d, a, b, c, 11, 9);
    R3(c, d, a, b, 7, 11);
    R3(b, c, d, a, 15, 15);
#undef R1
#undef R2
#undef R3

    // Adding the saved input state, modulo 2^32, keeps the block function from being undone by
    // running the steps backwards.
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

int MD4_Init(MD4_CTX* md4) {
  static constexpr uint32_t kIv[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  crypto_md_init(md4, kIv);
  return 1;
}

int MD4_Update(MD4_CTX* md4, const void* data, size_t len) {
  crypto_md32_update<MdWipe::kYes>(md4_block_data_order, md4, data, len);
  return 1;
}

int MD4_Final(uint8_t out[16], MD4_CTX* md4) {
  // The last compression must finish before the chaining words are written out as four
  // little-endian words, 16 bytes.
  crypto_md32_final<MdByteOrder::kLittle, MdWipe::kYes>(md4_block_data_order, md4);
  crypto_md_store_words<MdByteOrder::kLittle>(out, md4->chaining, 4);
  return 1;
}

uint8_t* MD4(const uint8_t* data, size_t len, uint8_t out[16]) {
  return crypto_md_oneshot(MD4_Init, MD4_Update, MD4_Final, data, len, out);
}

}  // namespace tazu_lc
