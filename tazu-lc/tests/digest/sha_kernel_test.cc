// Every SHA-1, SHA-256 and SHA-512 kernel and both Keccak paths, called directly,
// against the portable kernel and against OpenSSL. Kernels this processor cannot run are skipped,
// never faked.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/fipsmodule/sha/internal.h"
#include "digest_vectors.h"
#include "sha_kernel_support.h"

namespace tazu_lc {
namespace {

struct Kernel32 {
  const char* name;
  Block32 block;
  std::vector<const char*> needs;
};

struct Kernel64 {
  const char* name;
  Block64 block;
  std::vector<const char*> needs;
};

// Readable test names in ctest (the default would print the record's bytes).
void PrintTo(const Kernel32& kernel, std::ostream* os) { *os << kernel.name; }
void PrintTo(const Kernel64& kernel, std::ostream* os) { *os << kernel.name; }

// Lengths up to four blocks, at every offset of the input in memory from 0 to 7.
constexpr size_t kMaxLen = 4 * 128 + 1;

std::string openssl_sha1(const std::vector<uint8_t>& m) {
  uint8_t out[20];
  ::SHA1(m.data(), m.size(), out);
  return to_hex(out, 20);
}
std::string openssl_sha256(const std::vector<uint8_t>& m) {
  uint8_t out[32];
  ::SHA256(m.data(), m.size(), out);
  return to_hex(out, 32);
}
std::string openssl_sha512(const std::vector<uint8_t>& m) {
  uint8_t out[64];
  ::SHA512(m.data(), m.size(), out);
  return to_hex(out, 64);
}

class LcSha1KernelTest : public ::testing::TestWithParam<Kernel32> {};
class LcSha256KernelTest : public ::testing::TestWithParam<Kernel32> {};
class LcSha512KernelTest : public ::testing::TestWithParam<Kernel64> {};

TEST_P(LcSha1KernelTest, MatchesPortableKernelAndOpenSsl) {
  const std::string missing = missing_cpu_flag(GetParam().needs);
  if (!missing.empty()) GTEST_SKIP() << "this processor has no " << missing;
  for (size_t len = 0; len <= kMaxLen; len++) {
    const std::vector<uint8_t> msg = test_message(len, 1);
    const std::string got = to_hex(sha1_with(GetParam().block, msg, len % 8));
    ASSERT_EQ(got, to_hex(sha1_with(sha1_block_data_order_nohw, msg))) << len;
    ASSERT_EQ(got, openssl_sha1(msg)) << len;
  }
}

TEST_P(LcSha256KernelTest, MatchesPortableKernelAndOpenSsl) {
  const std::string missing = missing_cpu_flag(GetParam().needs);
  if (!missing.empty()) GTEST_SKIP() << "this processor has no " << missing;
  for (size_t len = 0; len <= kMaxLen; len++) {
    const std::vector<uint8_t> msg = test_message(len, 2);
    const std::string got = to_hex(sha256_with(GetParam().block, msg, len % 8));
    ASSERT_EQ(got, to_hex(sha256_with(sha256_block_data_order_nohw, msg))) << len;
    ASSERT_EQ(got, openssl_sha256(msg)) << len;
  }
}

TEST_P(LcSha512KernelTest, MatchesPortableKernelAndOpenSsl) {
  const std::string missing = missing_cpu_flag(GetParam().needs);
  if (!missing.empty()) GTEST_SKIP() << "this processor has no " << missing;
  for (size_t len = 0; len <= kMaxLen; len++) {
    const std::vector<uint8_t> msg = test_message(len, 3);
    const std::string got = to_hex(sha512_with(GetParam().block, msg, len % 8));
    ASSERT_EQ(got, to_hex(sha512_with(sha512_block_data_order_nohw, msg))) << len;
    ASSERT_EQ(got, openssl_sha512(msg)) << len;
  }
}

template <typename K>
std::string kernel_label(const ::testing::TestParamInfo<K>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LcSha1KernelTest,
    ::testing::Values(Kernel32{"nohw", sha1_block_data_order_nohw, {}},
                      Kernel32{"ssse3", sha1_block_data_order_ssse3, {"ssse3"}},
                      Kernel32{"avx", sha1_block_data_order_avx, {"ssse3", "avx"}},
                      Kernel32{
                          "avx2", sha1_block_data_order_avx2, {"ssse3", "avx2", "bmi1", "bmi2"}},
                      Kernel32{"hw", sha1_block_data_order_hw, {"sha_ni", "ssse3", "sse4_1"}}),
    kernel_label<Kernel32>);

INSTANTIATE_TEST_SUITE_P(
    Kernels, LcSha256KernelTest,
    ::testing::Values(Kernel32{"nohw", sha256_block_data_order_nohw, {}},
                      Kernel32{"ssse3", sha256_block_data_order_ssse3, {"ssse3"}},
                      Kernel32{"avx", sha256_block_data_order_avx, {"ssse3", "avx"}},
                      Kernel32{"avx2", sha256_block_data_order_avx2, {"avx2", "bmi1", "bmi2"}},
                      Kernel32{"hw", sha256_block_data_order_hw, {"sha_ni", "sse4_1"}}),
    kernel_label<Kernel32>);

INSTANTIATE_TEST_SUITE_P(
    Kernels, LcSha512KernelTest,
    ::testing::Values(Kernel64{"nohw", sha512_block_data_order_nohw, {}},
                      Kernel64{"avx", sha512_block_data_order_avx, {"ssse3", "avx"}},
                      Kernel64{"avx2", sha512_block_data_order_avx2, {"avx2", "bmi1", "bmi2"}},
                      Kernel64{"avx512",
                               sha512_block_data_order_avx512,
                               {"avx2", "bmi1", "bmi2", "avx512f", "avx512vl"}}),
    kernel_label<Kernel64>);

// Both absorb paths from one arbitrary state over every rate SHA-3 and SHAKE use and input
// lengths around the block edges. (The digest vector tests reach each path through the
// dispatcher, the portable one under the nohw mask.)
TEST(LcKeccakAbsorbTest, Bmi2PathMatchesPortablePath) {
  const std::string missing = missing_cpu_flag({"bmi1", "bmi2"});
  if (!missing.empty()) GTEST_SKIP() << "this processor has no " << missing;
  for (size_t rate : {72u, 104u, 136u, 144u, 168u}) {
    for (size_t len : {size_t{0}, rate - 1, rate, rate + 1, 3 * rate, 3 * rate + 7}) {
      const std::vector<uint8_t> msg = test_message(len + 8, static_cast<uint8_t>(rate));
      uint64_t a[5][5], b[5][5];
      for (int i = 0; i < 25; i++) {
        a[i / 5][i % 5] = b[i / 5][i % 5] = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(i + rate);
      }
      // Unaligned input: start one byte in.
      const size_t rest_a = keccak1600_absorb_nohw(a, msg.data() + 1, len, rate);
      const size_t rest_b = keccak1600_absorb_bmi2(b, msg.data() + 1, len, rate);
      ASSERT_EQ(rest_a, rest_b) << rate << " " << len;
      ASSERT_EQ(memcmp(a, b, sizeof(a)), 0) << "rate " << rate << " length " << len;
    }
  }
}

// The bare permutation in both forms, chained from an arbitrary state, which exercises
// every lane (absorbing only ever sets the first rate/8 lanes directly).
TEST(LcKeccakAbsorbTest, Bmi2PermutationMatchesPortablePermutation) {
  const std::string missing = missing_cpu_flag({"bmi1", "bmi2"});
  if (!missing.empty()) GTEST_SKIP() << "this processor has no " << missing;
  uint64_t a[5][5], b[5][5];
  for (int i = 0; i < 25; i++) {
    a[i / 5][i % 5] = b[i / 5][i % 5] = 0xd1b54a32d192ed03ull * static_cast<uint64_t>(i + 1);
  }
  for (int n = 0; n < 8; n++) {
    keccak1600_permute_nohw(a);
    keccak1600_permute_bmi2(b);
    ASSERT_EQ(memcmp(a, b, sizeof(a)), 0) << "after " << n + 1 << " permutations";
  }
}

}  // namespace
}  // namespace tazu_lc
