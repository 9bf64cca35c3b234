// AES block and counter functions of every implementation the processor allows,
// against OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "tazu_lc/aes.h"

namespace tazu_lc {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) {
    v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 3));
  }
  return v;
}

const EVP_CIPHER *ossl_ctr(unsigned bits) {
  return bits == 128 ? EVP_aes_128_ctr() : bits == 192 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}

std::vector<uint8_t> openssl_ctr(unsigned bits, const uint8_t *key, const uint8_t iv[16],
                                 const std::vector<uint8_t> &in) {
  std::vector<uint8_t> out(in.size());
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, ossl_ctr(bits), nullptr, key, iv), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

struct Impl {
  const char *name;
  bool available;
  int (*set_key)(const uint8_t *, unsigned, AES_KEY_SCHEDULE *);
  AES_BLOCK_FN block;
  AES_CTR32_FN ctr;
};

std::vector<Impl> impls() {
  return {
      {"hw", aes_hw_available(), aes_hw_set_encrypt_key, aes_hw_encrypt,
       aes_hw_ctr32_encrypt_blocks},
      {"nohw", true, aes_nohw_set_encrypt_key, aes_nohw_encrypt, aes_nohw_ctr32_encrypt_blocks},
  };
}

TEST(LcAesTest, Fips197AppendixC) {
  // FIPS 197 C.1-C.3: plaintext 00112233..ff, key 000102...
  const uint8_t plaintext[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  uint8_t key[32];
  for (int i = 0; i < 32; i++) {
    key[i] = static_cast<uint8_t>(i);
  }
  const struct {
    unsigned bits;
    uint8_t expected[16];
  } kCases[] = {
      {128, {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a}},
      {192, {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91}},
      {256, {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89}},
  };
  for (const Impl &impl : impls()) {
    if (!impl.available) {
      continue;
    }
    for (const auto &c : kCases) {
      AES_KEY_SCHEDULE ks;
      ASSERT_EQ(impl.set_key(key, c.bits, &ks), 0);
      uint8_t out[16];
      impl.block(plaintext, out, &ks);
      EXPECT_EQ(std::memcmp(out, c.expected, 16), 0) << impl.name << " " << c.bits;
      // In place.
      std::memcpy(out, plaintext, 16);
      impl.block(out, out, &ks);
      EXPECT_EQ(std::memcmp(out, c.expected, 16), 0) << impl.name << " " << c.bits;
    }
  }
}

TEST(LcAesTest, CounterModeMatchesOpenSSLAndWrapsIn32Bits) {
  const std::vector<uint8_t> key = pattern(32, 3);
  for (const Impl &impl : impls()) {
    if (!impl.available) {
      continue;
    }
    for (unsigned bits : {128u, 192u, 256u}) {
      AES_KEY_SCHEDULE ks;
      ASSERT_EQ(impl.set_key(key.data(), bits, &ks), 0);
      for (size_t blocks : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{37}}) {
        const std::vector<uint8_t> in = pattern(16 * blocks, static_cast<uint8_t>(blocks));
        uint8_t iv[16];
        std::memcpy(iv, pattern(16, 9).data(), 16);
        std::vector<uint8_t> out(in.size());
        impl.ctr(in.data(), out.data(), blocks, &ks, iv);
        EXPECT_EQ(out, openssl_ctr(bits, key.data(), iv, in)) << impl.name << " " << bits;
      }
    }
    // A counter at FFFFFFFF wraps to 0 without touching byte 11 (OpenSSL carries, so
    // compare block by block against single-block encryptions).
    AES_KEY_SCHEDULE ks;
    ASSERT_EQ(impl.set_key(key.data(), 256, &ks), 0);
    uint8_t iv[16] = {0};
    iv[11] = 0x42;
    std::memset(iv + 12, 0xFF, 4);
    std::vector<uint8_t> zeros(32, 0), out(32);
    impl.ctr(zeros.data(), out.data(), 2, &ks, iv);
    uint8_t expected[16];
    impl.block(iv, expected, &ks);
    EXPECT_EQ(std::memcmp(out.data(), expected, 16), 0);
    uint8_t wrapped[16] = {0};
    wrapped[11] = 0x42;
    impl.block(wrapped, expected, &ks);
    EXPECT_EQ(std::memcmp(out.data() + 16, expected, 16), 0) << impl.name;
  }
}

TEST(LcAesTest, DispatchFollowsTheCapabilityWords) {
  const std::vector<uint8_t> key = pattern(32, 1);
  AES_KEY_SCHEDULE ks;
  AES_BLOCK_FN block = nullptr;
  AES_CTR32_FN ctr = nullptr;
  aes_ctr_set_key(&ks, &block, &ctr, key.data(), 256);
  if (aes_hw_available()) {
    EXPECT_EQ(block, &aes_hw_encrypt);
    EXPECT_EQ(ctr, &aes_hw_ctr32_encrypt_blocks);
    EXPECT_EQ(ks.rounds, 13u);
  } else {
    EXPECT_EQ(block, &aes_nohw_encrypt);
    EXPECT_EQ(ctr, &aes_nohw_ctr32_encrypt_blocks);
    EXPECT_EQ(ks.rounds, 14u);
  }
  EXPECT_EQ(AES_set_encrypt_key(key.data(), 100, &ks), -2);
}

}  // namespace
}  // namespace tazu_lc
