// AEAD seal and open throughput of tazu-lc against OpenSSL's EVP interface, in one run:
// AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 at 16 bytes, 1,350 bytes (a typical TLS
// record on an Ethernet path) and 16 KiB (a full TLS record), each with the 13 bytes of
// additional data of a TLS 1.2 record header. Both sides keep their key set up and pay
// only the per-record work. After the run a table gives our throughput as a ratio of
// OpenSSL's (median of the repetitions with --benchmark_repetitions). OPENSSL_ia32cap
// masks both libraries alike.
//
// Before the run it names the processor and whether AES-GCM runs on the AVX-512 kernels
// (AVX-512 F/DQ/BW/VL, VAES and VPCLMULQDQ): their target is at least 1.6 times OpenSSL's
// throughput at 16 KiB. Without them the AVX-512 comparison is reported as skipped and the
// AES-GCM figures are those of the other paths: the same kernels on 256-bit registers where
// the processor has VAES, VPCLMULQDQ and AVX2, else the AES-NI ones. To compare those two
// on one processor, run once more with OPENSSL_ia32cap=:~0x60000000000 (VAES and
// VPCLMULQDQ off for both libraries; OpenSSL's AES-GCM does not use them without AVX-512).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc/aead.h"
#include "tazu_lc/cpu.h"

namespace {

struct Algorithm {
  const char* name;
  const tazu_lc::EVP_AEAD* (*ours)();
  const EVP_CIPHER* (*theirs)();
  size_t key_len;
};

const Algorithm kAlgorithms[] = {
    {"aes128gcm", tazu_lc::EVP_aead_aes_128_gcm, EVP_aes_128_gcm, 16},
    {"aes256gcm", tazu_lc::EVP_aead_aes_256_gcm, EVP_aes_256_gcm, 32},
    {"chacha20poly1305", tazu_lc::EVP_aead_chacha20_poly1305, EVP_chacha20_poly1305, 32},
};

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kNonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1};
const uint8_t kAd[13] = {0, 0, 0, 0, 0, 0, 0, 1, 0x17, 0x03, 0x03, 0x05, 0x46};

void ours(benchmark::State& state, const Algorithm* alg, bool seal) {
  const size_t len = static_cast<size_t>(state.range(0));
  tazu_lc::EVP_AEAD_CTX ctx;
  tazu_lc::EVP_AEAD_CTX_zero(&ctx);
  tazu_lc::EVP_AEAD_CTX_init(&ctx, alg->ours(), kKey, alg->key_len, 0, nullptr);
  std::vector<uint8_t> plain(len, 0x5A), sealed(len + 16), out(len + 16);
  size_t out_len = 0;
  tazu_lc::EVP_AEAD_CTX_seal(&ctx, sealed.data(), &out_len, sealed.size(), kNonce, 12, plain.data(),
                             len, kAd, sizeof(kAd));
  for (auto _ : state) {
    const int ok =
        seal ? tazu_lc::EVP_AEAD_CTX_seal(&ctx, out.data(), &out_len, out.size(), kNonce, 12,
                                          plain.data(), len, kAd, sizeof(kAd))
             : tazu_lc::EVP_AEAD_CTX_open(&ctx, out.data(), &out_len, out.size(), kNonce, 12,
                                          sealed.data(), sealed.size(), kAd, sizeof(kAd));
    if (ok != 1) {
      state.SkipWithError("operation failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

void theirs(benchmark::State& state, const Algorithm* alg, bool seal) {
  const size_t len = static_cast<size_t>(state.range(0));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, alg->theirs(), nullptr, kKey, kNonce, seal ? 1 : 0);
  std::vector<uint8_t> plain(len, 0x5A), sealed(len + 16), out(len + 16);
  {
    // A valid record to open.
    EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(enc, alg->theirs(), nullptr, kKey, kNonce);
    EVP_EncryptUpdate(enc, nullptr, &n, kAd, sizeof(kAd));
    EVP_EncryptUpdate(enc, sealed.data(), &n, plain.data(), static_cast<int>(len));
    EVP_EncryptFinal_ex(enc, sealed.data() + n, &n);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, 16, sealed.data() + len);
    EVP_CIPHER_CTX_free(enc);
  }
  for (auto _ : state) {
    int n = 0, ok = 1;
    ok &= EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, kNonce, seal ? 1 : 0);
    ok &= EVP_CipherUpdate(ctx, nullptr, &n, kAd, sizeof(kAd));
    if (seal) {
      ok &= EVP_CipherUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(len));
      ok &= EVP_CipherFinal_ex(ctx, out.data() + n, &n);
      ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out.data() + len);
    } else {
      ok &= EVP_CipherUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(len));
      ok &= EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, sealed.data() + len);
      ok &= EVP_CipherFinal_ex(ctx, out.data() + n, &n);
    }
    if (ok != 1) {
      state.SkipWithError("operation failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * len));
}

std::string cpu_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      return line.substr(line.find(':') + 2);
    }
  }
  return "unknown processor";
}

// The GCM mode's own test for its AVX-512 kernels.
bool gcm_avx512_in_use() {
  using tazu_lc::OPENSSL_ia32cap_P;
  return (OPENSSL_ia32cap_P[3] & 0x600u) == 0x600u &&
         (OPENSSL_ia32cap_P[2] & 0xC0030000u) == 0xC0030000u && tazu_lc::CRYPTO_is_AESNI_capable();
}

// The GCM mode's test for the same kernels on 256-bit registers.
bool gcm_vaes_avx2_in_use() {
  using tazu_lc::OPENSSL_ia32cap_P;
  return !gcm_avx512_in_use() && (OPENSSL_ia32cap_P[3] & 0x600u) == 0x600u &&
         tazu_lc::CRYPTO_is_AVX_capable() && tazu_lc::CRYPTO_is_AVX2_capable() &&
         tazu_lc::CRYPTO_is_AESNI_capable();
}

void register_all() {
  for (const Algorithm& alg : kAlgorithms) {
    for (bool seal : {true, false}) {
      for (int64_t len : {16, 1350, 16384}) {
        // Names like "aes128gcm_seal/tazu_lc" (the length is appended by Arg).
        char name[64];
        std::snprintf(name, sizeof(name), "%s_%s/tazu_lc", alg.name, seal ? "seal" : "open");
        benchmark::RegisterBenchmark(name, ours, &alg, seal)->Arg(len);
        std::snprintf(name, sizeof(name), "%s_%s/openssl", alg.name, seal ? "seal" : "open");
        benchmark::RegisterBenchmark(name, theirs, &alg, seal)->Arg(len);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("Processor: %s\n", cpu_model().c_str());
  if (gcm_avx512_in_use()) {
    std::printf("AES-GCM: AVX-512 kernels (target: at least 1.6x OpenSSL at 16 KiB)\n");
  } else {
    std::printf(
        "AES-GCM: AVX-512 kernels skipped: the processor (or OPENSSL_ia32cap) lacks "
        "AVX-512 F/DQ/BW/VL, VAES or VPCLMULQDQ; the AES-GCM figures are of the other "
        "paths\n");
    std::printf("AES-GCM: %s\n", gcm_vaes_avx2_in_use()
                                     ? "the AVX-512 kernels' body on 256-bit VAES and VPCLMULQDQ"
                                     : "AES-NI with the stitched kernels, or the paths without it");
  }
  register_all();
  bench_common::RatioFormat format;
  format.counter = "bytes_per_second";
  format.case_width = 40;
  format.list = true;
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
