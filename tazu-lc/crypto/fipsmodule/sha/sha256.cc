// SHA-224 and SHA-256 (FIPS 180-4): state handling, the portable block function and the
// choice of kernel.

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

// Runs SHA-224 and SHA-256 over one context type and one compression function; the two differ only
// in their initial words and in the digest length recorded in md_len. Init sets both, Update feeds
// blocks through sha256_block_data_order, and the final step checks the recorded length before it
// writes a digest. The dispatcher picks a kernel on each call, and the kernels update the same
// eight-word state. The constant table is shared with the vector kernels, which read it with
// aligned 16-byte loads, so its alignment must not drop below 16.
alignas(64) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Order matters, as the first match wins: a CPU with both the SHA extensions and AVX2 gets kHw. A
// non-Intel CPU with AVX and SSSE3 but no BMI2 or SHA extensions gets kSsse3.
Sha256Kernel sha256_choose_kernel() {
  // The SHA extensions come with SSSE3 on every processor that has them, so unlike SHA-1
  // the SHA bit alone decides.
  if (CRYPTO_is_SHAEXT_capable()) {
    return Sha256Kernel::kHw;
  }
  // The two-block AVX2 kernel needs no vendor test: wherever BMI2's rotates exist it is
  // the fastest of the software kernels.
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable()) {
    return Sha256Kernel::kAvx2;
  }
  if (CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu()) {
    return Sha256Kernel::kAvx;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    return Sha256Kernel::kSsse3;
  }
  return Sha256Kernel::kNohw;
}

const char* sha256_kernel_name(Sha256Kernel kernel) {
  switch (kernel) {
    case Sha256Kernel::kHw:
      return "hw";
    case Sha256Kernel::kAvx2:
      return "avx2";
    case Sha256Kernel::kAvx:
      return "avx";
    case Sha256Kernel::kSsse3:
      return "ssse3";
    case Sha256Kernel::kNohw:
      return "nohw";
  }
  // Reached only if the argument holds a value outside the enumerators, since each case above
  // returns.
  return "nohw";
}

// Serves as the callback for both update and final, so its signature has to match what the
// crypto_md32 helpers call. Only kNohw leaves the switch by break and reaches the portable call at
// the end.
void sha256_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  switch (sha256_choose_kernel()) {
    case Sha256Kernel::kHw:
      sha256_block_data_order_hw(state, in, num_blocks);
      return;
    case Sha256Kernel::kAvx2:
      sha256_block_data_order_avx2(state, in, num_blocks);
      return;
    case Sha256Kernel::kAvx:
      sha256_block_data_order_avx(state, in, num_blocks);
      return;
    case Sha256Kernel::kSsse3:
      sha256_block_data_order_ssse3(state, in, num_blocks);
      return;
    case Sha256Kernel::kNohw:
      break;
  }
  sha256_block_data_order_nohw(state, in, num_blocks);
}

void sha256_block_data_order_nohw(uint32_t* state, const uint8_t* in, size_t num_blocks) {
  sha2_block_data_order_portable<Sha256Words>(state, in, num_blocks);
}

int SHA224_Init(SHA256_CTX* sha) {
  static constexpr uint32_t kIv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                      0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
  crypto_md_init(sha, kIv);
  // Remembers which variant was started, so that finishing with the other variant's function is
  // detected in sha256_final_impl.
  sha->md_len = kSha224DigestLength;
  return 1;
}

int SHA256_Init(SHA256_CTX* sha) {
  static constexpr uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  crypto_md_init(sha, kIv);
  sha->md_len = kSha256DigestLength;
  return 1;
}

int SHA256_Update(SHA256_CTX* sha, const void* data, size_t len) {
  crypto_md32_update<MdWipe::kYes>(sha256_block_data_order, sha, data, len);
  return 1;
}

// Absorbing input does not depend on the digest length, so both variants share one update path.
int SHA224_Update(SHA256_CTX* sha, const void* data, size_t len) {
  return SHA256_Update(sha, data, len);
}

namespace {

int sha256_final_impl(uint8_t* out, size_t md_len, SHA256_CTX* sha) {
  // Padding and the last compression run before the length check, so the context is used up even
  // when the call then returns 0. In that case out is not written.
  crypto_md32_final<MdByteOrder::kBig, MdWipe::kYes>(sha256_block_data_order, sha);
  if (sha->md_len != md_len) {
    return 0;
  }
  // SHA-224 stores 28 / 4 = 7 words and thereby drops the eighth; SHA-256 stores all 8.
  crypto_md_store_words<MdByteOrder::kBig>(out, sha->chaining, md_len / 4);
  return 1;
}

}  // namespace

int SHA224_Final(uint8_t out[28], SHA256_CTX* sha) {
  return sha256_final_impl(out, kSha224DigestLength, sha);
}

int SHA256_Final(uint8_t out[32], SHA256_CTX* sha) {
  return sha256_final_impl(out, kSha256DigestLength, sha);
}

uint8_t* SHA224(const uint8_t* data, size_t len, uint8_t out[28]) {
  return crypto_md_oneshot(SHA224_Init, SHA256_Update, SHA224_Final, data, len, out);
}

uint8_t* SHA256(const uint8_t* data, size_t len, uint8_t out[32]) {
  return crypto_md_oneshot(SHA256_Init, SHA256_Update, SHA256_Final, data, len, out);
}

// Exports the state only when the input so far is a whole number of 64-byte blocks, and returns 0
// with the outputs untouched otherwise. All eight words are written even for a SHA-224 context,
// because the truncated digest would not be enough to resume from; out_h therefore needs 32 bytes.
// The count in out_n is in bits.
int sha256_get_state_impl(const SHA256_CTX* sha, uint8_t out_h[32], uint64_t* out_n) {
  if (sha->bits_low % (kSha256BlockLength * 8) != 0) {
    return 0;
  }
  crypto_md_store_words<MdByteOrder::kBig>(out_h, sha->chaining, 8);
  *out_n = (static_cast<uint64_t>(sha->bits_high) << 32) | sha->bits_low;
  return 1;
}

}  // namespace tazu_lc
