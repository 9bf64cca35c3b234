// SHA-1 (FIPS 180-4): state handling, the portable block function and the choice of kernel.

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/sha/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

// Hashes bytes into a five-word SHA-1 chaining state, sending whole 64-byte blocks to one of
// several interchangeable kernels. SHA1_Init loads the starting state; SHA1_Update and SHA1_Final
// then pass sha1_block_data_order to the shared crypto_md32 helpers as their compression callback,
// so each batch of blocks goes through the same dispatcher. The kernel is picked afresh on each
// dispatcher call from an ordered list of CPU tests in which the first match wins. A context has
// to go through SHA1_Init before the other calls use it.
Sha1Kernel sha1_choose_kernel() {
  if (CRYPTO_is_SHAEXT_capable() && CRYPTO_is_SSSE3_capable()) {
    return Sha1Kernel::kHw;
  }
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable() &&
      CRYPTO_is_SSSE3_capable()) {
    return Sha1Kernel::kAvx2;
  }
  // An AVX machine that is not Intel drops to the SSSE3 test below, which selects a kernel built
  // on the same block routine.
  if (CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu()) {
    return Sha1Kernel::kAvx;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    return Sha1Kernel::kSsse3;
  }
  return Sha1Kernel::kNohw;
}

const char* sha1_kernel_name(Sha1Kernel kernel) {
  switch (kernel) {
    case Sha1Kernel::kHw:
      return "hw";
    case Sha1Kernel::kAvx2:
      return "avx2";
    case Sha1Kernel::kAvx:
      return "avx";
    case Sha1Kernel::kSsse3:
      return "ssse3";
    case Sha1Kernel::kNohw:
      return "nohw";
  }
  return "nohw";
}

void sha1_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  switch (sha1_choose_kernel()) {
    case Sha1Kernel::kHw:
      sha1_block_data_order_hw(state, in, num_blocks);
      return;
    case Sha1Kernel::kAvx2:
      sha1_block_data_order_avx2(state, in, num_blocks);
      return;
    case Sha1Kernel::kAvx:
      sha1_block_data_order_avx(state, in, num_blocks);
      return;
    case Sha1Kernel::kSsse3:
      sha1_block_data_order_ssse3(state, in, num_blocks);
      return;
    case Sha1Kernel::kNohw:
      break;
  }
  sha1_block_data_order_nohw(state, in, num_blocks);
}

void sha1_block_data_order_nohw(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (; num_blocks > 0; num_blocks--, in += 64) {
    // Sixteen words are enough for all 80 rounds because no schedule word looks back further than
    // 16 places.
    uint32_t w[16];
    for (int i = 0; i < 16; i++) {
      w[i] = CRYPTO_load_u32_be(in + 4 * i);
    }
    const uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
#pragma GCC unroll 80
    for (int i = 0; i < 80; i++) {
      uint32_t wi;
      if (i < 16) {
        wi = w[i];
      } else {
        // Indices wrap modulo 16, so +13, +8, +2 and +0 stand for t-3, t-8, t-14 and t-16. At i =
        // 16 this reads w[13], w[8], w[2] and w[0]; the result then replaces w[0], whose old value
        // no later round reads.
        wi = CRYPTO_rotl_u32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
        w[i & 15] = wi;
      }
      uint32_t f, k;
      if (i < 20) {
        // Takes the bit of c where b is 1 and of d where b is 0, without computing the complement
        // of b.
        f = ((c ^ d) & b) ^ d;
        k = 0x5a827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1u;
      } else if (i < 60) {
        f = (b & c) | ((b | c) & d);
        k = 0x8f1bbcdcu;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6u;
      }
      const uint32_t t = CRYPTO_rotl_u32(a, 5) + f + e + k + wi;
      e = d;
      d = c;
      c = CRYPTO_rotl_u32(b, 30);
      b = a;
      a = t;
    }
    a += aa;
    b += bb;
    c += cc;
    d += dd;
    e += ee;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  state[4] = e;
}

int SHA1_Init(SHA_CTX* sha) {
  static constexpr uint32_t kIv[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u,
                                      0xc3d2e1f0u};
  crypto_md_init(sha, kIv);
  return 1;
}

int SHA1_Update(SHA_CTX* sha, const void* data, size_t len) {
  crypto_md32_update<MdWipe::kYes>(sha1_block_data_order, sha, data, len);
  return 1;
}

int SHA1_Final(uint8_t out[20], SHA_CTX* sha) {
  crypto_md32_final<MdByteOrder::kBig, MdWipe::kYes>(sha1_block_data_order, sha);
  crypto_md_store_words<MdByteOrder::kBig>(out, sha->chaining, 5);
  return 1;
}

uint8_t* SHA1(const uint8_t* data, size_t len, uint8_t out[20]) {
  return crypto_md_oneshot(SHA1_Init, SHA1_Update, SHA1_Final, data, len, out);
}

int SHA1_get_state(const SHA_CTX* sha, uint8_t out_h[20], uint64_t* out_n) {
  // The chaining words describe the whole input only at a block boundary; otherwise the call fails
  // and leaves both outputs untouched. Testing the low half is enough because 2^32 is a multiple
  // of 512. The count returned is in bits, so 64 hashed bytes give 512.
  if (sha->bits_low % (kSha1BlockLength * 8) != 0) {
    return 0;
  }
  crypto_md_store_words<MdByteOrder::kBig>(out_h, sha->chaining, 5);
  *out_n = (static_cast<uint64_t>(sha->bits_high) << 32) | sha->bits_low;
  return 1;
}

}  // namespace tazu_lc
