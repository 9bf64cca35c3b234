// Digest descriptors, the hash states below them and digest contexts.

#include "tazu_lc/digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assertion_text.h"
#include "digest_vectors.h"
#include "tazu_lc/err.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/md5.h"
#include "tazu_lc/obj.h"
#include "tazu_lc/sha.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {
namespace {

// The i >> 3 term keeps the bytes from repeating every 256: with seed 1, byte 0 is 1 and byte 256
// is 1 + 0 + 32 = 33. Neighbouring 64- or 128-byte blocks differ too, so a hash that skips,
// repeats or swaps blocks of this message gives another digest.
std::vector<uint8_t> pattern(size_t len, uint8_t seed = 1) {
  std::vector<uint8_t> out(len);
  for (size_t i = 0; i < len; i++) {
    out[i] = static_cast<uint8_t>(seed + 31 * i + (i >> 3));
  }
  return out;
}

// Hashes through EVP_Digest and returns lowercase hex of as many bytes as it reports. The length
// goes in as 0, which an extendable-output descriptor reads as the number of bytes wanted, so this
// helper suits fixed-length digests.
std::string hash_hex(const EVP_MD* md, const std::vector<uint8_t>& msg) {
  uint8_t out[kEvpMaxMdSize];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr), 1);
  return to_hex(out, len);
}

// The error queue outlives a single test, and several tests here look at the last error or expect
// an empty queue, so it is emptied on both sides of each one.
class LcDigestTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  void TearDown() override { ERR_clear_error(); }
};

// --- Descriptors -------------------------------------------------------------------

struct DescriptorRow {
  // Kept as a function, not as its result, so that the test can call it twice and compare the
  // addresses.
  const EVP_MD* (*fn)();
  const char* short_name;
  int nid;
  // Zero marks an extendable-output function; the flag and callback checks below are derived from
  // it.
  uint32_t md_size;
  uint32_t block_size;
  // Bytes of hash state behind a context. The combined digest holds both of its states: 92 for MD5
  // plus 96 for SHA-1 gives 188, just as its output is 16 + 20 = 36 bytes.
  uint32_t ctx_size;
};

TEST_F(LcDigestTest, DescriptorsCarryTheirSizesAndNids) {
  const DescriptorRow rows[] = {
      {EVP_md4, "MD4", 257, 16, 64, 92},
      {EVP_md5, "MD5", 4, 16, 64, 92},
      {EVP_ripemd160, "RIPEMD160", 117, 20, 64, 96},
      {EVP_sha1, "SHA1", 64, 20, 64, 96},
      {EVP_sha224, "SHA224", 675, 28, 64, 112},
      {EVP_sha256, "SHA256", 672, 32, 64, 112},
      {EVP_sha384, "SHA384", 673, 48, 128, 216},
      {EVP_sha512, "SHA512", 674, 64, 128, 216},
      {EVP_sha512_224, "SHA512-224", 978, 28, 128, 216},
      {EVP_sha512_256, "SHA512-256", 962, 32, 128, 216},
      {EVP_sha3_224, "SHA3-224", 965, 28, 144, 400},
      {EVP_sha3_256, "SHA3-256", 966, 32, 136, 400},
      {EVP_sha3_384, "SHA3-384", 967, 48, 104, 400},
      {EVP_sha3_512, "SHA3-512", 968, 64, 72, 400},
      {EVP_shake128, "SHAKE128", 979, 0, 168, 400},
      {EVP_shake256, "SHAKE256", 980, 0, 136, 400},
      {EVP_md5_sha1, "MD5-SHA1", 114, 36, 64, 188},
  };
  for (const DescriptorRow& row : rows) {
    SCOPED_TRACE(row.short_name);
    const EVP_MD* md = row.fn();
    ASSERT_NE(md, nullptr);
    EXPECT_EQ(md, row.fn()) << "a descriptor keeps one address";
    EXPECT_EQ((EVP_MD_type)(md), row.nid);
    EXPECT_EQ((EVP_MD_size)(md), row.md_size);
    EXPECT_EQ(md->block_size, row.block_size);
    EXPECT_EQ(md->ctx_size, row.ctx_size);
    // The nid is the object table's number for the same name.
    EXPECT_EQ(OBJ_sn2nid(row.short_name), row.nid);
    // A descriptor has either the fixed-length finish or the pair of extendable-output callbacks,
    // not both. Code that picks a finish by testing these pointers for null relies on that split.
    const bool xof = row.md_size == 0;
    EXPECT_EQ(md->flags, xof ? kEvpMdFlagXof : 0u);
    EXPECT_EQ(md->final == nullptr, xof);
    EXPECT_EQ(md->final_xof != nullptr, xof);
    EXPECT_EQ(md->squeeze_xof != nullptr, xof);
    EXPECT_EQ(EVP_get_digestbyname(row.short_name), md);
  }
  // The two agree in block size and state size, so only a distinct descriptor tells a context
  // which digest it is running.
  EXPECT_NE(EVP_sha256(), EVP_sha224());
}

