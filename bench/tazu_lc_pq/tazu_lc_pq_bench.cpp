// The post-quantum KEMs of tazu-lc against the library's own X25519, in one run.
//
// The hybrid key exchange pairs X25519 with ML-KEM-768, so each case sets an ML-KEM-768
// half against the matching X25519 half: the client's (a fresh key pair, then
// decapsulating the server's reply) against an X25519 key pair and one agreement; the
// server's (encapsulating to the client's key) against the same X25519 pair of
// operations. After the run a table gives ML-KEM-768's operations per second as a ratio
// of X25519's (the median when --benchmark_repetitions is given); a ratio of 0.5 means
// twice X25519's time.

#include <benchmark/benchmark.h>

#include "../common/ratio_reporter.hpp"

#include <string>
#include <vector>

#include "tazu_lc/curve25519.h"
#include "tazu_lc/kem.h"

namespace {

using namespace tazu_lc;

struct Peer {
  const KEM *kem = KEM_find_kem_by_nid(kNidMlKem768);
  std::vector<uint8_t> pk, sk, ct;
  uint8_t x_peer_pub[32];
  Peer() : pk(kem->public_key_len), sk(kem->secret_key_len), ct(kem->ciphertext_len) {
    uint8_t ss[32], x_priv[32];
    kem->method->keygen(pk.data(), sk.data());
    kem->method->encaps(ct.data(), ss, pk.data());
    X25519_keypair(x_peer_pub, x_priv);
  }
};
const Peer &peer() {
  static const Peer p;
  return p;
}

void mlkem768_client(benchmark::State &state) {
  const Peer &p = peer();
  std::vector<uint8_t> pk(p.kem->public_key_len), sk(p.kem->secret_key_len);
  uint8_t ss[32];
  for (auto _ : state) {
    p.kem->method->keygen(pk.data(), sk.data());
    benchmark::DoNotOptimize(p.kem->method->decaps(ss, p.ct.data(), sk.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void mlkem768_server(benchmark::State &state) {
  const Peer &p = peer();
  std::vector<uint8_t> ct(p.kem->ciphertext_len);
  uint8_t ss[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.kem->method->encaps(ct.data(), ss, p.pk.data()));
  }
  state.SetItemsProcessed(state.iterations());
}

void x25519_half(benchmark::State &state) {
  const Peer &p = peer();
  uint8_t pub[32], priv[32], ss[32];
  for (auto _ : state) {
    X25519_keypair(pub, priv);
    benchmark::DoNotOptimize(X25519(ss, priv, p.x_peer_pub));
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

int main(int argc, char **argv) {
  bench_common::RatioFormat format;
  format.ours = "ml_kem_768";
  format.baseline = "x25519";
  const struct {
    const char *label;
    void (*ours)(benchmark::State &);
    void (*baseline)(benchmark::State &);
  } cases[] = {
      {"client half", mlkem768_client, x25519_half},
      {"server half", mlkem768_server, x25519_half},
  };
  for (const auto &c : cases) {
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + format.ours).c_str(), c.ours);
    benchmark::RegisterBenchmark((std::string(c.label) + "/" + format.baseline).c_str(),
                                 c.baseline);
  }
  return bench_common::run_with_ratios(argc, argv, format);
}
