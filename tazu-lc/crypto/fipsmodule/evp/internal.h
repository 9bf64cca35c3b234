// The two per-key-type tables of the public-key layer and the lookups over them.
#pragma once

#include <cstdlib>

#include "crypto/internal.h"
#include "tazu_lc/evp.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {

// Operation table: what a context can do with keys of one type. A null slot means the
// type cannot do it. Slots in this order.
struct EVP_PKEY_OP_TABLE {
  int pkey_id;
  int (*init)(EVP_PKEY_CTX* ctx);
  int (*copy)(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src);
  void (*cleanup)(EVP_PKEY_CTX* ctx);
  int (*keygen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*sign_init)(EVP_PKEY_CTX* ctx);
  int (*sign)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs, size_t tbslen);
  int (*sign_message)(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                      size_t tbslen);
  int (*verify_init)(EVP_PKEY_CTX* ctx);
  int (*verify)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                size_t tbslen);
  int (*verify_message)(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen, const uint8_t* tbs,
                        size_t tbslen);
  int (*verify_recover)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len, const uint8_t* sig,
                        size_t sig_len);
  int (*encrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in, size_t inlen);
  int (*decrypt)(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* outlen, const uint8_t* in, size_t inlen);
  int (*derive)(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* keylen);
  int (*paramgen)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey);
  int (*ctrl)(EVP_PKEY_CTX* ctx, int type, int p1, void* p2);
  int (*ctrl_str)(EVP_PKEY_CTX* ctx, const char* type, const char* value);
  int (*keygen_deterministic)(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey, const uint8_t* seed,
                              size_t* seed_len);
  int (*encapsulate_deterministic)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                                   uint8_t* shared_secret, size_t* shared_secret_len,
                                   const uint8_t* seed, size_t* seed_len);
  int (*encapsulate)(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                     uint8_t* shared_secret, size_t* shared_secret_len);
  int (*decapsulate)(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                     const uint8_t* ciphertext, size_t ciphertext_len);
};

inline constexpr size_t kEvpPkeyOidMax = 11;

