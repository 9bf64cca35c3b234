// The X25519 encoding table: RFC 8410 forms and raw keys. The private key is stored as
// given (clamping happens at every use).
#include <cstring>

#include "crypto/evp_extra/rfc8410.h"
#include "tazu_lc/curve25519.h"

namespace tazu_lc {

namespace {

constexpr uint8_t kX25519Oid[] = {0x2b, 0x65, 0x6e};

const X25519_KEY_DATA *key_of(const EVP_PKEY *pkey) {
  return static_cast<const X25519_KEY_DATA *>(pkey->key);
}

void x25519_free(EVP_PKEY *pkey) {
  OPENSSL_free(pkey->key);
  pkey->key = nullptr;
}

void replace_key(EVP_PKEY *pkey, X25519_KEY_DATA *key) {
  OPENSSL_free(pkey->key);
  pkey->key = key;
}

int x25519_set_priv_raw(EVP_PKEY *pkey, const uint8_t *privkey, size_t privkey_len,
                        const uint8_t *pubkey, size_t pubkey_len) {
  if (privkey_len != 32 || (pubkey != nullptr && pubkey_len != 32)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  auto *key = static_cast<X25519_KEY_DATA *>(OPENSSL_malloc(sizeof(X25519_KEY_DATA)));
  if (key == nullptr) return 0;
  OPENSSL_memcpy(key->priv, privkey, 32);
  X25519_public_from_private(key->pub, key->priv);
  key->has_private = 1;
  if (pubkey != nullptr && std::memcmp(pubkey, key->pub, 32) != 0) {
    OPENSSL_free(key);
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  replace_key(pkey, key);
  return 1;
}

int x25519_set_pub_raw(EVP_PKEY *pkey, const uint8_t *in, size_t len) {
  if (len != 32) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  auto *key = static_cast<X25519_KEY_DATA *>(OPENSSL_zalloc(sizeof(X25519_KEY_DATA)));
  if (key == nullptr) return 0;
  OPENSSL_memcpy(key->pub, in, 32);
  key->has_private = 0;
  replace_key(pkey, key);
  return 1;
}

int x25519_get_priv_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  const X25519_KEY_DATA *key = key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  return evp_copy_raw(out, out_len, key->priv, 32);
}

int x25519_get_pub_raw(const EVP_PKEY *pkey, uint8_t *out, size_t *out_len) {
  return evp_copy_raw(out, out_len, key_of(pkey)->pub, 32);
}

int x25519_pub_decode(EVP_PKEY *out, CBS * /*oid*/, CBS *params, CBS *key) {
  if (CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  return x25519_set_pub_raw(out, CBS_data(key), CBS_len(key));
}

int x25519_pub_encode(CBB *out, const EVP_PKEY *pkey) {
  if (!rfc8410::write_public(out, kX25519Oid, sizeof(kX25519Oid), key_of(pkey)->pub)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int x25519_pub_cmp(const EVP_PKEY *a, const EVP_PKEY *b) {
  return std::memcmp(key_of(a)->pub, key_of(b)->pub, 32) == 0;
}

int x25519_priv_decode(EVP_PKEY *out, CBS * /*oid*/, CBS *params, CBS *key, CBS *pubkey) {
  CBS inner;
  const uint8_t *pub = nullptr;
  size_t pub_len = 0;
  if (!rfc8410::parse_private(params, key, pubkey, &inner, &pub, &pub_len)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  return x25519_set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), pub, pub_len);
}

int encode_private(CBB *out, const EVP_PKEY *pkey, bool with_public) {
  const X25519_KEY_DATA *key = key_of(pkey);
  if (!key->has_private) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  if (!rfc8410::write_private(out, kX25519Oid, sizeof(kX25519Oid), key->priv,
                              with_public ? key->pub : nullptr)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int x25519_priv_encode(CBB *out, const EVP_PKEY *pkey) { return encode_private(out, pkey, false); }
int x25519_priv_encode_v2(CBB *out, const EVP_PKEY *pkey) {
  return encode_private(out, pkey, true);
}

int x25519_size(const EVP_PKEY * /*pkey*/) { return 32; }
int x25519_bits(const EVP_PKEY * /*pkey*/) { return 253; }

}  // namespace

const EVP_PKEY_ENCODING_TABLE x25519_asn1_meth = {
    kEvpPkeyX25519,
    {0x2b, 0x65, 0x6e},
    3,
    "X25519",
    "OpenSSL X25519 algorithm",
    x25519_pub_decode,
    x25519_pub_encode,
    x25519_pub_cmp,
    x25519_priv_decode,
    x25519_priv_encode,
    x25519_priv_encode_v2,
    x25519_set_priv_raw,
    x25519_set_pub_raw,
    x25519_get_priv_raw,
    x25519_get_pub_raw,
    nullptr /* pkey_opaque */,
    x25519_size,
    x25519_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    x25519_free,
};

}  // namespace tazu_lc
