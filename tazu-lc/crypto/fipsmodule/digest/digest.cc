// Digest contexts: set-up for a descriptor, update, final, copy and release.
//
// The state block is allocated once per choice of digest; every new message on the same
// digest, and every copy into a context of the same digest, reuses it.

#include "tazu_lc/digest.h"

#include "crypto/internal.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {

namespace {

// Digest reasons (library kErrLibDigest).
constexpr int kDigestReasonInputNotInitialized = 100;

// Error lines are part of what callers may log and compare; keep them fixed.
constexpr unsigned kLineCopyInputNotInitialized = 179;
constexpr unsigned kLineFinalOnXof = 304;
constexpr unsigned kLineDigestNullOutLen = 329;

// Compares the whole flags word rather than testing one bit, so any further flag set beside the
// HMAC one makes the answer false.
bool serves_hmac_signing(const EVP_MD_CTX* ctx) {
  return ctx->flags == kEvpMdCtxFlagHmacSigning && ctx->pctx != nullptr;
}

// Hands the public-key context back through its own ops table. With kEvpMdCtxFlagKeepPkeyCtx set,
// somebody else owns pctx and it is left alone.
void release_pctx(EVP_MD_CTX* ctx) {
  if ((ctx->pctx != nullptr || ctx->pctx_ops != nullptr) &&
      (ctx->flags & kEvpMdCtxFlagKeepPkeyCtx) == 0 && ctx->pctx_ops != nullptr) {
    ctx->pctx_ops->free(ctx->pctx);
  }
}

}  // namespace

void EVP_MD_CTX_init(EVP_MD_CTX* ctx) { OPENSSL_memset(ctx, 0, sizeof(*ctx)); }

// Releases what the context holds, not the context itself, and returns 1 on every path. The
// closing init zeroes the fields, so a second cleanup finds nothing to free.
int EVP_MD_CTX_cleanup(EVP_MD_CTX* ctx) {
  if (ctx == nullptr) {
    return 1;
  }
  OPENSSL_free(ctx->md_data);
  // Must run before the init below, which wipes the flags, pctx and pctx_ops that this call reads.
  release_pctx(ctx);
  EVP_MD_CTX_init(ctx);
  return 1;
}

void EVP_MD_CTX_cleanse(EVP_MD_CTX* ctx) {
  if (ctx == nullptr || ctx->md_data == nullptr || ctx->digest == nullptr) {
    return;
  }
  // The length comes from the digest, so the wipe has to precede the cleanup that clears that
  // pointer and frees the block.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  EVP_MD_CTX_cleanup(ctx);
}

// Everything that can fail happens before out is changed, so a failed copy leaves out as it was.
// out must already be initialised, because its digest is compared and its old contents are
// released.
int EVP_MD_CTX_copy_ex(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  if (in == nullptr) {
    ERR_put_error(kErrLibDigest, 0, kDigestReasonInputNotInitialized, TAZULC_ERROR_FILE,
                  kLineCopyInputNotInitialized);
    return 0;
  }

  EVP_PKEY_CTX* pctx = nullptr;
  if (in->pctx != nullptr) {
    pctx = in->pctx_ops->dup(in->pctx);
    if (pctx == nullptr) {
      return 0;
    }
  } else if (in->digest == nullptr) {
    ERR_put_error(kErrLibDigest, 0, kDigestReasonInputNotInitialized, TAZULC_ERROR_FILE,
                  kLineCopyInputNotInitialized);
    return 0;
  }

  void* md_data = nullptr;
  if (in->digest != nullptr) {
    // Same descriptor means same block size, so out's block is taken over. Clearing out->md_data
    // keeps the cleanup below from freeing it.
    if (out->digest == in->digest) {
      md_data = out->md_data;
      out->md_data = nullptr;
    } else {
      md_data = OPENSSL_malloc(in->digest->ctx_size);
      if (md_data == nullptr) {
        if (pctx != nullptr) {
          // The duplicate is not yet attached to out, so nothing else would release it.
          in->pctx_ops->free(pctx);
        }
        return 0;
      }
    }
  }

  EVP_MD_CTX_cleanup(out);

  out->digest = in->digest;
  out->md_data = md_data;
  // Either pointer can be null: md_data when in has only a pctx and no digest, in->md_data when
  // init skipped the allocation for HMAC signing.
  if (md_data != nullptr && in->md_data != nullptr) {
    OPENSSL_memcpy(md_data, in->md_data, in->digest->ctx_size);
  }
  out->update = in->update;
  // The keep flag is dropped because out owns the duplicate made above and its cleanup has to free
  // it.
  out->flags = in->flags & ~kEvpMdCtxFlagKeepPkeyCtx;
  out->pctx = pctx;
  out->pctx_ops = in->pctx_ops;
  return 1;
}