TEST_F(LcDigestTest, NameLookupIsExactAndCaseSensitive) {
  EXPECT_EQ(EVP_get_digestbyname("sha256"), EVP_sha256());
  EXPECT_EQ(EVP_get_digestbyname("SHA256"), EVP_sha256());
  // Mixed case and an added hyphen miss, and the name with one character too many shows that a
  // matching prefix is not enough.
  for (const char* miss : {"Sha256", "sHA256", "SHA-256", "sha-256", "", "SHA2566"}) {
    EXPECT_EQ(EVP_get_digestbyname(miss), nullptr) << miss;
  }
  // Names of signature algorithms resolve as well, to the digest that the signature uses.
  EXPECT_EQ(EVP_get_digestbyname("ecdsa-with-SHA1"), EVP_sha1());
  EXPECT_EQ(EVP_get_digestbyname("RSA-SHA512"), EVP_sha512());
  EXPECT_EQ(EVP_get_digestbyname("sha512WithRSAEncryption"), EVP_sha512());
  EXPECT_EQ(EVP_get_digestbyname("dsaWithSHA"), EVP_sha1());
  EXPECT_EQ(EVP_get_digestbyname("md5-sha1"), EVP_md5_sha1());
  // A failed lookup is reported by the null result alone; the misses above have left nothing in
  // the error queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(LcDigestTest, Md5Sha1IsMd5FollowedBySha1) {
  // 200 bytes are three 64-byte blocks and 8 bytes over, so both halves go through whole blocks
  // and a padded tail.
  const std::vector<uint8_t> msg = pattern(200);
  EXPECT_EQ(hash_hex(EVP_md5_sha1(), msg), hash_hex(EVP_md5(), msg) + hash_hex(EVP_sha1(), msg));
}

// --- Hash states -------------------------------------------------------------------

