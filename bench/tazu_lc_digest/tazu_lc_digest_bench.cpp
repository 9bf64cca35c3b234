// Digest and HMAC throughput of tazu-lc against OpenSSL's EVP interface, in one run.
//
// Each case runs once on our side ("tazu_lc") and once on OpenSSL's ("openssl") over the
// same buffer; after the run a table gives our throughput as a ratio of OpenSSL's (the
// median when --benchmark_repetitions is given). Both sides pick their kernels from the
// processor; OPENSSL_ia32cap masks both alike (the smoke run "tazu_lc_digest_bench.nosha"
// masks the SHA extensions, so that the software kernels meet). The kernels our side
// runs are printed first.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "crypto/fipsmodule/sha/internal.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/sha.h"

namespace {

std::vector<uint8_t> buffer_of(size_t len) {
  std::vector<uint8_t> buf(len);
  for (size_t i = 0; i < len; i++) buf[i] = static_cast<uint8_t>(i * 131 + 7);
  return buf;
}

void ours_digest(benchmark::State& state, const tazu_lc::EVP_MD* (*md_fn)()) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  const tazu_lc::EVP_MD* md = md_fn();
  tazu_lc::EVP_MD_CTX ctx;
  (tazu_lc::EVP_MD_CTX_init)(&ctx);
  uint8_t out[tazu_lc::kEvpMaxMdSize];
  for (auto _ : state) {
    tazu_lc::EVP_DigestInit_ex(&ctx, md, nullptr);
    tazu_lc::EVP_DigestUpdate(&ctx, buf.data(), buf.size());
    tazu_lc::EVP_DigestFinal_ex(&ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  (tazu_lc::EVP_MD_CTX_cleanup)(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// OpenSSL 3 looks the algorithm up in its provider at every EVP_DigestInit_ex given one of
// its legacy EVP_sha*() tables; fetching it once, as a tuned caller would, keeps that
// lookup out of the comparison.
void openssl_digest(benchmark::State& state, const char* name) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  ::EVP_MD* md = ::EVP_MD_fetch(nullptr, name, nullptr);
  if (md == nullptr) {
    state.SkipWithError("EVP_MD_fetch failed");
    return;
  }
  ::EVP_MD_CTX* ctx = ::EVP_MD_CTX_new();
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    ::EVP_DigestInit_ex(ctx, md, nullptr);
    ::EVP_DigestUpdate(ctx, buf.data(), buf.size());
    ::EVP_DigestFinal_ex(ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  ::EVP_MD_CTX_free(ctx);
  ::EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// One-shot SHA-512: our SHA512 (state on the stack, wiped after) against OpenSSL's EVP_Digest
// with the algorithm fetched once.
void ours_sha512_one_shot(benchmark::State& state) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  uint8_t out[64];
  for (auto _ : state) {
    (tazu_lc::SHA512)(buf.data(), buf.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void openssl_sha512_one_shot(benchmark::State& state) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  ::EVP_MD* md = ::EVP_MD_fetch(nullptr, "SHA512", nullptr);
  if (md == nullptr) {
    state.SkipWithError("EVP_MD_fetch failed");
    return;
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    ::EVP_Digest(buf.data(), buf.size(), out, nullptr, md, nullptr);
    benchmark::DoNotOptimize(out);
  }
  ::EVP_MD_free(md);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// HMAC under one key, restarted for every message as a TLS record MAC would be.
void ours_hmac_sha256(benchmark::State& state) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> key = buffer_of(32);
  tazu_lc::HMAC_CTX ctx;
  tazu_lc::HMAC_CTX_init(&ctx);
  tazu_lc::HMAC_Init_ex(&ctx, key.data(), key.size(), tazu_lc::EVP_sha256(), nullptr);
  uint8_t out[32];
  for (auto _ : state) {
    tazu_lc::HMAC_Init_ex(&ctx, nullptr, 0, nullptr, nullptr);
    tazu_lc::HMAC_Update(&ctx, buf.data(), buf.size());
    tazu_lc::HMAC_Final(&ctx, out, nullptr);
    benchmark::DoNotOptimize(out);
  }
  tazu_lc::HMAC_CTX_cleanup(&ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void openssl_hmac_sha256(benchmark::State& state) {
  const std::vector<uint8_t> buf = buffer_of(static_cast<size_t>(state.range(0)));
  const std::vector<uint8_t> key = buffer_of(32);
  // The EVP MAC interface is OpenSSL 3's own; HMAC_CTX is deprecated there.
  ::EVP_MAC* mac = ::EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ::EVP_MAC_CTX* ctx = ::EVP_MAC_CTX_new(mac);
  char digest_name[] = "SHA256";
  const ::OSSL_PARAM params[] = {::OSSL_PARAM_construct_utf8_string("digest", digest_name, 0),
                                 ::OSSL_PARAM_construct_end()};
  ::EVP_MAC_init(ctx, key.data(), key.size(), params);
  uint8_t out[32];
  size_t out_len = 0;
  for (auto _ : state) {
    ::EVP_MAC_init(ctx, nullptr, 0, nullptr);
    ::EVP_MAC_update(ctx, buf.data(), buf.size());
    ::EVP_MAC_final(ctx, out, &out_len, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  ::EVP_MAC_CTX_free(ctx);
  ::EVP_MAC_free(mac);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void register_pair(const char* label, void (*ours)(benchmark::State&),
                   void (*theirs)(benchmark::State&)) {
  for (int64_t size : {16, 1024, 16384, 1 << 20}) {
    benchmark::RegisterBenchmark((std::string(label) + "/tazu_lc").c_str(), ours)->Arg(size);
    benchmark::RegisterBenchmark((std::string(label) + "/openssl").c_str(), theirs)->Arg(size);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("tazu_lc kernels: SHA-256 %s, SHA-512 %s\n",
              tazu_lc::sha256_kernel_name(tazu_lc::sha256_choose_kernel()),
              tazu_lc::sha512_kernel_name(tazu_lc::sha512_choose_kernel()));
  register_pair(
      "SHA-256", [](benchmark::State& s) { ours_digest(s, tazu_lc::EVP_sha256); },
      [](benchmark::State& s) { openssl_digest(s, "SHA256"); });
  register_pair(
      "SHA-512", [](benchmark::State& s) { ours_digest(s, tazu_lc::EVP_sha512); },
      [](benchmark::State& s) { openssl_digest(s, "SHA512"); });
  register_pair("SHA-512 one-shot", ours_sha512_one_shot, openssl_sha512_one_shot);
  register_pair(
      "SHA3-256", [](benchmark::State& s) { ours_digest(s, tazu_lc::EVP_sha3_256); },
      [](benchmark::State& s) { openssl_digest(s, "SHA3-256"); });
  register_pair("HMAC-SHA-256", ours_hmac_sha256, openssl_hmac_sha256);

  bench_common::RatioFormat format;
  format.counter = "bytes_per_second";
  format.unit = "MB/s";
  format.scale = 1e6;
  format.case_width = 34;
  format.rate_width = 12;
  format.decimals = 1;
  return bench_common::run_with_ratios(argc, argv, format);
}
