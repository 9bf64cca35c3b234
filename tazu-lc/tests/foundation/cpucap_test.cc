// Capability words and the OPENSSL_ia32cap variable. The suite also runs under ctest
// with OPENSSL_ia32cap set (variants "noaesni" and "nohw", see CMakeLists.txt); the
// checks of the words as loaded adapt to the variable's value.

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tazu_lc/cpu.h"

namespace tazu_lc {
namespace {

std::string cap_variant() {
  const char* v = std::getenv("OPENSSL_ia32cap");
  if (v == nullptr) {
    return "";
  }
  const std::string text = v;
  if (text == "~0x1200000200000000:~0xFFFFFFFFFFFFFFFF") {
    return "noaesni";
  }
  if (text == "~0xFFFFFFFF40000000:~0xFFFFFFFFFFFFFFFF") {
    return "nohw";
  }
  return text;
}

TEST(LcCpuCapTest, WordsAreFilledBeforeMain) {
  EXPECT_EQ(OPENSSL_cpucap_initialized, 1);
  unsigned eax, ebx, ecx, edx;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const std::string variant = cap_variant();
  if (variant.empty()) {
    EXPECT_NE(OPENSSL_ia32cap_P[0] & (1u << 28), 0u);
    EXPECT_EQ(OPENSSL_ia32cap_P[0] & (1u << 20), 0u);
    EXPECT_EQ(OPENSSL_ia32cap_P[1] & (1u << 11), 0u);
    EXPECT_EQ(CRYPTO_is_AESNI_capable(), (ecx & (1u << 25)) != 0);
    EXPECT_EQ(CRYPTO_is_SSSE3_capable(), (ecx & (1u << 9)) != 0);
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    EXPECT_EQ(OPENSSL_ia32cap_P[3], ecx);
    // Bits that need no OS support pass straight through.
    EXPECT_EQ(CRYPTO_is_SHAEXT_capable(), (ebx & (1u << 29)) != 0);
  } else if (variant == "noaesni") {
    EXPECT_FALSE(CRYPTO_is_AESNI_capable());
    EXPECT_FALSE(CRYPTO_is_PCLMUL_capable());
    EXPECT_FALSE(CRYPTO_is_AVX_capable());
    EXPECT_EQ(CRYPTO_is_SSSE3_capable(), (ecx & (1u << 9)) != 0);
    EXPECT_EQ(OPENSSL_ia32cap_P[2], 0u);
    EXPECT_EQ(OPENSSL_ia32cap_P[3], 0u);
  } else if (variant == "nohw") {
    EXPECT_FALSE(CRYPTO_is_intel_cpu());
    EXPECT_EQ(OPENSSL_ia32cap_P[1], 0u);
    EXPECT_EQ(OPENSSL_ia32cap_P[2], 0u);
    EXPECT_EQ(OPENSSL_ia32cap_P[3], 0u);
  } else {
    FAIL() << "unknown variant " << variant;
  }
}

struct EnvCase {
  const char* text;
  uint32_t before[2];
  uint32_t after[2];
};

TEST(LcCpuCapTest, EnvironmentTextClearsAddsOrReplaces) {
  const EnvCase kCases[] = {
      // Clearing word 1 bit 25 (AES-NI).
      {"~0x200000000000000", {0x178bfbff, 0x7ffefbff}, {0x178bfbff, 0x7dfefbff}},
      // "~0x0" clears nothing.
      {"~0x0", {1, 2}, {1, 2}},
      // Adding the Intel marker is allowed even when absent.
      {"|0x40000000", {0x10000010, 0x1}, {0x50000010, 0x1}},
      // Replacing with a subset.
      {"0x10", {0x10000010, 0x2}, {0x10, 0}},
      // Upper-case X: read as decimal 0, so both words become 0.
      {"0X10", {0x10000010, 0x2}, {0, 0}},
      // Decimal.
      {"|16", {0x10000010, 0}, {0x10000010, 0}},
      // No number at all: ignored.
      {"~zz", {5, 6}, {5, 6}},
      {"", {5, 6}, {5, 6}},
      // Nothing detected (no leaf 7): no check, the value is taken as given.
      {"|0x20", {0, 0}, {0x20, 0}},
      // Reading stops at the colon.
      {"~0x1:~0x20", {3, 0}, {2, 0}},
  };
  for (const auto& c : kCases) {
    uint32_t words[2] = {c.before[0], c.before[1]};
    handle_cpu_env(words, c.text);
    EXPECT_EQ(words[0], c.after[0]) << c.text;
    EXPECT_EQ(words[1], c.after[1]) << c.text;
  }
}

TEST(LcCpuCapDeathTest, RequestingAMissingCapabilityIsFatal) {
  uint32_t words[2] = {0x178bfbff, 0x7ffef7ff};  // word 1 bit 11 clear, as detection leaves it
  EXPECT_DEATH(handle_cpu_env(words, "0x80000000000"),
               "Fatal Error: HW capability found: 0x178BFBFF 0x7FFEF7FF, but HW "
               "capability requested: 0x00 0x800\\.");
  EXPECT_DEATH(handle_cpu_env(words, "|0x80000000000"), "Fatal Error");
}

}  // namespace
}  // namespace tazu_lc
