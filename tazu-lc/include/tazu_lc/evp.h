// The public-key envelope (EVP_PKEY), the operation context (EVP_PKEY_CTX), digest-and-sign
// and the SubjectPublicKeyInfo and PKCS#8 parsers.
//
// Every asymmetric key travels in one reference-counted envelope that knows its key type's
// encoding table; every operation on a key runs through a context that dispatches to the
// key type's operation table. Results follow the library's convention: 1 on success, 0
// (or null) on failure with the reason on the calling thread's error queue (library 6).
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bytestring.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/rsa.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

struct RSA;
struct DSA;
struct DH;
struct EC_KEY;
struct BN_GENCB;
struct EVP_PKEY_OP_TABLE;
struct EVP_PKEY_ENCODING_TABLE;

// Key-type ids (object ids of the object table).
inline constexpr int kEvpPkeyNone = 0;
inline constexpr int kEvpPkeyRsa = 6;
inline constexpr int kEvpPkeyRsaPss = 912;
inline constexpr int kEvpPkeyDsa = 116;
inline constexpr int kEvpPkeyDh = 28;
inline constexpr int kEvpPkeyEc = 408;
inline constexpr int kEvpPkeyX25519 = 948;
inline constexpr int kEvpPkeyEd25519 = 949;
inline constexpr int kEvpPkeyEd25519ph = 997;
inline constexpr int kEvpPkeyHmac = 855;
inline constexpr int kEvpPkeyHkdf = 969;
inline constexpr int kEvpPkeyKem = 970;
inline constexpr int kEvpPkeyPqdsa = 993;

// Operations of a context (one at a time; also the bits of a command's operation mask).
inline constexpr int kEvpPkeyOpUndefined = 0;
inline constexpr int kEvpPkeyOpKeygen = 1 << 2;
inline constexpr int kEvpPkeyOpSign = 1 << 3;
inline constexpr int kEvpPkeyOpVerify = 1 << 4;
inline constexpr int kEvpPkeyOpVerifyRecover = 1 << 5;
inline constexpr int kEvpPkeyOpEncrypt = 1 << 6;
inline constexpr int kEvpPkeyOpDecrypt = 1 << 7;
inline constexpr int kEvpPkeyOpDerive = 1 << 8;
inline constexpr int kEvpPkeyOpParamgen = 1 << 9;
inline constexpr int kEvpPkeyOpTypeSig =
    kEvpPkeyOpSign | kEvpPkeyOpVerify | kEvpPkeyOpVerifyRecover;
inline constexpr int kEvpPkeyOpTypeCrypt = kEvpPkeyOpEncrypt | kEvpPkeyOpDecrypt;

