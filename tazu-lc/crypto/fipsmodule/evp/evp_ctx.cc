// The operation context and the module registry of operation tables.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/bn.h"

namespace tazu_lc {

namespace {

// Creates, copies, configures and frees operation contexts, and forwards key generation,
// derivation and encapsulation to the hooks of one key type. A context gets its table through
// evp_pkey_meth_find or from the context it duplicates; callers then start an operation, adjust it
// with control commands and run it. The field ctx->operation links these steps: an init call sets
// it, and the control checks, keygen and derive refuse a context in the wrong state. A null hook
// marks what a type lacks, so the slot is tested before it is called. The registry below is filled
// once, on first use.
const EVP_PKEY_OP_TABLE* TAZULC_fips_evp_pkey_methods_storage[kFipsEvpPkeyMethods];
CRYPTO_ONCE_FLAG TAZULC_fips_evp_pkey_methods_once = TAZULC_ONCE_INIT;

// Module registry, in this order.
void TAZULC_fips_evp_pkey_methods_init() {
  // evp_pkey_meth_find dereferences all kFipsEvpPkeyMethods (9) slots without a null test, so that
  // constant and these assignments must change together.
  TAZULC_fips_evp_pkey_methods_storage[0] = EVP_PKEY_rsa_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[1] = EVP_PKEY_rsa_pss_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[2] = EVP_PKEY_ec_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[3] = EVP_PKEY_hkdf_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[4] = EVP_PKEY_hmac_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[5] = EVP_PKEY_ed25519_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[6] = EVP_PKEY_kem_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[7] = EVP_PKEY_pqdsa_pkey_meth();
  TAZULC_fips_evp_pkey_methods_storage[8] = EVP_PKEY_ed25519ph_pkey_meth();
}

// An id of -1 takes the type from the key's encoding table, so it needs a key that has one. With
// another id, pkey may be null and the context starts without a key. The context holds its own
// reference to the key.
EVP_PKEY_CTX* evp_pkey_ctx_new(EVP_PKEY* pkey, void* engine, int id) {
  if (id == -1) {
    if (pkey == nullptr || pkey->encoding == nullptr) return nullptr;
    id = pkey->encoding->pkey_id;
  }
  const EVP_PKEY_OP_TABLE* pmeth = evp_pkey_meth_find(id);
  if (pmeth == nullptr) return nullptr;
  auto* ret = static_cast<EVP_PKEY_CTX*>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) return nullptr;
  ret->engine = engine;
  ret->ops = pmeth;
  ret->operation = kEvpPkeyOpUndefined;
  if (pkey != nullptr) {
    EVP_PKEY_up_ref(pkey);
    ret->key = pkey;
  }
  // A type without per-context state leaves init null, and ctx->data then stays null from the
  // zeroed allocation. Cleanup is not run when the hook fails, so the hook must release whatever
  // it had allocated.
  if (pmeth->init != nullptr && pmeth->init(ret) <= 0) {
    EVP_PKEY_free(ret->key);
    OPENSSL_free(ret);
    return nullptr;
  }
  return ret;
}

// Progress goes into keygen_info first, so the callback can read it from the context; its result
// is handed back to the generator. keygen_cb is called without a null test, so install this only
// when one is set, as evp_pkey_gencb does.
int trans_cb(int event, int n, BN_GENCB* cb) {
  auto* ctx = static_cast<EVP_PKEY_CTX*>(cb->arg);
  ctx->keygen_info[0] = event;
  ctx->keygen_info[1] = n;
  return ctx->keygen_cb(ctx);
}

}  // namespace

// Readers must come through here, because the slots are null until the once-guarded fill has run.
const EVP_PKEY_OP_TABLE* const* TAZULC_fips_evp_pkey_methods() {
  CRYPTO_once(&TAZULC_fips_evp_pkey_methods_once, TAZULC_fips_evp_pkey_methods_init);
  return TAZULC_fips_evp_pkey_methods_storage;
}

