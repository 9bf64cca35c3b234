// HKDF limits and the TLS PRF's composition rules.

#include "tazu_lc/hkdf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "digest_vectors.h"
#include "tazu_lc/err.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {
namespace {

// Clears the error queue on both sides of a test, so that a peek sees only errors raised by that
// test and none are left for the next.
class LcHkdfTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  void TearDown() override { ERR_clear_error(); }
};

const std::vector<uint8_t> kPrk(32, 0x0b);
const std::vector<uint8_t> kInfo = {'i', 'n', 'f', 'o'};

TEST_F(LcHkdfTest, ExpandStopsAt255Blocks) {
  // The limit for SHA-256 is 255 × 32 = 8160 bytes, because HKDF numbers its blocks with a single
  // byte. The buffer has one byte more, so both the largest allowed length and the first refused
  // one can be tried.
  std::vector<uint8_t> out(255 * 32 + 1);
  EXPECT_EQ(HKDF_expand(out.data(), 255 * 32, EVP_sha256(), kPrk.data(), kPrk.size(), kInfo.data(),
                        kInfo.size()),
            1);
  EXPECT_EQ(HKDF_expand(out.data(), out.size(), EVP_sha256(), kPrk.data(), kPrk.size(),
                        kInfo.data(), kInfo.size()),
            0);
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, nullptr),
            err_pack(kErrLibHkdf, kHkdfReasonOutputTooLarge));
  // The reported file and line are pinned as well as the code, so a change to either fails the
  // test.
  EXPECT_STREQ(file, "crypto/fipsmodule/hkdf/hkdf");
  EXPECT_EQ(line, 100);
  // A block count worked out as (length + 31) / 32 would wrap round to 20 / 32 = 0 here and slip
  // under the limit. The call must be refused before writing, as the buffer is far smaller than
  // the length given.
  EXPECT_EQ(HKDF_expand(out.data(), SIZE_MAX - 10, EVP_sha256(), kPrk.data(), kPrk.size(),
                        kInfo.data(), kInfo.size()),
            0);
}

TEST_F(LcHkdfTest, ShorterOutputsArePrefixesOfLongerOnes) {
  // 42 bytes end ten bytes into the second 32-byte block, so the comparison covers a whole block
  // and a cut one.
  uint8_t long_out[64], short_out[42];
  ASSERT_EQ(HKDF_expand(long_out, sizeof(long_out), EVP_sha256(), kPrk.data(), kPrk.size(),
                        kInfo.data(), kInfo.size()),
            1);
  ASSERT_EQ(HKDF_expand(short_out, sizeof(short_out), EVP_sha256(), kPrk.data(), kPrk.size(),
                        kInfo.data(), kInfo.size()),
            1);
  EXPECT_EQ(memcmp(long_out, short_out, sizeof(short_out)), 0);
}

TEST_F(LcHkdfTest, UnsupportedDigestsFailEvenForEmptyOutput) {
  uint8_t out[16];
  EXPECT_EQ(HKDF_expand(out, 0, EVP_sha3_256(), kPrk.data(), kPrk.size(), nullptr, 0), 0);
  EXPECT_EQ(ERR_peek_last_error(), err_pack(kErrLibHkdf, kErrLibHmac));
  ERR_clear_error();
  // The same empty request succeeds with SHA-256, which shows that the digest caused the failure
  // above and not the zero length.
  EXPECT_EQ(HKDF_expand(out, 0, EVP_sha256(), kPrk.data(), kPrk.size(), nullptr, 0), 1);
  EXPECT_EQ(HKDF(out, sizeof(out), EVP_md4(), kPrk.data(), kPrk.size(), nullptr, 0, nullptr, 0), 0);
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_last_error_line_data(&file, &line, nullptr),
            err_pack(kErrLibHkdf, kErrLibHmac));
  EXPECT_EQ(line, 73);
}

std::vector<uint8_t> prf(const EVP_MD* md, const std::vector<uint8_t>& secret,
                         const std::string& label, const std::vector<uint8_t>& seed1,
                         const std::vector<uint8_t>& seed2, size_t len) {
  // The 0xee fill makes bytes the PRF failed to write stand out from zeros.
  std::vector<uint8_t> out(len, 0xee);
  EXPECT_EQ(CRYPTO_tls1_prf(md, out.data(), out.size(), secret.data(), secret.size(), label.data(),
                            label.size(), seed1.data(), seed1.size(), seed2.data(), seed2.size()),
            1);
  return out;
}

