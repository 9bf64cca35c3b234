// RSA keys: the key object and its checks, the public and private transforms (blinded,
// with the Chinese remainder theorem), key generation, PKCS#1 v1.5, PSS and OAEP, and
// the DER forms of keys and of RSASSA-PSS parameters.
//
// OpenSSL defines many RSA_* constants as macros; ours are named kRsa*. A file that
// includes OpenSSL's rsa.h as well refers to our functions as tazu_lc::RSA_...
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/bytestring.h"
#include "tazu_lc/digest.h"

namespace tazu_lc {

// A key. Its record is the library's own; callers reach the components through the
// accessors below.
struct RSA;

// Padding codes of the raw operations, RSA_encrypt and RSA_decrypt.
inline constexpr int kRsaPkcs1Padding = 1;
inline constexpr int kRsaNoPadding = 3;
inline constexpr int kRsaPkcs1OaepPadding = 4;

// PSS salt lengths: the digest's length, or (signing) the largest that fits / (verifying)
// whatever the signature holds.
inline constexpr int kRsaPssSaltLenDigest = -1;
inline constexpr int kRsaPssSaltLenAuto = -2;

// RSA::flags (shared with RSA_OP_TABLE::flags).
inline constexpr int kRsaFlagOpaque = 0x01;
inline constexpr int kRsaFlagNoBlinding = 0x08;
inline constexpr int kRsaFlagNoPublicExponent = 0x40;
inline constexpr int kRsaFlagLargePublicExponent = 0x80;

inline constexpr size_t kRsaMaxBlindings = 1024;
inline constexpr unsigned kRsaMaxModulusBits = 16384;

// Digest NIDs the PKCS#1 v1.5 code knows by number.
inline constexpr int kNidMd5 = 4;
inline constexpr int kNidSha1 = 64;
inline constexpr int kNidMd5Sha1 = 114;
inline constexpr int kNidSha224 = 675;
inline constexpr int kNidSha256 = 672;
inline constexpr int kNidSha384 = 673;
inline constexpr int kNidSha512 = 674;
inline constexpr int kNidSha512_224 = 978;
inline constexpr int kNidSha512_256 = 962;
inline constexpr int kNidSha3_224 = 965;
inline constexpr int kNidSha3_256 = 966;
inline constexpr int kNidSha3_384 = 967;
inline constexpr int kNidSha3_512 = 968;
inline constexpr int kNidMgf1 = 911;
inline constexpr int kNidRsassaPss = 912;

// Error reasons of the RSA library (library kErrLibRsa).
inline constexpr int kRsaReasonBnLib = 3;
inline constexpr int kRsaReasonBadEncoding = 100;
inline constexpr int kRsaReasonBadEValue = 101;
inline constexpr int kRsaReasonBadFixedHeaderDecrypt = 102;
inline constexpr int kRsaReasonBadPadByteCount = 103;
inline constexpr int kRsaReasonBadRsaParameters = 104;
inline constexpr int kRsaReasonBadSignature = 105;
inline constexpr int kRsaReasonBadVersion = 106;
inline constexpr int kRsaReasonBlockTypeIsNot01 = 107;
inline constexpr int kRsaReasonCrtValuesIncorrect = 111;
inline constexpr int kRsaReasonDataLenNotEqualToModLen = 112;
inline constexpr int kRsaReasonDataTooLarge = 113;
inline constexpr int kRsaReasonDataTooLargeForKeySize = 114;
inline constexpr int kRsaReasonDataTooLargeForModulus = 115;
inline constexpr int kRsaReasonDataTooSmall = 116;
inline constexpr int kRsaReasonDigestTooBigForRsaKey = 118;
inline constexpr int kRsaReasonDENotCongruentTo1 = 119;
inline constexpr int kRsaReasonEmptyPublicKey = 120;
inline constexpr int kRsaReasonEncodeError = 121;
inline constexpr int kRsaReasonFirstOctetInvalid = 122;
inline constexpr int kRsaReasonInconsistentSetOfCrtValues = 124;
inline constexpr int kRsaReasonInvalidMessageLength = 125;
inline constexpr int kRsaReasonKeySizeTooSmall = 126;
inline constexpr int kRsaReasonLastOctetInvalid = 127;
inline constexpr int kRsaReasonModulusTooLarge = 128;
inline constexpr int kRsaReasonNoPublicExponent = 130;
inline constexpr int kRsaReasonNullBeforeBlockMissing = 131;
inline constexpr int kRsaReasonNNotEqualPQ = 132;
inline constexpr int kRsaReasonOaepDecodingError = 133;
inline constexpr int kRsaReasonOutputBufferTooSmall = 135;
inline constexpr int kRsaReasonPaddingCheckFailed = 136;
inline constexpr int kRsaReasonPkcsDecodingError = 137;
inline constexpr int kRsaReasonSlenCheckFailed = 138;
inline constexpr int kRsaReasonSlenRecoveryFailed = 139;
inline constexpr int kRsaReasonTooLong = 140;
inline constexpr int kRsaReasonTooManyIterations = 141;
inline constexpr int kRsaReasonUnknownAlgorithmType = 142;
inline constexpr int kRsaReasonUnknownPaddingType = 143;
inline constexpr int kRsaReasonValueMissing = 144;
inline constexpr int kRsaReasonPublicKeyValidationFailed = 146;
inline constexpr int kRsaReasonMismatchedSignature = 248;
inline constexpr int kRsaReasonInvalidPssSaltLen = 501;
inline constexpr int kRsaReasonInvalidPssTrailer = 502;
// Unsupported digest or mask function in PSS parameters (same number as ModulusTooLarge).
inline constexpr int kRsaReasonUnsupportedPssAlgorithm = 128;

// Operations a key's table may supply instead of the defaults; any may be null.
struct RSA_OP_TABLE {
  int (*init)(RSA* rsa);
  int (*finish)(RSA* rsa);
  size_t (*size)(const RSA* rsa);
  int (*sign)(int type, const uint8_t* m, unsigned m_length, uint8_t* sigret, unsigned* siglen,
              const RSA* rsa);
  int (*sign_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*verify_raw)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*decrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*encrypt)(int max_out, const uint8_t* in, uint8_t* out, RSA* rsa, int padding);
  int (*private_transform)(RSA* rsa, uint8_t* out, const uint8_t* in, size_t len);
  int flags;
};

