// SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (FIPS 180-4): state handling, the portable
// block function and the choice of kernel.

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/fipsmodule/sha/sha_rounds.h"
#include "crypto/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

// Hashes messages with SHA-512 and its shortened variants, which share one context type and one
// compression path and differ only in starting words and digest length. Init puts both into the
// context, Update passes bytes to the shared digest helper with the block function as callback,
// and Final finishes the last block and writes the chaining words big-endian. Init must therefore
// come first. The block function picks a kernel from the CPU's features. This constant table
// serves the portable rounds and the AVX kernel, whose aligned 16-byte loads depend on its
// alignment.
alignas(64) const uint64_t kSha512RoundConstants[80] = {
    0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
    0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
    0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
    0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
    0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
    0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
    0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
    0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
    0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
    0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
    0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
    0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
    0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
    0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
    0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
    0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
    0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
    0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
    0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
    0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

// The AVX2 kernel needs no vendor test: it is the fastest of the three wherever BMI2's
// rotates exist; its AVX-512VL form (the same rounds, a shorter schedule) where AVX-512
// F and VL exist too.
Sha512Kernel sha512_choose_kernel() {
  // All three features are needed together, because the AVX-512VL kernel's code is built for AVX2,
  // BMI1 and BMI2 as a baseline.
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_AVX2_capable() && CRYPTO_is_BMI2_capable()) {
    return CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512VL_capable() ? Sha512Kernel::kAvx512
                                                                       : Sha512Kernel::kAvx2;
  }
  // SSSE3 is tested for the byte shuffle and byte alignment that the AVX kernel uses. A non-Intel
  // CPU that has AVX but fails the test above gets the portable code.
  if (CRYPTO_is_AVX_capable() && CRYPTO_is_SSSE3_capable() && CRYPTO_is_intel_cpu()) {
    return Sha512Kernel::kAvx;
  }
  return Sha512Kernel::kNohw;
}

const char* sha512_kernel_name(Sha512Kernel kernel) {
  switch (kernel) {
    case Sha512Kernel::kAvx512:
      return "avx512";
    case Sha512Kernel::kAvx2:
      return "avx2";
    case Sha512Kernel::kAvx:
      return "avx";
    case Sha512Kernel::kNohw:
      // Leaves the switch so that the final return also covers a value outside the enumerators.
      break;
  }
  return "nohw";
}

// The choice is made anew on each call, not cached. All kernels take the same arguments:
// `num_blocks` counts 128-byte blocks, and `state` is updated in place.
void sha512_block_data_order(uint64_t* state, const uint8_t* in, size_t num_blocks) {
  switch (sha512_choose_kernel()) {
    case Sha512Kernel::kAvx512:
      sha512_block_data_order_avx512(state, in, num_blocks);
      return;
    case Sha512Kernel::kAvx2:
      sha512_block_data_order_avx2(state, in, num_blocks);
      return;
    case Sha512Kernel::kAvx:
      sha512_block_data_order_avx(state, in, num_blocks);
      return;
    case Sha512Kernel::kNohw:
      sha512_block_data_order_nohw(state, in, num_blocks);
      return;
  }
}

// Instantiates the shared SHA-2 template with 64-bit words and 80 rounds. With zero blocks the
// state is written back unchanged.
void sha512_block_data_order_nohw(uint64_t* state, const uint8_t* in, size_t num_blocks) {
  sha2_block_data_order_portable<Sha512Words>(state, in, num_blocks);
}

