// ML-DSA (FIPS 204) internals: the parameter record, the ring arithmetic modulo 8380417,
// the samplers, rounding and encodings, and the shared key generation, signing and
// verification that the per-set entry points (tazu_lc/pqdsa.h) call.
//
// One body serves ML-DSA-44, -65 and -87: every function that depends on the set takes
// the parameter record. Coefficients are signed 32-bit; polynomials in NTT form hold the
// evaluations in the bit-reversed order of the forward transform.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr int kMlDsaN = 256;
inline constexpr int32_t kMlDsaQ = 8380417;
inline constexpr int kMlDsaD = 13;
inline constexpr int kMlDsaMaxK = 8;
inline constexpr int kMlDsaMaxL = 7;

struct ml_dsa_param_set {
  uint8_t k;
  uint8_t l;
  size_t eta;
  size_t tau;
  size_t beta;
  size_t gamma1;
  int32_t gamma2;
  size_t omega;
  size_t challenge_bytes;
  size_t hint_bytes;
  size_t z_poly_bytes;
  size_t w1_poly_bytes;
  size_t eta_poly_bytes;
  size_t public_key_bytes;
  size_t private_key_bytes;
  size_t signature_bytes;
};

// The records of the three sets (FIPS 204 tables 1 and 2).
const ml_dsa_param_set& ml_dsa_44_params();
const ml_dsa_param_set& ml_dsa_65_params();
const ml_dsa_param_set& ml_dsa_87_params();

struct ml_dsa_poly {
  int32_t coeffs[kMlDsaN];
};

// Vectors sized for the largest set; only the first k or l entries are used.
struct ml_dsa_polyveck {
  ml_dsa_poly vec[kMlDsaMaxK];
};
struct ml_dsa_polyvecl {
  ml_dsa_poly vec[kMlDsaMaxL];
};
struct ml_dsa_matrix {
  ml_dsa_polyvecl rows[kMlDsaMaxK];
};

// 2^32 * 1753^BitRev8(i) mod q in (-q/2, q/2]; entry 0 is 0.
extern const int32_t ml_dsa_zetas[kMlDsaN];

int32_t ml_dsa_montgomery_reduce(int64_t a);
int32_t ml_dsa_reduce32(int32_t a);
int32_t ml_dsa_caddq(int32_t a);

void ml_dsa_ntt(ml_dsa_poly* p) TAZULC_EXPORT(ml_dsa_ntt);
void ml_dsa_invntt_tomont(ml_dsa_poly* p) TAZULC_EXPORT(ml_dsa_invntt_tomont);
void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_param_set* params, ml_dsa_polyveck* t,
                                                const ml_dsa_matrix* a, const ml_dsa_polyvecl* v)
    TAZULC_EXPORT(ml_dsa_polyvec_matrix_pointwise_montgomery);

void ml_dsa_poly_uniform(ml_dsa_poly* a, const uint8_t seed[32], uint16_t nonce)
    TAZULC_EXPORT(ml_dsa_poly_uniform);
void ml_dsa_poly_uniform_eta(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t seed[64],
                             uint16_t nonce) TAZULC_EXPORT(ml_dsa_poly_uniform_eta);
unsigned rej_eta(size_t eta, int32_t* a, unsigned wanted, const uint8_t* buf, size_t len);
void ml_dsa_poly_challenge(const ml_dsa_param_set* params, ml_dsa_poly* c, const uint8_t* c_tilde)
    TAZULC_EXPORT(ml_dsa_poly_challenge);

// Decompose of a in [0, q): returns a1, writes a0.
int32_t ml_dsa_decompose(const ml_dsa_param_set* params, int32_t* a0, int32_t a)
    TAZULC_EXPORT(ml_dsa_decompose);
int32_t ml_dsa_use_hint(const ml_dsa_param_set* params, int32_t a, unsigned hint)
    TAZULC_EXPORT(ml_dsa_use_hint);
void ml_dsa_polyveck_use_hint(const ml_dsa_param_set* params, ml_dsa_polyveck* out,
                              const ml_dsa_polyveck* w, const ml_dsa_polyveck* hint)
    TAZULC_EXPORT(ml_dsa_polyveck_use_hint);