struct RSASSA_PSS_ALGORITHM {
  int nid;
};
struct RSASSA_PSS_MGF {
  RSASSA_PSS_ALGORITHM* algorithm;
  RSASSA_PSS_ALGORITHM* hash;
};
struct RSASSA_PSS_INTEGER {
  int64_t value;
};
// Each field is null when the DER field was absent (its default).
struct RSASSA_PSS_PARAMS {
  RSASSA_PSS_ALGORITHM* hash_algorithm;
  RSASSA_PSS_MGF* mask_gen_algorithm;
  RSASSA_PSS_INTEGER* salt_length;
  RSASSA_PSS_INTEGER* trailer_field;
};

// ---- Key object -------------------------------------------------------------------------
RSA* RSA_new() TAZULC_EXPORT(RSA_new);
RSA* RSA_new_method(const ENGINE* engine) TAZULC_EXPORT(RSA_new_method);
void RSA_free(RSA* rsa) TAZULC_EXPORT(RSA_free);
int RSA_up_ref(RSA* rsa) TAZULC_EXPORT(RSA_up_ref);
const RSA_OP_TABLE* RSA_get_default_method() TAZULC_EXPORT(RSA_get_default_method);
unsigned RSA_bits(const RSA* rsa) TAZULC_EXPORT(RSA_bits);
unsigned RSA_size(const RSA* rsa) TAZULC_EXPORT(RSA_size);
int RSA_is_opaque(const RSA* rsa) TAZULC_EXPORT(RSA_is_opaque);
int RSA_check_key(const RSA* rsa) TAZULC_EXPORT(RSA_check_key);
int RSA_check_fips(RSA* rsa) TAZULC_EXPORT(RSA_check_fips);

