// The KEM encoding table: raw key bytes out, comparisons and release; no DER forms.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {

namespace {

const KEM_KEY* key_of(const EVP_PKEY* pkey) { return static_cast<const KEM_KEY*>(pkey->key); }

// The raw getters: `bytes` of `len` (absent bytes are reason 120).
int get_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len, bool secret) {
  const KEM_KEY* key = key_of(pkey);
  if (key == nullptr || key->kem == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return 0;
  }
  const size_t len = secret ? key->kem->secret_key_len : key->kem->public_key_len;
  const uint8_t* bytes = secret ? key->secret_key : key->public_key;
  if (out == nullptr) {
    *out_len = len;
    return 1;
  }
  if (*out_len < len) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
    return 0;
  }
  if (bytes == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  OPENSSL_memcpy(out, bytes, len);
  *out_len = len;
  return 1;
}

int kem_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, out, out_len, false);
}

int kem_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  return get_raw(pkey, out, out_len, true);
}

int kem_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const KEM_KEY* ka = key_of(a);
  const KEM_KEY* kb = key_of(b);
  if (ka == nullptr || kb == nullptr || ka->kem == nullptr || kb->kem == nullptr) return -2;
  return ka->kem->nid == kb->kem->nid;
}

int kem_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const int params = kem_cmp_parameters(a, b);
  if (params != 1) return params;
  const KEM_KEY* ka = key_of(a);
  const KEM_KEY* kb = key_of(b);
  if (ka->kem->public_key_len == 0) return 1;
  // Absent public bytes are never read: such keys cannot be compared.
  if (ka->public_key == nullptr || kb->public_key == nullptr) return -2;
  return std::memcmp(ka->public_key, kb->public_key, ka->kem->public_key_len) == 0;
}

void kem_free(EVP_PKEY* pkey) {
  KEM_KEY_free(static_cast<KEM_KEY*>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

// The OID bytes are all FF: no well-formed OID matches them.
const EVP_PKEY_ENCODING_TABLE kem_asn1_meth = {
    kEvpPkeyKem,
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    11,
    "KEM",
    "TAZU-LC KEM method",
    nullptr /* pub_decode */,
    nullptr /* pub_encode */,
    kem_pub_cmp,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    kem_get_priv_raw,
    kem_get_pub_raw,
    nullptr /* pkey_opaque */,
    nullptr /* pkey_size */,
    nullptr /* pkey_bits */,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    kem_cmp_parameters,
    kem_free,
};

}  // namespace tazu_lc
