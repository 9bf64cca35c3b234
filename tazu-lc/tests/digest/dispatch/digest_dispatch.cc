// The digests as callers reach them, run once per capability mask (OPENSSL_ia32cap) so
// that each SHA kernel is the one the dispatchers choose. Each run first checks that the
// mask selects the kernels it is registered for (--expect=sha1:avx2,sha256:avx,...), then
// hashes messages of every length up to a few blocks, split across two updates at every
// point, and compares them with the portable kernel and with OpenSSL.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/fipsmodule/sha/internal.h"
#include "digest_vectors.h"
#include "sha_kernel_support.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {
namespace {

// Filled by main() from the command line before the tests run, and only read after that.
std::map<std::string, std::string> g_expected;  // hash → kernel name

// The processor flags each kernel needs; a mask cannot select a kernel the processor
// lacks, so such a run is skipped.
const std::map<std::string, std::vector<const char*>> kKernelNeeds = {
    {"hw", {"sha_ni", "ssse3", "sse4_1"}},
    {"avx2", {"avx2", "bmi1", "bmi2", "ssse3"}},
    {"avx512", {"avx2", "bmi1", "bmi2", "avx512f", "avx512vl"}},
    {"avx", {"avx", "ssse3"}},
    {"ssse3", {"ssse3"}},
    {"nohw", {}}};

TEST(LcDigestDispatchTest, MaskSelectsTheRegisteredKernels) {
  const std::map<std::string, std::string> chosen = {
      {"sha1", sha1_kernel_name(sha1_choose_kernel())},
      {"sha256", sha256_kernel_name(sha256_choose_kernel())},
      {"sha512", sha512_kernel_name(sha512_choose_kernel())}};
  // A run without the option fails rather than passing with nothing compared.
  ASSERT_FALSE(g_expected.empty()) << "run with --expect=sha1:<kernel>,...";
  for (const auto& [hash, kernel] : g_expected) {
    ASSERT_TRUE(chosen.count(hash)) << hash;
    // A mismatch has two possible causes. If the processor lacks a flag the kernel needs, the mask
    // could not have selected it and the test is skipped. Otherwise the dispatcher chose wrongly
    // and the EXPECT below fails. "nohw" needs no flags, so a mismatch there is never excused.
    if (chosen.at(hash) != kernel) {
      const std::string missing = missing_cpu_flag(kKernelNeeds.at(kernel));
      if (!missing.empty()) {
        // The skip leaves the test at once, so hashes later in the map are not compared in such a
        // run.
        GTEST_SKIP() << hash << " kernel " << kernel << " needs " << missing
                     << ", which this processor lacks";
      }
    }
    EXPECT_EQ(chosen.at(hash), kernel)
        << hash << " under OPENSSL_ia32cap="
        << (getenv("OPENSSL_ia32cap") ? getenv("OPENSSL_ia32cap") : "");
  }
}

// Pairs our digest with OpenSSL's. The leading :: picks OpenSSL's global names, since the same
// names exist inside tazu_lc. The block size is in bytes and sets how long the test messages grow.
struct Hash {
  const char* name;
  const EVP_MD* (*ours)();
  const ::EVP_MD* (*openssl)();
  size_t block;
};

void PrintTo(const Hash& hash, std::ostream* os) { *os << hash.name; }

const Hash kHashes[] = {
    {"SHA1", tazu_lc::EVP_sha1, ::EVP_sha1, 64},
    {"SHA224", tazu_lc::EVP_sha224, ::EVP_sha224, 64},
    {"SHA256", tazu_lc::EVP_sha256, ::EVP_sha256, 64},
    {"SHA384", tazu_lc::EVP_sha384, ::EVP_sha384, 128},
    {"SHA512", tazu_lc::EVP_sha512, ::EVP_sha512, 128},
    {"SHA512_256", tazu_lc::EVP_sha512_256, ::EVP_sha512_256, 128},
};

class LcDigestDispatchHashTest : public ::testing::TestWithParam<Hash> {};

std::string openssl_digest(const ::EVP_MD* md, const std::vector<uint8_t>& msg) {
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(::EVP_Digest(msg.data(), msg.size(), out, &len, md, nullptr), 1);
  return to_hex(out, len);
}

TEST_P(LcDigestDispatchHashTest, SplitMessagesMatchOpenSsl) {
  const Hash& hash = GetParam();
  const EVP_MD* md = hash.ours();
  // For a 64-byte block this runs from 0 to 193 bytes: up to three whole blocks and one byte more.
  // It passes the padding edge on the way, as 55 bytes still fit one block with the marker and
  // length, while 56 need a second.
  for (size_t len = 0; len <= 3 * hash.block + 1; len++) {
    const std::vector<uint8_t> msg = test_message(len, static_cast<uint8_t>(len));
    const std::string expected = openssl_digest(hash.openssl(), msg);
    EVP_MD_CTX ctx;
    (tazu_lc::EVP_MD_CTX_init)(&ctx);
    // Both ends are included, so one of the two updates may be empty. The same context serves all
    // splits of a length, so each DigestInit must also clear what the previous message left
    // behind.
    for (size_t split = 0; split <= len; split++) {
      uint8_t out[kEvpMaxMdSize];
      unsigned out_len = 0;
      ASSERT_EQ(tazu_lc::EVP_DigestInit_ex(&ctx, md, nullptr), 1);
      ASSERT_EQ(tazu_lc::EVP_DigestUpdate(&ctx, msg.data(), split), 1);
      ASSERT_EQ(tazu_lc::EVP_DigestUpdate(&ctx, msg.data() + split, len - split), 1);
      ASSERT_EQ(tazu_lc::EVP_DigestFinal_ex(&ctx, out, &out_len), 1);
      ASSERT_EQ(to_hex(out, out_len), expected) << "length " << len << " split at " << split;
    }
    (tazu_lc::EVP_MD_CTX_cleanup)(&ctx);
  }
}

TEST_P(LcDigestDispatchHashTest, HmacOfSplitMessagesMatchesOpenSsl) {
  const Hash& hash = GetParam();
  // For a 64-byte block the key has 67 bytes, three more than HMAC can use directly.
  const std::vector<uint8_t> key = test_message(hash.block + 3, 99);  // hashed first
  for (size_t len = 0; len <= 2 * hash.block + 1; len++) {
    const std::vector<uint8_t> msg = test_message(len, 7);
    uint8_t expected[EVP_MAX_MD_SIZE];
    unsigned expected_len = 0;
    ::HMAC(hash.openssl(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(),
           expected, &expected_len);
    // Steps of 3 keep the run short. As 3 divides neither 64 nor 128, the split still falls at
    // varying places within a block.
    for (size_t split = 0; split <= len; split += 3) {
      tazu_lc::HMAC_CTX ctx;
      tazu_lc::HMAC_CTX_init(&ctx);
      ASSERT_EQ(tazu_lc::HMAC_Init_ex(&ctx, key.data(), key.size(), hash.ours(), nullptr), 1);
      ASSERT_EQ(tazu_lc::HMAC_Update(&ctx, msg.data(), split), 1);
      ASSERT_EQ(tazu_lc::HMAC_Update(&ctx, msg.data() + split, len - split), 1);
      uint8_t out[kEvpMaxMdSize];
      unsigned out_len = 0;
      ASSERT_EQ(tazu_lc::HMAC_Final(&ctx, out, &out_len), 1);
      ASSERT_EQ(to_hex(out, out_len), to_hex(expected, expected_len))
          << "length " << len << " split at " << split;
    }
  }
}

TEST(LcDigestDispatchTest, DispatchedKernelsMatchThePortableKernels) {
  // The longest message, 513 bytes, holds four 128-byte blocks or eight 64-byte ones plus a byte,
  // which gives kernels that take several blocks at once a chance to do so. The extra argument len
  // % 8 cycles through 0 to 7 as the length grows.
  for (size_t len = 0; len <= 4 * 128 + 1; len++) {
    const std::vector<uint8_t> msg = test_message(len, 42);
    ASSERT_EQ(to_hex(sha1_with(sha1_block_data_order, msg, len % 8)),
              to_hex(sha1_with(sha1_block_data_order_nohw, msg)));
    ASSERT_EQ(to_hex(sha256_with(sha256_block_data_order, msg, len % 8)),
              to_hex(sha256_with(sha256_block_data_order_nohw, msg)));
    ASSERT_EQ(to_hex(sha512_with(sha512_block_data_order, msg, len % 8)),
              to_hex(sha512_with(sha512_block_data_order_nohw, msg)));
  }
}

std::string hash_label(const ::testing::TestParamInfo<Hash>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Hashes, LcDigestDispatchHashTest, ::testing::ValuesIn(kHashes),
                         hash_label);

}  // namespace
}  // namespace tazu_lc

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, so this loop sees what remains.
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The 9 below is the length of "--expect=".
    if (arg.rfind("--expect=", 0) != 0) continue;
    std::string list = arg.substr(9);
    size_t start = 0;
    // For "sha1:avx2,sha256:avx" the first item ends at the comma at 9 and the next starts at 10.
    // The last item has no comma, so its end is the end of the list, and start then passes it and
    // stops the loop.
    while (start < list.size()) {
      size_t end = list.find(',', start);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(start, end - start);
      const size_t colon = item.find(':');
      // An item without a colon is ignored, and a hash named twice keeps its last kernel.
      if (colon != std::string::npos) {
        tazu_lc::g_expected[item.substr(0, colon)] = item.substr(colon + 1);
      }
      start = end + 1;
    }
  }
  return RUN_ALL_TESTS();
}