// ---- Components ---------------------------------------------------------------------------
// Each getter returns the component or null when the key has none.
const BIGNUM* RSA_get0_n(const RSA* rsa) TAZULC_EXPORT(RSA_get0_n);
const BIGNUM* RSA_get0_e(const RSA* rsa) TAZULC_EXPORT(RSA_get0_e);
const BIGNUM* RSA_get0_d(const RSA* rsa) TAZULC_EXPORT(RSA_get0_d);
const BIGNUM* RSA_get0_p(const RSA* rsa) TAZULC_EXPORT(RSA_get0_p);
const BIGNUM* RSA_get0_q(const RSA* rsa) TAZULC_EXPORT(RSA_get0_q);
const BIGNUM* RSA_get0_dmp1(const RSA* rsa) TAZULC_EXPORT(RSA_get0_dmp1);
const BIGNUM* RSA_get0_dmq1(const RSA* rsa) TAZULC_EXPORT(RSA_get0_dmq1);
const BIGNUM* RSA_get0_iqmp(const RSA* rsa) TAZULC_EXPORT(RSA_get0_iqmp);
// Any out-pointer may be null.
void RSA_get0_key(const RSA* rsa, const BIGNUM** out_n, const BIGNUM** out_e, const BIGNUM** out_d)
    TAZULC_EXPORT(RSA_get0_key);
void RSA_get0_factors(const RSA* rsa, const BIGNUM** out_p, const BIGNUM** out_q)
    TAZULC_EXPORT(RSA_get0_factors);
void RSA_get0_crt_params(const RSA* rsa, const BIGNUM** out_dmp1, const BIGNUM** out_dmq1,
                         const BIGNUM** out_iqmp) TAZULC_EXPORT(RSA_get0_crt_params);
const RSASSA_PSS_PARAMS* RSA_get0_pss_params(const RSA* rsa) TAZULC_EXPORT(RSA_get0_pss_params);
// The key's flags (kRsaFlag*), and whether any of `flags` is set.
int RSA_flags(const RSA* rsa) TAZULC_EXPORT(RSA_flags);
int RSA_test_flags(const RSA* rsa, int flags) TAZULC_EXPORT(RSA_test_flags);
const RSA_OP_TABLE* RSA_get_method(const RSA* rsa) TAZULC_EXPORT(RSA_get_method);

// Installing components: the key takes each non-null number over (it is trimmed to its
// minimal width) and drops the one it held and every value built from the old ones. A
// null argument keeps the key's value; the call fails (and takes nothing over) when that
// leaves n or e (RSA_set0_key), p or q (RSA_set0_factors) or any CRT value absent. Only
// for a key whose caller holds the only reference, before it is shared.
int RSA_set0_key(RSA* rsa, BIGNUM* n, BIGNUM* e, BIGNUM* d) TAZULC_EXPORT(RSA_set0_key);
int RSA_set0_factors(RSA* rsa, BIGNUM* p, BIGNUM* q) TAZULC_EXPORT(RSA_set0_factors);
int RSA_set0_crt_params(RSA* rsa, BIGNUM* dmp1, BIGNUM* dmq1, BIGNUM* iqmp)
    TAZULC_EXPORT(RSA_set0_crt_params);

// ---- Signing, verification, encryption ------------------------------------------------
int RSA_sign(int hash_nid, const uint8_t* digest, size_t digest_len, uint8_t* out,
             unsigned* out_len, RSA* rsa) TAZULC_EXPORT(RSA_sign);
int RSA_verify(int hash_nid, const uint8_t* digest, size_t digest_len, const uint8_t* sig,
               size_t sig_len, RSA* rsa) TAZULC_EXPORT(RSA_verify);
int RSA_sign_pss_mgf1(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out,
                      const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                      const EVP_MD* mgf1_md, int salt_len) TAZULC_EXPORT(RSA_sign_pss_mgf1);
int RSA_verify_pss_mgf1(RSA* rsa, const uint8_t* digest, size_t digest_len, const EVP_MD* md,
                        const EVP_MD* mgf1_md, int salt_len, const uint8_t* sig, size_t sig_len)
    TAZULC_EXPORT(RSA_verify_pss_mgf1);
int RSA_encrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) TAZULC_EXPORT(RSA_encrypt);
int RSA_decrypt(RSA* rsa, size_t* out_len, uint8_t* out, size_t max_out, const uint8_t* in,
                size_t in_len, int padding) TAZULC_EXPORT(RSA_decrypt);
