// ECDSA and ECDH of tazu-lc on the NIST curves against OpenSSL's EVP interface, in one run.
//
// Each case runs once on our side ("tazu_lc") and once on OpenSSL's ("openssl") with keys
// made once; after the run a table gives our operations per second as a ratio of
// OpenSSL's (the median when --benchmark_repetitions is given). Signing and verification
// take a 32-byte (SHA-256 sized) digest on every curve; ECDH computes the raw shared x coordinate.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc/ec.h"
// After our headers: OpenSSL's macros would rewrite their names.
#include <openssl/ec.h>
#include <openssl/evp.h>

namespace {

namespace tl = tazu_lc;

// Keys and signatures for one curve, made once and shared by its sign, verify and ECDH cases. The
// raw pointers have no destructor, so an entry has to live as long as the benchmarks that use it.
// The two sides hold separate random keys and share only the digest.
struct Keys {
  tl::EC_KEY *ours = nullptr, *ours_peer = nullptr;
  EVP_PKEY *theirs = nullptr, *theirs_peer = nullptr;
  uint8_t digest[32];
  // Room for the longest DER signature here, P-521's: two integers of 2 + 66 bytes and a 3-byte
  // sequence header, 139 bytes.
  uint8_t our_sig[160];
  unsigned our_sig_len = 0;
  std::vector<uint8_t> their_sig;
};

EVP_PKEY* openssl_key(const char* group) {
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", group);
}

// Builds a curve's entry on first request and returns the stored one afterwards. The cases call it
// before their timing loops, so key generation stays out of the measured time. Inserting into a
// std::map leaves existing elements in place, so references handed out earlier stay valid as more
// curves are added.
const Keys& keys(int nid) {
  static std::map<int, Keys> all;
  auto it = all.find(nid);
  if (it != all.end()) return it->second;
  Keys& k = all[nid];
  k.ours = tl::EC_KEY_new_by_curve_name(nid);
  k.ours_peer = tl::EC_KEY_new_by_curve_name(nid);
  tl::EC_KEY_generate_key(k.ours);
  tl::EC_KEY_generate_key(k.ours_peer);
  // Any nid other than the first three falls through to P-521, so a new curve needs its own branch
  // here.
  const char* name = nid == tl::kNidP224   ? "P-224"
                     : nid == tl::kNidP256 ? "P-256"
                     : nid == tl::kNidP384 ? "P-384"
                                           : "P-521";
  k.theirs = openssl_key(name);
  k.theirs_peer = openssl_key(name);
  for (int i = 0; i < 32; i++) k.digest[i] = static_cast<uint8_t>(i * 7 + 1);
  tl::ECDSA_sign(0, k.digest, 32, k.our_sig, &k.our_sig_len, k.ours);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.theirs, nullptr);
  EVP_PKEY_sign_init(ctx);
  size_t len = 0;
  // With a null buffer this reports only the maximum size. A DER signature varies in length, so
  // after the real call the vector is cut to the bytes written; verification passes size() as the
  // signature length.
  EVP_PKEY_sign(ctx, nullptr, &len, k.digest, 32);
  k.their_sig.resize(len);
  EVP_PKEY_sign(ctx, k.their_sig.data(), &len, k.digest, 32);
  k.their_sig.resize(len);
  EVP_PKEY_CTX_free(ctx);
  return k;
}

template <int kNid>
void ours_sign(benchmark::State& state) {
  const Keys& k = keys(kNid);
  uint8_t sig[160];
  unsigned len;
  for (auto _ : state) benchmark::DoNotOptimize(tl::ECDSA_sign(0, k.digest, 32, sig, &len, k.ours));
  state.SetItemsProcessed(state.iterations());
}

template <int kNid>
void openssl_sign(benchmark::State& state) {
  const Keys& k = keys(kNid);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.theirs, nullptr);
  EVP_PKEY_sign_init(ctx);
  uint8_t sig[160];
  for (auto _ : state) {
    // On input len is the buffer's capacity, on output the signature's length. Without the reset,
    // a short signature would leave too small a capacity for a longer one in the next iteration.
    size_t len = sizeof(sig);
    benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig, &len, k.digest, 32));
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

template <int kNid>
void ours_verify(benchmark::State& state) {
  const Keys& k = keys(kNid);
  for (auto _ : state) {
    // Each side verifies the signature it made itself, under its own key.
    benchmark::DoNotOptimize(tl::ECDSA_verify(0, k.digest, 32, k.our_sig, k.our_sig_len, k.ours));
  }
  state.SetItemsProcessed(state.iterations());
}

template <int kNid>
void openssl_verify(benchmark::State& state) {
  const Keys& k = keys(kNid);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.theirs, nullptr);
  EVP_PKEY_verify_init(ctx);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_PKEY_verify(ctx, k.their_sig.data(), k.their_sig.size(), k.digest, 32));
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

template <int kNid>
void ours_ecdh(benchmark::State& state) {
  const Keys& k = keys(kNid);
  const tl::EC_POINT* peer = tl::EC_KEY_get0_public_key(k.ours_peer);
  // Fits the largest x coordinate: P-521 needs 521 / 8 rounded up, 66 bytes, while P-256 fills 32.
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    benchmark::DoNotOptimize(tl::ECDH_compute_shared_secret(out, &len, peer, k.ours));
  }
  state.SetItemsProcessed(state.iterations());
}

template <int kNid>
void openssl_ecdh(benchmark::State& state) {
  const Keys& k = keys(kNid);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k.theirs, nullptr);
  EVP_PKEY_derive_init(ctx);
  // The peer is set once, so whatever checks OpenSSL makes on its key here are not part of the
  // timed derivation.
  EVP_PKEY_derive_set_peer(ctx, k.theirs_peer);
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, out, &len));
  }
  EVP_PKEY_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  // Each row gives our function before OpenSSL's. The label is free text, so it must be kept in
  // step with the curve in both template arguments.
  bench_common::register_pairs({
      {"ECDH P-224", ours_ecdh<tl::kNidP224>, openssl_ecdh<tl::kNidP224>},
      {"ECDSA P-224 verify", ours_verify<tl::kNidP224>, openssl_verify<tl::kNidP224>},
      {"ECDSA P-256 sign", ours_sign<tl::kNidP256>, openssl_sign<tl::kNidP256>},
      {"ECDSA P-256 verify", ours_verify<tl::kNidP256>, openssl_verify<tl::kNidP256>},
      {"ECDH P-256", ours_ecdh<tl::kNidP256>, openssl_ecdh<tl::kNidP256>},
      {"ECDH P-384", ours_ecdh<tl::kNidP384>, openssl_ecdh<tl::kNidP384>},
      {"ECDSA P-384 sign", ours_sign<tl::kNidP384>, openssl_sign<tl::kNidP384>},
      {"ECDSA P-384 verify", ours_verify<tl::kNidP384>, openssl_verify<tl::kNidP384>},
      {"ECDH P-521", ours_ecdh<tl::kNidP521>, openssl_ecdh<tl::kNidP521>},
      {"ECDSA P-521 sign", ours_sign<tl::kNidP521>, openssl_sign<tl::kNidP521>},
      {"ECDSA P-521 verify", ours_verify<tl::kNidP521>, openssl_verify<tl::kNidP521>},
  });
  return bench_common::run_with_ratios(argc, argv);
}
