// Prime-curve groups, points, EC keys, ECDSA and ECDH over the five built-in curves
// (P-224, P-256, P-384, P-521 and secp256k1).
//
// Groups are shared static records: EC_GROUP_new_by_curve_name and the EC_group_*
// accessors return the same pointer every time and EC_GROUP_free of them does nothing.
// Results follow the library's convention: 1 on success, 0 (or null) on failure with the
// reason on the calling thread's error queue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tazu_lc/base.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

// Declares the elliptic-curve interface as C-style functions over pointers to groups, points, keys
// and signatures. A caller picks a group first, because points are created, tested and encoded
// against one and a key needs one before it can be generated. A key then drives the ECDSA calls,
// which turn a digest into an (r, s) pair and check it, or the ECDH call, which combines its
// private scalar with a peer's point. DER input is read from a CBS and output is appended to a
// CBB.
struct EC_GROUP;
struct EC_POINT;
struct EC_KEY;
// Unlike the three types above, this one is defined here, so callers can reach r and s directly
// and its layout is part of the interface. In a valid signature both lie between 1 and the group
// order minus 1.
struct ECDSA_SIG {
  BIGNUM* r;
  BIGNUM* s;
};

// Curve identifiers.
inline constexpr int kNidP224 = 713;
inline constexpr int kNidP256 = 415;
inline constexpr int kNidP384 = 715;
inline constexpr int kNidP521 = 716;
// The ids do not follow curve size: 714 sits between P-224 (713) and P-384 (715), so test for a
// curve by equality and not by range.
inline constexpr int kNidSecp256k1 = 714;

// Point forms of the SEC 1 encodings.
inline constexpr int kPointFormCompressed = 2;
inline constexpr int kPointFormUncompressed = 4;
// In SEC 1 the low bit of the first byte carries the parity of y for the compressed and hybrid
// forms, so 2 appears on the wire as 2 or 3 and 6 as 6 or 7, while 4 stays 4.
inline constexpr int kPointFormHybrid = 6;

// EC_KEY encoding flags.
inline constexpr unsigned kEcPkeyNoParameters = 1;
// The flags are separate bits and can be combined: 1 | 2 = 3 asks for both omissions.
inline constexpr unsigned kEcPkeyNoPubkey = 2;

// Reasons of the EC library (kErrLibEc).
inline constexpr int kEcReasonBnLib = 3;
// Equal to kErrLibEc, just as kEcReasonBnLib (3) equals kErrLibBn; both stay below the shared
// reasons, which start at 65.
inline constexpr int kEcReasonEcLib = 15;
inline constexpr int kEcReasonBufferTooSmall = 100;
inline constexpr int kEcReasonCoordinatesOutOfRange = 101;
inline constexpr int kEcReasonIncompatibleObjects = 106;
inline constexpr int kEcReasonInvalidCompressedPoint = 107;
inline constexpr int kEcReasonInvalidCompressionBit = 108;
inline constexpr int kEcReasonInvalidEncoding = 109;
inline constexpr int kEcReasonInvalidForm = 111;
inline constexpr int kEcReasonGroupOrderTooSmall = 112;
inline constexpr int kEcReasonInvalidPrivateKey = 113;
inline constexpr int kEcReasonMissingParameters = 114;
inline constexpr int kEcReasonPointAtInfinity = 119;
inline constexpr int kEcReasonPointIsNotOnCurve = 120;
inline constexpr int kEcReasonUnknownGroup = 123;
inline constexpr int kEcReasonDecodeError = 128;
inline constexpr int kEcReasonEncodeError = 129;
inline constexpr int kEcReasonGroupMismatch = 130;
inline constexpr int kEcReasonPublicKeyValidationFailed = 132;
inline constexpr int kEcReasonInvalidScalar = 133;
// Reasons of ECDSA (kErrLibEcdsa).
inline constexpr int kEcdsaReasonBadSignature = 100;
// Reason numbers are unique only within one library: 101 is also kEcReasonCoordinatesOutOfRange
// and kEcdhReasonNoPrivateValue. Compare the library too; this one packs to 26 << 24 | 101 =
// 0x1A000065.
inline constexpr int kEcdsaReasonMissingParameters = 101;
inline constexpr int kEcdsaReasonEncodeError = 105;
inline constexpr int kEcdsaReasonTooManyIterations = 106;
inline constexpr int kEcdsaReasonMismatchedSignature = 205;
// Reasons of ECDH (kErrLibEcdh).
inline constexpr int kEcdhReasonNoPrivateValue = 101;
inline constexpr int kEcdhReasonPointArithmeticFailure = 102;

