// The RFC 8410 key types (Ed25519, X25519): one set of encoding-table slots over a
// description of the key record. The forms: an AlgorithmIdentifier without parameters, a
// 32-byte public key in the BIT STRING, and the 32-byte private key as an OCTET STRING
// inside the PKCS#8 privateKey, with the [1] public key in version 1.
#pragma once

#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc::rfc8410 {

inline constexpr size_t kKeyLen = 32;

// The PKCS#8 pieces of a private key: the inner OCTET STRING's contents and, when the
// [1] publicKey field is given, its bytes after the unused-bits octet (which must be 0).
inline bool parse_private(CBS* params, CBS* key, CBS* pubkey, CBS* out_priv,
                          const uint8_t** out_pub, size_t* out_pub_len) {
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
inline bool write_public(CBB* out, const uint8_t* oid, size_t oid_len, const uint8_t* pub) {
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
inline bool write_private(CBB* out, const uint8_t* oid, size_t oid_len, const uint8_t* priv,
                          const uint8_t* pub) {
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

// The encoding-table slots of one key type. `Form` describes its record:
//   Key                    the record (with a `has_private` byte)
//   kOid, kFile            the algorithm OID's bytes, and the unit its errors name
//   pub(k), priv(k)        where the 32-byte public and private keys lie
//   from_private(k, priv)  fills the private key and the public key derived from it
//   set_public(k, pub)     fills the public key only
// A failed setter or decoder leaves the envelope's previous record in place.
template <class Form>
struct Slots {
  using Key = typename Form::Key;

  static const Key* key_of(const EVP_PKEY* pkey) { return static_cast<const Key*>(pkey->key); }

  static void fail(int reason, unsigned line) {
    ERR_put_error(kErrLibEvp, 0, reason, Form::kFile, line);
  }

  static void replace_key(EVP_PKEY* pkey, Key* key) {
    OPENSSL_free(pkey->key);
    pkey->key = key;
  }

  static void free_key(EVP_PKEY* pkey) {
    OPENSSL_free(pkey->key);
    pkey->key = nullptr;
  }

  static int set_priv_raw(EVP_PKEY* pkey, const uint8_t* privkey, size_t privkey_len,
                          const uint8_t* pubkey, size_t pubkey_len) {
    if (privkey_len != kKeyLen || (pubkey != nullptr && pubkey_len != kKeyLen)) {
      fail(kEvpReasonDecodeError, __LINE__);
      return 0;
    }
    auto* key = static_cast<Key*>(OPENSSL_malloc(sizeof(Key)));
    if (key == nullptr) return 0;
    Form::from_private(key, privkey);
    key->has_private = 1;
    if (pubkey != nullptr && std::memcmp(pubkey, Form::pub(key), kKeyLen) != 0) {
      OPENSSL_free(key);
      fail(kEvpReasonDecodeError, __LINE__);
      return 0;
    }
    replace_key(pkey, key);
    return 1;
  }

  static int set_pub_raw(EVP_PKEY* pkey, const uint8_t* in, size_t len) {
    if (len != kKeyLen) {
      fail(kEvpReasonDecodeError, __LINE__);
      return 0;
    }
    auto* key = static_cast<Key*>(OPENSSL_zalloc(sizeof(Key)));
    if (key == nullptr) return 0;
    Form::set_public(key, in);
    key->has_private = 0;
    replace_key(pkey, key);
    return 1;
  }

  static int get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
    const Key* key = key_of(pkey);
    if (!key->has_private) {
      fail(kEvpReasonNotAPrivateKey, __LINE__);
      return 0;
    }
    return evp_copy_raw(out, out_len, Form::priv(key), kKeyLen);
  }

  static int get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
    return evp_copy_raw(out, out_len, Form::pub(key_of(pkey)), kKeyLen);
  }

  static int pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key) {
    // RFC 8410: the parameters are absent.
    if (CBS_len(params) != 0) {
      fail(kEvpReasonDecodeError, __LINE__);
      return 0;
    }
    return set_pub_raw(out, CBS_data(key), CBS_len(key));
  }

  static int pub_encode(CBB* out, const EVP_PKEY* pkey) {
    if (!write_public(out, Form::kOid, sizeof(Form::kOid), Form::pub(key_of(pkey)))) {
      fail(kEvpReasonEncodeError, __LINE__);
      return 0;
    }
    return 1;
  }

  static int pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
    return std::memcmp(Form::pub(key_of(a)), Form::pub(key_of(b)), kKeyLen) == 0;
  }

  static int priv_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key, CBS* pubkey) {
    CBS inner;
    const uint8_t* pub = nullptr;
    size_t pub_len = 0;
    if (!parse_private(params, key, pubkey, &inner, &pub, &pub_len)) {
      fail(kEvpReasonDecodeError, __LINE__);
      return 0;
    }
    return set_priv_raw(out, CBS_data(&inner), CBS_len(&inner), pub, pub_len);
  }

  static int encode_private(CBB* out, const EVP_PKEY* pkey, bool with_public) {
    const Key* key = key_of(pkey);
    if (!key->has_private) {
      fail(kEvpReasonNotAPrivateKey, __LINE__);
      return 0;
    }
    if (!write_private(out, Form::kOid, sizeof(Form::kOid), Form::priv(key),
                       with_public ? Form::pub(key) : nullptr)) {
      fail(kEvpReasonEncodeError, __LINE__);
      return 0;
    }
    return 1;
  }

  static int priv_encode(CBB* out, const EVP_PKEY* pkey) {
    return encode_private(out, pkey, false);
  }
  static int priv_encode_v2(CBB* out, const EVP_PKEY* pkey) {
    return encode_private(out, pkey, true);
  }
};

}  // namespace tazu_lc::rfc8410