// Commands of EVP_PKEY_CTX_ctrl.
inline constexpr int kEvpPkeyCtrlMd = 1;
inline constexpr int kEvpPkeyCtrlGetMd = 2;
inline constexpr int kEvpPkeyCtrlPeerKey = 3;
inline constexpr int kEvpPkeyCtrlSigningContext = 3;
inline constexpr int kEvpPkeyCtrlGetSigningContext = 4;
inline constexpr int kEvpPkeyAlgCtrl = 0x1000;
inline constexpr int kEvpPkeyCtrlRsaPadding = kEvpPkeyAlgCtrl + 1;
inline constexpr int kEvpPkeyCtrlGetRsaPadding = kEvpPkeyAlgCtrl + 2;
inline constexpr int kEvpPkeyCtrlRsaPssSaltlen = kEvpPkeyAlgCtrl + 3;
inline constexpr int kEvpPkeyCtrlGetRsaPssSaltlen = kEvpPkeyAlgCtrl + 4;
inline constexpr int kEvpPkeyCtrlRsaKeygenBits = kEvpPkeyAlgCtrl + 5;
inline constexpr int kEvpPkeyCtrlRsaKeygenPubexp = kEvpPkeyAlgCtrl + 6;
inline constexpr int kEvpPkeyCtrlRsaOaepMd = kEvpPkeyAlgCtrl + 7;
inline constexpr int kEvpPkeyCtrlGetRsaOaepMd = kEvpPkeyAlgCtrl + 8;
inline constexpr int kEvpPkeyCtrlRsaMgf1Md = kEvpPkeyAlgCtrl + 9;
inline constexpr int kEvpPkeyCtrlGetRsaMgf1Md = kEvpPkeyAlgCtrl + 10;
inline constexpr int kEvpPkeyCtrlRsaOaepLabel = kEvpPkeyAlgCtrl + 11;
inline constexpr int kEvpPkeyCtrlGetRsaOaepLabel = kEvpPkeyAlgCtrl + 12;
inline constexpr int kEvpPkeyCtrlEcParamgenCurveNid = kEvpPkeyAlgCtrl + 13;
inline constexpr int kEvpPkeyCtrlHkdfMode = kEvpPkeyAlgCtrl + 14;
inline constexpr int kEvpPkeyCtrlHkdfMd = kEvpPkeyAlgCtrl + 15;
inline constexpr int kEvpPkeyCtrlHkdfKey = kEvpPkeyAlgCtrl + 16;
inline constexpr int kEvpPkeyCtrlHkdfSalt = kEvpPkeyAlgCtrl + 17;
inline constexpr int kEvpPkeyCtrlHkdfInfo = kEvpPkeyAlgCtrl + 18;
inline constexpr int kEvpPkeyCtrlDhPad = kEvpPkeyAlgCtrl + 19;
inline constexpr int kEvpPkeyCtrlDhParamgenPrimeLen = kEvpPkeyAlgCtrl + 20;
inline constexpr int kEvpPkeyCtrlDhParamgenGenerator = kEvpPkeyAlgCtrl + 21;
inline constexpr int kEvpPkeyCtrlHmacKey = kEvpPkeyAlgCtrl + 22;
inline constexpr int kEvpPkeyCtrlDsaParamgenBits = kEvpPkeyAlgCtrl + 23;
inline constexpr int kEvpPkeyCtrlDsaParamgenQBits = kEvpPkeyAlgCtrl + 24;
inline constexpr int kEvpPkeyCtrlDsaParamgenMd = kEvpPkeyAlgCtrl + 25;

// Modes of the HKDF operation type (command kEvpPkeyCtrlHkdfMode).
inline constexpr int kEvpPkeyHkdfModeExtractAndExpand = 0;
inline constexpr int kEvpPkeyHkdfModeExtractOnly = 1;
inline constexpr int kEvpPkeyHkdfModeExpandOnly = 2;

// The padding mode of RSA-PSS signing (beside the modes of rsa.h).
inline constexpr int kRsaPkcs1PssPadding = 6;

// Reasons of library 6.
inline constexpr int kEvpReasonBufferTooSmall = 100;
inline constexpr int kEvpReasonCommandNotSupported = 101;
inline constexpr int kEvpReasonDecodeError = 102;
inline constexpr int kEvpReasonDifferentKeyTypes = 103;
inline constexpr int kEvpReasonDifferentParameters = 104;
inline constexpr int kEvpReasonEncodeError = 105;
inline constexpr int kEvpReasonExpectingAnEcKey = 106;
inline constexpr int kEvpReasonExpectingAnRsaKey = 107;
inline constexpr int kEvpReasonInvalidCurve = 109;
inline constexpr int kEvpReasonInvalidPadding = 109;
inline constexpr int kEvpReasonInvalidDigestType = 111;
inline constexpr int kEvpReasonInvalidKeybits = 112;
inline constexpr int kEvpReasonInvalidMgf1Md = 113;
inline constexpr int kEvpReasonInvalidOperation = 114;
inline constexpr int kEvpReasonInvalidPaddingMode = 115;
inline constexpr int kEvpReasonInvalidPssSaltlen = 116;
inline constexpr int kEvpReasonKeysNotSet = 117;
inline constexpr int kEvpReasonMissingParameters = 118;
inline constexpr int kEvpReasonNoDefaultDigest = 119;
inline constexpr int kEvpReasonNoKeySet = 120;
inline constexpr int kEvpReasonNoOperationSet = 123;
inline constexpr int kEvpReasonNoParametersSet = 124;
inline constexpr int kEvpReasonOperationNotSupportedForThisKeytype = 125;
inline constexpr int kEvpReasonOperationNotInitialized = 126;
inline constexpr int kEvpReasonUnsupportedAlgorithm = 128;
inline constexpr int kEvpReasonNotAPrivateKey = 130;
inline constexpr int kEvpReasonInvalidSignature = 131;
inline constexpr int kEvpReasonInvalidParameters = 133;
inline constexpr int kEvpReasonInvalidPeerKey = 134;
inline constexpr int kEvpReasonInvalidBufferSize = 137;
inline constexpr int kEvpReasonUnknownPaddingMode = 143;
inline constexpr int kEvpReasonValueMissing = 144;
inline constexpr int kEvpReasonDigestNotAllowed = 500;
inline constexpr int kEvpReasonInvalidPssSaltlenForKey = 501;

