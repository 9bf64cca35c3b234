// The HMAC encoding table: raw key bytes in and out; no DER forms.
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

// Keeps an HMAC key as a heap record with its own copy of the bytes, reached through the untyped
// pkey->key. The setter fills an empty envelope, the getter copies the bytes out, and the free
// slot releases the bytes before the record that points to them.
const HMAC_KEY* key_of(const EVP_PKEY* pkey) { return static_cast<const HMAC_KEY*>(pkey->key); }

int hmac_set_key(EVP_PKEY* pkey, const uint8_t* privkey, size_t privkey_len,
                 const uint8_t* /*pubkey*/, size_t /*pubkey_len*/) {
  // An existing key is never replaced, so its record cannot be leaked here.
  if (pkey->key != nullptr) return 0;
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  // An empty key is valid and skips the copy, whose null result would otherwise read as an
  // allocation failure.
  if (privkey_len != 0) {
    key->key = static_cast<uint8_t*>(OPENSSL_memdup(privkey, privkey_len));
    if (key->key == nullptr) {
      OPENSSL_free(key);
      return 0;
    }
  }
  key->key_len = privkey_len;
  pkey->key = key;
  return 1;
}

int hmac_get_key(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const HMAC_KEY* key = key_of(pkey);
  if (out_len == nullptr || key == nullptr) return 0;
  // Size query: reports the length without copying.
  if (out == nullptr) {
    *out_len = key->key_len;
    return 1;
  }
  if (*out_len < key->key_len) return 0;
  *out_len = key->key_len;
  OPENSSL_memcpy(out, key->key, key->key_len);
  return 1;
}

// The key record names no digest, so the largest digest size is returned.
int hmac_size(const EVP_PKEY* /*pkey*/) { return kEvpMaxMdSize; }

void hmac_key_free(EVP_PKEY* pkey) {
  auto* key = static_cast<HMAC_KEY*>(pkey->key);
  if (key != nullptr) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
  }
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE hmac_asn1_meth = {
    kEvpPkeyHmac,
    {0xff},
    0,
    "HMAC",
    "OpenSSL HMAC method",
    nullptr /* pub_decode */,
    nullptr /* pub_encode */,
    nullptr /* pub_cmp */,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    hmac_set_key,
    nullptr /* set_pub_raw */,
    hmac_get_key,
    nullptr /* get_pub_raw */,
    nullptr /* pkey_opaque */,
    hmac_size,
    nullptr /* pkey_bits */,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    hmac_key_free,
};

}  // namespace tazu_lc