// Encoding table: how keys of one type are read, written, measured, compared and released.
struct EVP_PKEY_ENCODING_TABLE {
  int pkey_id;
  uint8_t oid[kEvpPkeyOidMax];
  uint8_t oid_len;
  const char* pem_str;
  const char* info;
  int (*pub_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key);
  int (*pub_encode)(CBB* out, const EVP_PKEY* key);
  int (*pub_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  int (*priv_decode)(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* pubkey);
  int (*priv_encode)(CBB* out, const EVP_PKEY* key);
  int (*priv_encode_v2)(CBB* out, const EVP_PKEY* key);
  int (*set_priv_raw)(EVP_PKEY* pkey, const uint8_t* privkey, size_t privkey_len,
                      const uint8_t* pubkey, size_t pubkey_len);
  int (*set_pub_raw)(EVP_PKEY* pkey, const uint8_t* in, size_t len);
  int (*get_priv_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*get_pub_raw)(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len);
  int (*pkey_opaque)(const EVP_PKEY* pkey);
  int (*pkey_size)(const EVP_PKEY* pkey);
  int (*pkey_bits)(const EVP_PKEY* pkey);
  int (*param_missing)(const EVP_PKEY* pkey);
  int (*param_copy)(EVP_PKEY* to, const EVP_PKEY* from);
  int (*param_cmp)(const EVP_PKEY* a, const EVP_PKEY* b);
  void (*pkey_free)(EVP_PKEY* pkey);
};

inline constexpr size_t kFipsEvpPkeyMethods = 9;
inline constexpr size_t kNonFipsPkeyEvpMethods = 3;
inline constexpr size_t kAsn1EvpPkeyMethods = 11;

// Lookups. The operation-table lookup reports a miss (reason 128, "algorithm %d"); the
// others report nothing.
const EVP_PKEY_OP_TABLE* evp_pkey_meth_find(int type) TAZULC_EXPORT(evp_pkey_meth_find);
const EVP_PKEY_ENCODING_TABLE* evp_pkey_asn1_find(int type) TAZULC_EXPORT(evp_pkey_asn1_find);
const EVP_PKEY_ENCODING_TABLE* evp_pkey_asn1_find_by_oid(const CBS* oid)
    TAZULC_EXPORT(evp_pkey_asn1_find_by_oid);
// The ML-DSA encoding table for the ids of the three ML-DSA parameter sets, else null.
const EVP_PKEY_ENCODING_TABLE* PQDSA_find_asn1_by_nid(int nid)
    TAZULC_EXPORT(PQDSA_find_asn1_by_nid);

// The control entry's checks without the call (key type -1 skips the type check); pushes
// the reason and returns 0 when a check fails.
int evp_pkey_ctx_ctrl_checks(EVP_PKEY_CTX* ctx, int keytype, int optype)
    TAZULC_EXPORT(evp_pkey_ctx_ctrl_checks);

// Operation tables of the module's key types. Each lives in zeroed static storage
// (`name_storage`), is filled once by its initialiser (`name_init`) under its own once-flag
// (`name_once`), and `name()` runs that once and hands out the storage's address.
#define TAZULC_DECLARE_PKEY_METH(name)                                   \
  extern EVP_PKEY_OP_TABLE name##_storage TAZULC_EXPORT(name##_storage); \
  extern CRYPTO_ONCE_FLAG name##_once TAZULC_EXPORT(name##_once);        \
  void name##_init() TAZULC_EXPORT(name##_init);                         \
  const EVP_PKEY_OP_TABLE* name() TAZULC_EXPORT(name);
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_rsa_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_rsa_pss_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_ec_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_hkdf_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_hmac_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_ed25519_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_kem_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_pqdsa_pkey_meth)
TAZULC_DECLARE_PKEY_METH(EVP_PKEY_ed25519ph_pkey_meth)
#undef TAZULC_DECLARE_PKEY_METH
extern const EVP_PKEY_OP_TABLE x25519_pkey_meth TAZULC_EXPORT(x25519_pkey_meth);
extern const EVP_PKEY_OP_TABLE dh_pkey_meth TAZULC_EXPORT(dh_pkey_meth);
extern const EVP_PKEY_OP_TABLE dsa_pkey_meth TAZULC_EXPORT(dsa_pkey_meth);

