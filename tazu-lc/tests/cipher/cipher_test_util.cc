#include "tests/cipher/cipher_test_util.h"

#include <cstring>

namespace tazu_lc::cipher_test {

namespace {

std::vector<VectorRecord> read_or_fail(const std::string& path) {
  std::string error;
  std::vector<VectorRecord> records = read_vector_file(path, &error);
  EXPECT_FALSE(records.empty()) << path << ": " << error;
  return records;
}

constexpr uint32_t kAvx512Bits2 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);
constexpr uint32_t kVaesBits3 = (1u << 9) | (1u << 10);
constexpr uint32_t kIfma = 1u << 21, kAvx512Fbwvl = (1u << 16) | (1u << 30) | (1u << 31);
constexpr uint32_t kAesni = 1u << 25, kPclmul = 1u << 1, kAvx = 1u << 28, kSsse3 = 1u << 9;
constexpr uint32_t kSse41 = 1u << 19, kMovbe = 1u << 22, kAvx2 = 1u << 5, kBmi2 = 1u << 8;

}  // namespace

std::vector<VectorRecord> packaged_records(const std::string& relative_path) {
  return read_or_fail(packaged_vectors_dir() + "/" + relative_path);
}

std::vector<VectorRecord> own_records(const std::string& file_name) {
  return read_or_fail(own_test_data_dir() + "/" + file_name);
}

ScopedCaps::ScopedCaps(const uint32_t clear[4]) {
  std::memcpy(saved_, OPENSSL_ia32cap_P, sizeof(saved_));
  for (int i = 0; i < 4; i++) {
    OPENSSL_ia32cap_P[i] &= ~clear[i];
  }
}

ScopedCaps::~ScopedCaps() { std::memcpy(OPENSSL_ia32cap_P, saved_, sizeof(saved_)); }

const std::vector<CapProfile>& cap_profiles() {
  static const std::vector<CapProfile> kProfiles = {
      // Everything the processor has: AVX-512 GCM, AES counter mode with VAES, AVX-512
      // ChaCha20 and AEAD kernels.
      {"all", {0, 0, 0, 0}, {0, 0, 0, 0}},
      // AVX-512 without the 52-bit multiply-adds and VAES: the AVX-512 ChaCha20-Poly1305
      // body with scalar Poly1305; AES-NI with the stitched GCM kernels.
      {"avx512", {0, 0, kIfma, kVaesBits3}, {0, kAesni | kPclmul | kAvx | kMovbe, kAvx512Fbwvl, 0}},
      // The AVX-512 GCM body on 256-bit VAES and VPCLMULQDQ, AES counter mode on 256-bit
      // VAES; AVX2 ChaCha20 and AEAD kernels (AVX-512 cleared).
      {"vaes_avx2", {0, 0, kAvx512Bits2, 0}, {0, kAesni | kPclmul | kAvx, kAvx2, kVaesBits3}},
      // AES-NI with the AVX GHASH and the stitched kernels; AVX2 ChaCha20 and AEAD kernels
      // (AVX-512 and VAES cleared).
      {"avx", {0, 0, kAvx512Bits2, kVaesBits3}, {0, kAesni | kPclmul | kAvx | kMovbe, 0, 0}},
      // AES-NI with PCLMULQDQ GHASH; SSE4.1 ChaCha20-Poly1305 kernel, 4-block ChaCha20.
      {"clmul", {0, kAvx, kAvx2 | kAvx512Bits2, kVaesBits3}, {0, kAesni | kPclmul, 0, 0}},
      // Vector-permute AES and SSSE3 GHASH; ChaCha20 SSSE3 kernels, generic AEAD path.
      {"ssse3",
       {0, kAesni | kPclmul | kAvx | kSse41, kAvx2 | kAvx512Bits2, kVaesBits3},
       {0, kSsse3, 0, 0}},
      // Portable code everywhere.
      {"nohw",
       {0, kAesni | kPclmul | kAvx | kSse41 | kSsse3, kAvx2 | kBmi2 | kAvx512Bits2, kVaesBits3},
       {0, 0, 0, 0}},
  };
  return kProfiles;
}

int for_each_profile(const std::function<void(const char* profile)>& fn) {
  int ran = 0;
  for (const CapProfile& p : cap_profiles()) {
    bool present = true;
    for (int i = 0; i < 4; i++) {
      present = present && (OPENSSL_ia32cap_P[i] & p.needs[i]) == p.needs[i];
    }
    if (!present) {
      continue;
    }
    ScopedCaps caps(p.clear);
    SCOPED_TRACE(p.name);
    fn(p.name);
    ran++;
  }
  return ran;
}

}  // namespace tazu_lc::cipher_test