TEST_F(LcDigestTest, PaddingBoundariesGiveTheStandardDigests) {
  // One and two final blocks: 55/56 bytes for the 64-byte-block hashes, 111/112 for SHA-512.
  struct Case {
    const EVP_MD* (*md)();
    size_t len;
    const char* hex;
  };
  // Padding adds a 0x80 byte and a length field of 8 bytes, or 16 for SHA-512. So 55 + 1 + 8 = 64
  // just fills a block while 56 bytes spill into a second one; likewise 111 + 1 + 16 = 128 fits
  // and 112 does not.
  const Case cases[] = {
      {EVP_sha256, 55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {EVP_sha256, 56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {EVP_sha512, 111,
       "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b4beff48404df811b953828274"
       "461673c68d04e297b0eb7b2b4d60fc6b566a2"},
      {EVP_sha512, 112,
       "c01d080efd492776a1c43bd23dd99d0a2e626d481e16782e75d54c2503b5dc32bd05f0f1ba33e568b88fd2d9709"
       "29b719ecbb152f58f130a407c8830604b70ca"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_hex(c.md(), std::vector<uint8_t>(c.len, 'a')), c.hex) << c.len;
  }
}

TEST_F(LcDigestTest, EmptyUpdateLeavesTheStateUntouched) {
  SHA256_CTX sha, before;
  SHA256_Init(&sha);
  // Leaves three bytes pending, so the empty update meets a partly filled block and not a fresh
  // state.
  SHA256_Update(&sha, "abc", 3);
  memcpy(&before, &sha, sizeof(sha));
  // A null pointer is acceptable here because the length is 0. The byte-for-byte comparison covers
  // the counters and the pending block as well as the chaining value.
  SHA256_Update(&sha, nullptr, 0);
  EXPECT_EQ(memcmp(&sha, &before, sizeof(sha)), 0);

  SHA512_CTX sha512, before512;
  SHA512_Init(&sha512);
  SHA512_Update(&sha512, "abc", 3);
  memcpy(&before512, &sha512, sizeof(sha512));
  SHA512_Update(&sha512, nullptr, 0);
  EXPECT_EQ(memcmp(&sha512, &before512, sizeof(sha512)), 0);
}

TEST_F(LcDigestTest, Sha224AndSha256FinishesRefuseTheOtherLength) {
  uint8_t out[32];
  // A filler value that shows up any write: a refused finish has to leave the output buffer alone
  // as well as return 0.
  memset(out, 0xee, sizeof(out));
  SHA256_CTX sha;
  SHA224_Init(&sha);
  // The state remembers the output length set by its Init, and the finish compares it with its
  // own. A mismatch is an ordinary failure here, whereas the SHA-512 family stops the process, as
  // the death tests at the end show.
  EXPECT_EQ(SHA256_Final(out, &sha), 0);
  SHA256_Init(&sha);
  EXPECT_EQ(SHA224_Final(out, &sha), 0);
  for (uint8_t b : out) {
    EXPECT_EQ(b, 0xee);
  }
}

TEST_F(LcDigestTest, Sha512_224WritesExactlyTwentyEightBytes) {
  uint8_t out[32];
  // 28 bytes are three 64-bit words and half of a fourth. A finish that stored whole words would
  // write 32 and overrun a caller's 28-byte buffer; the filler in the last four bytes would reveal
  // it.
  memset(out, 0xee, sizeof(out));
  SHA512_CTX sha;
  SHA512_224_Init(&sha);
  SHA512_Update(&sha, "abc", 3);
  ASSERT_EQ(SHA512_224_Final(out, &sha), 1);
  EXPECT_EQ(to_hex(out, 28), "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa");
  for (int i = 28; i < 32; i++) {
    EXPECT_EQ(out[i], 0xee);
  }
}

TEST_F(LcDigestTest, StateExportOnlyAtBlockBoundaries) {
  const std::vector<uint8_t> msg = pattern(256);
  // Large enough for the biggest state exported here, the eight 64-bit words of SHA-512.
  uint8_t h[64];
  uint64_t bits = 0;

  MD5_CTX md5;
  MD5_Init(&md5);
  MD5_Update(&md5, msg.data(), 64);
  ASSERT_EQ(MD5_get_state(&md5, h, &bits), 1);
  // The count is in bits: 64 bytes times 8.
  EXPECT_EQ(bits, 512u);
  // Big-endian words although MD5 is little-endian.
  for (int i = 0; i < 4; i++) {
    uint32_t word = static_cast<uint32_t>(h[4 * i]) << 24 | h[4 * i + 1] << 16 | h[4 * i + 2] << 8 |
                    h[4 * i + 3];
    EXPECT_EQ(word, md5.chaining[i]);
  }
  // One pending byte is enough for a refusal, since the exported chaining value and bit count have
  // no place for unprocessed input.
  MD5_Update(&md5, msg.data(), 1);
  EXPECT_EQ(MD5_get_state(&md5, h, &bits), 0);

  SHA512_CTX sha512;
  SHA512_Init(&sha512);
  SHA512_Update(&sha512, msg.data(), 128);
  ASSERT_EQ(sha512_get_state_impl(&sha512, h, &bits), 1);
  EXPECT_EQ(bits, 1024u);
  SHA512_Init(&sha512);
  // 100 bytes do not fill one 128-byte block, so the export is refused although data has been
  // hashed.
  SHA512_Update(&sha512, msg.data(), 100);
  EXPECT_EQ(sha512_get_state_impl(&sha512, h, &bits), 0);

  SHA_CTX sha1;
  SHA1_Init(&sha1);
  // Three 64-byte blocks, 192 * 8 = 1536 bits, so the count is seen to add up over several blocks.
  SHA1_Update(&sha1, msg.data(), 192);
  ASSERT_EQ(SHA1_get_state(&sha1, h, &bits), 1);
  EXPECT_EQ(bits, 1536u);
}

TEST_F(LcDigestTest, OneShotsEqualIncrementalHashingAndReturnTheirOutput) {
  // 300 is a multiple of neither block size: 4 * 64 + 44 and 2 * 128 + 44, which gives each hash
  // full blocks and a remainder.
  const std::vector<uint8_t> msg = pattern(300);
  uint8_t out[64];
  // The return value is the caller's own buffer, so a call can be used directly as an expression.
  EXPECT_EQ(SHA256(msg.data(), msg.size(), out), out);
  EXPECT_EQ(to_hex(out, 32), hash_hex(EVP_sha256(), msg));
  EXPECT_EQ(SHA384(msg.data(), msg.size(), out), out);
  EXPECT_EQ(to_hex(out, 48), hash_hex(EVP_sha384(), msg));
  EXPECT_EQ(SHA512(msg.data(), msg.size(), out), out);
  EXPECT_EQ(to_hex(out, 64), hash_hex(EVP_sha512(), msg));
}

// --- SHA-3 and SHAKE --------------------------------------------------------------

TEST_F(LcDigestTest, Sha3AroundTheRateGivesTheStandardDigests) {
  // Expected values from Python's hashlib. With 135 bytes the pad byte and the final
  // 0x80 share one byte.
  struct Case {
    size_t len;
    const char* hex;
  };
  // The rate is 136 bytes. At 135 one byte is free for all the padding, at 136 the message fills
  // the block and the padding needs a block of its own, and at 137 one message byte is carried
  // into the second block.
  const Case cases[] = {
      {0, "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
      {135, "8094bb53c44cfb1e67b7c30447f9a1c33696d2463ecc1d9c92538913392843c9"},
      {136, "3fc5559f14db8e453a0a3091edbd2bc25e11528d81c66fa570a4efdcc2695ee1"},
      {137, "f8d6846cedd2ccfadf15c5879ef95af724d799eed7391fb1c91f95344e738614"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_hex(EVP_sha3_256(), std::vector<uint8_t>(c.len, 'a')), c.hex) << c.len;
  }
}

TEST_F(LcDigestTest, ShakeOutputSplitsGiveOneStream) {
  const std::vector<uint8_t> msg = pattern(50);
  KECCAK1600_CTX ctx;
  ASSERT_EQ(SHAKE_Init(&ctx, kShake128Rate), 1);
  ASSERT_EQ(FIPS202_Update(&ctx, msg.data(), msg.size()), 1);
  std::vector<uint8_t> whole(1000);
  ASSERT_EQ(SHAKE_Squeeze(whole.data(), &ctx, whole.size()), 1);

  ASSERT_EQ(SHAKE_Init(&ctx, kShake128Rate), 1);
  ASSERT_EQ(FIPS202_Update(&ctx, msg.data(), msg.size()), 1);
  std::vector<uint8_t> pieces(1000);
  size_t off = 0;
  // The rate is 168, so the pieces stop just after the start of a block, exactly at its end (1 +
  // 167), at the end of the next, and inside a later one (664 = 3 * 168 + 160). They add up to the
  // 1000 bytes of the single squeeze.
  for (size_t n : {1, 167, 168, 664}) {
    ASSERT_EQ(SHAKE_Squeeze(pieces.data() + off, &ctx, n), 1);
    off += n;
  }
  EXPECT_EQ(pieces, whole);

  // Once output has started, absorbing is refused and changes nothing.
  KECCAK1600_CTX before;
  // Taken after squeezing, so the comparison below proves that both refused calls leave the output
  // position and the lanes as they were.
  memcpy(&before, &ctx, sizeof(ctx));
  EXPECT_EQ(FIPS202_Update(&ctx, msg.data(), 1), 0);
  EXPECT_EQ(FIPS202_Finalize(&ctx), 0);
  EXPECT_EQ(memcmp(&before, &ctx, sizeof(ctx)), 0);

  // The stream also matches the descriptor's one-shot output.
  std::vector<uint8_t> oneshot(1000);
  // For an extendable-output digest this is an input, the number of bytes wanted, and must be set
  // before the call.
  unsigned len = 1000;
  ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), oneshot.data(), &len, EVP_shake128(), nullptr), 1);
  EXPECT_EQ(oneshot, whole);
}