// The envelope. Fields in this order; see evp.cc for the invariants.
struct EVP_PKEY {
  CRYPTO_REFCOUNT references;
  int type;
  void* key;
  const EVP_PKEY_ENCODING_TABLE* encoding;
};

// The operation context.
struct EVP_PKEY_CTX {
  const EVP_PKEY_OP_TABLE* ops;
  void* engine;
  EVP_PKEY* key;
  EVP_PKEY* peer_key;
  int operation;
  void* data;
  int (*keygen_cb)(EVP_PKEY_CTX* ctx);
  int keygen_info[2];
};

// The key object of the HMAC key type: owned key bytes (none when empty) and their length.
struct HMAC_KEY {
  uint8_t* key;
  size_t key_len;
};
HMAC_KEY*(HMAC_KEY_new)() TAZULC_EXPORT(HMAC_KEY_new);

// ---- Envelope ---------------------------------------------------------------------------
EVP_PKEY*(EVP_PKEY_new)() TAZULC_EXPORT(EVP_PKEY_new);
void(EVP_PKEY_free)(EVP_PKEY* pkey) TAZULC_EXPORT(EVP_PKEY_free);
int(EVP_PKEY_up_ref)(EVP_PKEY* pkey) TAZULC_EXPORT(EVP_PKEY_up_ref);
int(EVP_PKEY_id)(const EVP_PKEY* pkey) TAZULC_EXPORT(EVP_PKEY_id);
int(EVP_PKEY_bits)(const EVP_PKEY* pkey) TAZULC_EXPORT(EVP_PKEY_bits);
// Largest signature (or output) size in bytes of the key; 0 when unknown.
int(EVP_PKEY_size)(const EVP_PKEY* pkey) TAZULC_EXPORT(EVP_PKEY_size);
void(evp_pkey_set_method)(EVP_PKEY* pkey, const EVP_PKEY_ENCODING_TABLE* method)
    TAZULC_EXPORT(evp_pkey_set_method);
int(EVP_PKEY_set_type)(EVP_PKEY* pkey, int type) TAZULC_EXPORT(EVP_PKEY_set_type);
int(EVP_PKEY_assign)(EVP_PKEY* pkey, int type, void* key) TAZULC_EXPORT(EVP_PKEY_assign);
int(EVP_PKEY_assign_RSA)(EVP_PKEY* pkey, RSA* key) TAZULC_EXPORT(EVP_PKEY_assign_RSA);
int(EVP_PKEY_assign_DSA)(EVP_PKEY* pkey, DSA* key) TAZULC_EXPORT(EVP_PKEY_assign_DSA);
int(EVP_PKEY_assign_EC_KEY)(EVP_PKEY* pkey, EC_KEY* key) TAZULC_EXPORT(EVP_PKEY_assign_EC_KEY);
int(EVP_PKEY_assign_DH)(EVP_PKEY* pkey, DH* key) TAZULC_EXPORT(EVP_PKEY_assign_DH);
int(EVP_PKEY_set1_EC_KEY)(EVP_PKEY* pkey, EC_KEY* key) TAZULC_EXPORT(EVP_PKEY_set1_EC_KEY);
RSA*(EVP_PKEY_get0_RSA)(const EVP_PKEY* pkey)TAZULC_EXPORT(EVP_PKEY_get0_RSA);
EC_KEY*(EVP_PKEY_get0_EC_KEY)(const EVP_PKEY* pkey)TAZULC_EXPORT(EVP_PKEY_get0_EC_KEY);
int(EVP_PKEY_copy_parameters)(EVP_PKEY* to, const EVP_PKEY* from)
    TAZULC_EXPORT(EVP_PKEY_copy_parameters);