// Encoding tables.
extern const EVP_PKEY_ENCODING_TABLE rsa_asn1_meth TAZULC_EXPORT(rsa_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE rsa_pss_asn1_meth TAZULC_EXPORT(rsa_pss_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE ec_asn1_meth TAZULC_EXPORT(ec_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE dsa_asn1_meth TAZULC_EXPORT(dsa_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE ed25519_asn1_meth TAZULC_EXPORT(ed25519_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE x25519_asn1_meth TAZULC_EXPORT(x25519_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE pqdsa_asn1_meth TAZULC_EXPORT(pqdsa_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE kem_asn1_meth TAZULC_EXPORT(kem_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE hmac_asn1_meth TAZULC_EXPORT(hmac_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE dh_asn1_meth TAZULC_EXPORT(dh_asn1_meth);
extern const EVP_PKEY_ENCODING_TABLE ed25519ph_asn1_meth TAZULC_EXPORT(ed25519ph_asn1_meth);

// The HMAC key type's record of an operation context: the digest (command 1), the running
// HMAC that digest-and-sign drives, and the key bytes (command 4118; none when empty).
struct HMAC_OP_STATE {
  const EVP_MD* md;
  HMAC_CTX ctx;
  uint8_t* key;
  size_t key_len;
};

// HMAC mode of digest-and-sign: the update step installed for HMAC keys, and where the
// digest context finds the digest, running HMAC and key bytes.
int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t len) TAZULC_EXPORT(hmac_update);
int evp_hmac_signing_state(EVP_PKEY_CTX* pctx, const EVP_MD** out_md, HMAC_CTX** out_hmac,
                           const uint8_t** out_key, size_t* out_key_len)
    TAZULC_EXPORT(evp_hmac_signing_state);
// The table digest contexts release and copy their operation context through, filled once.
const evp_md_pctx_ops* EVP_MD_pctx_ops() TAZULC_EXPORT(EVP_MD_pctx_ops);

// Key records of the Curve25519 types.
struct ED25519_KEY_DATA {
  uint8_t key[64];  // seed, then public key
  uint8_t has_private;
};
struct X25519_KEY_DATA {
  uint8_t pub[32];
  uint8_t priv[32];
  uint8_t has_private;
};

// Size query and copy-out shared by the raw getters: a null `out` stores `len`; a capacity
// below `len` is reason 100.
int evp_copy_raw(uint8_t* out, size_t* out_len, const uint8_t* src, size_t len)
    TAZULC_EXPORT(evp_copy_raw);

// A text setting's number as the DH and DSA types read it: decimal, leading blanks and a
// sign allowed, trailing characters ignored. False for no value, no digits, a negative
// number or one above INT_MAX; the caller reports it.
inline bool evp_setting_to_int(const char* value, int* out) {
  if (value == nullptr) return false;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || n < 0 || n > 0x7fffffff) return false;
  *out = static_cast<int>(n);
  return true;
}

// The progress record of a parameter generation: one that reports into the context's
// callback when it has one, else none (*out null). False on allocation failure.
bool evp_pkey_gencb(EVP_PKEY_CTX* ctx, BN_GENCB** out) TAZULC_EXPORT(evp_pkey_gencb);

// The per-context record of a key type: a new one holding `initial` in ctx->data (0 on
// allocation failure), and its release.
template <class State>
int evp_state_init(EVP_PKEY_CTX* ctx, const State& initial) {
  auto* state = static_cast<State*>(OPENSSL_malloc(sizeof(State)));
  if (state == nullptr) return 0;
  *state = initial;
  ctx->data = state;
  return 1;
}
inline void evp_state_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

// Key generation of the DH and DSA types: a new key object of `type`, given the context
// key's parameters when the context has a key, then `generate`. It is built in an envelope
// of its own, and the caller's envelope receives it only when it is complete, so a failed
// generation leaves that envelope as it was.
template <class Key>
int evp_keygen_beside(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey, int type, Key* (*make)(),
                      void (*release)(Key*), int (*up_ref)(Key*), int (*generate)(Key*)) {
  EVP_PKEY* candidate = EVP_PKEY_new();
  Key* key = make();
  if (candidate == nullptr || key == nullptr) {
    EVP_PKEY_free(candidate);
    release(key);
    return 0;
  }
  EVP_PKEY_assign(candidate, type, key);
  const int ok =
      (ctx->key == nullptr || EVP_PKEY_copy_parameters(candidate, ctx->key)) && generate(key);
  if (ok) {
    up_ref(key);
    EVP_PKEY_assign(pkey, type, key);
  }
  EVP_PKEY_free(candidate);
  return ok;
}

// Errors that the context layer reports on behalf of digest-and-sign carry its unit.
#define TAZULC_PUT_EVP_CTX_ERROR(reason)                                                        \
  ::tazu_lc::ERR_put_error(::tazu_lc::kErrLibEvp, 0, (reason), "crypto/fipsmodule/evp/evp_ctx", \
                           __LINE__)

// Defines a module table declared above; `fill` writes the table's id and slots.
#define TAZULC_DEFINE_PKEY_METH(name, fill)        \
  EVP_PKEY_OP_TABLE name##_storage = {};           \
  CRYPTO_ONCE_FLAG name##_once = TAZULC_ONCE_INIT; \
  void name##_init() { fill(&name##_storage); }    \
  const EVP_PKEY_OP_TABLE* name() {                \
    CRYPTO_once(&name##_once, name##_init);        \
    return &name##_storage;                        \
  }

}  // namespace tazu_lc