TEST_F(LcDigestTest, ZeroLengthShakeOutputDoesNotPad) {
  const std::vector<uint8_t> msg = pattern(10);
  uint8_t out[32], expected[32];
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, kShake256Rate);
  FIPS202_Update(&ctx, msg.data(), 5);
  // Padding happens on the first squeeze that asks for output. If a request for 0 bytes padded
  // too, the update below would be refused and the rest of the message lost.
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 0), 1);
  EXPECT_EQ(ctx.phase, kKeccakPhaseAbsorb);
  // Absorbing goes on as if nothing happened.
  ASSERT_EQ(FIPS202_Update(&ctx, msg.data() + 5, 5), 1);
  ASSERT_EQ(SHAKE_Squeeze(out, &ctx, sizeof(out)), 1);
  unsigned len = sizeof(expected);
  // The reference hashes all ten bytes at once, so a match shows that the empty squeeze between
  // the two halves left no trace.
  ASSERT_EQ(EVP_Digest(msg.data(), msg.size(), expected, &len, EVP_shake256(), nullptr), 1);
  EXPECT_EQ(memcmp(out, expected, sizeof(out)), 0);

  // The one-shot output with length 0 neither pads nor writes; after a real one-shot
  // output the state is finished.
  SHAKE_Init(&ctx, kShake256Rate);
  EXPECT_EQ(SHAKE_Final(out, &ctx, 0), 1);
  EXPECT_EQ(ctx.phase, kKeccakPhaseAbsorb);
  // Unlike a squeeze, this ends the stream: the next request for output returns 0 instead of
  // continuing.
  EXPECT_EQ(SHAKE_Final(out, &ctx, 16), 1);
  EXPECT_EQ(SHAKE_Squeeze(out, &ctx, 16), 0);
}