EVP_PKEY*(EVP_PKEY_new_raw_public_key)(int type, void* engine, const uint8_t* in,
                                       size_t len)TAZULC_EXPORT(EVP_PKEY_new_raw_public_key);
int(EVP_PKEY_get_raw_public_key)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len)
    TAZULC_EXPORT(EVP_PKEY_get_raw_public_key);

// ---- Registries ---------------------------------------------------------------------------
// The three non-module operation tables (X25519, DH, DSA), no terminator.
const EVP_PKEY_OP_TABLE* const*(TAZULC_non_fips_pkey_evp_methods)()
    TAZULC_EXPORT(TAZULC_non_fips_pkey_evp_methods);
// The eleven encoding tables, then null: the registry itself and its getter.
extern const EVP_PKEY_ENCODING_TABLE* const asn1_evp_pkey_methods[12] TAZULC_EXPORT(
    asn1_evp_pkey_methods);
const EVP_PKEY_ENCODING_TABLE* const*(TAZULC_non_fips_pkey_evp_asn1_methods)()
    TAZULC_EXPORT(TAZULC_non_fips_pkey_evp_asn1_methods);
// The nine module operation tables, filled on first use.
const EVP_PKEY_OP_TABLE* const*(TAZULC_fips_evp_pkey_methods)()
    TAZULC_EXPORT(TAZULC_fips_evp_pkey_methods);

// ---- Operation context ------------------------------------------------------------------
EVP_PKEY_CTX*(EVP_PKEY_CTX_new)(EVP_PKEY* pkey, void* engine)TAZULC_EXPORT(EVP_PKEY_CTX_new);
EVP_PKEY_CTX*(EVP_PKEY_CTX_new_id)(int id, void* engine)TAZULC_EXPORT(EVP_PKEY_CTX_new_id);
EVP_PKEY_CTX*(EVP_PKEY_CTX_dup)(EVP_PKEY_CTX* ctx)TAZULC_EXPORT(EVP_PKEY_CTX_dup);
void(EVP_PKEY_CTX_free)(EVP_PKEY_CTX* ctx) TAZULC_EXPORT(EVP_PKEY_CTX_free);
int(EVP_PKEY_CTX_ctrl)(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2)
    TAZULC_EXPORT(EVP_PKEY_CTX_ctrl);
int(EVP_PKEY_CTX_md)(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name)
    TAZULC_EXPORT(EVP_PKEY_CTX_md);
int(EVP_PKEY_keygen_init)(EVP_PKEY_CTX* ctx) TAZULC_EXPORT(EVP_PKEY_keygen_init);
int(EVP_PKEY_keygen)(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey) TAZULC_EXPORT(EVP_PKEY_keygen);
int(EVP_PKEY_derive_init)(EVP_PKEY_CTX* ctx) TAZULC_EXPORT(EVP_PKEY_derive_init);
int(EVP_PKEY_derive_set_peer)(EVP_PKEY_CTX* ctx, EVP_PKEY* peer)
    TAZULC_EXPORT(EVP_PKEY_derive_set_peer);
int(EVP_PKEY_derive)(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* out_key_len)
    TAZULC_EXPORT(EVP_PKEY_derive);
int(EVP_PKEY_encapsulate)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                          uint8_t* shared_secret, size_t* shared_secret_len)
    TAZULC_EXPORT(EVP_PKEY_encapsulate);
int(EVP_PKEY_decapsulate)(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                          const uint8_t* ciphertext, size_t ciphertext_len)
    TAZULC_EXPORT(EVP_PKEY_decapsulate);
void(evp_pkey_set_cb_translate)(BN_GENCB* cb, EVP_PKEY_CTX* ctx)
    TAZULC_EXPORT(evp_pkey_set_cb_translate);

// Command setters of the key types.
int(EVP_RSA_PKEY_CTX_ctrl)(EVP_PKEY_CTX* ctx, int optype, int cmd, int p1, void* p2)
    TAZULC_EXPORT(EVP_RSA_PKEY_CTX_ctrl);
int(EVP_PKEY_CTX_set_rsa_padding)(EVP_PKEY_CTX* ctx, int padding)
    TAZULC_EXPORT(EVP_PKEY_CTX_set_rsa_padding);
int(EVP_PKEY_CTX_set_rsa_pss_saltlen)(EVP_PKEY_CTX* ctx, int salt_len)
    TAZULC_EXPORT(EVP_PKEY_CTX_set_rsa_pss_saltlen);
