// The ML-DSA operation table: key generation for the envelope's parameter set, and
// signing and verification in the message form (whole message, empty context string) and
// the external-mu form (a 64-byte message representative computed by the caller).
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {

namespace {

// The parameter set chosen for this context, null after init. While it is null, effective_pqdsa
// takes the set from the context's key.
struct PQDSA_OP_STATE {
  const PQDSA* pqdsa;
};

// The chosen set, else the one of the context key's object; reason 124 when neither.
const PQDSA* effective_pqdsa(EVP_PKEY_CTX* ctx) {
  const auto* state = static_cast<const PQDSA_OP_STATE*>(ctx->data);
  if (state != nullptr && state->pqdsa != nullptr) return state->pqdsa;
  if (ctx->key == nullptr || ctx->key->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return nullptr;
  }
  return static_cast<const PQDSA_KEY*>(ctx->key->key)->pqdsa;
}

// The context key's object when it is an ML-DSA key; reason 126 otherwise.
const PQDSA_KEY* pqdsa_key_of(EVP_PKEY_CTX* ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != kEvpPkeyPqdsa) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return nullptr;
  }
  return static_cast<const PQDSA_KEY*>(ctx->key->key);
}

// Begins with no chosen set; nothing below stores one in this state, so the operations here take
// the set from the context's key.
int pkey_pqdsa_init(EVP_PKEY_CTX* ctx) { return evp_state_init(ctx, PQDSA_OP_STATE{}); }
void pkey_pqdsa_cleanup(EVP_PKEY_CTX* ctx) { evp_state_cleanup(ctx); }

// Needs a context key that names the parameter set, which EVP_PKEY_pqdsa_set_params can supply
// without any key bytes. The new key goes into pkey, and the context's own key is only read.
int pkey_pqdsa_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const PQDSA* pqdsa = effective_pqdsa(ctx);
  if (pqdsa == nullptr) return 0;
  auto* key = static_cast<PQDSA_KEY*>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
  if (key == nullptr) return 0;
  // PQDSA_KEY_init has to precede keypair, which writes into the key's public, private and seed
  // buffers. The key stays owned here until all three steps succeed, so a failure frees it and
  // leaves pkey->key unassigned by this function.
  if (!PQDSA_KEY_init(key, pqdsa) ||
      !pqdsa->method->keypair(key->public_key, key->private_key, key->seed) ||
      !EVP_PKEY_set_type(pkey, kEvpPkeyPqdsa)) {
    PQDSA_KEY_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

// Common path of both signing forms; external_mu selects whether input is the precomputed
// representative or the whole message. A null sig is a size query that needs a parameter set but
// no private key.
int pkey_pqdsa_sign_generic(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* input,
                            size_t input_len, bool external_mu) {
  if (sig_len == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const PQDSA* pqdsa = effective_pqdsa(ctx);
  if (pqdsa == nullptr) return 0;
  if (sig == nullptr) {
    *sig_len = pqdsa->signature_len;
    return 1;
  }
  // The length must match exactly, not just be large enough. ML-DSA-44 signatures have 2420 bytes,
  // so both 2419 and 2421 are refused; passing back the value from the size query fits.
  if (*sig_len != pqdsa->signature_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  const PQDSA_KEY* key = pqdsa_key_of(ctx);
  if (key == nullptr) return 0;
  // A key holding only public bytes, or only a parameter set, stops here.
  if (key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  // The trailing null and 0 in the message form are the empty context string. The external form
  // takes none, because the context is already hashed into mu.
  const int ok =
      external_mu
          ? pqdsa->method->extmu_sign(key->private_key, sig, sig_len, input, input_len)
          : pqdsa->method->sign(key->private_key, sig, sig_len, input, input_len, nullptr, 0);
  if (!ok) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonInternalError);
    return 0;
  }
  return 1;
}

// Returns 1 only for a signature that checks out. Missing input, parameter set or key is reported
// with its own reason, so a caller can tell it from a signature that was rejected.
int pkey_pqdsa_verify_generic(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                              const uint8_t* input, size_t input_len, bool external_mu) {
  if (sig == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  const PQDSA* pqdsa = effective_pqdsa(ctx);
  if (pqdsa == nullptr) return 0;
  const PQDSA_KEY* key = pqdsa_key_of(ctx);
  if (key == nullptr) return 0;
  // A key made by set_params alone has no public bytes to verify against.
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  // The length is tested first, so the method is not called on a signature of the wrong size. A
  // wrong length and a failed check give the same reason.
  if (sig_len != pqdsa->signature_len ||
      !(external_mu
            ? pqdsa->method->extmu_verify(key->public_key, sig, sig_len, input, input_len)
            : pqdsa->method->verify(key->public_key, sig, sig_len, input, input_len, nullptr, 0))) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidSignature);
    return 0;
  }
  return 1;
}

// The plain sign and verify hooks treat their input as mu, not as a message; the message form has
// hooks of its own. Swapping the flag in one of a pair would make signatures fail to verify.
int pkey_pqdsa_sign(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len, const uint8_t* mu,
                    size_t mu_len) {
  return pkey_pqdsa_sign_generic(ctx, sig, sig_len, mu, mu_len, true);
}

int pkey_pqdsa_sign_message(EVP_PKEY_CTX* ctx, uint8_t* sig, size_t* sig_len,
                            const uint8_t* message, size_t message_len) {
  return pkey_pqdsa_sign_generic(ctx, sig, sig_len, message, message_len, false);
}

int pkey_pqdsa_verify(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len, const uint8_t* mu,
                      size_t mu_len) {
  return pkey_pqdsa_verify_generic(ctx, sig, sig_len, mu, mu_len, true);
}

int pkey_pqdsa_verify_message(EVP_PKEY_CTX* ctx, const uint8_t* sig, size_t sig_len,
                              const uint8_t* message, size_t message_len) {
  return pkey_pqdsa_verify_generic(ctx, sig, sig_len, message, message_len, false);
}

// After the reset, hooks not assigned here are null, among them copy and ctrl.
void fill_pqdsa(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyPqdsa;
  t->init = pkey_pqdsa_init;
  t->cleanup = pkey_pqdsa_cleanup;
  t->keygen = pkey_pqdsa_keygen;
  t->sign = pkey_pqdsa_sign;
  t->sign_message = pkey_pqdsa_sign_message;
  t->verify = pkey_pqdsa_verify;
  t->verify_message = pkey_pqdsa_verify_message;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_pqdsa_pkey_meth, fill_pqdsa)

int EVP_PKEY_pqdsa_set_params(EVP_PKEY* pkey, int nid) {
  const PQDSA* pqdsa = PQDSA_find_by_nid(nid);
  if (pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    return 0;
  }
  // Fixes the envelope's type before the key object is attached. That object holds just the
  // parameter set: its byte pointers are null, which the sign and verify paths test for, while key
  // generation can already use it.
  evp_pkey_set_method(pkey, &pqdsa_asn1_meth);
  auto* key = static_cast<PQDSA_KEY*>(OPENSSL_zalloc(sizeof(PQDSA_KEY)));
  if (key == nullptr) return 0;
  key->pqdsa = pqdsa;
  pkey->key = key;
  return 1;
}

}  // namespace tazu_lc