TEST_F(LcDigestTest, FinalizeThenSqueezeMatchesTheIncrementalSqueeze) {
  const std::vector<uint8_t> msg = pattern(300);
  KECCAK1600_CTX a, b;
  SHAKE_Init(&a, kShake128Rate);
  FIPS202_Update(&a, msg.data(), msg.size());
  // Copied before any padding, so both states hold the same absorbed message and only the way to
  // the output differs.
  memcpy(&b, &a, sizeof(a));
  uint8_t by_hand[400], by_squeeze[400];
  ASSERT_EQ(FIPS202_Finalize(&a), 1);
  // Works on the bare lanes and the rate without the context's bookkeeping, so the padding must
  // already have been applied by the finalize call above. 400 bytes span more than two blocks of
  // 168, so the permutation between output blocks is compared too.
  Keccak1600_Squeeze(a.A, by_hand, sizeof(by_hand), a.rate, 0);
  ASSERT_EQ(SHAKE_Squeeze(by_squeeze, &b, sizeof(by_squeeze)), 1);
  EXPECT_EQ(memcmp(by_hand, by_squeeze, sizeof(by_hand)), 0);
}

// --- Digest contexts --------------------------------------------------------------

TEST_F(LcDigestTest, XofContextsRefuseFixedLengthFinish) {
  uint8_t out[64];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest("abc", 3, out, &len, EVP_shake128(), nullptr), 1);  // 0 bytes wanted
  // Without a length pointer there is no way to say how much output is wanted, so this is an
  // error, while a fixed-length digest accepts null there.
  EXPECT_EQ(EVP_Digest("abc", 3, out, nullptr, EVP_shake128(), nullptr), 0);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibDigest, kErrReasonPassedNullParameter));
  ERR_clear_error();

  EVP_MD_CTX ctx;
  (EVP_MD_CTX_init)(&ctx);
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_shake128(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&ctx, "abc", 3), 1);
  // Remembered to show that the refused finish neither frees nor replaces the state.
  void* state = ctx.md_data;
  EXPECT_EQ(EVP_DigestFinal_ex(&ctx, out, &len), 0);
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, nullptr),
            err_pack(kErrLibDigest, kErrReasonShouldNotHaveBeenCalled));
  EXPECT_STREQ(file, "crypto/fipsmodule/digest/digest");
  // The reported position is part of what is checked, so a change to the place or line number that
  // this error carries must be matched here.
  EXPECT_EQ(line, 304);
  EXPECT_EQ(ctx.digest, EVP_shake128());
  EXPECT_EQ(ctx.md_data, state);
  // The context still absorbs and squeezes.
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "d", 1), 1);
  // Squeezed through the descriptor's own callback, which takes the context directly.
  EXPECT_EQ(ctx.digest->squeeze_xof(&ctx, out, 10), 1);

  // This form refuses as well but still releases the context, unlike the _ex form above. That is
  // why no cleanup call follows.
  EXPECT_EQ(EVP_DigestFinal(&ctx, out, &len), 0);
  EXPECT_EQ(ctx.digest, nullptr);
  EXPECT_EQ(ctx.md_data, nullptr);
}