// Chooses the KEM parameter set of a context made by key-type id (no key).
int(EVP_PKEY_CTX_kem_set_params)(EVP_PKEY_CTX* ctx, int nid)
    TAZULC_EXPORT(EVP_PKEY_CTX_kem_set_params);
// A KEM public key of the parameter set `nid` from its raw bytes.
EVP_PKEY*(EVP_PKEY_kem_new_raw_public_key)(int nid, const uint8_t* in, size_t len)
    TAZULC_EXPORT(EVP_PKEY_kem_new_raw_public_key);
// Appends `info` to the info of an HKDF derivation context (successive calls concatenate).
int(EVP_PKEY_CTX_add1_hkdf_info)(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len)
    TAZULC_EXPORT(EVP_PKEY_CTX_add1_hkdf_info);
// Makes the envelope an empty ML-DSA key of the parameter set `nid` (994-996), from which
// key generation starts; any other id is reason 128 with the envelope unchanged.
int(EVP_PKEY_pqdsa_set_params)(EVP_PKEY* pkey, int nid) TAZULC_EXPORT(EVP_PKEY_pqdsa_set_params);
int(EVP_PKEY_CTX_set_ec_paramgen_curve_nid)(EVP_PKEY_CTX* ctx, int nid)
    TAZULC_EXPORT(EVP_PKEY_CTX_set_ec_paramgen_curve_nid);
// Text settings through the key type's ctrl_str slot (1, 0, or -2 for an unknown name).
int(EVP_PKEY_CTX_ctrl_str)(EVP_PKEY_CTX* ctx, const char* name, const char* value)
    TAZULC_EXPORT(EVP_PKEY_CTX_ctrl_str);

// The argument record of the Ed25519ph signing-context commands.
struct SIGNATURE_CONTEXT_PARAMS {
  const uint8_t* context;
  size_t context_len;
};

// ---- Digest-and-sign --------------------------------------------------------------------
int(EVP_DigestSignInit)(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                        EVP_PKEY* pkey) TAZULC_EXPORT(EVP_DigestSignInit);
int(EVP_DigestVerifyInit)(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                          EVP_PKEY* pkey) TAZULC_EXPORT(EVP_DigestVerifyInit);
int(do_sigver_init)(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                    EVP_PKEY* pkey, int is_verify) TAZULC_EXPORT(do_sigver_init);
int(EVP_DigestSignFinal)(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len)
    TAZULC_EXPORT(EVP_DigestSignFinal);
int(EVP_DigestVerifyFinal)(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len)
    TAZULC_EXPORT(EVP_DigestVerifyFinal);
int(EVP_DigestSign)(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len, const uint8_t* data,
                    size_t data_len) TAZULC_EXPORT(EVP_DigestSign);
int(EVP_DigestVerify)(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                      size_t len) TAZULC_EXPORT(EVP_DigestVerify);

// The key-pair consistency test of RSA and EC keys: one SHA-256 signature over `msg` made
// and verified through digest-and-sign. 1 when it verifies; *out_sign_failed tells
// whether making the signature failed.
int(evp_pkey_pairwise_sign_verify)(EVP_PKEY* pkey, const uint8_t* msg, size_t msg_len,
                                   int* out_sign_failed)
    TAZULC_EXPORT(evp_pkey_pairwise_sign_verify);

// ---- Parsing and writing ------------------------------------------------------------------
EVP_PKEY*(EVP_parse_public_key)(CBS* cbs)TAZULC_EXPORT(EVP_parse_public_key);
EVP_PKEY*(EVP_parse_private_key)(CBS* cbs)TAZULC_EXPORT(EVP_parse_private_key);
// Writers through the key type's encoders (reason 125 when the type has none).
int(EVP_marshal_public_key)(CBB* cbb, const EVP_PKEY* key) TAZULC_EXPORT(EVP_marshal_public_key);
int(EVP_marshal_private_key)(CBB* cbb, const EVP_PKEY* key) TAZULC_EXPORT(EVP_marshal_private_key);
int(EVP_marshal_private_key_v2)(CBB* cbb, const EVP_PKEY* key)
    TAZULC_EXPORT(EVP_marshal_private_key_v2);

}  // namespace tazu_lc