// ---- Groups ----------------------------------------------------------------------------
const EC_GROUP* EC_group_p224() TAZULC_EXPORT(EC_group_p224);
const EC_GROUP* EC_group_p256() TAZULC_EXPORT(EC_group_p256);
const EC_GROUP* EC_group_p384() TAZULC_EXPORT(EC_group_p384);
const EC_GROUP* EC_group_p521() TAZULC_EXPORT(EC_group_p521);
const EC_GROUP* EC_group_secp256k1() TAZULC_EXPORT(EC_group_secp256k1);
EC_GROUP* EC_GROUP_new_by_curve_name(int nid) TAZULC_EXPORT(EC_GROUP_new_by_curve_name);
EC_GROUP* EC_GROUP_dup(const EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_dup);
void EC_GROUP_free(EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_free);
// A comparison, so the 1-for-success convention does not apply: as in OpenSSL, 0 means the groups
// are equal. EC_POINT_cmp works the same way.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* ignored) TAZULC_EXPORT(EC_GROUP_cmp);
const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group)
    TAZULC_EXPORT(EC_GROUP_get0_generator);
const BIGNUM* EC_GROUP_get0_order(const EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_get0_order);
// Bit length of the order, which bounds scalars; EC_GROUP_get_degree gives that of the field,
// which bounds coordinates. The two agree on these five curves but answer different questions.
int EC_GROUP_order_bits(const EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_order_bits);
// The curve is y^2 = x^3 + ax + b mod p. For secp256k1, a is 0 and b is 7; the four NIST curves
// have a = p - 3.
int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* out_p, BIGNUM* out_a, BIGNUM* out_b,
                           BN_CTX* ignored) TAZULC_EXPORT(EC_GROUP_get_curve_GFp);
int EC_GROUP_get_curve_name(const EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_get_curve_name);
unsigned EC_GROUP_get_degree(const EC_GROUP* group) TAZULC_EXPORT(EC_GROUP_get_degree);

// ---- Points ----------------------------------------------------------------------------
EC_POINT* EC_POINT_new(const EC_GROUP* group) TAZULC_EXPORT(EC_POINT_new);
void EC_POINT_free(EC_POINT* point) TAZULC_EXPORT(EC_POINT_free);
EC_POINT* EC_POINT_dup(const EC_POINT* point, const EC_GROUP* group) TAZULC_EXPORT(EC_POINT_dup);
int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) TAZULC_EXPORT(EC_POINT_copy);
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point)
    TAZULC_EXPORT(EC_POINT_is_at_infinity);
int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ignored)
    TAZULC_EXPORT(EC_POINT_is_on_curve);
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX* ignored)
    TAZULC_EXPORT(EC_POINT_cmp);
// The point at infinity has no affine coordinates, so rule it out with EC_POINT_is_at_infinity
// first.
int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                        BIGNUM* y, BN_CTX* ignored)
    TAZULC_EXPORT(EC_POINT_get_affine_coordinates_GFp);
int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX* ignored)
    TAZULC_EXPORT(EC_POINT_set_affine_coordinates_GFp);
// An x on the curve has the roots y and p - y. Since p is odd, one is even and the other odd, and
// y_bit picks between them: 1 selects the odd one. Some x have no root at all.
int EC_POINT_set_compressed_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                            int y_bit, BN_CTX* ctx)
    TAZULC_EXPORT(EC_POINT_set_compressed_coordinates_GFp);
// r = g_scalar * G + p_scalar * p; either term may be absent (null). Constant time in the
// scalars.
int EC_POINT_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* g_scalar, const EC_POINT* p,
                 const BIGNUM* p_scalar, BN_CTX* ignored) TAZULC_EXPORT(EC_POINT_mul);
// The result is a byte count, not a flag, and 0 means failure. With 32-byte P-256 coordinates, the
// uncompressed form takes 1 + 32 + 32 = 65 bytes and the compressed form 33; P-521 coordinates
// take 66 bytes, giving 133 and 67.
size_t EC_POINT_point2oct(const EC_GROUP* group, const EC_POINT* point, int form, uint8_t* buf,
                          size_t capacity, BN_CTX* ignored) TAZULC_EXPORT(EC_POINT_point2oct);
int EC_POINT_point2cbb(CBB* out, const EC_GROUP* group, const EC_POINT* point, int form,
                       BN_CTX* ignored) TAZULC_EXPORT(EC_POINT_point2cbb);
// There is no form argument because the first byte of the input tells it.
int EC_POINT_oct2point(const EC_GROUP* group, EC_POINT* point, const uint8_t* buf, size_t len,
                       BN_CTX* ctx) TAZULC_EXPORT(EC_POINT_oct2point);

