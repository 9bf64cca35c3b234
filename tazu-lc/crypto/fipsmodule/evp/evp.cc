// The public-key envelope.
//
// An envelope is empty (type 0, no table), typed (table installed, no key) or filled. It
// owns its key object and gives it up only through its table's pkey_free slot; installing
// a table always releases the previous key first, so refilling never leaks.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/ec.h"
#include "tazu_lc/rsa.h"

namespace tazu_lc {

namespace {

// Manages the reference-counted EVP_PKEY, which pairs an algorithm's table with a key object.
// Assigning a key first installs the table for its type, then stores the pointer, and the envelope
// becomes its owner without taking a reference. Size, bit-length, parameter and raw-key requests
// are forwarded to the installed table, so most behaviour depends on which one is present. The
// get0 accessors lend the stored pointer after checking the type.
void release_key(EVP_PKEY* pkey) {
  if (pkey->encoding != nullptr && pkey->encoding->pkey_free != nullptr) {
    pkey->encoding->pkey_free(pkey);
    pkey->key = nullptr;
  }
}

// The typed assigns: the registry always holds these rows.
int assign_typed(EVP_PKEY* pkey, int type, void* key) {
  const EVP_PKEY_ENCODING_TABLE* meth = evp_pkey_asn1_find(type);
  TAZULC_ASSERT(meth != nullptr);
  // Happens before the null check on key, so a null key still drops the old key and leaves the
  // envelope typed but unfilled, with a return of 0.
  evp_pkey_set_method(pkey, meth);
  pkey->key = key;
  return key != nullptr;
}

}  // namespace

// Zeroed memory is what makes the envelope empty: no table and no key. The caller holds the single
// reference.
EVP_PKEY* EVP_PKEY_new() {
  auto* pkey = static_cast<EVP_PKEY*>(OPENSSL_zalloc(sizeof(EVP_PKEY)));
  if (pkey == nullptr) return nullptr;
  pkey->references = 1;
  return pkey;
}

void EVP_PKEY_free(EVP_PKEY* pkey) {
  if (pkey == nullptr) return;
  // Only the holder of the last reference continues; for the others this call just lowers the
  // count.
  if (!CRYPTO_refcount_dec_and_test_zero(&pkey->references)) return;
  release_key(pkey);
  pkey->type = kEvpPkeyNone;
  OPENSSL_free(pkey);
}

int EVP_PKEY_up_ref(EVP_PKEY* pkey) {
  CRYPTO_refcount_inc(&pkey->references);
  return 1;
}

int EVP_PKEY_id(const EVP_PKEY* pkey) { return pkey->type; }

int EVP_PKEY_bits(const EVP_PKEY* pkey) {
  if (pkey == nullptr || pkey->encoding == nullptr || pkey->encoding->pkey_bits == nullptr) {
    return 0;
  }
  return pkey->encoding->pkey_bits(pkey);
}

int EVP_PKEY_size(const EVP_PKEY* pkey) {
  if (pkey == nullptr || pkey->encoding == nullptr || pkey->encoding->pkey_size == nullptr) {
    return 0;
  }
  return pkey->encoding->pkey_size(pkey);
}

void evp_pkey_set_method(EVP_PKEY* pkey, const EVP_PKEY_ENCODING_TABLE* method) {
  // Must come before the new table is stored, because the old key has to be freed by the table it
  // was installed with.
  release_key(pkey);
  pkey->encoding = method;
  pkey->type = method->pkey_id;
}

// With a null pkey this only reports whether the type is known.
int EVP_PKEY_set_type(EVP_PKEY* pkey, int type) {
  if (pkey != nullptr && pkey->key != nullptr && pkey->encoding != nullptr &&
      pkey->encoding->pkey_free != nullptr) {
    // The old key goes before the lookup, so an unknown type returns 0 with that key already
    // released.
    release_key(pkey);
    pkey->type = kEvpPkeyNone;
  }
  const EVP_PKEY_ENCODING_TABLE* meth = evp_pkey_asn1_find(type);
  if (meth == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    ERR_add_error_dataf("algorithm %d", type);
    return 0;
  }
  if (pkey != nullptr) evp_pkey_set_method(pkey, meth);
  return 1;
}

// Takes ownership of key when it returns 1. The four listed types skip EVP_PKEY_set_type and its
// error for unknown types; any other type goes through it. A null key yields 0 in either case.
int EVP_PKEY_assign(EVP_PKEY* pkey, int type, void* key) {
  switch (type) {
    case kEvpPkeyRsa:
      return EVP_PKEY_assign_RSA(pkey, static_cast<RSA*>(key));
    case kEvpPkeyDh:
      return EVP_PKEY_assign_DH(pkey, static_cast<DH*>(key));
    case kEvpPkeyDsa:
      return EVP_PKEY_assign_DSA(pkey, static_cast<DSA*>(key));
    case kEvpPkeyEc:
      return EVP_PKEY_assign_EC_KEY(pkey, static_cast<EC_KEY*>(key));
    default:
      if (!EVP_PKEY_set_type(pkey, type)) return 0;
      pkey->key = key;
      return key != nullptr;
  }
}

int EVP_PKEY_assign_RSA(EVP_PKEY* pkey, RSA* key) { return assign_typed(pkey, kEvpPkeyRsa, key); }
int EVP_PKEY_assign_DSA(EVP_PKEY* pkey, DSA* key) { return assign_typed(pkey, kEvpPkeyDsa, key); }
int EVP_PKEY_assign_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) {
  return assign_typed(pkey, kEvpPkeyEc, key);
}
int EVP_PKEY_assign_DH(EVP_PKEY* pkey, DH* key) { return assign_typed(pkey, kEvpPkeyDh, key); }

