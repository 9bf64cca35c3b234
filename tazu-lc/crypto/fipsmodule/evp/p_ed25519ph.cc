// The Ed25519ph operation table: RFC 8032 Ed25519ph over a SHA-512 digest, with an
// optional context string of up to 255 bytes.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

// Signs and verifies SHA-512 digests with Ed25519ph, using the sign and verify slots rather than
// the whole-message ones. An optional context string lives in the record at ctx->data, which init
// allocates and copy duplicates. A control command sets that string, and both sign and verify hand
// it to the curve code, so the two sides must set the same bytes beforehand or verification fails.
constexpr int kNidSha512 = 674;

// Only the first context_len bytes count, from 0 to 255; later bytes may be left over from a
// longer earlier string.
struct ED25519PH_OP_STATE {
  uint8_t context[255];
  size_t context_len;
};

ED25519PH_OP_STATE* state_of(EVP_PKEY_CTX* ctx) {
  return static_cast<ED25519PH_OP_STATE*>(ctx->data);
}

int pkey_ed25519ph_init(EVP_PKEY_CTX* ctx) {
  // Zeroed memory means a new context starts with an empty string.
  ctx->data = OPENSSL_zalloc(sizeof(ED25519PH_OP_STATE));
  return ctx->data != nullptr;
}

int pkey_ed25519ph_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!pkey_ed25519ph_init(dst)) return 0;
  // The record holds no pointers, so a flat copy is fully independent of the source.
  std::memcpy(dst->data, src->data, sizeof(ED25519PH_OP_STATE));
  return 1;
}

void pkey_ed25519ph_cleanup(EVP_PKEY_CTX* ctx) {
  OPENSSL_free(ctx->data);
  ctx->data = nullptr;
}

int pkey_ed25519ph_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* digest,
                        size_t digest_len) {
  const auto* key = static_cast<const ED25519_KEY_DATA*>(ctx->key->key);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  if (sig == nullptr) {
    *siglen = kEd25519SignatureLen;
    return 1;
  }
  // The curve code is handed exactly 64 digest bytes, so a shorter digest is refused before it
  // could be read past its end.
  if (*siglen < kEd25519SignatureLen || digest_len < 64) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  const ED25519PH_OP_STATE* state = state_of(ctx);
  if (state == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  if (!ed25519_sign_internal(kEd25519Ph, sig, digest, 64, key->key, state->context,
                             state->context_len)) {
    return 0;
  }
  *siglen = kEd25519SignatureLen;
  return 1;
}

int pkey_ed25519ph_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen,
                          const uint8_t* digest, size_t digest_len) {
  const ED25519PH_OP_STATE* state = state_of(ctx);
  if (state == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const auto* key = static_cast<const ED25519_KEY_DATA*>(ctx->key->key);
  // Wrong lengths and a failed check give the same reason, so callers cannot tell them apart by
  // the error.
  if (siglen != kEd25519SignatureLen || digest_len < 64 ||
      !ed25519_verify_internal(kEd25519Ph, digest, 64, sig, key->key + kEd25519SeedLen,
                               state->context, state->context_len)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidSignature);
    return 0;
  }
  return 1;
}

int pkey_ed25519ph_ctrl(EVP_PKEY_CTX* ctx, int type, int /*p1*/, void* p2) {
  if (ctx == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  ED25519PH_OP_STATE* state = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlMd: {
      const auto* md = static_cast<const EVP_MD*>(p2);
      // Nothing is stored on success, because SHA-512 is the one digest this type accepts.
      if (md == nullptr || EVP_MD_type(md) != kNidSha512) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
        return 0;
      }
      return 1;
    }
    case kEvpPkeyCtrlSigningContext: {
      const auto* params = static_cast<const SIGNATURE_CONTEXT_PARAMS*>(p2);
      // 255 bytes fit and 256 are refused, leaving the earlier string unchanged. No error is
      // queued here.
      if (params == nullptr || state == nullptr || params->context_len > sizeof(state->context)) {
        return 0;
      }
      // An empty string may come with a null pointer, which must not reach memcpy; setting the
      // length to 0 is enough to clear the old string.
      if (params->context_len != 0) {
        std::memcpy(state->context, params->context, params->context_len);
      }
      state->context_len = params->context_len;
      return 1;
    }
    case kEvpPkeyCtrlGetSigningContext: {
      auto* params = static_cast<SIGNATURE_CONTEXT_PARAMS*>(p2);
      if (params == nullptr || state == nullptr) return 0;
      // Points into the record without copying, so it is valid only while the context lives, and a
      // later set command changes the bytes behind it.
      params->context = state->context_len == 0 ? nullptr : state->context;
      params->context_len = state->context_len;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

// The keygen slot stays null, so EVP_PKEY_keygen_init refuses this type.
void fill_ed25519ph(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyEd25519ph;
  t->init = pkey_ed25519ph_init;
  t->copy = pkey_ed25519ph_copy;
  t->cleanup = pkey_ed25519ph_cleanup;
  t->sign = pkey_ed25519ph_sign;
  t->verify = pkey_ed25519ph_verify;
  t->ctrl = pkey_ed25519ph_ctrl;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_ed25519ph_pkey_meth, fill_ed25519ph)

}  // namespace tazu_lc