// ---- Keys ------------------------------------------------------------------------------
EC_KEY* EC_KEY_new() TAZULC_EXPORT(EC_KEY_new);
// The key starts with its curve but no key pair; EC_KEY_generate_key or the two setters supply
// that.
EC_KEY* EC_KEY_new_by_curve_name(int nid) TAZULC_EXPORT(EC_KEY_new_by_curve_name);
void EC_KEY_free(EC_KEY* key) TAZULC_EXPORT(EC_KEY_free);
// Adds an owner, so each successful call needs its own EC_KEY_free.
int EC_KEY_up_ref(EC_KEY* key) TAZULC_EXPORT(EC_KEY_up_ref);
const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_get0_group);
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) TAZULC_EXPORT(EC_KEY_set_group);
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_get0_private_key);
// The private and public halves are set by separate calls, so they can disagree; EC_KEY_check_key
// tests the result.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv) TAZULC_EXPORT(EC_KEY_set_private_key);
const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_get0_public_key);
int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub) TAZULC_EXPORT(EC_KEY_set_public_key);
unsigned EC_KEY_get_enc_flags(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_get_enc_flags);
int EC_KEY_get_conv_form(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_get_conv_form);
int EC_KEY_is_opaque(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_is_opaque);
int EC_KEY_check_key(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_check_key);
int EC_KEY_check_fips(const EC_KEY* key) TAZULC_EXPORT(EC_KEY_check_fips);
int EC_KEY_generate_key(EC_KEY* key) TAZULC_EXPORT(EC_KEY_generate_key);

// ---- Encodings -------------------------------------------------------------------------
EC_KEY* EC_KEY_parse_private_key(CBS* cbs, const EC_GROUP* group)
    TAZULC_EXPORT(EC_KEY_parse_private_key);
// The flags are passed per call; to honour the key's own setting, pass EC_KEY_get_enc_flags(key).
int EC_KEY_marshal_private_key(CBB* cbb, const EC_KEY* key, unsigned enc_flags)
    TAZULC_EXPORT(EC_KEY_marshal_private_key);
const EC_GROUP* EC_KEY_parse_curve_name(CBS* cbs) TAZULC_EXPORT(EC_KEY_parse_curve_name);
int EC_KEY_marshal_curve_name(CBB* cbb, const EC_GROUP* group)
    TAZULC_EXPORT(EC_KEY_marshal_curve_name);
const EC_GROUP* EC_KEY_parse_parameters(CBS* cbs) TAZULC_EXPORT(EC_KEY_parse_parameters);

// ---- ECDSA -----------------------------------------------------------------------------
ECDSA_SIG* ECDSA_SIG_new() TAZULC_EXPORT(ECDSA_SIG_new);
void ECDSA_SIG_free(ECDSA_SIG* sig) TAZULC_EXPORT(ECDSA_SIG_free);
const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) TAZULC_EXPORT(ECDSA_SIG_get0_r);
const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) TAZULC_EXPORT(ECDSA_SIG_get0_s);
// On success the signature owns r and s, so the caller must not free them afterwards. The get0
// accessors, in contrast, only lend their values.
int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) TAZULC_EXPORT(ECDSA_SIG_set0);
ECDSA_SIG* ECDSA_SIG_parse(CBS* cbs) TAZULC_EXPORT(ECDSA_SIG_parse);
ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t len) TAZULC_EXPORT(ECDSA_SIG_from_bytes);
int ECDSA_SIG_marshal(CBB* cbb, const ECDSA_SIG* sig) TAZULC_EXPORT(ECDSA_SIG_marshal);
int ECDSA_SIG_to_bytes(uint8_t** out, size_t* out_len, const ECDSA_SIG* sig)
    TAZULC_EXPORT(ECDSA_SIG_to_bytes);
// An upper bound, since DER integers vary in length. For P-256 each integer needs at most 2 header
// bytes, a zero sign byte and 32 value bytes, so 2 * 35 plus a 2-byte sequence header gives 72.
size_t ECDSA_size(const EC_KEY* key) TAZULC_EXPORT(ECDSA_size);
// ECDSA uses only the leftmost bits of the digest, up to the order's bit length: under P-256 a
// 64-byte digest contributes its first 32 bytes.
ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key)
    TAZULC_EXPORT(ECDSA_do_sign);
// The buffer at sig must have room for ECDSA_size(key) bytes; sig_len receives the length actually
// written, which can be shorter.
int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig, unsigned* sig_len,
               const EC_KEY* key) TAZULC_EXPORT(ECDSA_sign);
// Returns 1 only for a valid signature. Unlike DSA_do_verify, there is no -1 result to separate a
// bad signature from a check that could not run.
int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                    const EC_KEY* key) TAZULC_EXPORT(ECDSA_do_verify);
// Takes the DER form that ECDSA_sign writes, whereas ECDSA_do_verify takes the parsed pair.
int ECDSA_verify(int type, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
                 size_t sig_len, const EC_KEY* key) TAZULC_EXPORT(ECDSA_verify);

// ---- ECDH ------------------------------------------------------------------------------
// Writes the x coordinate of priv_key * peer as exactly the field's byte length.
int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* peer,
                               const EC_KEY* priv_key) TAZULC_EXPORT(ECDH_compute_shared_secret);

}  // namespace tazu_lc