// out may be raw memory. Anything it already held is overwritten, not released, so a context in
// use belongs with EVP_MD_CTX_copy_ex.
int EVP_MD_CTX_copy(EVP_MD_CTX* out, const EVP_MD_CTX* in) {
  EVP_MD_CTX_init(out);
  return EVP_MD_CTX_copy_ex(out, in);
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* md, void* /*engine*/) {
  // Descriptors are compared by address. The same one again skips the allocation and only restarts
  // the state.
  if (ctx->digest != md) {
    ctx->digest = md;
    if (!serves_hmac_signing(ctx)) {
      ctx->update = md->update;
      TAZULC_ASSERT(md->ctx_size != 0);
      void* md_data = OPENSSL_malloc(md->ctx_size);
      if (md_data == nullptr) {
        return 0;
      }
      OPENSSL_free(ctx->md_data);
      ctx->md_data = md_data;
    }
  }

  // Asked again outside the branch above, since a repeated init with the same digest must rekey
  // the HMAC too.
  if (serves_hmac_signing(ctx)) {
    // The hash state lives in the public-key context's HMAC_CTX: rekey that instead of
    // starting a plain hash.
    const EVP_MD* hmac_md = nullptr;
    HMAC_CTX* hmac = nullptr;
    const uint8_t* key = nullptr;
    size_t key_len = 0;
    if (ctx->pctx_ops == nullptr || ctx->pctx_ops->hmac_signing_state == nullptr ||
        !ctx->pctx_ops->hmac_signing_state(ctx->pctx, &hmac_md, &hmac, &key, &key_len) ||
        hmac_md == nullptr || hmac == nullptr) {
      return 0;
    }
    return HMAC_Init_ex(hmac, key, key_len, hmac_md, nullptr) ? 1 : 0;
  }

  ctx->digest->init(ctx);
  return 1;
}

// Init leaves ctx->update alone for HMAC signing, so the data then goes to whatever function the
// field already held. A null field yields 0.
int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t len) {
  if (ctx->update == nullptr) {
    return 0;
  }
  return ctx->update(ctx, data, len);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_len) {
  if (ctx->digest == nullptr) {
    return 0;
  }
  // Extendable-output descriptors have a null final slot and md_size 0, so they must be turned
  // away before the call below.
  if ((ctx->digest->flags & kEvpMdFlagXof) != 0) {
    ERR_put_error(kErrLibDigest, 0, kErrReasonShouldNotHaveBeenCalled, TAZULC_ERROR_FILE,
                  kLineFinalOnXof);
    return 0;
  }
  TAZULC_ASSERT(ctx->digest->md_size <= kEvpMaxMdSize);
  // Writes md_size bytes, so out needs that much room; kEvpMaxMdSize is enough for every digest.
  ctx->digest->final(ctx, out);
  if (out_len != nullptr) {
    *out_len = ctx->digest->md_size;
  }
  // The block is wiped but stays allocated with the digest still set, so the context needs an
  // init, not a new block, before the next message.
  OPENSSL_cleanse(ctx->md_data, ctx->digest->ctx_size);
  return 1;
}

int EVP_DigestFinal(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_len) {
  const int ok = EVP_DigestFinal_ex(ctx, out, out_len);
  EVP_MD_CTX_cleanup(ctx);
  return ok;
}

// For an extendable-output digest *out_len is an input, the number of bytes wanted, and must not
// be null. For the others it is an optional output.
int EVP_Digest(const void* data, size_t len, uint8_t* out, unsigned* out_len, const EVP_MD* md,
               void* engine) {
  const bool xof = (md->flags & kEvpMdFlagXof) != 0;
  if (xof && out_len == nullptr) {
    ERR_put_error(kErrLibDigest, 0, kErrReasonPassedNullParameter, TAZULC_ERROR_FILE,
                  kLineDigestNullOutLen);
    return 0;
  }

  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  if (!EVP_DigestInit_ex(&ctx, md, engine)) {
    return 0;
  }
  if (ctx.update == nullptr || !ctx.update(&ctx, data, len)) {
    EVP_MD_CTX_cleanup(&ctx);
    return 0;
  }
  if (!xof) {
    return EVP_DigestFinal(&ctx, out, out_len);
  }
  const int ok = md->final_xof(&ctx, out, *out_len);
  // final_xof does not go through EVP_DigestFinal, which wipes and releases on the fixed-length
  // path, so both are done here.
  EVP_MD_CTX_cleanse(&ctx);
  return ok;
}

}  // namespace tazu_lc
