// The round-3 Kyber KEMs: the round-3 Fujisaki-Okamoto transform over ML-KEM's K-PKE
// (the IND-CPA scheme of round 3 computes the same values, except that key generation
// hashes d alone). Every secret intermediate is wiped before return.

#include "crypto/fipsmodule/ml_kem/internal.h"
#include "crypto/internal.h"
#include "crypto/kyber/internal.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace {

template <int K>
struct KyberR3 {
  static constexpr size_t kIndcpaSk = kMlKemPolyBytes * K;
  static constexpr size_t kPk = mlkem_public_key_bytes(K);
  static constexpr size_t kCt = mlkem_ciphertext_bytes(K);

  static int keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
    mlkem_indcpa_keypair<K>(pk, sk, seed, false);
    OPENSSL_memcpy(sk + kIndcpaSk, pk, kPk);
    pqcrystals_kyber_fips202_ref_sha3_256(sk + kIndcpaSk + kPk, pk, kPk);
    OPENSSL_memcpy(sk + kIndcpaSk + kPk + 32, seed + 32, 32);
    return 0;
  }

  static int keypair(uint8_t* pk, uint8_t* sk) {
    uint8_t seed[64];
    RAND_bytes(seed, 32);
    RAND_bytes(seed + 32, 32);
    keypair_derand(pk, sk, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return 0;
  }

  static int enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t* seed) {
    uint8_t buf[64];
    uint8_t kr[64];
    pqcrystals_kyber_fips202_ref_sha3_256(buf, seed, 32);  // never use the seed raw
    pqcrystals_kyber_fips202_ref_sha3_256(buf + 32, pk, kPk);
    pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, 64);
    mlkem_indcpa_enc<K>(ct, buf, pk, kr + 32);
    pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, kCt);
    pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, 64);
    OPENSSL_cleanse(buf, sizeof(buf));
    OPENSSL_cleanse(kr, sizeof(kr));
    return 0;
  }

  static int enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
    uint8_t seed[32];
    RAND_bytes(seed, sizeof(seed));
    enc_derand(ct, ss, pk, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return 0;
  }

  static int dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
    const uint8_t* pk = sk + kIndcpaSk;
    const uint8_t* z = sk + kIndcpaSk + kPk + 32;
    uint8_t buf[64];
    uint8_t kr[64];
    uint8_t again[kCt];
    mlkem_indcpa_dec<K>(buf, ct, sk);
    OPENSSL_memcpy(buf + 32, sk + kIndcpaSk + kPk, 32);
    pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, 64);
    mlkem_indcpa_enc<K>(again, buf, pk, kr + 32);
    const uint8_t fail = mlk_ct_memcmp(ct, again, kCt);
    pqcrystals_kyber_fips202_ref_sha3_256(kr + 32, ct, kCt);
    // K-bar stays for a consistent ciphertext, z takes its place otherwise.
    mlk_ct_cmov_zero(kr, z, static_cast<uint8_t>(~fail));
    pqcrystals_kyber_fips202_ref_shake256(ss, 32, kr, 64);
    OPENSSL_cleanse(buf, sizeof(buf));
    OPENSSL_cleanse(kr, sizeof(kr));
    OPENSSL_cleanse(again, sizeof(again));
    return 0;
  }

  // The descriptor's slots: 1 when the round-3 function returned 0 (always).
  static int slot_keygen_deterministic(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
    return keypair_derand(pk, sk, seed) == 0;
  }
  static int slot_keygen(uint8_t* pk, uint8_t* sk) { return keypair(pk, sk) == 0; }
  static int slot_encaps_deterministic(uint8_t* ct, uint8_t* ss, const uint8_t* pk,
                                       const uint8_t* seed) {
    return enc_derand(ct, ss, pk, seed) == 0;
  }
  static int slot_encaps(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
    return enc(ct, ss, pk) == 0;
  }
  static int slot_decaps(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
    return dec(ss, ct, sk) == 0;
  }
  static constexpr KEM_METHOD kMethod = {slot_keygen_deterministic, slot_keygen,
                                         slot_encaps_deterministic, slot_encaps, slot_decaps};
};

// These sets have no object identifier.
constexpr uint8_t kOIDKyberR3[] = {0xFF, 0xFF, 0xFF, 0xFF};

template <int K>
constexpr KEM kyber_descriptor(int nid, const char* name) {
  return KEM{nid,
             kOIDKyberR3,
             sizeof(kOIDKyberR3),
             name,
             mlkem_public_key_bytes(K),
             mlkem_secret_key_bytes(K),
             mlkem_ciphertext_bytes(K),
             32,
             64,
             32,
             &KyberR3<K>::kMethod};
}

constexpr KEM legacy_kem_kyber512_r3 = kyber_descriptor<2>(kNidKyber512R3, "Kyber512 Round-3");
constexpr KEM legacy_kem_kyber768_r3 = kyber_descriptor<3>(kNidKyber768R3, "Kyber768 Round-3");
constexpr KEM legacy_kem_kyber1024_r3 = kyber_descriptor<4>(kNidKyber1024R3, "Kyber1024 Round-3");

}  // namespace

const KEM* get_legacy_kem_kyber512_r3() { return &legacy_kem_kyber512_r3; }
const KEM* get_legacy_kem_kyber768_r3() { return &legacy_kem_kyber768_r3; }
const KEM* get_legacy_kem_kyber1024_r3() { return &legacy_kem_kyber1024_r3; }

#define TAZULC_KYBER_DEFINE(set, K)                                                          \
  int pqcrystals_##set##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) { \
    return KyberR3<K>::keypair_derand(pk, sk, seed);                                         \
  }                                                                                          \
  int pqcrystals_##set##_ref_keypair(uint8_t* pk, uint8_t* sk) {                             \
    return KyberR3<K>::keypair(pk, sk);                                                      \
  }                                                                                          \
  int pqcrystals_##set##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,         \
                                        const uint8_t* seed) {                               \
    return KyberR3<K>::enc_derand(ct, ss, pk, seed);                                         \
  }                                                                                          \
  int pqcrystals_##set##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {              \
    return KyberR3<K>::enc(ct, ss, pk);                                                      \
  }                                                                                          \
  int pqcrystals_##set##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {        \
    return KyberR3<K>::dec(ss, ct, sk);                                                      \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk,                \
                                                    const uint8_t* seed) {                   \
    mlkem_indcpa_keypair<K>(pk, sk, seed, false);                                            \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_enc(uint8_t* ct, const uint8_t* m, const uint8_t* pk,   \
                                         const uint8_t* coins) {                             \
    mlkem_indcpa_enc<K>(ct, m, pk, coins);                                                   \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_dec(uint8_t* m, const uint8_t* ct, const uint8_t* sk) { \
    mlkem_indcpa_dec<K>(m, ct, sk);                                                          \
  }
TAZULC_KYBER_DEFINE(kyber512, 2)
TAZULC_KYBER_DEFINE(kyber768, 3)
TAZULC_KYBER_DEFINE(kyber1024, 4)
#undef TAZULC_KYBER_DEFINE

}  // namespace tazu_lc
