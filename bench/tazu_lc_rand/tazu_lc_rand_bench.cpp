// Random generator and AES counter-mode throughput of tazu-lc against OpenSSL, in one run.
//
// Every case runs on our side ("tazu_lc") and on OpenSSL's ("openssl"); after the run a
// table gives our throughput as a ratio of OpenSSL's (the median of the repetitions when
// --benchmark_repetitions is given). OPENSSL_ia32cap masks both libraries alike.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "crypto/fipsmodule/aes/internal.h"
#include "tazu_lc/rand.h"

namespace {

void ours_rand(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    tazu_lc::RAND_bytes(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void openssl_rand(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    ::RAND_bytes(out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 0, 0, 0, 1};

// AES-256-CTR as a stream on both sides: each iteration encrypts the next `len` bytes of
// one key stream (our counter function with the counter block advanced by the caller,
// OpenSSL's EVP context updated without a new IV).
void ours_aes256_ctr(benchmark::State& state) {
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5A);
  tazu_lc::AES_KEY_SCHEDULE ks;
  const tazu_lc::AES_CTR32_FN ctr = tazu_lc::aes_ctr_set_key(&ks, nullptr, nullptr, kKey, 32);
  uint8_t counter[16];
  std::copy(std::begin(kIv), std::end(kIv), counter);
  const size_t blocks = buf.size() / 16;
  uint32_t count = 1;
  for (auto _ : state) {
    ctr(buf.data(), buf.data(), blocks, &ks, counter);
    count += static_cast<uint32_t>(blocks);
    counter[12] = static_cast<uint8_t>(count >> 24);
    counter[13] = static_cast<uint8_t>(count >> 16);
    counter[14] = static_cast<uint8_t>(count >> 8);
    counter[15] = static_cast<uint8_t>(count);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void openssl_aes256_ctr(benchmark::State& state) {
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)), 0x5A);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, kKey, kIv);
  int len = 0;
  for (auto _ : state) {
    EVP_EncryptUpdate(ctx, buf.data(), &len, buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(buf.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

BENCHMARK(ours_rand)->Name("rand/tazu_lc")->Arg(32)->Arg(1024)->Arg(65536);
BENCHMARK(openssl_rand)->Name("rand/openssl")->Arg(32)->Arg(1024)->Arg(65536);
BENCHMARK(ours_aes256_ctr)->Name("aes256_ctr/tazu_lc")->Arg(16)->Arg(1024)->Arg(8192)->Arg(65536);
BENCHMARK(openssl_aes256_ctr)
    ->Name("aes256_ctr/openssl")
    ->Arg(16)
    ->Arg(1024)
    ->Arg(8192)
    ->Arg(65536);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench_common::RatioFormat format;
  format.counter = "bytes_per_second";
  format.case_width = 28;
  format.list = true;
  bench_common::RatioReporter reporter(format);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