TEST_F(LcDigestTest, ContextReusesItsStateBlockForTheSameDigest) {
  EVP_MD_CTX ctx;
  (EVP_MD_CTX_init)(&ctx);
  // An initialised context without a digest refuses data.
  EXPECT_EQ(EVP_DigestUpdate(&ctx, "abc", 3), 0);

  uint8_t out[kEvpMaxMdSize];
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  void* block = ctx.md_data;
  ASSERT_EQ(EVP_DigestUpdate(&ctx, "abc", 3), 1);
  // The length pointer is optional for a fixed-length digest.
  ASSERT_EQ(EVP_DigestFinal_ex(&ctx, out, nullptr), 1);
  EXPECT_EQ(ctx.md_data, block);
  // Finishing clears the hash state but keeps its memory attached to the context, ready for the
  // next init with the same digest.
  const std::vector<uint8_t> zero(sizeof(SHA256_CTX), 0);
  EXPECT_EQ(memcmp(ctx.md_data, zero.data(), zero.size()), 0) << "finished state is wiped";

  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ctx.md_data, block);
  ASSERT_EQ(EVP_DigestUpdate(&ctx, "abc", 3), 1);
  unsigned len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(&ctx, out, &len), 1);
  EXPECT_EQ(to_hex(out, len), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Changing the digest needs a state of another size, 216 bytes instead of 112, so nothing is
  // claimed about the block's address here.
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha512(), nullptr), 1);
  EXPECT_EQ(ctx.digest, EVP_sha512());
  EXPECT_EQ((EVP_MD_CTX_cleanup)(&ctx), 1);
  EXPECT_EQ((EVP_MD_CTX_cleanup)(nullptr), 1);
  EVP_MD_CTX empty;
  (EVP_MD_CTX_init)(&empty);
  EVP_MD_CTX_cleanse(&empty);  // nothing to do
  EVP_MD_CTX_cleanse(nullptr);
}

