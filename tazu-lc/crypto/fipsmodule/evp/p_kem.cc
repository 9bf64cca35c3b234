// The KEM operation table: key generation, encapsulation and decapsulation for every KEM
// parameter set (ML-KEM, Kyber round 3), and KEM public keys from raw bytes.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {

namespace {

// Holds the parameter set chosen by EVP_PKEY_CTX_kem_set_params, or null when the context's key
// decides. The descriptor is not freed with the state.
struct KEM_OP_STATE {
  const KEM* kem;
};

KEM_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<KEM_OP_STATE*>(ctx->data); }

// The chosen KEM, else the one of the context's key; reason 124 when neither exists.
const KEM* effective_kem(EVP_PKEY_CTX* ctx) {
  const KEM_OP_STATE* state = state_of(ctx);
  // The explicit choice comes first. It cannot contradict a key that was there when it was made,
  // because EVP_PKEY_CTX_kem_set_params refuses a context that has one.
  if (state != nullptr && state->kem != nullptr) return state->kem;
  if (ctx->key == nullptr || ctx->key->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return nullptr;
  }
  return static_cast<const KEM_KEY*>(ctx->key->key)->kem;
}

// The context's key object when it is a KEM key; reason 126 otherwise.
const KEM_KEY* kem_key_of(EVP_PKEY_CTX* ctx) {
  if (ctx->key == nullptr || ctx->key->key == nullptr || ctx->key->type != kEvpPkeyKem) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return nullptr;
  }
  return static_cast<const KEM_KEY*>(ctx->key->key);
}

// Starts with a null kem, so effective_kem falls back to the context's key until a set is chosen.
int pkey_kem_init(EVP_PKEY_CTX* ctx) { return evp_state_init(ctx, KEM_OP_STATE{}); }
void pkey_kem_cleanup(EVP_PKEY_CTX* ctx) { evp_state_cleanup(ctx); }

// A new key of `kem` from `seed` (null: fresh randomness) installed in `pkey`.
int keygen_into(const KEM* kem, EVP_PKEY* pkey, const uint8_t* seed) {
  auto* key = static_cast<KEM_KEY*>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  if (key == nullptr) return 0;
  // The chain stops at the first failure. KEM_KEY_init must come first because it prepares the key
  // for `kem`, including the buffers keygen writes to; the envelope's type is changed last, once
  // key material exists.
  const int ok = KEM_KEY_init(key, kem) &&
                 (seed == nullptr ? kem->method->keygen(key->public_key, key->secret_key)
                                  : kem->method->keygen_deterministic(key->public_key,
                                                                      key->secret_key, seed)) &&
                 EVP_PKEY_set_type(pkey, kEvpPkeyKem);
  if (!ok) {
    // Still owned here, because pkey->key is assigned only after every step succeeded.
    KEM_KEY_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

// Random key generation: the null seed makes keygen_into use the method's randomized keygen. The
// set may come from set_params or from a key already on the context.
int pkey_kem_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const KEM* kem = effective_kem(ctx);
  return kem != nullptr && keygen_into(kem, pkey, nullptr);
}

// A null seed is a size query that writes the needed length to *seed_len and generates nothing.
// Otherwise the length must match exactly, since the method receives only the pointer and could
// not notice a short seed. ML-KEM takes 64 bytes here, so both 32 and 65 are refused.
int pkey_kem_keygen_deterministic(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey, const uint8_t* seed,
                                  size_t* seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const KEM* kem = effective_kem(ctx);
  if (kem == nullptr) return 0;
  if (seed_len == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonPassedNullParameter);
    return 0;
  }
  if (seed == nullptr) {
    *seed_len = kem->keygen_seed_len;
    return 1;
  }
  if (*seed_len != kem->keygen_seed_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidParameters);
    return 0;
  }
  return keygen_into(kem, pkey, seed);
}

// Steps shared by both encapsulations once the buffers are checked.
int encapsulate_with(EVP_PKEY_CTX* ctx, const KEM* kem, uint8_t* ciphertext, size_t* ciphertext_len,
                     uint8_t* shared_secret, size_t* shared_secret_len, const uint8_t* seed) {
  // The size queries return before this point, so they work with just a parameter set; an actual
  // encapsulation needs a KEM key on the context.
  const KEM_KEY* key = kem_key_of(ctx);
  if (key == nullptr) return 0;
  // A key from EVP_PKEY_kem_new alone carries a descriptor but no public bytes.
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  const int ok = seed == nullptr ? kem->method->encaps(ciphertext, shared_secret, key->public_key)
                                 : kem->method->encaps_deterministic(ciphertext, shared_secret,
                                                                     key->public_key, seed);
  // The lengths are written only on success, so after a failure the caller still sees the
  // capacities it passed in.
  if (!ok) return 0;
  *ciphertext_len = kem->ciphertext_len;
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

// Capacities may exceed what is needed but not fall short. ML-KEM-768 needs 1088 and 32 bytes, so
// 1088 with 31 fails and 2000 with 64 passes.
bool buffers_too_small(const KEM* kem, size_t ciphertext_len, size_t shared_secret_len) {
  if (ciphertext_len < kem->ciphertext_len || shared_secret_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return true;
  }
  return false;
}

// Both buffers null is a size query; exactly one null is an error, since the ciphertext and the
// secret are produced together. On a real call the two lengths are capacities on entry and actual
// sizes on return.
int pkey_kem_encapsulate(EVP_PKEY_CTX* ctx, uint8_t* ciphertext, size_t* ciphertext_len,
                         uint8_t* shared_secret, size_t* shared_secret_len) {
  const KEM* kem = effective_kem(ctx);
  if (kem == nullptr) return 0;
  if (ciphertext == nullptr && shared_secret == nullptr) {
    *ciphertext_len = kem->ciphertext_len;
    *shared_secret_len = kem->shared_secret_len;
    return 1;
  }
  if (ciphertext == nullptr || shared_secret == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  if (buffers_too_small(kem, *ciphertext_len, *shared_secret_len)) return 0;
  return encapsulate_with(ctx, kem, ciphertext, ciphertext_len, shared_secret, shared_secret_len,
                          nullptr);
}

// Works like pkey_kem_encapsulate with a caller-supplied seed, so the same key and seed give the
// same ciphertext and secret. The size query needs all three buffers null and also reports the
// seed length; a partial set is refused.
int pkey_kem_encapsulate_deterministic(EVP_PKEY_CTX* ctx, uint8_t* ciphertext,
                                       size_t* ciphertext_len, uint8_t* shared_secret,
                                       size_t* shared_secret_len, const uint8_t* seed,
                                       size_t* seed_len) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const KEM* kem = effective_kem(ctx);
  if (kem == nullptr) return 0;
  if (ciphertext_len == nullptr || shared_secret_len == nullptr || seed_len == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonPassedNullParameter);
    return 0;
  }
  if (ciphertext == nullptr && shared_secret == nullptr && seed == nullptr) {
    *ciphertext_len = kem->ciphertext_len;
    *shared_secret_len = kem->shared_secret_len;
    *seed_len = kem->encaps_seed_len;
    return 1;
  }
  if (ciphertext == nullptr || shared_secret == nullptr || seed == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  if (buffers_too_small(kem, *ciphertext_len, *shared_secret_len)) return 0;
  // Must be exact, unlike the output capacities, because the method is given the seed without its
  // length.
  if (*seed_len != kem->encaps_seed_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidParameters);
    return 0;
  }
  return encapsulate_with(ctx, kem, ciphertext, ciphertext_len, shared_secret, shared_secret_len,
                          seed);
}

