// Constant-time check under valgrind's memcheck for the KEMs (and, below, the ML-DSA
// signer): secret inputs are marked undefined, so that memcheck reports every branch and
// every memory address that depends on them; results are declassified before they are
// compared with the same computation on unmarked inputs.
//
// - ML-KEM-512/768/1024 and round-3 Kyber512/768/1024 decapsulation, with the secret
//   vector and z of the secret key marked (the embedded public key and its hash are
//   public), on a consistent ciphertext and on one that takes the implicit rejection;
// - ML-KEM encapsulation with its seed m marked (public key public);
// - ML-DSA-44/65/87 signing with K, s1, s2 and t0 of the private key and the signing
//   randomness marked. The signer declares public only what the signature publishes
//   (each attempt's accept-or-retry bit, the challenge seed, the accepted z and hint).
// The exit status and the --control run are those of tests/ct_control.h.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/pqdsa.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;
using namespace ct_marks;

struct Secret32 {
  uint8_t b[32];
};

void check_kem(int nid) {
  const KEM* kem = KEM_find_kem_by_nid(nid);
  const size_t s_len = kem->secret_key_len - kem->public_key_len - 64;
  std::vector<uint8_t> pk(kem->public_key_len), sk(kem->secret_key_len);
  std::vector<uint8_t> ct(kem->ciphertext_len);
  uint64_t seed_words[8];
  fill(seed_words, 8, static_cast<uint64_t>(nid));
  kem->method->keygen_deterministic(pk.data(), sk.data(),
                                    reinterpret_cast<const uint8_t*>(seed_words));

  // Encapsulation with a secret m.
  Secret32 m, ss_plain, ss_marked;
  uint64_t m_words[4];
  fill(m_words, 4, 77);
  std::memcpy(m.b, m_words, 32);
  std::vector<uint8_t> ct_marked(kem->ciphertext_len);
  kem->method->encaps_deterministic(ct.data(), ss_plain.b, pk.data(), m.b);
  secret(m.b, 32);
  kem->method->encaps_deterministic(ct_marked.data(), ss_marked.b, pk.data(), m.b);
  declassify(ss_marked);
  declassify(ct_marked.data(), ct_marked.size());
  expect_same((std::string(kem->name) + " encapsulation").c_str(), ss_marked, ss_plain);
  if (ct_marked != ct) {
    std::fprintf(stderr, "constant_time_check: %s ciphertext differs\n", kem->name);
    failures++;
  }

  for (int flip = 0; flip < 2; flip++) {
    std::vector<uint8_t> c = ct;
    c[c.size() / 2] ^= static_cast<uint8_t>(flip);
    std::vector<uint8_t> marked_sk = sk;
    Secret32 plain{}, got{};
    kem->method->decaps(plain.b, c.data(), sk.data());
    secret(marked_sk.data(), s_len);
    secret(marked_sk.data() + marked_sk.size() - 32, 32);
    kem->method->decaps(got.b, c.data(), marked_sk.data());
    declassify(got);
    expect_same((std::string(kem->name) + (flip ? " rejection" : " decapsulation")).c_str(), got,
                plain);
  }
}

void check_ml_dsa(int nid, const ml_dsa_param_set& p) {
  const PQDSA* dsa = PQDSA_find_by_nid(nid);
  std::vector<uint8_t> pk(dsa->public_key_len), sk(dsa->private_key_len);
  uint64_t words[8];
  fill(words, 8, static_cast<uint64_t>(nid));
  const uint8_t* seed = reinterpret_cast<const uint8_t*>(words);
  dsa->method->keypair_internal(pk.data(), sk.data(), seed);
  const uint8_t* rnd = seed + 32;
  const uint8_t message[] = "a message to sign";
  const uint8_t prefix[2] = {0, 0};
  std::vector<uint8_t> plain(dsa->signature_len), got(dsa->signature_len);
  size_t len = 0;
  ml_dsa_sign_internal(&p, plain.data(), &len, message, sizeof(message), prefix, 2, rnd, sk.data(),
                       0);
  std::vector<uint8_t> marked_sk = sk;
  uint8_t marked_rnd[32];
  std::memcpy(marked_rnd, rnd, 32);
  secret(marked_sk.data() + 32, 32);                       // K
  secret(marked_sk.data() + 128, marked_sk.size() - 128);  // s1, s2, t0
  secret(marked_rnd, 32);
  ml_dsa_sign_internal(&p, got.data(), &len, message, sizeof(message), prefix, 2, marked_rnd,
                       marked_sk.data(), 0);
  declassify(got.data(), got.size());
  if (got != plain) {
    std::fprintf(stderr, "constant_time_check: %s signature differs\n", dsa->name);
    failures++;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_with_control(argc, argv, []() -> const char* {
    for (int nid : {kNidMlKem512, kNidMlKem768, kNidMlKem1024, kNidKyber512R3, kNidKyber768R3,
                    kNidKyber1024R3}) {
      check_kem(nid);
    }
    check_ml_dsa(kNidMlDsa44, ml_dsa_44_params());
    check_ml_dsa(kNidMlDsa65, ml_dsa_65_params());
    check_ml_dsa(kNidMlDsa87, ml_dsa_87_params());
    return nullptr;
  });
}
