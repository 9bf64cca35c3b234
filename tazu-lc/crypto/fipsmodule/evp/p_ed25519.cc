// The Ed25519 operation table: key generation and one-shot signing and verification of
// whole messages (RFC 8032 Ed25519).
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace {

// Generates Ed25519 keys and signs or verifies whole messages in one call. No per-context record
// is kept, so there are no init or cleanup hooks; this copy hook has nothing to do but must exist,
// because EVP_PKEY_CTX_dup refuses a table without one. A key array holds the seed followed by the
// public key: signing is given the whole array, verification the second half.
int pkey_ed25519_copy(EVP_PKEY_CTX* /*dst*/, EVP_PKEY_CTX* /*src*/) { return 1; }

int pkey_ed25519_keygen(EVP_PKEY_CTX* /*ctx*/, EVP_PKEY* pkey) {
  auto* key = static_cast<ED25519_KEY_DATA*>(OPENSSL_malloc(sizeof(ED25519_KEY_DATA)));
  if (key == nullptr) return 0;
  evp_pkey_set_method(pkey, &ed25519_asn1_meth);
  uint8_t seed[kEd25519SeedLen];
  static const uint8_t kZeros[32] = {0};
  RAND_bytes_with_additional_data(seed, sizeof(seed), kZeros);
  // Discarded, since the array in key->key already ends with the public key.
  uint8_t pubkey_unused[32];
  ED25519_keypair_from_seed(pubkey_unused, key->key, seed);
  // The seed is the private key, so the stack copy is wiped.
  OPENSSL_cleanse(seed, sizeof(seed));
  key->has_private = 1;
  OPENSSL_free(pkey->key);
  pkey->key = key;
  return 1;
}

int pkey_ed25519_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* siglen, const uint8_t* tbs,
                              size_t tbslen) {
  const auto* key = static_cast<const ED25519_KEY_DATA*>(ctx->key->key);
  // Tested before the size query, so a public-only key fails even when sig is null.
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  if (sig == nullptr) {
    *siglen = kEd25519SignatureLen;
    return 1;
  }
  if (*siglen < kEd25519SignatureLen) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (!ed25519_sign_internal(kEd25519Plain, sig, tbs, tbslen, key->key, nullptr, 0)) return 0;
  *siglen = kEd25519SignatureLen;
  return 1;
}

int pkey_ed25519_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t siglen,
                                const uint8_t* tbs, size_t tbslen) {
  const auto* key = static_cast<const ED25519_KEY_DATA*>(ctx->key->key);
  // The verifier takes no signature length, so it must be checked before the call.
  if (siglen != kEd25519SignatureLen ||
      !ed25519_verify_internal(kEd25519Plain, tbs, tbslen, sig, key->key + kEd25519SeedLen, nullptr,
                               0)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidSignature);
    return 0;
  }
  return 1;
}

// The digest-based sign and verify slots stay null, and so does ctrl, so EVP_PKEY_CTX_ctrl fails
// for this type.
void fill_ed25519(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyEd25519;
  t->copy = pkey_ed25519_copy;
  t->keygen = pkey_ed25519_keygen;
  t->sign_message = pkey_ed25519_sign_message;
  t->verify_message = pkey_ed25519_verify_message;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_ed25519_pkey_meth, fill_ed25519)

}  // namespace tazu_lc
