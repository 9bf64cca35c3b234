// The round-3 Kyber KEMs (Kyber512, Kyber768, Kyber1024): one body of round-3 code built
// per parameter set, each instance under its own names (pqcrystals_kyber768_ref_...), over
// ring arithmetic and a FIPS 202 of their own (crypto/kyber/pqcrystals_kyber_ref_common).
// Nothing here is shared with ML-KEM.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// ---- FIPS 202 of the round-3 code (one instance for all three sets) ----

// The sponge state of the absorb-once SHAKE functions: lane x + 5y is A[x, y]; `pos` is
// the read position within the current output block (the rate after absorbing).
struct kyber_sponge_state {
  // The 1600-bit Keccak state. For SHAKE128 the first 21 lanes (168 bytes) are the rate that
  // output is read from, for SHAKE256 the first 17 (136 bytes). The lanes after those are the
  // capacity and must not reach the output.
  uint64_t s[25];
  // A value equal to the rate means that no unread output is left, so the next read has to permute
  // first: 168 for SHAKE128, 136 for SHAKE256.
  unsigned int pos;
};

// Takes the whole input in one call; more cannot be added later. It has to set the state
// completely, as gen_matrix in kyber.cc passes one it has not initialised. The input there is 34
// bytes, the 32-byte seed and two index bytes, well inside one 168-byte block.
void pqcrystals_kyber_fips202_ref_shake128_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake128_absorb_once);
// Writes nblocks * 168 bytes and goes on where the previous call on this state stopped. gen_matrix
// relies on that: it asks for 3 blocks first and then for one at a time out of the same stream.
void pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(uint8_t* out, size_t nblocks,
                                                         kyber_sponge_state* state)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake128_squeezeblocks);
// The rate here is 136 bytes, so a state filled by this function must not go to
// shake128_squeezeblocks, whose 168-byte blocks would take in 32 bytes of the capacity.
void pqcrystals_kyber_fips202_ref_shake256_absorb_once(kyber_sponge_state* state, const uint8_t* in,
                                                       size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake256_absorb_once);
// Goes from input to output in one call and hands back no state. kyber.cc stretches a 33-byte key
// and nonce into 128 or 192 bytes for the noise samplers with it, and derives the 32-byte shared
// secret from 64 bytes.
void pqcrystals_kyber_fips202_ref_shake256(uint8_t* out, size_t out_len, const uint8_t* in,
                                           size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_shake256);
void pqcrystals_kyber_fips202_ref_sha3_256(uint8_t out[32], const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_sha3_256);
// Callers in kyber.cc split the 64 bytes into halves: public seed and noise seed in key
// generation, pre-key and encryption coins in encapsulation and decapsulation.
void pqcrystals_kyber_fips202_ref_sha3_512(uint8_t out[64], const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(pqcrystals_kyber_fips202_ref_sha3_512);

// ---- Ring arithmetic and encodings ----

inline constexpr int kKyberN = 256;
// q - 1 = 3328 = 13 * 256, so there are 256th roots of unity mod q but no 512th ones. That is why
// the transform stops at residues of degree below 2 instead of single values.
inline constexpr int16_t kKyberQ = 3329;

// A polynomial of Z_3329[X]/(X^256 + 1), coefficient i of X^i; in the NTT domain 128
// residues of degree below 2, in the order the forward transform leaves them.
struct kyber_poly {
  // Values are only meaningful mod q, and their range depends on the last step: -1664..1664 after
  // a Barrett reduction, -3328..3328 after a Montgomery one, 0..4095 after decoding 12-bit values.
  // Check the range before adding without a reduction, since 16 bits overflow past 32767.
  int16_t coeffs[kKyberN];
};

// A vector of K polynomials (K = 2, 3, 4 for Kyber512, Kyber768, Kyber1024).
template <int K>
struct kyber_polyvec {
  kyber_poly vec[K];
};

// The functions of one instance; `set` is kyber512, kyber768 or kyber1024 and K its rank.
#define TAZULC_KYBER_DECLARE(set, K)                                                               \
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
      TAZULC_EXPORT(pqcrystals_##set##_ref_indcpa_dec);                                            \
  void pqcrystals_##set##_ref_gen_matrix(kyber_polyvec<K>* a, const uint8_t* seed, int transposed) \
      TAZULC_EXPORT(pqcrystals_##set##_ref_gen_matrix);                                            \
  extern const int16_t pqcrystals_##set##_ref_zetas[128] TAZULC_EXPORT(                            \
      pqcrystals_##set##_ref_zetas);                                                               \
  void pqcrystals_##set##_ref_ntt(int16_t r[kKyberN]) TAZULC_EXPORT(pqcrystals_##set##_ref_ntt);   \
  void pqcrystals_##set##_ref_invntt(int16_t r[kKyberN])                                           \
      TAZULC_EXPORT(pqcrystals_##set##_ref_invntt);                                                \
  void pqcrystals_##set##_ref_polyvec_ntt(kyber_polyvec<K>* v)                                     \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_ntt);                                           \
  void pqcrystals_##set##_ref_poly_basemul_montgomery(kyber_poly* r, const kyber_poly* a,          \
                                                      const kyber_poly* b)                         \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_basemul_montgomery);                               \
  void pqcrystals_##set##_ref_polyvec_basemul_acc_montgomery(                                      \
      kyber_poly* r, const kyber_polyvec<K>* a, const kyber_polyvec<K>* b)                         \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_basemul_acc_montgomery);                        \
  void pqcrystals_##set##_ref_poly_cbd_eta2(kyber_poly* r, const uint8_t buf[128])                 \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_cbd_eta2);                                         \
  void pqcrystals_##set##_ref_poly_frommsg(kyber_poly* r, const uint8_t msg[32])                   \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_frommsg);                                          \
  void pqcrystals_##set##_ref_poly_tomsg(uint8_t msg[32], const kyber_poly* a)                     \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_tomsg);                                            \
  void pqcrystals_##set##_ref_poly_compress(uint8_t* r, const kyber_poly* a)                       \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_compress);                                         \
  void pqcrystals_##set##_ref_poly_decompress(kyber_poly* r, const uint8_t* a)                     \
      TAZULC_EXPORT(pqcrystals_##set##_ref_poly_decompress);                                       \
  void pqcrystals_##set##_ref_polyvec_compress(uint8_t* r, const kyber_polyvec<K>* a)              \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_compress);                                      \
  void pqcrystals_##set##_ref_polyvec_decompress(kyber_polyvec<K>* r, const uint8_t* a)            \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_decompress);                                    \
  void pqcrystals_##set##_ref_polyvec_tobytes(uint8_t* r, const kyber_polyvec<K>* a)               \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_tobytes);                                       \
  void pqcrystals_##set##_ref_polyvec_frombytes(kyber_polyvec<K>* r, const uint8_t* a)             \
      TAZULC_EXPORT(pqcrystals_##set##_ref_polyvec_frombytes);
// Buffers carry no lengths, so the caller must size them. For K = 2, 3, 4 the public key takes
// 800, 1184, 1568 bytes, the secret key 1632, 2400, 3168 and the ciphertext 768, 1088, 1568. The
// shared secret is 32 bytes, the key generation seed 64 and the encapsulation seed 32. The indcpa
// secret key is only the first 768, 1152 or 1536 bytes.
TAZULC_KYBER_DECLARE(kyber512, 2)
TAZULC_KYBER_DECLARE(kyber768, 3)
TAZULC_KYBER_DECLARE(kyber1024, 4)
#undef TAZULC_KYBER_DECLARE

}  // namespace tazu_lc
