// The round-3 Kyber KEMs (Kyber512, Kyber768, Kyber1024) and their FIPS 202 entry points.
// The IND-CPA scheme and the ring arithmetic are ML-KEM's (crypto/fipsmodule/ml_kem),
// which computes the same values; the round-3 code differs in the hash of the key
// generation seed (d alone) and in its Fujisaki-Okamoto transform.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// The sponge state of the absorb-once SHAKE functions: lane x + 5y is A[x, y]; `pos` is
// the read position within the current output block (the rate after absorbing).
struct kyber_sponge_state {
  uint64_t s[25];
  unsigned int pos;
};

void pqcrystals_kyber_fips202_ref_shake128_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake128_absorb_once);
void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                         kyber_sponge_state* state)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake128_squeezeblocks);
void pqcrystals_kyber_fips202_ref_shake256_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake256_absorb_once);
void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in,
                                           size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake256);
void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_sha3_256);
void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_sha3_512);

// KEM and IND-CPA functions of each set (results always 0).
#define TAZULC_KYBER_DECLARE(set)                                                                  \
  int pqcrystals_##set##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed)         \
      TAZULC_EXPORT(pqcrystals_##set##_ref_keypair_derand);                                        \
  int pqcrystals_##set##_ref_keypair(uint8_t* pk, uint8_t* sk)                                     \
      TAZULC_EXPORT(pqcrystals_##set##_ref_keypair);                                               \
  int pqcrystals_##set##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,               \
                                        const uint8_t* seed)                                       \
      TAZULC_EXPORT(pqcrystals_##set##_ref_enc_derand);                                            \
  int pqcrystals_##set##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk)                      \
      TAZULC_EXPORT(pqcrystals_##set##_ref_enc);                                                   \
  int pqcrystals_##set##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk)                \
      TAZULC_EXPORT(pqcrystals_##set##_ref_dec);                                                   \
  void pqcrystals_##set##_ref_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) \
      TAZULC_EXPORT(pqcrystals_##set##_ref_indcpa_keypair_derand);                                 \
  void pqcrystals_##set##_ref_indcpa_enc(uint8_t* ct, const uint8_t* m, const uint8_t* pk,         \
                                         const uint8_t* coins)                                     \
      TAZULC_EXPORT(pqcrystals_##set##_ref_indcpa_enc);                                            \
  void pqcrystals_##set##_ref_indcpa_dec(uint8_t* m, const uint8_t* ct, const uint8_t* sk)         \
      TAZULC_EXPORT(pqcrystals_##set##_ref_indcpa_dec);
TAZULC_KYBER_DECLARE(kyber512)
TAZULC_KYBER_DECLARE(kyber768)
TAZULC_KYBER_DECLARE(kyber1024)
#undef TAZULC_KYBER_DECLARE

}  // namespace tazu_lc