TEST_F(LcDigestTest, CopiedContextsHashIndependently) {
  EVP_MD_CTX a, b;
  (EVP_MD_CTX_init)(&a);
  (EVP_MD_CTX_init)(&b);
  ASSERT_EQ(EVP_DigestInit_ex(&a, EVP_sha1(), nullptr), 1);
  // Two bytes are pending at the time of the copy, so the copy must carry the partial block; each
  // side then adds its own third byte.
  ASSERT_EQ(EVP_DigestUpdate(&a, "ab", 2), 1);
  ASSERT_EQ(EVP_MD_CTX_copy(&b, &a), 1);
  EXPECT_NE(a.md_data, b.md_data);
  ASSERT_EQ(EVP_DigestUpdate(&a, "c", 1), 1);
  ASSERT_EQ(EVP_DigestUpdate(&b, "d", 1), 1);
  uint8_t out_a[20], out_b[20];
  ASSERT_EQ(EVP_DigestFinal_ex(&a, out_a, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(&b, out_b, nullptr), 1);
  EXPECT_EQ(to_hex(out_a, 20), hash_hex(EVP_sha1(), {'a', 'b', 'c'}));
  EXPECT_EQ(to_hex(out_b, 20), hash_hex(EVP_sha1(), {'a', 'b', 'd'}));

  // Copying into a context of the same digest keeps the target's block.
  void* block = b.md_data;
  // The source is already finished but still has its digest, which is enough for a copy. Since the
  // target runs the same digest, its memory is overwritten in place, not reallocated.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&b, &a), 1);
  EXPECT_EQ(b.md_data, block);

  EVP_MD_CTX empty;
  (EVP_MD_CTX_init)(&empty);
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&b, &empty), 0);
  // A source without a digest is reported with reason 100; a null source is refused in the same
  // way.
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibDigest, 100));
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&b, nullptr), 0);
  (EVP_MD_CTX_cleanup)(&a);
  (EVP_MD_CTX_cleanup)(&b);
}

// A stand-in for the public-key layer: a context for HMAC signing whose hash state is an
// HMAC_CTX it owns, counted releases and duplicates.
struct FakePkeyCtx {
  HMAC_CTX hmac;
  const EVP_MD* md;
  std::vector<uint8_t> key;
  // Points at a counter owned by the test. Duplicates copy the pointer, so releases of the
  // original and of its copies land in one count.
  int* frees;
};

// The two casts must stay a pair: the pointer really refers to a FakePkeyCtx, and the callbacks
// below turn it back before reading anything.
EVP_PKEY_CTX* as_pkey(FakePkeyCtx* fake) { return reinterpret_cast<EVP_PKEY_CTX*>(fake); }
FakePkeyCtx* as_fake(EVP_PKEY_CTX* pctx) { return reinterpret_cast<FakePkeyCtx*>(pctx); }

// The entries are positional: release, duplicate, then the lookup of HMAC parameters. Reordering
// the fields of evp_md_pctx_ops means reordering these.
const evp_md_pctx_ops kFakePctxOps = {
    [](EVP_PKEY_CTX* pctx) {
      // A null context is accepted and not counted.
      if (pctx != nullptr) {
        (*as_fake(pctx)->frees)++;
        delete as_fake(pctx);
      }
    },
    [](EVP_PKEY_CTX* pctx) { return as_pkey(new FakePkeyCtx(*as_fake(pctx))); },
    [](EVP_PKEY_CTX* pctx, const EVP_MD** md, HMAC_CTX** hmac, const uint8_t** key,
       size_t* key_len) {
      // The pointers handed out refer into the fake itself, so they are valid only while it lives
      // and its key is unchanged.
      FakePkeyCtx* fake = as_fake(pctx);
      *md = fake->md;
      *hmac = &fake->hmac;
      *key = fake->key.data();
      *key_len = fake->key.size();
      return 1;
    },
};