// 1 when some coefficient has |a| >= bound (or the bound exceeds (q - 1) / 8); reads
// every coefficient without a branch on its value.
int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t bound);

void ml_dsa_polyeta_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a)
    TAZULC_EXPORT(ml_dsa_polyeta_pack);
void ml_dsa_polyeta_unpack(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t* in)
    TAZULC_EXPORT(ml_dsa_polyeta_unpack);
void ml_dsa_polyt0_pack(uint8_t* out, const ml_dsa_poly* a) TAZULC_EXPORT(ml_dsa_polyt0_pack);
void ml_dsa_polyt0_unpack(ml_dsa_poly* a, const uint8_t* in) TAZULC_EXPORT(ml_dsa_polyt0_unpack);
void ml_dsa_polyz_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a)
    TAZULC_EXPORT(ml_dsa_polyz_pack);
void ml_dsa_polyz_unpack(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t* in)
    TAZULC_EXPORT(ml_dsa_polyz_unpack);
void ml_dsa_polyw1_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a);

void ml_dsa_pack_pk(const ml_dsa_param_set* params, uint8_t* pk, const uint8_t rho[32],
                    const ml_dsa_polyveck* t1) TAZULC_EXPORT(ml_dsa_pack_pk);
void ml_dsa_unpack_pk(const ml_dsa_param_set* params, uint8_t rho[32], ml_dsa_polyveck* t1,
                      const uint8_t* pk) TAZULC_EXPORT(ml_dsa_unpack_pk);
void ml_dsa_pack_sk(const ml_dsa_param_set* params, uint8_t* sk, const uint8_t rho[32],
                    const uint8_t tr[64], const uint8_t key[32], const ml_dsa_polyveck* t0,
                    const ml_dsa_polyvecl* s1, const ml_dsa_polyveck* s2)
    TAZULC_EXPORT(ml_dsa_pack_sk);
void ml_dsa_unpack_sk(const ml_dsa_param_set* params, uint8_t rho[32], uint8_t tr[64],
                      uint8_t key[32], ml_dsa_polyveck* t0, ml_dsa_polyvecl* s1,
                      ml_dsa_polyveck* s2, const uint8_t* sk) TAZULC_EXPORT(ml_dsa_unpack_sk);
// c_tilde may already lie at the start of `sig`.
void ml_dsa_pack_sig(const ml_dsa_param_set* params, uint8_t* sig, const uint8_t* c_tilde,
                     const ml_dsa_polyvecl* z, const ml_dsa_polyveck* h)
    TAZULC_EXPORT(ml_dsa_pack_sig);
// 0, or 1 for a malformed hint.
int ml_dsa_unpack_sig(const ml_dsa_param_set* params, uint8_t* c_tilde, ml_dsa_polyvecl* z,
                      ml_dsa_polyveck* h, const uint8_t* sig) TAZULC_EXPORT(ml_dsa_unpack_sig);

// The algorithms (FIPS 204 KeyGen_internal, Sign_internal, Verify_internal).
int ml_dsa_keypair_internal(const ml_dsa_param_set* params, uint8_t* pk, uint8_t* sk,
                            const uint8_t seed[32]) TAZULC_EXPORT(ml_dsa_keypair_internal);
int ml_dsa_sign_internal(const ml_dsa_param_set* params, uint8_t* sig, size_t* sig_len,
                         const uint8_t* input, size_t input_len, const uint8_t* prefix,
                         size_t prefix_len, const uint8_t rnd[32], const uint8_t* sk,
                         int external_mu) TAZULC_EXPORT(ml_dsa_sign_internal);
// 0 accepted, -1 rejected.
int ml_dsa_verify_internal(const ml_dsa_param_set* params, const uint8_t* sig, size_t sig_len,
                           const uint8_t* input, size_t input_len, const uint8_t* prefix,
                           size_t prefix_len, const uint8_t* pk, int external_mu)
    TAZULC_EXPORT(ml_dsa_verify_internal);
// 0 when the private key's tr matches the derived public key.
int ml_dsa_pack_pk_from_sk(const ml_dsa_param_set* params, uint8_t* pk, const uint8_t* sk)
    TAZULC_EXPORT(ml_dsa_pack_pk_from_sk);

}  // namespace tazu_lc
