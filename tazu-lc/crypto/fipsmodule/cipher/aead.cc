// The generic AEAD interface: argument checks, dispatch to the algorithm, and clearing
// of every output on failure.

#include "tazu_lc/aead.h"

#include <cstdint>

#include "crypto/fipsmodule/cipher/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

// Checks lengths and buffer overlap, then calls through the function pointers in ctx->aead, which
// one of the init functions must have set. A failed init leaves that pointer null, which is what
// lets cleanup run on such a context. Sealing goes through the seal_scatter hook in both forms,
// the one-buffer form placing the tag right after the ciphertext. Opening uses the algorithm's own
// open hook if it has one, and otherwise splits off the tag and shares open_gather_checked with
// the gather form. When sealing or opening fails, the public functions zero the output buffers, so
// a caller that ignores the return value finds no partial data.
int open_gather_checked(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                        size_t nonce_len, const uint8_t* in, size_t in_len, const uint8_t* in_tag,
                        size_t in_tag_len, const uint8_t* ad, size_t ad_len) {
  // Exact in-place use is allowed; a partial overlap is refused because writing output could
  // overwrite input not yet read.
  if (in != out && buffers_alias(in, in_len, out, in_len)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonOutputAliasesInput);
    return 0;
  }
  if (ctx->aead->open_gather == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonCtrlNotImplemented);
    return 0;
  }
  return ctx->aead->open_gather(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad,
                                ad_len);
}

}  // namespace

void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) { OPENSSL_memset(ctx, 0, sizeof(*ctx)); }

// The key length must match the algorithm's exactly. This entry point has no direction to pass on,
// so it refuses algorithms that provide no plain init hook.
int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void* impl) {
  (void)impl;
  if (aead->init == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonNoDirectionSet);
    ctx->aead = nullptr;
    return 0;
  }
  if (key_len != aead->key_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedKeySize);
    ctx->aead = nullptr;
    return 0;
  }
  // Set before the hook runs, since the hook receives ctx, and taken back if it fails.
  ctx->aead = aead;
  if (!aead->init(ctx, key, key_len, tag_len)) {
    ctx->aead = nullptr;
    return 0;
  }
  return 1;
}

int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len, int direction) {
  if (key_len != aead->key_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedKeySize);
    ctx->aead = nullptr;
    return 0;
  }
  ctx->aead = aead;
  // The direction reaches only algorithms without a plain init hook; for the others it is ignored.
  const int ok = aead->init != nullptr
                     ? aead->init(ctx, key, key_len, tag_len)
                     : aead->init_with_direction(ctx, key, key_len, tag_len, direction);
  if (!ok) {
    ctx->aead = nullptr;
  }
  return ok;
}

// Clearing the pointer at the end makes a second call a no-op, so the algorithm's hook runs at
// most once per successful init.
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) {
  if (ctx->aead == nullptr) {
    return;
  }
  if (ctx->aead->cleanup != nullptr) {
    ctx->aead->cleanup(ctx);
  }
  ctx->aead = nullptr;
}

// Releases the context structure itself as well, so it must have come from the matching heap
// allocator; a context on the stack needs EVP_AEAD_CTX_cleanup instead.
void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) {
  if (ctx == nullptr) {
    return;
  }
  EVP_AEAD_CTX_cleanup(ctx);
  OPENSSL_free(ctx);
}

// Uses OPENSSL_cleanse so that the wipe is not optimised away. The aead pointer stays set, leaving
// it to the caller to detach the algorithm.
void aead_wipe_state(EVP_AEAD_CTX* ctx) {
  OPENSSL_cleanse(&ctx->state, sizeof(ctx->state));
  ctx->state_offset = 0;
  ctx->tag_len = 0;
}

// With in_len = 100 and max_out_len = 116, the ciphertext fills bytes 0 to 99 and the hook is
// offered the remaining 16 bytes for the tag.
int EVP_AEAD_CTX_seal(EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  size_t tag_bytes = 0;
  // Detects wraparound of the total length. The next test must come before the hook call, where
  // max_out_len - in_len would otherwise underflow.
  if (in_len + ctx->aead->overhead < in_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
  } else if (max_out_len < in_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBufferTooSmall);
  } else if (in != out && buffers_alias(in, in_len, out, max_out_len)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonOutputAliasesInput);
  } else if (ctx->aead->seal_scatter(ctx, out, out + in_len, &tag_bytes, max_out_len - in_len,
                                     nonce, nonce_len, in, in_len, nullptr, 0, ad, ad_len)) {
    *out_len = in_len + tag_bytes;
    return 1;
  }
  // Clears the full capacity rather than in_len, because tag bytes may have been written too. When
  // sealing in place, this also erases the plaintext.
  OPENSSL_memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) {
  // The tag buffer may overlap neither the input nor the output, even when those two are the same
  // buffer.
  if ((in != out && buffers_alias(in, in_len, out, in_len)) ||
      buffers_alias(out, in_len, out_tag, max_out_tag_len) ||
      buffers_alias(in, in_len, out_tag, max_out_tag_len)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonOutputAliasesInput);
  } else if (extra_in_len != 0 && !ctx->aead->seal_scatter_supports_extra_in) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonInvalidOperation);
  } else if (ctx->aead->seal_scatter(ctx, out, out_tag, out_tag_len, max_out_tag_len, nonce,
                                     nonce_len, in, in_len, extra_in, extra_in_len, ad, ad_len)) {
    return 1;
  }
  OPENSSL_memset(out, 0, in_len);
  OPENSSL_memset(out_tag, 0, max_out_tag_len);
  *out_tag_len = 0;
  return 0;
}

// In the fallback path the last ctx->tag_len bytes of in are the tag: 116 bytes with a 16-byte tag
// give 100 bytes of plaintext.
int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) {
  if (in != out && buffers_alias(in, in_len, out, max_out_len)) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonOutputAliasesInput);
  } else if (ctx->aead->open != nullptr) {
    if (ctx->aead->open(ctx, out, out_len, max_out_len, nonce, nonce_len, in, in_len, ad, ad_len)) {
      return 1;
    }
  } else {
    const size_t tag_len = ctx->tag_len;
    // Input shorter than a tag cannot be authentic, and rejecting it here keeps in_len - tag_len
    // from underflowing.
    if (in_len < tag_len) {
      OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadDecrypt);
    } else if (max_out_len < in_len - tag_len) {
      OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBufferTooSmall);
    } else {
      const size_t plaintext_len = in_len - tag_len;
      if (open_gather_checked(ctx, out, nonce, nonce_len, in, plaintext_len, in + plaintext_len,
                              tag_len, ad, ad_len)) {
        *out_len = plaintext_len;
        return 1;
      }
      OPENSSL_memset(out, 0, plaintext_len);
    }
  }
  // Every failure ends here, including a failed open hook, so unauthenticated plaintext does not
  // stay in out.
  OPENSSL_memset(out, 0, max_out_len);
  *out_len = 0;
  return 0;
}

int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) {
  if (open_gather_checked(ctx, out, nonce, nonce_len, in, in_len, in_tag, in_tag_len, ad, ad_len)) {
    return 1;
  }
  // Plaintext and ciphertext have the same length here, so in_len covers all of out; after an
  // in-place failure the ciphertext is gone as well.
  OPENSSL_memset(out, 0, in_len);
  return 0;
}

}  // namespace tazu_lc
