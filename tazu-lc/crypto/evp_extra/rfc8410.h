// The RFC 8410 key forms shared by the Ed25519 and X25519 encoding tables: an
// AlgorithmIdentifier without parameters, a 32-byte public key in the BIT STRING, and
// the private key as an OCTET STRING inside the PKCS#8 privateKey. These helpers push no
// errors; the tables report their own.
#pragma once

#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc::rfc8410 {

inline constexpr size_t kKeyLen = 32;

// The PKCS#8 pieces of a private key: the inner OCTET STRING's contents and, when the
// [1] publicKey field is given, its bytes after the unused-bits octet (which must be 0).
inline bool parse_private(CBS *params, CBS *key, CBS *pubkey, CBS *out_priv,
                          const uint8_t **out_pub, size_t *out_pub_len) {
  if (CBS_len(params) != 0 || !CBS_get_asn1(key, out_priv, CBS_ASN1_OCTETSTRING) ||
      CBS_len(key) != 0) {
    return false;
  }
  *out_pub = nullptr;
  *out_pub_len = 0;
  if (pubkey != nullptr) {
    CBS copy = *pubkey;
    uint8_t padding;
    if (!CBS_get_u8(&copy, &padding) || padding != 0) return false;
    *out_pub = CBS_data(&copy);
    *out_pub_len = CBS_len(&copy);
  }
  return true;
}

// SEQUENCE { SEQUENCE { OID }, BIT STRING { 00, public key } }.
inline bool write_public(CBB *out, const uint8_t *oid, size_t oid_len, const uint8_t *pub) {
  CBB spki, algorithm, oid_cbb, key_bitstring;
  return CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid_cbb, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid_cbb, oid, oid_len) &&
         CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) &&
         CBB_add_u8(&key_bitstring, 0 /* padding */) &&
         CBB_add_bytes(&key_bitstring, pub, kKeyLen) && CBB_flush(out);
}

// SEQUENCE { INTEGER version, SEQUENCE { OID }, OCTET STRING { OCTET STRING { priv } }
// [, [1] { 00, pub } ] }; the public key is written when `pub` is given (version 1).
inline bool write_private(CBB *out, const uint8_t *oid, size_t oid_len, const uint8_t *priv,
                          const uint8_t *pub) {
  CBB pkcs8, algorithm, oid_cbb, private_key, inner, public_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&pkcs8, pub == nullptr ? 0 : 1) ||
      !CBB_add_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid_cbb, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid_cbb, oid, oid_len) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &inner, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_bytes(&inner, priv, kKeyLen)) {
    return false;
  }
  if (pub != nullptr &&
      (!CBB_add_asn1(&pkcs8, &public_key, CBS_ASN1_CONTEXT_SPECIFIC | 1) ||
       !CBB_add_u8(&public_key, 0 /* padding */) || !CBB_add_bytes(&public_key, pub, kKeyLen))) {
    return false;
  }
  return CBB_flush(out) != 0;
}

}  // namespace tazu_lc::rfc8410
