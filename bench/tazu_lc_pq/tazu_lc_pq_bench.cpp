// The post-quantum KEMs of tazu-lc against the library's own X25519, in one run.
//
// The hybrid key exchange pairs X25519 with ML-KEM-768, so each case sets an ML-KEM-768
// half against the matching X25519 half: the client's (a fresh key pair, then
// decapsulating the server's reply) against an X25519 key pair and one agreement; the
// server's (encapsulating to the client's key) against the same X25519 pair of
// operations. After the run a table gives ML-KEM-768's operations per second as a ratio
// of X25519's (the median when --benchmark_repetitions is given); a ratio of 0.5 means
// twice X25519's time. ML-DSA-65 signing and verification of a 64-byte message are set
// against Ed25519's in the same way.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../common/ratio_reporter.hpp"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/pqdsa.h"

namespace {

using namespace tazu_lc;

struct Peer {
  const KEM* kem = KEM_find_kem_by_nid(kNidMlKem768);
  std::vector<uint8_t> pk, sk, ct;
  uint8_t x_peer_pub[32];
  const PQDSA* dsa = PQDSA_find_by_nid(kNidMlDsa65);
  std::vector<uint8_t> dsa_pk, dsa_sk, dsa_sig;
  uint8_t message[64] = {1, 2, 3};
  uint8_t ed_pub[32], ed_priv[64], ed_sig[64];
  Peer()
      : pk(kem->public_key_len),
        sk(kem->secret_key_len),
        ct(kem->ciphertext_len),
        dsa_pk(dsa->public_key_len),
        dsa_sk(dsa->private_key_len),
        dsa_sig(dsa->signature_len) {
    uint8_t ss[32], x_priv[32], seed[32] = {7};
    kem->method->keygen(pk.data(), sk.data());
    kem->method->encaps(ct.data(), ss, pk.data());
    X25519_keypair(x_peer_pub, x_priv);
    dsa->method->keypair(dsa_pk.data(), dsa_sk.data(), seed);
    size_t len;
    dsa->method->sign(dsa_sk.data(), dsa_sig.data(), &len, message, sizeof(message), nullptr, 0);
    ED25519_keypair_from_seed(ed_pub, ed_priv, seed);
    ed25519_sign_internal(kEd25519Plain, ed_sig, message, sizeof(message), ed_priv, nullptr, 0);
  }
};
const Peer& peer() {
  static const Peer p;
  return p;
}

void mlkem768_client(benchmark::State& state) {
  const Peer& p = peer();
  std::vector<uint8_t> pk(p.kem->public_key_len), sk(p.kem->secret_key_len);
  uint8_t ss[32];
  for (auto _ : state) {
    p.kem->method->keygen(pk.data(), sk.data());
    benchmark::DoNotOptimize(p.kem->method->decaps(ss, p.ct.data(), sk.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void mlkem768_server(benchmark::State& state) {
  const Peer& p = peer();
  std::vector<uint8_t> ct(p.kem->ciphertext_len);
  uint8_t ss[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.kem->method->encaps(ct.data(), ss, p.pk.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void x25519_half(benchmark::State& state) {
  const Peer& p = peer();
  uint8_t pub[32], priv[32], ss[32];
  for (auto _ : state) {
    X25519_keypair(pub, priv);
    benchmark::DoNotOptimize(X25519(ss, priv, p.x_peer_pub));
  }
  state.SetItemsProcessed(state.iterations());
}

void mldsa65_sign(benchmark::State& state) {
  const Peer& p = peer();
  std::vector<uint8_t> sig(p.dsa->signature_len);
  size_t len;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.dsa->method->sign(p.dsa_sk.data(), sig.data(), &len, p.message,
                                                 sizeof(p.message), nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void mldsa65_verify(benchmark::State& state) {
  const Peer& p = peer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.dsa->method->verify(p.dsa_pk.data(), p.dsa_sig.data(),
                                                   p.dsa_sig.size(), p.message, sizeof(p.message),
                                                   nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void ed25519_sign(benchmark::State& state) {
  const Peer& p = peer();
  uint8_t sig[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_sign_internal(kEd25519Plain, sig, p.message, sizeof(p.message),
                                                   p.ed_priv, nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

void ed25519_verify(benchmark::State& state) {
  const Peer& p = peer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ed25519_verify_internal(kEd25519Plain, p.message, sizeof(p.message),
                                                     p.ed_sig, p.ed_pub, nullptr, 0));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  bench_common::RatioFormat format;
  format.ours = "pq";
  format.baseline = "curve25519";
  const struct {
    const char* label;
    void (*ours)(benchmark::State&);
    void (*baseline)(benchmark::State&);
  } cases[] = {
      {"client half", mlkem768_client, x25519_half},
      {"server half", mlkem768_server, x25519_half},
      {"ML-DSA-65 sign", mldsa65_sign, ed25519_sign},
      {"ML-DSA-65 verify", mldsa65_verify, ed25519_verify},
  };
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + format.ours).c_str(), c.ours);
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + format.baseline).c_str(),
                                 c.baseline);
  }
  return bench_common::run_with_ratios(argc, argv, format);
}