// Scans the 9 module tables before the 3 others, so a module table wins if an id is in both.
const EVP_PKEY_OP_TABLE* evp_pkey_meth_find(int type) {
  const EVP_PKEY_OP_TABLE* const* fips = TAZULC_fips_evp_pkey_methods();
  for (size_t i = 0; i < kFipsEvpPkeyMethods; i++) {
    if (fips[i]->pkey_id == type) return fips[i];
  }
  const EVP_PKEY_OP_TABLE* const* rest = TAZULC_non_fips_pkey_evp_methods();
  for (size_t i = 0; i < kNonFipsPkeyEvpMethods; i++) {
    if (rest[i]->pkey_id == type) return rest[i];
  }
  OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
  ERR_add_error_dataf("algorithm %d", type);
  return nullptr;
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, void* engine) {
  return evp_pkey_ctx_new(pkey, engine, -1);
}

EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, void* engine) {
  return evp_pkey_ctx_new(nullptr, engine, id);
}

// Keys are shared by reference, while ctx->data is left to the type's copy hook; a type without
// that hook cannot be duplicated. The progress callback is not carried over.
EVP_PKEY_CTX* EVP_PKEY_CTX_dup(EVP_PKEY_CTX* ctx) {
  if (ctx->ops == nullptr || ctx->ops->copy == nullptr) return nullptr;
  auto* ret = static_cast<EVP_PKEY_CTX*>(OPENSSL_zalloc(sizeof(EVP_PKEY_CTX)));
  if (ret == nullptr) return nullptr;
  ret->ops = ctx->ops;
  ret->engine = ctx->engine;
  ret->operation = ctx->operation;
  if (ctx->key != nullptr) {
    EVP_PKEY_up_ref(ctx->key);
    ret->key = ctx->key;
  }
  if (ctx->peer_key != nullptr) {
    EVP_PKEY_up_ref(ctx->peer_key);
    ret->peer_key = ctx->peer_key;
  }
  if (ctx->ops->copy(ret, ctx) <= 0) {
    // With ops cleared, EVP_PKEY_CTX_free skips the cleanup hook for a record that was not fully
    // copied, yet still drops the key references taken above.
    ret->ops = nullptr;
    EVP_PKEY_CTX_free(ret);
    OPENSSL_PUT_ERROR(kErrLibEvp, 6);
    return nullptr;
  }
  return ret;
}

void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr) return;
  // The hook runs while the context still holds its keys and its table.
  if (ctx->ops != nullptr && ctx->ops->cleanup != nullptr) ctx->ops->cleanup(ctx);
  EVP_PKEY_free(ctx->key);
  EVP_PKEY_free(ctx->peer_key);
  OPENSSL_free(ctx);
}

int evp_pkey_ctx_ctrl_checks(EVP_PKEY_CTX* ctx, int keytype, int optype) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
    return 0;
  }
  if (keytype != -1 && ctx->ops->pkey_id != keytype) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  if (ctx->operation == kEvpPkeyOpUndefined) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoOperationSet);
    return 0;
  }
  // optype is a bit mask: keygen | paramgen passes when either operation is under way, and -1
  // skips the test.
  if (optype != -1 && (ctx->operation & optype) == 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
    return 0;
  }
  return 1;
}

int EVP_PKEY_CTX_ctrl(EVP_PKEY_CTX* ctx, int keytype, int optype, int cmd, int p1, void* p2) {
  if (!evp_pkey_ctx_ctrl_checks(ctx, keytype, optype)) return 0;
  return ctx->ops->ctrl(ctx, cmd, p1, p2);
}

// A null name and an unknown one end in the same error. The key type is passed as -1, so the
// type's own ctrl hook decides whether the digest suits it.
int EVP_PKEY_CTX_md(EVP_PKEY_CTX* ctx, int optype, int cmd, const char* md_name) {
  const EVP_MD* md = md_name == nullptr ? nullptr : EVP_get_digestbyname(md_name);
  if (md == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidDigestType);
    return 0;
  }
  return EVP_PKEY_CTX_ctrl(ctx, -1, optype, cmd, 0, const_cast<EVP_MD*>(md));
}

int EVP_PKEY_CTX_ctrl_str(EVP_PKEY_CTX* ctx, const char* name, const char* value) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->ctrl_str == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
    // An unsupported command is -2 here, where EVP_PKEY_CTX_ctrl returns 0. The state checks are
    // not made here either; a hook gets them by routing its setting through EVP_PKEY_CTX_ctrl, as
    // the EC curve setting does.
    return -2;
  }
  return ctx->ops->ctrl_str(ctx, name, value);
}

// Must precede generation settings such as the EC curve, since the control checks refuse a context
// with no operation set.
int EVP_PKEY_keygen_init(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->keygen == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  ctx->operation = kEvpPkeyOpKeygen;
  return 1;
}