// A null shared_secret asks for the size and needs no secret key. The steps run from the cheap
// length checks to the key checks and then the method.
int pkey_kem_decapsulate(EVP_PKEY_CTX* ctx, uint8_t* shared_secret, size_t* shared_secret_len,
                         const uint8_t* ciphertext, size_t ciphertext_len) {
  const KEM* kem = effective_kem(ctx);
  if (kem == nullptr) return 0;
  if (shared_secret == nullptr) {
    *shared_secret_len = kem->shared_secret_len;
    return 1;
  }
  // The two lengths follow different rules: the ciphertext is input and must have exactly the
  // set's size, while the secret's buffer may be larger than needed.
  if (ciphertext_len != kem->ciphertext_len || *shared_secret_len < kem->shared_secret_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidBufferSize);
    return 0;
  }
  const KEM_KEY* key = kem_key_of(ctx);
  if (key == nullptr) return 0;
  // Keys built by EVP_PKEY_kem_new_raw_public_key hold public bytes only; they can encapsulate but
  // stop here.
  if (key->secret_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  if (!kem->method->decaps(shared_secret, ciphertext, key->secret_key)) return 0;
  *shared_secret_len = kem->shared_secret_len;
  return 1;
}

// The table is reset first, so hooks not assigned below stay null. No copy hook is set for KEM
// contexts.
void fill_kem(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyKem;
  t->init = pkey_kem_init;
  t->cleanup = pkey_kem_cleanup;
  t->keygen = pkey_kem_keygen;
  t->keygen_deterministic = pkey_kem_keygen_deterministic;
  t->encapsulate_deterministic = pkey_kem_encapsulate_deterministic;
  t->encapsulate = pkey_kem_encapsulate;
  t->decapsulate = pkey_kem_decapsulate;
}

// A type-970 envelope whose key object holds only the descriptor of `nid`.
EVP_PKEY* EVP_PKEY_kem_new(int nid) {
  EVP_PKEY* ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  const KEM* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  evp_pkey_set_method(ret, &kem_asn1_meth);
  auto* key = static_cast<KEM_KEY*>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  if (key == nullptr) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  // The object came zeroed, so public_key and secret_key stay null until someone fills them in,
  // and those nulls are what the operations test for. From the next assignment on, freeing ret is
  // the one cleanup callers use.
  key->kem = kem;
  ret->key = key;
  return ret;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_kem_pkey_meth, fill_kem)

int EVP_PKEY_CTX_kem_set_params(EVP_PKEY_CTX* ctx, int nid) {
  if (ctx == nullptr || ctx->data == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonPassedNullParameter);
    return 0;
  }
  // A key already fixes the parameter set, so choosing another is refused. This keeps
  // effective_kem and the key's own buffers on the same sizes.
  if (ctx->key != nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
    return 0;
  }
  const KEM* kem = KEM_find_kem_by_nid(nid);
  if (kem == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    return 0;
  }
  state_of(ctx)->kem = kem;
  return 1;
}

// Returns a new envelope owned by the caller, with its own copy of the bytes. Only the length is
// checked here, not the contents: for ML-KEM-768 it must be 1184 bytes.
EVP_PKEY* EVP_PKEY_kem_new_raw_public_key(int nid, const uint8_t* in, size_t len) {
  if (in == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonPassedNullParameter);
    return nullptr;
  }
  EVP_PKEY* ret = EVP_PKEY_kem_new(nid);
  if (ret == nullptr) return nullptr;
  // EVP_PKEY_kem_new succeeded, so both the key object and its descriptor are present and can be
  // read without a check.
  auto* key = static_cast<KEM_KEY*>(ret->key);
  if (len != key->kem->public_key_len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidBufferSize);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  key->public_key = static_cast<uint8_t*>(OPENSSL_memdup(in, len));
  if (key->public_key == nullptr) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace tazu_lc
