// The Ed25519 and Ed25519ph encoding tables. Both hold an ED25519_KEY_DATA; only Ed25519
// has SubjectPublicKeyInfo and PKCS#8 forms (RFC 8410), Ed25519ph keys come from raw bytes.
#include <cstring>

#include "crypto/evp_extra/rfc8410.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

constexpr uint8_t kEd25519Oid[] = {0x2b, 0x65, 0x70};

const ED25519_KEY_DATA *key_of(const EVP_PKEY *pkey) {
  return static_cast<const ED25519_KEY_DATA *>(pkey->key);
}

void ed25519_free(EVP_PKEY *pkey) {
  OPENSSL_free(pkey->key);
  pkey->key = nullptr;
}

void replace_key(EVP_PKEY *pkey, ED25519_KEY_DATA *key) {
  OPENSSL_free(pkey->key);
  pkey->key = key;
}

int ed25519_set_priv_raw(EVP_PKEY *pkey, const uint8_t *privkey, size_t privkey_len,
                         const uint8_t *pubkey, size_t pubkey_len) {
  if (privkey_len != kEd25519SeedLen || (pubkey != nullptr && pubkey_len != 32)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  auto *key = static_cast<ED25519_KEY_DATA *>(OPENSSL_malloc(sizeof(ED25519_KEY_DATA)));
  if (key == nullptr) return 0;
  uint8_t computed_pub[32];
  ED25519_keypair_from_seed(computed_pub, key->key, privkey);
  key->has_private = 1;
  if (pubkey != nullptr && std::memcmp(pubkey, computed_pub, 32) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  replace_key(pkey, key);
  return 1;
}

int ed25519_set_pub_raw(EVP_PKEY *pkey, const uint8_t *in, size_t len) {
  if (len != 32) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  auto *key = static_cast<ED25519_KEY_DATA *>(OPENSSL_zalloc(sizeof(ED25519_KEY_DATA)));
  if (key == nullptr) return 0;
  OPENSSL_memcpy(key->key + kEd25519SeedLen, in, 32);
  key->has_private = 0;
  replace_key(pkey, key);
  return 1;
}

int ed25519_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const ED25519_KEY_DATA *key = key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  return evp_copy_raw(out, out_len, key->key, kEd25519SeedLen);
}

int ed25519_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return evp_copy_raw(out, out_len, key_of(pkey)->key + kEd25519SeedLen, 32);
}

int ed25519_pub_decode(EVP_PKEY *out, CBS * /*oid*/, CBS *params, CBS *key) {
  // RFC 8410: the parameters are absent.
  if (CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  return ed25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int ed25519_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  if (!rfc8410::write_public(out, kEd25519Oid, sizeof(kEd25519Oid),
                             key_of(pkey)->key + kEd25519SeedLen)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int ed25519_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  return std::memcmp(key_of(a)->key + kEd25519SeedLen,
                               key_of(b)->key + kEd25519SeedLen, 32) == 0;
}

int ed25519_priv_decode(EVP_PKEY *out, CBS * /*oid*/, CBS *params, CBS *key, CBS *pubkey) {
  CBS inner;
  const uint8_t *pub = nullptr;
  size_t pub_len = 0;
  if (!rfc8410::parse_private(params, key, pubkey, &inner, &pub, &pub_len)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  return ed25519_set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), pub, pub_len);
}

int encode_private(CBB *out, const EVP_PKEY *pkey, bool with_public) {
  const ED25519_KEY_DATA *key = key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  if (!rfc8410::write_private(out, kEd25519Oid, sizeof(kEd25519Oid), key->key,
                              with_public ? key->key + kEd25519SeedLen : nullptr)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int ed25519_priv_encode(CBB *out, const EVP_PKEY *pkey) { return encode_private(out, pkey, false); }
int ed25519_priv_encode_v2(CBB *out, const EVP_PKEY *pkey) {
  return encode_private(out, pkey, true);
}

int ed25519_size(const EVP_PKEY * /*pkey*/) { return 64; }
int ed25519_bits(const EVP_PKEY * /*pkey*/) { return 253; }

}  // namespace

const EVP_PKEY_ENCODING_TABLE ed25519_asn1_meth = {
    kEvpPkeyEd25519,
    {0x2b, 0x65, 0x70},
    3,
    "ED25519",
    "OpenSSL ED25519 algorithm",
    ed25519_pub_decode,
    ed25519_pub_encode,
    ed25519_pub_cmp,
    ed25519_priv_decode,
    ed25519_priv_encode,
    ed25519_priv_encode_v2,
    ed25519_set_priv_raw,
    ed25519_set_pub_raw,
    ed25519_get_priv_raw,
    ed25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    ed25519_size,
    ed25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    ed25519_free,
};

const EVP_PKEY_ENCODING_TABLE ed25519ph_asn1_meth = {
    kEvpPkeyEd25519ph,
    {0xff},
    0,
    "ED25519ph",
    "OpenSSL ED25519ph algorithm",
    nullptr /* pub_decode */,
    nullptr /* pub_encode */,
    nullptr /* pub_cmp */,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    ed25519_set_priv_raw,
    ed25519_set_pub_raw,
    ed25519_get_priv_raw,
    ed25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    ed25519_size,
    ed25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    ed25519_free,
};

}  // namespace tazu_lc
