// Digest-and-sign and digest-and-verify over a digest context that carries an operation
// context. Three paths: the digest path (the key type signs a digest), the message path
// (the key type takes the whole message: Ed25519, ML-DSA) and HMAC mode (signing only).
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/hmac.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {

namespace {

// Ties a running digest to a key operation so that data can be signed or verified as it streams in
// or in one call. do_sigver_init attaches the operation context, marks it for signing or verifying
// and starts the digest where the path needs one. The final functions finish a copy of that digest
// and pass the result to the key type's table. EVP_DigestSign and EVP_DigestVerify choose per call
// between that route and the whole-message callbacks. HMAC mode is a flag on the digest context,
// set during a signing init.
evp_md_pctx_ops EVP_MD_pctx_ops_storage;
CRYPTO_ONCE_FLAG EVP_MD_pctx_ops_once = TAZULC_ONCE_INIT;

// Runs once, through EVP_MD_pctx_ops, so the table is filled before its address is handed out.
void EVP_MD_pctx_ops_init() {
  EVP_MD_pctx_ops_storage.free = EVP_PKEY_CTX_free;
  EVP_MD_pctx_ops_storage.dup = EVP_PKEY_CTX_dup;
  EVP_MD_pctx_ops_storage.hmac_signing_state = evp_hmac_signing_state;
}

// The type is checked before key->key is cast, since the pointer means something else for other
// key types.
bool is_pqdsa_key(const EVP_PKEY_CTX* pctx) {
  const EVP_PKEY* key = pctx->key;
  if (key == nullptr || key->type != kEvpPkeyPqdsa || key->key == nullptr) return false;
  const PQDSA* pqdsa = static_cast<const PQDSA_KEY*>(key->key)->pqdsa;
  return pqdsa != nullptr && (pqdsa->nid == 994 || pqdsa->nid == 995 || pqdsa->nid == 996);
}

// A PQDSA key with one of the listed nids takes the message path even if its table has a sign or
// verify entry. ctx->pctx is dereferenced, so it must be set; the one-shot functions test for that
// first.
bool uses_prehash(const EVP_MD_CTX* ctx, bool verify) {
  if (is_pqdsa_key(ctx->pctx)) return false;
  return verify ? ctx->pctx->ops->verify != nullptr : ctx->pctx->ops->sign != nullptr;
}

// Tests for equality, not for a bit: the mode holds only while the HMAC flag is the sole flag set.
bool hmac_mode(const EVP_MD_CTX* ctx) { return ctx->flags == kEvpMdCtxFlagHmacSigning; }

// The checks of the final steps on the caller's operation context.
bool sign_checks(EVP_PKEY_CTX* pctx) {
  if (pctx->ops->sign == nullptr) {
    TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotSupportedForThisKeytype);
    return false;
  }
  // Stops a context that was set up for verifying, or whose init callback failed and left the
  // operation undefined.
  if (pctx->operation != kEvpPkeyOpSign) {
    TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotInitialized);
    return false;
  }
  return true;
}

bool verify_checks(EVP_PKEY_CTX* pctx) {
  if (pctx->ops->verify == nullptr) {
    TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotSupportedForThisKeytype);
    return false;
  }
  if (pctx->operation != kEvpPkeyOpVerify) {
    TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotInitialized);
    return false;
  }
  return true;
}

// Finishes a duplicate of the caller's digest into `md` (64 bytes); the caller's context
// keeps running. The duplicate is cleaned up here.
int finish_duplicate(const EVP_MD_CTX* ctx, uint8_t md[kEvpMaxMdSize], unsigned* md_len) {
  EVP_MD_CTX tmp;
  EVP_MD_CTX_init(&tmp);
  if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) return 0;
  const int ok = EVP_DigestFinal_ex(&tmp, md, md_len);
  EVP_MD_CTX_cleanup(&tmp);
  return ok;
}

}  // namespace

const evp_md_pctx_ops* EVP_MD_pctx_ops() {
  CRYPTO_once(&EVP_MD_pctx_ops_once, EVP_MD_pctx_ops_init);
  return &EVP_MD_pctx_ops_storage;
}

