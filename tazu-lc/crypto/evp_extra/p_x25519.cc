// The X25519 operation table: key generation and RFC 7748 key agreement.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

// Runs X25519 operations on the flat X25519_KEY_DATA records held by the envelopes. Key generation
// puts a fresh record into pkey; derivation combines the private half of the context's key with
// the public half of its peer key. The table has no init or cleanup, so there is no per-context
// state and copying a context needs no work here.
int pkey_x25519_copy(EVP_PKEY_CTX* /*dst*/, EVP_PKEY_CTX* /*src*/) { return 1; }

int pkey_x25519_keygen(EVP_PKEY_CTX* /*ctx*/, EVP_PKEY* pkey) {
  auto* key = static_cast<X25519_KEY_DATA*>(OPENSSL_malloc(sizeof(X25519_KEY_DATA)));
  // Failing before pkey is touched leaves its old key in place.
  if (key == nullptr) return 0;
  evp_pkey_set_method(pkey, &x25519_asn1_meth);
  X25519_keypair(key->pub, key->priv);
  key->has_private = 1;
  OPENSSL_free(pkey->key);
  pkey->key = key;
  return 1;
}

int pkey_x25519_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  if (ctx->key == nullptr || ctx->peer_key == nullptr || ctx->key->key == nullptr ||
      ctx->peer_key->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonKeysNotSet);
    return 0;
  }
  const auto* our_key = static_cast<const X25519_KEY_DATA*>(ctx->key->key);
  const auto* peer_key = static_cast<const X25519_KEY_DATA*>(ctx->peer_key->key);
  // A public-only record is valid as a peer but cannot act as our own key.
  if (!our_key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  // The size query comes after the key checks, so missing keys are reported even when no output is
  // wanted.
  if (out == nullptr) {
    *out_len = kX25519SharedKeyLen;
    return 1;
  }
  if (*out_len < kX25519SharedKeyLen) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  // X25519 returns 0 when the shared secret is all zeros, which a low-order peer point causes. The
  // length is updated only after success: a 40-byte buffer ends with *out_len at 32.
  if (!X25519(out, our_key->priv, peer_key->pub)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidPeerKey);
    return 0;
  }
  *out_len = kX25519SharedKeyLen;
  return 1;
}

int pkey_x25519_ctrl(EVP_PKEY_CTX* /*ctx*/, int type, int /*p1*/, void* /*p2*/) {
  if (type == kEvpPkeyCtrlPeerKey) return 1;  // every peer; the context checks the type
  OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
  return 0;
}

}  // namespace

const EVP_PKEY_OP_TABLE x25519_pkey_meth = {
    kEvpPkeyX25519,
    nullptr /* init */,
    pkey_x25519_copy,
    nullptr /* cleanup */,
    pkey_x25519_keygen,
    nullptr /* sign_init */,
    nullptr /* sign */,
    nullptr /* sign_message */,
    nullptr /* verify_init */,
    nullptr /* verify */,
    nullptr /* verify_message */,
    nullptr /* verify_recover */,
    nullptr /* encrypt */,
    nullptr /* decrypt */,
    pkey_x25519_derive,
    nullptr /* paramgen */,
    pkey_x25519_ctrl,
    nullptr /* ctrl_str */,
    nullptr /* keygen_deterministic */,
    nullptr /* encapsulate_deterministic */,
    nullptr /* encapsulate */,
    nullptr /* decapsulate */,
};

}  // namespace tazu_lc