namespace {

// Taking the table by reference to an array of exactly eight words makes a table of another size a
// compile error. The stored `md_len` is what the Final functions later check or use.
int sha512_init_with(SHA512_CTX* sha, const uint64_t (&iv)[8], uint32_t md_len) {
  crypto_md_init(sha, iv);
  sha->md_len = md_len;
  return 1;
}

// Each variant starts from its own words, so a shorter digest is not simply a prefix of the
// SHA-512 digest of the same message.
constexpr uint64_t kSha384Iv[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
constexpr uint64_t kSha512Iv[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};
constexpr uint64_t kSha512_224Iv[8] = {
    0x8c3d37c819544da2ull, 0x73e1996689dcd4d6ull, 0x1dfab7ae32ff9c82ull, 0x679dd514582f9fcfull,
    0x0f6d2b697bd44da8ull, 0x77e36f7304c48942ull, 0x3f9d85a86a1d36c8ull, 0x1112e6ad91d692a1ull};
constexpr uint64_t kSha512_256Iv[8] = {
    0x22312194fc2bf72cull, 0x9f555fa3c84c64c2ull, 0x2393b86b6f53b151ull, 0x963877195940eabdull,
    0x96283ee2a88effe3ull, 0xbe5e1e2553863992ull, 0x2b0199fc2c85b8aaull, 0x0eb72ddc81c52ca2ull};

}  // namespace

int SHA384_Init(SHA512_CTX* sha) { return sha512_init_with(sha, kSha384Iv, kSha384DigestLength); }
int SHA512_Init(SHA512_CTX* sha) { return sha512_init_with(sha, kSha512Iv, kSha512DigestLength); }
int SHA512_224_Init(SHA512_CTX* sha) {
  return sha512_init_with(sha, kSha512_224Iv, kSha512_224DigestLength);
}
int SHA512_256_Init(SHA512_CTX* sha) {
  return sha512_init_with(sha, kSha512_256Iv, kSha512_256DigestLength);
}

int SHA512_Update(SHA512_CTX* sha, const void* data, size_t len) {
  crypto_md_update<MdWipe::kNo>(sha512_block_data_order, sha, data, len);
  return 1;
}

// Absorbing input does not depend on the variant, so a plain forward is enough.
int SHA384_Update(SHA512_CTX* sha, const void* data, size_t len) {
  return SHA512_Update(sha, data, len);
}

// The context is finished before `out` is looked at, so a null `out` returns 0 but still uses up
// the context.
int sha512_final_impl(uint8_t* out, size_t md_len, SHA512_CTX* sha) {
  crypto_md_finish<MdByteOrder::kBig, MdWipe::kNo>(sha512_block_data_order, sha);

  if (out == nullptr) {
    return 0;
  }
  // Lengths 32, 48 and 64 are whole numbers of words; 28 is the one exception, handled separately
  // below.
  TAZULC_ASSERT_TEXT(md_len % 8 == 0 || md_len == kSha512_224DigestLength,
                     "md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH");
  // A 48-byte digest stores six words. For 28 bytes the division gives three words, or 24 bytes,
  // and the last four bytes are written next.
  crypto_md_store_words<MdByteOrder::kBig>(out, sha->chaining, md_len / 8);
  if (md_len == kSha512_224DigestLength) {
    // The high half of the fourth word.
    CRYPTO_store_u32_be(out + 24, static_cast<uint32_t>(sha->chaining[3] >> 32));
  }
  return 1;
}

// The assertion stops the program if the context was initialised for another variant, before
// anything is written.
int SHA384_Final(uint8_t out[48], SHA512_CTX* sha) {
  TAZULC_ASSERT_TEXT(sha->md_len == kSha384DigestLength, "sha->md_len == SHA384_DIGEST_LENGTH");
  return sha512_final_impl(out, kSha384DigestLength, sha);
}

// Unlike its siblings, this takes the length from the context: after SHA384_Init it writes 48
// bytes, not 64.
int SHA512_Final(uint8_t out[64], SHA512_CTX* sha) {
  return sha512_final_impl(out, sha->md_len, sha);
}

int SHA512_224_Final(uint8_t out[28], SHA512_CTX* sha) {
  TAZULC_ASSERT_TEXT(sha->md_len == kSha512_224DigestLength,
                     "sha->md_len == SHA512_224_DIGEST_LENGTH");
  return sha512_final_impl(out, kSha512_224DigestLength, sha);
}

int SHA512_256_Final(uint8_t out[32], SHA512_CTX* sha) {
  TAZULC_ASSERT_TEXT(sha->md_len == kSha512_256DigestLength,
                     "sha->md_len == SHA512_256_DIGEST_LENGTH");
  return sha512_final_impl(out, kSha512_256DigestLength, sha);
}

uint8_t* SHA384(const uint8_t* data, size_t len, uint8_t out[48]) {
  return crypto_md_oneshot(SHA384_Init, SHA512_Update, SHA384_Final, data, len, out);
}
uint8_t* SHA512(const uint8_t* data, size_t len, uint8_t out[64]) {
  return crypto_md_oneshot(SHA512_Init, SHA512_Update, SHA512_Final, data, len, out);
}
uint8_t* SHA512_256(const uint8_t* data, size_t len, uint8_t out[32]) {
  return crypto_md_oneshot(SHA512_256_Init, SHA512_Update, SHA512_256_Final, data, len, out);
}

// Exports the chaining words only on a block boundary, where no partial block has to be carried
// along. The count is in bits: 256 bytes give 2048, a multiple of 1024, and succeed, while 200
// bytes give 1600 and return 0 with both outputs untouched. A nonzero `bits_high` is refused
// because the count would not fit in `*out_n`.
int sha512_get_state_impl(const SHA512_CTX* sha, uint8_t out_h[64], uint64_t* out_n) {
  if (sha->bits_low % (kSha512BlockLength * 8) != 0 || sha->bits_high != 0) {
    return 0;
  }
  // All eight words are written whatever `md_len` is, since continuing the hash needs the full
  // state.
  crypto_md_store_words<MdByteOrder::kBig>(out_h, sha->chaining, 8);
  *out_n = sha->bits_low;
  return 1;
}

}  // namespace tazu_lc