int do_sigver_init(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                   EVP_PKEY* pkey, int is_verify) {
  // An operation context already attached is kept, and pkey is then not used to build one.
  // Initialising again therefore switches the operation on the same key context.
  if (ctx->pctx == nullptr) {
    ctx->pctx = EVP_PKEY_CTX_new(pkey, engine);
    if (ctx->pctx == nullptr) return 0;
  }
  ctx->pctx_ops = EVP_MD_pctx_ops();
  EVP_PKEY_CTX* pctx = ctx->pctx;

  if (is_verify) {
    if (pctx->ops->verify == nullptr && pctx->ops->verify_message == nullptr) {
      TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotSupportedForThisKeytype);
      return 0;
    }
    // Set before the callback runs and reset if it fails, so the later checks refuse a
    // half-initialised context.
    pctx->operation = kEvpPkeyOpVerify;
    if (pctx->ops->verify_init != nullptr && !pctx->ops->verify_init(pctx)) {
      pctx->operation = kEvpPkeyOpUndefined;
      return 0;
    }
  } else if (pkey != nullptr && pkey->type == kEvpPkeyHmac) {
    // An HMAC key needs no sign entry in its table: input goes to hmac_update instead. The verify
    // branch is tested first, so initialising for verification never turns this mode on.
    pctx->operation = kEvpPkeyOpSign;
    ctx->flags |= kEvpMdCtxFlagHmacSigning;
    ctx->update = hmac_update;
  } else {
    if (pctx->ops->sign == nullptr && pctx->ops->sign_message == nullptr) {
      TAZULC_PUT_EVP_CTX_ERROR(kEvpReasonOperationNotSupportedForThisKeytype);
      return 0;
    }
    pctx->operation = kEvpPkeyOpSign;
    if (pctx->ops->sign_init != nullptr && !pctx->ops->sign_init(pctx)) {
      pctx->operation = kEvpPkeyOpUndefined;
      return 0;
    }
  }

  if (md != nullptr) {
    if (!evp_pkey_ctx_ctrl_checks(pctx, -1, kEvpPkeyOpTypeSig)) return 0;
    // The key type sees the digest before hashing starts, so one it rejects fails here and not at
    // the final step.
    if (pctx->ops->ctrl(pctx, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(md)) == 0) return 0;
  }

  // Keys on the message path skip this block, so they may pass a null md and no digest is started.
  // An EC key, which signs a digest, fails with a null md.
  if (uses_prehash(ctx, is_verify != 0) || hmac_mode(ctx)) {
    if (md == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoDefaultDigest);
      return 0;
    }
    if (!EVP_DigestInit_ex(ctx, md, engine)) return 0;
  }

  // The caller gets a pointer to the context held in ctx, not a new one, and only on success.
  if (out_pctx != nullptr) *out_pctx = pctx;
  return 1;
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                       EVP_PKEY* pkey) {
  return do_sigver_init(ctx, out_pctx, md, engine, pkey, 0);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** out_pctx, const EVP_MD* md, void* engine,
                         EVP_PKEY* pkey) {
  return do_sigver_init(ctx, out_pctx, md, engine, pkey, 1);
}

int EVP_DigestSignFinal(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len) {
  const bool hmac = hmac_mode(ctx);
  if (!uses_prehash(ctx, false) && !hmac) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  // A null buffer is a size query. Neither branch finishes the digest, so the real call can follow
  // on the same context.
  if (out_sig == nullptr) {
    if (hmac) {
      *out_sig_len = EVP_MD_size(ctx->digest);
      return 1;
    }
    if (!sign_checks(ctx->pctx)) return 0;
    return ctx->pctx->ops->sign(ctx->pctx, nullptr, out_sig_len, nullptr, EVP_MD_size(ctx->digest));
  }

  if (hmac) {
    EVP_MD_CTX tmp;
    EVP_MD_CTX_init(&tmp);
    if (!EVP_MD_CTX_copy_ex(&tmp, ctx)) return 0;
    int ok = 0;
    const size_t mac_len = EVP_MD_size(ctx->digest);
    // HMAC_Final is not told the buffer's capacity, so the size has to be checked before it.
    if (*out_sig_len < mac_len) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    } else {
      const EVP_MD* hmac_md = nullptr;
      HMAC_CTX* hmac_ctx = nullptr;
      const uint8_t* key = nullptr;
      size_t key_len = 0;
      unsigned written = 0;
      // The HMAC state is taken from the copy's operation context, so finishing it leaves the
      // caller's context able to take more data.
      ok = tmp.pctx != nullptr &&
           evp_hmac_signing_state(tmp.pctx, &hmac_md, &hmac_ctx, &key, &key_len) &&
           HMAC_Final(hmac_ctx, out_sig, &written);
      if (ok) *out_sig_len = written;
    }
    EVP_MD_CTX_cleanup(&tmp);
    return ok;
  }

  uint8_t md[kEvpMaxMdSize];
  unsigned md_len = 0;
  if (!finish_duplicate(ctx, md, &md_len)) return 0;
  const int ok = sign_checks(ctx->pctx) &&
                 ctx->pctx->ops->sign(ctx->pctx, out_sig, out_sig_len, md, md_len) != 0;
  OPENSSL_cleanse(md, sizeof(md));
  return ok;
}