TEST_F(LcDigestTest, HmacSigningContextsRekeyTheHmacStateAndOwnTheirPkeyContext) {
  int frees = 0;
  auto* fake = new FakePkeyCtx{{}, EVP_sha256(), {'k', 'e', 'y'}, &frees};
  HMAC_CTX_init(&fake->hmac);

  EVP_MD_CTX ctx;
  (EVP_MD_CTX_init)(&ctx);
  // These three fields must be set before the init call, which uses the flag and the callbacks to
  // find the HMAC state and key it with "key".
  ctx.pctx = as_pkey(fake);
  ctx.pctx_ops = &kFakePctxOps;
  ctx.flags = kEvpMdCtxFlagHmacSigning;
  ASSERT_EQ(EVP_DigestInit_ex(&ctx, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(ctx.md_data, nullptr) << "the hash state lives in the HMAC context";
  // Feeds the HMAC state directly. This succeeds only because the init above has keyed it.
  ASSERT_EQ(HMAC_Update(&fake->hmac, reinterpret_cast<const uint8_t*>("msg"), 3), 1);

  EVP_MD_CTX copy;
  (EVP_MD_CTX_init)(&copy);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&copy, &ctx), 1);
  // The copy got its own public-key context from the duplicate callback, so each digest context
  // can release its own.
  EXPECT_NE(copy.pctx, ctx.pctx);

  uint8_t mac[32], expected[32];
  ASSERT_EQ(HMAC_Final(&fake->hmac, mac, nullptr), 1);
  ASSERT_NE(
      HMAC(EVP_sha256(), "key", 3, reinterpret_cast<const uint8_t*>("msg"), 3, expected, nullptr),
      nullptr);
  // Equality with the one-shot HMAC shows that the init loaded both the digest and the key
  // supplied by the callback.
  EXPECT_EQ(memcmp(mac, expected, 32), 0);

  (EVP_MD_CTX_cleanup)(&copy);
  // Just the duplicate has been released; the original still belongs to ctx.
  EXPECT_EQ(frees, 1);
  // A borrowed public-key context is never released.
  ctx.flags |= kEvpMdCtxFlagKeepPkeyCtx;
  // Saved before the cleanup, so that the test can still reach the object without relying on the
  // cleaned context.
  FakePkeyCtx* borrowed = as_fake(ctx.pctx);
  (EVP_MD_CTX_cleanup)(&ctx);
  EXPECT_EQ(frees, 1);
  // With the keep flag set, ownership stays with the test, which deletes the fake directly and so
  // bypasses the counter.
  delete borrowed;
}

// A SHA-512-family finish of another length than the state's is a wrong call.
TEST(LcDigestDeathTest, Sha512FamilyFinishesOfTheWrongLengthStopTheProcess) {
  // This style runs each death statement in a freshly started copy of the test binary, which is
  // more robust than a bare fork when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SHA512_CTX sha;
  uint8_t out[64];
  ASSERT_EQ(SHA512_Init(&sha), 1);
  // The process that dies is a child, so the state here is unchanged and can serve the next two
  // checks.
  EXPECT_DEATH(SHA384_Final(out, &sha), assertion_pattern("sha->md_len == SHA384_DIGEST_LENGTH"));
  EXPECT_DEATH(SHA512_224_Final(out, &sha),
               assertion_pattern("sha->md_len == SHA512_224_DIGEST_LENGTH"));
  EXPECT_DEATH(SHA512_256_Final(out, &sha),
               assertion_pattern("sha->md_len == SHA512_256_DIGEST_LENGTH"));
  ASSERT_EQ(SHA384_Init(&sha), 1);
  // 30 is neither a multiple of 8 (30 % 8 = 6) nor the one permitted exception, 28, so the shared
  // finish rejects it.
  sha.md_len = 30;
  EXPECT_DEATH(SHA512_Final(out, &sha),
               assertion_pattern("md_len % 8 == 0 || md_len == SHA512_224_DIGEST_LENGTH"));
}

// The padded finish takes a state whose pending block is never full; one that says so
// stops the process, for the 64- and the 128-byte-block hashes alike.
TEST(LcDigestDeathTest, APendingFullBlockStopsThePaddedFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint8_t out[64];
  SHA256_CTX sha256;
  ASSERT_EQ(SHA256_Init(&sha256), 1);
  // The count of pending bytes runs from 0 to 63, because a full block is processed at once. The
  // finish relies on this to have room for the 0x80 byte.
  sha256.block_used = 64;
  EXPECT_DEATH(SHA256_Final(out, &sha256), assertion_pattern("n < block_size"));
  SHA512_CTX sha512;
  ASSERT_EQ(SHA512_Init(&sha512), 1);
  // The same limit for 128-byte blocks, where 127 is the largest valid count.
  sha512.block_used = 128;
  EXPECT_DEATH(SHA512_Final(out, &sha512), assertion_pattern("n < block_size"));
}

}  // namespace
}  // namespace tazu_lc
