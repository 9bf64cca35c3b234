// The ML-DSA descriptors and function tables, and the ML-DSA key object with its setters.

#include "tazu_lc/pqdsa.h"

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

// Looks up the constant description of an ML-DSA parameter set by its numeric identifier, and
// manages the key objects that point to one. A lookup builds the chosen set's descriptor on first
// use; PQDSA_KEY_init ties a key to it, and the raw setters then take their sizes and key
// operations from it. A key owns its three heap buffers but not the descriptor, and the setters
// need a key whose pqdsa is already set. New values go into fresh buffers that are swapped in, so
// input may even point into the buffer being replaced.
constexpr uint8_t kOIDMLDSA44[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x11};
constexpr uint8_t kOIDMLDSA65[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x12};
constexpr uint8_t kOIDMLDSA87[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

// `oid` is a reference to an array of nine bytes, so sizeof(oid) is 9. A pointer parameter would
// give the size of a pointer instead, and an identifier of another length does not compile.
PQDSA descriptor(int nid, const uint8_t (&oid)[9], const char* name, const ml_dsa_param_set& params,
                 const PQDSA_METHOD* method) {
  return PQDSA{nid,
               oid,
               sizeof(oid),
               name,
               params.public_key_bytes,
               params.private_key_bytes,
               params.signature_bytes,
               32,
               32,
               method};
}

// Each set's function table and descriptor live in static storage, each filled once by its
// initialiser under its own once-flag; the descriptor's initialiser fills the table first.
#define TAZULC_ML_DSA_SET(set)                                                            \
  PQDSA_METHOD sig_ml_dsa_##set##_method_storage;                                         \
  CRYPTO_ONCE_FLAG sig_ml_dsa_##set##_method_once = TAZULC_ONCE_INIT;                     \
  void sig_ml_dsa_##set##_method_init() {                                                 \
    sig_ml_dsa_##set##_method_storage = {ml_dsa_##set##_keypair,                          \
                                         ml_dsa_##set##_keypair_internal,                 \
                                         ml_dsa_##set##_sign,                             \
                                         ml_dsa_extmu_##set##_sign,                       \
                                         ml_dsa_##set##_verify,                           \
                                         ml_dsa_extmu_##set##_verify,                     \
                                         ml_dsa_##set##_pack_pk_from_sk};                 \
  }                                                                                       \
  PQDSA sig_ml_dsa_##set##_storage;                                                       \
  CRYPTO_ONCE_FLAG sig_ml_dsa_##set##_once = TAZULC_ONCE_INIT;                            \
  void sig_ml_dsa_##set##_init() {                                                        \
    CRYPTO_once(&sig_ml_dsa_##set##_method_once, sig_ml_dsa_##set##_method_init);         \
    sig_ml_dsa_##set##_storage =                                                          \
        descriptor(kNidMlDsa##set, kOIDMLDSA##set, "MLDSA" #set, ml_dsa_##set##_params(), \
                   &sig_ml_dsa_##set##_method_storage);                                   \
  }                                                                                       \
  const PQDSA* sig_ml_dsa_##set() {                                                       \
    CRYPTO_once(&sig_ml_dsa_##set##_once, sig_ml_dsa_##set##_init);                       \
    return &sig_ml_dsa_##set##_storage;                                                   \
  }
// The argument must be bare digits, because it is both pasted into names and turned into text: 44
// selects kNidMlDsa44 and ml_dsa_44_params() and gives the name "MLDSA44".
TAZULC_ML_DSA_SET(44)
TAZULC_ML_DSA_SET(65)
TAZULC_ML_DSA_SET(87)
#undef TAZULC_ML_DSA_SET

void release(uint8_t*& buffer) {
  OPENSSL_free(buffer);
  // Nulling the caller's pointer lets clear() or a setter release the same field again without a
  // double free.
  buffer = nullptr;
}

void clear(PQDSA_KEY* key) {
  release(key->public_key);
  release(key->private_key);
  release(key->seed);
  // The descriptor is static storage shared by all keys of its set, so the key only drops its
  // pointer.
  key->pqdsa = nullptr;
}

// Demands the exact length, neither shorter nor longer, and queues the error itself, so callers
// just return 0.
bool has_length(const CBS* in, size_t want) {
  if (CBS_len(in) != want) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kPqdsaReasonInvalidBufferSize);
    return false;
  }
  return true;
}

}  // namespace