// P_hash written out from RFC 5246 with the one-shot HMAC.
std::vector<uint8_t> p_hash(const EVP_MD* md, const uint8_t* secret, size_t secret_len,
                            const std::vector<uint8_t>& seed, size_t len) {
  std::vector<uint8_t> out, a = seed;
  uint8_t mac[kEvpMaxMdSize];
  // Each round first turns a into its own HMAC, then appends the HMAC of a followed by the seed.
  // Only whole blocks are added, so 100 bytes with SHA-256 take four rounds, 128 bytes, and the
  // resize afterwards cuts the surplus.
  while (out.size() < len) {
    HMAC(md, secret, secret_len, a.data(), a.size(), mac, nullptr);
    a.assign(mac, mac + md->md_size);
    std::vector<uint8_t> input = a;
    input.insert(input.end(), seed.begin(), seed.end());
    HMAC(md, secret, secret_len, input.data(), input.size(), mac, nullptr);
    out.insert(out.end(), mac, mac + md->md_size);
  }
  out.resize(len);
  return out;
}

TEST_F(LcHkdfTest, TlsPrfFollowsTheRfcConstructions) {
  std::vector<uint8_t> secret(47);
  // All 47 bytes differ, so using the wrong part of the secret changes the result. Larger values
  // wrap: the last, 46 × 7 + 1 = 323, is stored as 67.
  for (size_t i = 0; i < secret.size(); i++) secret[i] = static_cast<uint8_t>(i * 7 + 1);
  const std::string label = "key expansion";
  const std::vector<uint8_t> seed1(32, 0x11), seed2(32, 0x22);
  // The reference takes label, seed1 and seed2 joined in this order, while the PRF gets them as
  // separate arguments.
  std::vector<uint8_t> seed(label.begin(), label.end());
  seed.insert(seed.end(), seed1.begin(), seed1.end());
  seed.insert(seed.end(), seed2.begin(), seed2.end());

  // TLS 1.2: P_SHA256 itself; 13 bytes take only the start of the first block.
  EXPECT_EQ(prf(EVP_sha256(), secret, label, seed1, seed2, 13),
            p_hash(EVP_sha256(), secret.data(), secret.size(), seed, 13));
  EXPECT_EQ(prf(EVP_sha256(), secret, label, seed1, seed2, 100),
            p_hash(EVP_sha256(), secret.data(), secret.size(), seed, 100));

  // TLS 1.0/1.1: P_MD5 over bytes 0-23 XOR P_SHA1 over bytes 23-46 (the middle byte in both).
  const std::vector<uint8_t> md5_part = p_hash(EVP_md5(), secret.data(), 24, seed, 104);
  // The halves are rounded up, (47 + 1) / 2 = 24 bytes, so the second starts at 47 - 24 = 23.
  const std::vector<uint8_t> sha1_part = p_hash(EVP_sha1(), secret.data() + 23, 24, seed, 104);
  std::vector<uint8_t> expected(104);
  for (size_t i = 0; i < expected.size(); i++) expected[i] = md5_part[i] ^ sha1_part[i];
  EXPECT_EQ(prf(EVP_md5_sha1(), secret, label, seed1, seed2, 104), expected);
}

TEST_F(LcHkdfTest, TlsPrfSeedMayBeSplitAnyWay) {
  const std::vector<uint8_t> secret(48, 0x5a);
  const std::vector<uint8_t> ab = {'a', 'b'}, cdef = {'c', 'd', 'e', 'f'},
                             abcdef = {'a', 'b', 'c', 'd', 'e', 'f'};
  const std::vector<uint8_t> whole = prf(EVP_sha384(), secret, "label", abcdef, {}, 70);
  EXPECT_EQ(prf(EVP_sha384(), secret, "label", ab, cdef, 70), whole);
  // Here the label is empty and its letters lead the first seed. The joined input is still
  // "labelabcdef", so the output must not change.
  EXPECT_EQ(prf(EVP_sha384(), secret, "", {'l', 'a', 'b', 'e', 'l', 'a', 'b'}, cdef, 70), whole);
}

TEST_F(LcHkdfTest, TlsPrfWithNoOutputTouchesNothing) {
  uint8_t out = 0xee;
  const uint8_t secret[4] = {1, 2, 3, 4};
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_sha256(), &out, 0, secret, 4, "l", 1, nullptr, 0, nullptr, 0), 1);
  EXPECT_EQ(out, 0xee);
  uint8_t out2[8];
  EXPECT_EQ(CRYPTO_tls1_prf(EVP_sha3_256(), out2, 8, secret, 4, "l", 1, nullptr, 0, nullptr, 0), 0);
  // Covers both calls above: neither the empty success nor the refused digest may leave an error
  // queued.
  EXPECT_EQ(ERR_peek_error(), 0u) << "the PRF reports through its result only";
}

}  // namespace
}  // namespace tazu_lc