int EVP_PKEY_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY** out_pkey) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->keygen == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  if (ctx->operation != kEvpPkeyOpKeygen) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return 0;
  }
  if (out_pkey == nullptr) return 0;
  if (*out_pkey == nullptr) {
    *out_pkey = EVP_PKEY_new();
    if (*out_pkey == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibEvp, 6);
      return 0;
    }
  }
  if (!ctx->ops->keygen(ctx, *out_pkey)) {
    // On failure the object is freed and the pointer nulled, whether it was created above or
    // passed in by the caller, who must not use it afterwards.
    EVP_PKEY_free(*out_pkey);
    *out_pkey = nullptr;
    return 0;
  }
  return 1;
}

int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->derive == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  ctx->operation = kEvpPkeyOpDerive;
  return 1;
}

// The ctrl hook is called twice. With p1 = 0 it is asked about the peer: 0 or less refuses, 2 ends
// the call successfully with nothing stored here, and another positive value continues to the type
// and parameter checks. With p1 = 1 it confirms the peer already placed in the context.
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
  if (ctx == nullptr || ctx->ops == nullptr ||
      (ctx->ops->derive == nullptr && ctx->ops->encrypt == nullptr &&
       ctx->ops->decrypt == nullptr) ||
      ctx->ops->ctrl == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  if (ctx->operation != kEvpPkeyOpDerive && ctx->operation != kEvpPkeyOpEncrypt &&
      ctx->operation != kEvpPkeyOpDecrypt) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return 0;
  }
  const int asked = ctx->ops->ctrl(ctx, kEvpPkeyCtrlPeerKey, 0, peer);
  if (asked <= 0) return 0;
  if (asked == 2) return 1;
  if (ctx->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  if (ctx->key->type != peer->type) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDifferentKeyTypes);
    return 0;
  }
  // A peer lacking parameters skips the comparison; a type with no param_missing hook counts as
  // having them.
  const bool peer_has_params = peer->encoding == nullptr ||
                               peer->encoding->param_missing == nullptr ||
                               !peer->encoding->param_missing(peer);
  if (peer_has_params && ctx->key->encoding != nullptr &&
      ctx->key->encoding->param_cmp != nullptr &&
      ctx->key->encoding->param_cmp(ctx->key, peer) == 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDifferentParameters);
    return 0;
  }
  EVP_PKEY_free(ctx->peer_key);
  ctx->peer_key = peer;
  // The context's reference is taken only after the hook agrees, so the failure path clears the
  // pointer without freeing it. The former peer is already gone by then, leaving the context with
  // none.
  if (ctx->ops->ctrl(ctx, kEvpPkeyCtrlPeerKey, 1, peer) <= 0) {
    ctx->peer_key = nullptr;
    return 0;
  }
  EVP_PKEY_up_ref(peer);
  return 1;
}

int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, uint8_t* key, size_t* out_key_len) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->derive == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  if (ctx->operation != kEvpPkeyOpDerive) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return 0;
  }
  return ctx->ops->derive(ctx, key, out_key_len);
}

// No init call is needed, as ctx->operation is not consulted; the same holds for decapsulation.
int EVP_PKEY_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                         uint8_t* shared_secret, size_t* shared_secret_len) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->encapsulate == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return ctx->ops->encapsulate(ctx, ciphertext, ciphertext_len, shared_secret, shared_secret_len) !=
         0;
}

int EVP_PKEY_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) {
  if (ctx == nullptr || ctx->ops == nullptr || ctx->ops->decapsulate == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return ctx->ops->decapsulate(ctx, shared_secret, shared_secret_len, ciphertext, ciphertext_len) !=
         0;
}

void evp_pkey_set_cb_translate(BN_GENCB* cb, EVP_PKEY_CTX* ctx) { BN_GENCB_set(cb, trans_cb, ctx); }

// True with a null *out means no callback is set, so callers must test both results. A record that
// is returned belongs to the caller.
bool evp_pkey_gencb(EVP_PKEY_CTX* ctx, BN_GENCB** out) {
  *out = nullptr;
  if (ctx->keygen_cb == nullptr) return true;
  *out = BN_GENCB_new();
  if (*out == nullptr) return false;
  evp_pkey_set_cb_translate(*out, ctx);
  return true;
}

}  // namespace tazu_lc