int EVP_PKEY_set1_EC_KEY(EVP_PKEY* pkey, EC_KEY* key) {
  if (!EVP_PKEY_assign_EC_KEY(pkey, key)) return 0;
  // The envelope has taken the caller's reference, so this extra one lets the caller keep and
  // later free its own. A null key has already returned above.
  EC_KEY_up_ref(key);
  return 1;
}

// The result is borrowed: no reference is added, and it is null for an envelope that is typed but
// holds no key.
RSA* EVP_PKEY_get0_RSA(const EVP_PKEY* pkey) {
  if (pkey->type != kEvpPkeyRsa && pkey->type != kEvpPkeyRsaPss) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonExpectingAnRsaKey);
    return nullptr;
  }
  return static_cast<RSA*>(pkey->key);
}

EC_KEY* EVP_PKEY_get0_EC_KEY(const EVP_PKEY* pkey) {
  if (pkey->type != kEvpPkeyEc) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonExpectingAnEcKey);
    return nullptr;
  }
  return static_cast<EC_KEY*>(pkey->key);
}

int EVP_PKEY_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  // An empty target adopts the source's table, so the source must already be typed.
  if (to->type == kEvpPkeyNone) {
    evp_pkey_set_method(to, from->encoding);
  } else if (to->type != from->type) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDifferentKeyTypes);
    return 0;
  }
  if (from->encoding->param_missing != nullptr && from->encoding->param_missing(from)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  // Copying happens only while the target lacks parameters, as a target typed just above may.
  if (to->encoding->param_missing != nullptr && to->encoding->param_missing(to)) {
    if (from->encoding->param_copy == nullptr) return 0;
    return from->encoding->param_copy(to, from);
  }
  // Parameters once set are never overwritten: equal ones are a success.
  if (to->type == from->type && to->encoding->param_cmp != nullptr &&
      to->encoding->param_cmp(to, from) == 1) {
    return 1;
  }
  // Reached when the parameters differ, and also when the table has no param_cmp to show that they
  // match.
  OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDifferentParameters);
  return 0;
}

// Takes the tables directly instead of searching the registry, and ignores the engine argument.
EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, void* /*engine*/, const uint8_t* in, size_t len) {
  const EVP_PKEY_ENCODING_TABLE* method;
  switch (type) {
    case kEvpPkeyX25519:
      method = &x25519_asn1_meth;
      break;
    case kEvpPkeyEd25519ph:
      method = &ed25519ph_asn1_meth;
      break;
    case kEvpPkeyEd25519:
      method = &ed25519_asn1_meth;
      break;
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
      return nullptr;
  }
  EVP_PKEY* ret = EVP_PKEY_new();
  if (ret == nullptr) return nullptr;
  evp_pkey_set_method(ret, method);
  if (!ret->encoding->set_pub_raw(ret, in, len)) {
    // Dropping the sole reference also releases any key the failed setter had stored.
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey == nullptr || pkey->encoding == nullptr || pkey->encoding->get_pub_raw == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return pkey->encoding->get_pub_raw(pkey, out, out_len);
}

// *out_len is the capacity on entry and the length on return. For a 32-byte key, a null out
// reports 32, a capacity of 31 fails and leaves *out_len at 31, and a capacity of 64 copies and
// sets 32.
int evp_copy_raw(uint8_t* out, size_t* out_len, const uint8_t* src, size_t len) {
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  OPENSSL_memcpy(out, src, len);
  *out_len = len;
  return 1;
}

}  // namespace tazu_lc