int EVP_DigestVerifyFinal(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len) {
  if (!uses_prehash(ctx, true) || hmac_mode(ctx)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  uint8_t md[kEvpMaxMdSize];
  unsigned md_len = 0;
  if (!finish_duplicate(ctx, md, &md_len)) return 0;
  return verify_checks(ctx->pctx) &&
         ctx->pctx->ops->verify(ctx->pctx, sig, sig_len, md, md_len) != 0;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, uint8_t* out_sig, size_t* out_sig_len, const uint8_t* data,
                   size_t data_len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  if (uses_prehash(ctx, false) || hmac_mode(ctx)) {
    // A size query must not absorb the data, because the caller repeats the call with a buffer and
    // the message would then be hashed twice.
    if (out_sig != nullptr && !EVP_DigestUpdate(ctx, data, data_len)) return 0;
    return EVP_DigestSignFinal(ctx, out_sig, out_sig_len);
  }
  if (ctx->pctx->ops->sign_message == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return ctx->pctx->ops->sign_message(ctx->pctx, out_sig, out_sig_len, data, data_len);
}

int EVP_DigestVerify(EVP_MD_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* data,
                     size_t len) {
  if (ctx->pctx == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  // The opposite of the digest-path test, plus HMAC mode: such keys need the whole message and
  // have no digest to finish.
  if (is_pqdsa_key(ctx->pctx) || ctx->pctx->ops->verify == nullptr || hmac_mode(ctx)) {
    if (ctx->pctx->ops->verify_message == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
      return 0;
    }
    return ctx->pctx->ops->verify_message(ctx->pctx, sig, sig_len, data, len);
  }
  if (!EVP_DigestUpdate(ctx, data, len)) return 0;
  return EVP_DigestVerifyFinal(ctx, sig, sig_len) ? 1 : 0;
}

// Tells two failures apart: *out_sign_failed is 1 when setup, the size query, allocation or
// signing failed, and 0 when the signature was made but did not verify.
int evp_pkey_pairwise_sign_verify(EVP_PKEY* pkey, const uint8_t* msg, size_t msg_len,
                                  int* out_sign_failed) {
  *out_sign_failed = 0;
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  uint8_t* sig = nullptr;
  size_t sig_len = 0;
  int ok = do_sigver_init(&ctx, nullptr, EVP_sha256(), nullptr, pkey, 0) &&
           EVP_DigestSign(&ctx, nullptr, &sig_len, msg, msg_len);
  if (ok) {
    // sig_len is the queried size here, serves as the capacity for the second call and then holds
    // the actual length.
    sig = static_cast<uint8_t*>(OPENSSL_malloc(sig_len));
    ok = sig != nullptr && EVP_DigestSign(&ctx, sig, &sig_len, msg, msg_len);
  }
  if (!ok) {
    *out_sign_failed = 1;
  } else {
    // Reuses ctx and its key context. Signing finished only a duplicate, so on the digest path the
    // message is still in ctx; the init restarts the hash before verification feeds it again.
    ok = do_sigver_init(&ctx, nullptr, EVP_sha256(), nullptr, pkey, 1) &&
         EVP_DigestVerify(&ctx, sig, sig_len, msg, msg_len) == 1;
  }
  EVP_MD_CTX_cleanup(&ctx);
  OPENSSL_free(sig);
  return ok;
}

}  // namespace tazu_lc