int RSA_add_pkcs1_prefix(uint8_t** out_msg, size_t* out_msg_len, int* is_alloced, int hash_nid,
                         const uint8_t* digest, size_t digest_len)
    TAZULC_EXPORT(RSA_add_pkcs1_prefix);

// ---- Paddings -------------------------------------------------------------------------
int PKCS1_MGF1(uint8_t* out, size_t len, const uint8_t* seed, size_t seed_len, const EVP_MD* md)
    TAZULC_EXPORT(PKCS1_MGF1);
int RSA_padding_check_PKCS1_type_1(uint8_t* out, size_t* out_len, size_t max_out,
                                   const uint8_t* from, size_t from_len)
    TAZULC_EXPORT(RSA_padding_check_PKCS1_type_1);
int RSA_padding_add_none(uint8_t* to, size_t to_len, const uint8_t* from, size_t from_len)
    TAZULC_EXPORT(RSA_padding_add_none);
int RSA_padding_add_PKCS1_PSS_mgf1(const RSA* rsa, uint8_t* EM, const uint8_t* mHash,
                                   const EVP_MD* Hash, const EVP_MD* mgf1Hash, int sLen)
    TAZULC_EXPORT(RSA_padding_add_PKCS1_PSS_mgf1);
int RSA_verify_PKCS1_PSS_mgf1(const RSA* rsa, const uint8_t* mHash, const EVP_MD* Hash,
                              const EVP_MD* mgf1Hash, const uint8_t* EM, int sLen)
    TAZULC_EXPORT(RSA_verify_PKCS1_PSS_mgf1);
int RSA_padding_add_PKCS1_OAEP_mgf1(uint8_t* to, size_t to_len, const uint8_t* from,
                                    size_t from_len, const uint8_t* param, size_t param_len,
                                    const EVP_MD* md, const EVP_MD* mgf1md)
    TAZULC_EXPORT(RSA_padding_add_PKCS1_OAEP_mgf1);
int RSA_padding_check_PKCS1_OAEP_mgf1(uint8_t* out, size_t* out_len, size_t max_out,
                                      const uint8_t* from, size_t from_len, const uint8_t* param,
                                      size_t param_len, const EVP_MD* md, const EVP_MD* mgf1md)
    TAZULC_EXPORT(RSA_padding_check_PKCS1_OAEP_mgf1);

// ---- Key generation -------------------------------------------------------------------
int RSA_generate_key_ex(RSA* rsa, int bits, const BIGNUM* e, BN_GENCB* cb)
    TAZULC_EXPORT(RSA_generate_key_ex);
int RSA_generate_key_ex_maybe_fips(RSA* rsa, int bits, const BIGNUM* e, BN_GENCB* cb,
                                   int check_fips) TAZULC_EXPORT(RSA_generate_key_ex_maybe_fips);

// ---- DER ------------------------------------------------------------------------------
RSA* RSA_parse_public_key(CBS* cbs) TAZULC_EXPORT(RSA_parse_public_key);
RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(RSA_public_key_from_bytes);
int RSA_marshal_public_key(CBB* cbb, const RSA* rsa) TAZULC_EXPORT(RSA_marshal_public_key);
int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa)
    TAZULC_EXPORT(RSA_public_key_to_bytes);
RSA* RSA_parse_private_key(CBS* cbs) TAZULC_EXPORT(RSA_parse_private_key);
RSA* RSA_private_key_from_bytes(const uint8_t* in, size_t in_len)
    TAZULC_EXPORT(RSA_private_key_from_bytes);
int RSA_marshal_private_key(CBB* cbb, const RSA* rsa) TAZULC_EXPORT(RSA_marshal_private_key);
int RSA_private_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa)
    TAZULC_EXPORT(RSA_private_key_to_bytes);
int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** pss_params)
    TAZULC_EXPORT(RSASSA_PSS_parse_params);
void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* params) TAZULC_EXPORT(RSASSA_PSS_PARAMS_free);
int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS** out_params)
    TAZULC_EXPORT(RSASSA_PSS_PARAMS_create);
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md, const EVP_MD** mgf1md,
                          int* saltlen) TAZULC_EXPORT(RSASSA_PSS_PARAMS_get);

}  // namespace tazu_lc
