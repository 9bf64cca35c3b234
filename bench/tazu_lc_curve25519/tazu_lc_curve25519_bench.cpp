// X25519 and Ed25519 of tazu-lc against OpenSSL's EVP interface, in one run.
//
// Each case runs once on our side ("tazu_lc") and once on OpenSSL's ("openssl") with the
// same keys and message; after the run a table gives our operations per second as a
// ratio of OpenSSL's (the median when --benchmark_repetitions is given). OpenSSL is
// measured the way a caller of its public interface uses it: key objects made once,
// EVP_PKEY_derive / EVP_DigestSign / EVP_DigestVerify per operation.
//
// OPENSSL_ia32cap masks both sides alike; "~0:~0x80100" runs our MUL/ADC kernel forms.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc/curve25519.h"

namespace {

constexpr size_t kMessageLen = 64;

struct Keys {
  uint8_t x_priv[32], x_peer_priv[32], x_peer_pub[32];
  uint8_t seed[32], ed_pub[32], ed_priv[64], sig[64], message[kMessageLen];
  Keys() {
    for (int i = 0; i < 32; i++) {
      x_priv[i] = static_cast<uint8_t>(i * 11 + 3);
      x_peer_priv[i] = static_cast<uint8_t>(i * 17 + 9);
      seed[i] = static_cast<uint8_t>(i * 5 + 1);
    }
    for (size_t i = 0; i < kMessageLen; i++) message[i] = static_cast<uint8_t>(i);
    tazu_lc::X25519_public_from_private(x_peer_pub, x_peer_priv);
    tazu_lc::ED25519_keypair_from_seed(ed_pub, ed_priv, seed);
    tazu_lc::ed25519_sign_internal(tazu_lc::kEd25519Plain, sig, message, kMessageLen, ed_priv,
                                   nullptr, 0);
  }
};
const Keys& keys() {
  static const Keys k;
  return k;
}

void ours_x25519(benchmark::State& state) {
  const Keys& k = keys();
  uint8_t out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tazu_lc::X25519(out, k.x_priv, k.x_peer_pub));
  }
  state.SetItemsProcessed(state.iterations());
}

void openssl_x25519(benchmark::State& state) {
  const Keys& k = keys();
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.x_priv, 32);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, k.x_peer_pub, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv, nullptr);
  EVP_PKEY_derive_init(ctx);
  EVP_PKEY_derive_set_peer(ctx, peer);
  uint8_t out[32];
  for (auto _ : state) {
    size_t len = sizeof(out);
    benchmark::DoNotOptimize(EVP_PKEY_derive(ctx, out, &len));
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(priv);
  state.SetItemsProcessed(state.iterations());
}

// A public value from a private key (key generation without the random draw).
void ours_x25519_public(benchmark::State& state) {
  const Keys& k = keys();
  uint8_t out[32];
  for (auto _ : state) {
    tazu_lc::X25519_public_from_private(out, k.x_priv);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void openssl_x25519_public(benchmark::State& state) {
  const Keys& k = keys();
  uint8_t out[32];
  for (auto _ : state) {
    EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.x_priv, 32);
    size_t len = sizeof(out);
    EVP_PKEY_get_raw_public_key(priv, out, &len);
    EVP_PKEY_free(priv);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void ours_ed25519_sign(benchmark::State& state) {
  const Keys& k = keys();
  uint8_t sig[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(tazu_lc::ed25519_sign_internal(tazu_lc::kEd25519Plain, sig, k.message,
                                                            kMessageLen, k.ed_priv, nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void openssl_ed25519_sign(benchmark::State& state) {
  const Keys& k = keys();
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, k.seed, 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  uint8_t sig[64];
  for (auto _ : state) {
    size_t len = sizeof(sig);
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestSign(md, sig, &len, k.message, kMessageLen));
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}

void ours_ed25519_verify(benchmark::State& state) {
  const Keys& k = keys();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tazu_lc::ed25519_verify_internal(
        tazu_lc::kEd25519Plain, k.message, kMessageLen, k.sig, k.ed_pub, nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void openssl_ed25519_verify(benchmark::State& state) {
  const Keys& k = keys();
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, k.ed_pub, 32);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestVerifyInit(md, nullptr, nullptr, nullptr, key);
    benchmark::DoNotOptimize(EVP_DigestVerify(md, k.sig, 64, k.message, kMessageLen));
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  bench_common::register_pairs({
      {"X25519 agreement", ours_x25519, openssl_x25519},
      {"X25519 public value", ours_x25519_public, openssl_x25519_public},
      {"Ed25519 sign", ours_ed25519_sign, openssl_ed25519_sign},
      {"Ed25519 verify", ours_ed25519_verify, openssl_ed25519_verify},
  });
  return bench_common::run_with_ratios(argc, argv);
}
