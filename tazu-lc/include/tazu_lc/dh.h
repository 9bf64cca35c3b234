// Finite-field Diffie-Hellman: the key object with its parameters (p, g and optionally
// the subgroup order q) and key pair, the checks, key generation, the shared secret
// (plain and left-padded), safe-prime parameter generation and the DHParameter DER form.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

// A key. Its record is the library's own; callers use the functions below.
struct DH;

inline constexpr unsigned kDhMaxModulusBits = 10000;

// DH_check_pub_key verdict bits.
inline constexpr int kDhCheckPubKeyTooSmall = 1;
inline constexpr int kDhCheckPubKeyTooLarge = 2;
inline constexpr int kDhCheckPubKeyInvalid = 4;

// Generators of DH_generate_parameters_ex with a progression of their own.
inline constexpr int kDhGenerator2 = 2;
inline constexpr int kDhGenerator5 = 5;

// Error reasons of the DH library (library kErrLibDh).
inline constexpr int kDhReasonBnLib = 3;
inline constexpr int kDhReasonBadGenerator = 100;
inline constexpr int kDhReasonInvalidPubkey = 101;
inline constexpr int kDhReasonModulusTooLarge = 102;
inline constexpr int kDhReasonNoPrivateValue = 103;
inline constexpr int kDhReasonDecodeError = 104;
inline constexpr int kDhReasonEncodeError = 105;
inline constexpr int kDhReasonInvalidParameters = 107;

DH* DH_new() TAZULC_EXPORT(DH_new);
void DH_free(DH* dh) TAZULC_EXPORT(DH_free);
int DH_up_ref(DH* dh) TAZULC_EXPORT(DH_up_ref);
unsigned DH_bits(const DH* dh) TAZULC_EXPORT(DH_bits);
int DH_size(const DH* dh) TAZULC_EXPORT(DH_size);

const BIGNUM* DH_get0_p(const DH* dh) TAZULC_EXPORT(DH_get0_p);
const BIGNUM* DH_get0_q(const DH* dh) TAZULC_EXPORT(DH_get0_q);
const BIGNUM* DH_get0_g(const DH* dh) TAZULC_EXPORT(DH_get0_g);
const BIGNUM* DH_get0_pub_key(const DH* dh) TAZULC_EXPORT(DH_get0_pub_key);
const BIGNUM* DH_get0_priv_key(const DH* dh) TAZULC_EXPORT(DH_get0_priv_key);
// The wished bit length of private values when q is absent (0: none given).
unsigned DH_get_length(const DH* dh) TAZULC_EXPORT(DH_get_length);
int DH_set_length(DH* dh, unsigned priv_length) TAZULC_EXPORT(DH_set_length);
// Each non-null argument replaces the field and is owned by the key from then on; 0 (with
// nothing taken over) when p or g would stay absent.
int DH_set0_pqg(DH* dh, BIGNUM* p, BIGNUM* q, BIGNUM* g) TAZULC_EXPORT(DH_set0_pqg);
// Likewise for the key pair; 0 when the public value would stay absent.
int DH_set0_key(DH* dh, BIGNUM* pub_key, BIGNUM* priv_key) TAZULC_EXPORT(DH_set0_key);

// 1 when the checks ran; *out_flags holds the kDhCheckPubKey* bits of what failed.
int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags)
    TAZULC_EXPORT(DH_check_pub_key);
int DH_generate_key(DH* dh) TAZULC_EXPORT(DH_generate_key);
// `out` holds at least DH_size bytes. The secret's minimal big-endian bytes (their count
// is the result), or -1.
int DH_compute_key(uint8_t* out, const BIGNUM* peers_key, DH* dh) TAZULC_EXPORT(DH_compute_key);
// The secret left-padded to DH_size bytes (the result), or -1.
int DH_compute_key_padded(uint8_t* out, const BIGNUM* peers_key, DH* dh)
    TAZULC_EXPORT(DH_compute_key_padded);
// A safe prime of prime_bits bits and the generator; a failed or stopped run leaves the
// key as it was.
int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb)
    TAZULC_EXPORT(DH_generate_parameters_ex);

// PKCS #3 DHParameter.
DH* DH_parse_parameters(CBS* cbs) TAZULC_EXPORT(DH_parse_parameters);
int DH_marshal_parameters(CBB* cbb, const DH* dh) TAZULC_EXPORT(DH_marshal_parameters);

}  // namespace tazu_lc