// The result points to static storage and must not be freed. An unknown identifier gives null with
// no error queued, which PQDSA_KEY_init rejects.
const PQDSA* PQDSA_find_by_nid(int nid) {
  switch (nid) {
    case kNidMlDsa44:
      return sig_ml_dsa_44();
    case kNidMlDsa65:
      return sig_ml_dsa_65();
    case kNidMlDsa87:
      return sig_ml_dsa_87();
    default:
      return nullptr;
  }
}

int PQDSA_KEY_init(PQDSA_KEY* key, const PQDSA* pqdsa) {
  if (key == nullptr || pqdsa == nullptr) {
    return 0;
  }
  // Frees whatever the key already holds, so its three pointers must be null or owned buffers on
  // entry, never uninitialised memory.
  clear(key);
  key->pqdsa = pqdsa;
  key->public_key = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->public_key_len));
  key->private_key = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->private_key_len));
  key->seed = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->keygen_seed_len));
  if (key->public_key == nullptr || key->private_key == nullptr || key->seed == nullptr) {
    // Any of the three allocations may have failed; this frees the others and leaves the key
    // empty, with no descriptor.
    clear(key);
    return 0;
  }
  return 1;
}

void PQDSA_KEY_free(PQDSA_KEY* key) {
  if (key == nullptr) {
    return;
  }
  clear(key);
  // The object itself is freed too, so it must come from the OPENSSL_malloc family and not from
  // the stack.
  OPENSSL_free(key);
}

int PQDSA_KEY_set_raw_public_key(PQDSA_KEY* key, CBS* in) {
  if (!has_length(in, key->pqdsa->public_key_len)) {
    return 0;
  }
  // The copy is made before the old key is released, so a failed allocation leaves the key as it
  // was. `in` is only read, not advanced.
  auto* copy = static_cast<uint8_t*>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  if (copy == nullptr) {
    return 0;
  }
  release(key->public_key);
  key->public_key = copy;
  return 1;
}

int PQDSA_KEY_set_raw_private_key(PQDSA_KEY* key, CBS* in) {
  const PQDSA* pqdsa = key->pqdsa;
  if (!has_length(in, pqdsa->private_key_len)) {
    return 0;
  }
  auto* copy = static_cast<uint8_t*>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  if (copy == nullptr) {
    return 0;
  }
  release(key->private_key);
  key->private_key = copy;
  auto* pk = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->public_key_len));
  if (pk == nullptr) {
    return 0;
  }
  // The public key is recomputed from the private bytes rather than taken from the caller, and it
  // is packed into a new buffer so that the old one is replaced only on success.
  if (!pqdsa->method->pack_pk_from_sk(pk, key->private_key)) {
    OPENSSL_free(pk);
    OPENSSL_PUT_ERROR(kErrLibEvp, kPqdsaReasonDecodeError);
    return 0;
  }
  release(key->public_key);
  key->public_key = pk;
  return 1;
}

int PQDSA_KEY_set_raw_keypair_from_seed(PQDSA_KEY* key, CBS* in) {
  const PQDSA* pqdsa = key->pqdsa;
  if (!has_length(in, pqdsa->keygen_seed_len)) {
    return 0;
  }
  auto* pk = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->public_key_len));
  auto* sk = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->private_key_len));
  auto* seed = static_cast<uint8_t*>(OPENSSL_malloc(pqdsa->keygen_seed_len));
  if (pk == nullptr || sk == nullptr || seed == nullptr) {
    OPENSSL_free(pk);
    OPENSSL_free(sk);
    OPENSSL_free(seed);
    return 0;
  }
  // Key generation must come first: it reads the seed through CBS_data, and CBS_copy_bytes then
  // moves `in` past those bytes.
  if (!pqdsa->method->keypair_internal(pk, sk, CBS_data(in)) ||
      !CBS_copy_bytes(in, seed, pqdsa->keygen_seed_len)) {
    OPENSSL_free(pk);
    OPENSSL_free(sk);
    OPENSSL_free(seed);
    OPENSSL_PUT_ERROR(kErrLibEvp, kPqdsaReasonDecodeError);
    return 0;
  }
  // Nothing can fail from here on, so the public key, private key and seed change together or not
  // at all.
  release(key->public_key);
  release(key->private_key);
  release(key->seed);
  key->public_key = pk;
  key->private_key = sk;
  key->seed = seed;
  return 1;
}

}  // namespace tazu_lc
