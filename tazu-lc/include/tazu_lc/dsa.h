// The Digital Signature Algorithm over a prime field: the key object, its check,
// parameter generation from a seed and a digest, key generation, signing and verification
// of a digest, the (r, s) signature pair and the DER forms of signatures (DSA-Sig-Value)
// and parameters (Dss-Parms).
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/bytestring.h"
#include "tazu_lc/digest.h"

namespace tazu_lc {

// A key. Its record is the library's own; callers use the functions below.
struct DSA;

struct DSA_SIG {
  BIGNUM* r;
  BIGNUM* s;
};

inline constexpr unsigned kDsaMaxModulusBits = 10000;

// Error reasons of the DSA library (library kErrLibDsa).
inline constexpr int kDsaReasonBnLib = 3;
inline constexpr int kDsaReasonBadQValue = 100;
inline constexpr int kDsaReasonMissingParameters = 101;
inline constexpr int kDsaReasonModulusTooLarge = 102;
inline constexpr int kDsaReasonDecodeError = 105;
inline constexpr int kDsaReasonEncodeError = 106;
inline constexpr int kDsaReasonInvalidParameters = 107;
inline constexpr int kDsaReasonTooManyIterations = 108;

DSA* DSA_new() TAZULC_EXPORT(DSA_new);
void DSA_free(DSA* dsa) TAZULC_EXPORT(DSA_free);
int DSA_up_ref(DSA* dsa) TAZULC_EXPORT(DSA_up_ref);

const BIGNUM* DSA_get0_p(const DSA* dsa) TAZULC_EXPORT(DSA_get0_p);
const BIGNUM* DSA_get0_q(const DSA* dsa) TAZULC_EXPORT(DSA_get0_q);
const BIGNUM* DSA_get0_g(const DSA* dsa) TAZULC_EXPORT(DSA_get0_g);
const BIGNUM* DSA_get0_pub_key(const DSA* dsa) TAZULC_EXPORT(DSA_get0_pub_key);
const BIGNUM* DSA_get0_priv_key(const DSA* dsa) TAZULC_EXPORT(DSA_get0_priv_key);
// Each non-null argument replaces the field and is owned by the key from then on; 0 (with
// nothing taken over) when p, q or g (resp. the public key) would stay absent.
int DSA_set0_pqg(DSA* dsa, BIGNUM* p, BIGNUM* q, BIGNUM* g) TAZULC_EXPORT(DSA_set0_pqg);
int DSA_set0_key(DSA* dsa, BIGNUM* pub_key, BIGNUM* priv_key) TAZULC_EXPORT(DSA_set0_key);

// A new key pair; on failure the key keeps the pair it had.
int DSA_generate_key(DSA* dsa) TAZULC_EXPORT(DSA_generate_key);

DSA_SIG* DSA_do_sign(const uint8_t* digest, size_t digest_len, const DSA* dsa)
    TAZULC_EXPORT(DSA_do_sign);
// 1 when the check ran, with *out_valid 1 for a valid and 0 for an invalid signature.
int DSA_do_check_signature(int* out_valid, const uint8_t* digest, size_t digest_len,
                           const DSA_SIG* sig, const DSA* dsa)
    TAZULC_EXPORT(DSA_do_check_signature);
// 1 valid, 0 invalid, -1 when the check could not run.
int DSA_do_verify(const uint8_t* digest, size_t digest_len, const DSA_SIG* sig, const DSA* dsa)
    TAZULC_EXPORT(DSA_do_verify);
// The largest DER length of a signature under this key; 0 without q.
int DSA_size(const DSA* dsa) TAZULC_EXPORT(DSA_size);

DSA_SIG* DSA_SIG_new() TAZULC_EXPORT(DSA_SIG_new);
void DSA_SIG_free(DSA_SIG* sig) TAZULC_EXPORT(DSA_SIG_free);
DSA_SIG* DSA_SIG_parse(CBS* cbs) TAZULC_EXPORT(DSA_SIG_parse);
int DSA_SIG_marshal(CBB* cbb, const DSA_SIG* sig) TAZULC_EXPORT(DSA_SIG_marshal);
DSA* DSA_parse_parameters(CBS* cbs) TAZULC_EXPORT(DSA_parse_parameters);
int DSA_marshal_parameters(CBB* cbb, const DSA* dsa) TAZULC_EXPORT(DSA_marshal_parameters);

}  // namespace tazu_lc
