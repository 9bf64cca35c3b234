// SubjectPublicKeyInfo and PKCS#8 parsing, the writers over the encoders, and the
// registries of encoding tables and non-module operation tables.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/obj.h"

namespace tazu_lc {

// This checks the size of the declared array: the count constant leaves out the closing null
// entry, hence the extra one.
static_assert(sizeof(asn1_evp_pkey_methods) / sizeof(asn1_evp_pkey_methods[0]) ==
              kAsn1EvpPkeyMethods + 1);

// Lookups take the first match and stop after `kAsn1EvpPkeyMethods` entries, so a new table goes
// before the null and the constant must grow with it.
const EVP_PKEY_ENCODING_TABLE* const asn1_evp_pkey_methods[kAsn1EvpPkeyMethods + 1] = {
    &rsa_asn1_meth,     &rsa_pss_asn1_meth, &ec_asn1_meth,        &dsa_asn1_meth,
    &ed25519_asn1_meth, &x25519_asn1_meth,  &pqdsa_asn1_meth,     &kem_asn1_meth,
    &hmac_asn1_meth,    &dh_asn1_meth,      &ed25519ph_asn1_meth, nullptr,
};

namespace {

const EVP_PKEY_OP_TABLE* const non_fips_pkey_evp_methods[kNonFipsPkeyEvpMethods] = {
    &x25519_pkey_meth,
    &dh_pkey_meth,
    &dsa_pkey_meth,
};

// The object "rsa" (2.5.8.1.1), read as RSA.
constexpr uint8_t kOidRsaX500[] = {0x55, 0x08, 0x01, 0x01};

// Reading the OID advances `cbs`, which leaves just the algorithm parameters in it for the
// decoder. A malformed OID and an unknown one both give null, so the callers report both as an
// unsupported algorithm.
const EVP_PKEY_ENCODING_TABLE* parse_key_type(CBS* cbs, CBS* out_oid) {
  CBS oid;
  if (!CBS_get_asn1(cbs, &oid, CBS_ASN1_OBJECT)) return nullptr;
  *out_oid = oid;
  return evp_pkey_asn1_find_by_oid(&oid);
}

// The method is set before decoding, so the decoder receives an envelope that already has its
// type.
EVP_PKEY* new_with_method(const EVP_PKEY_ENCODING_TABLE* method) {
  EVP_PKEY* ret = EVP_PKEY_new();
  if (ret != nullptr) evp_pkey_set_method(ret, method);
  return ret;
}

using Encoder = int (*)(CBB*, const EVP_PKEY*);

// Writes `key` with the encoder that `slot` picks from its table.
int marshal_with(CBB* cbb, const EVP_PKEY* key, Encoder EVP_PKEY_ENCODING_TABLE::*slot) {
  // A null key, a key without a table and a table with an empty slot all end in the same error.
  // The DH table has no `priv_encode`, for example, so writing a DH private key stops here.
  const Encoder encoder =
      key == nullptr || key->encoding == nullptr ? nullptr : key->encoding->*slot;
  if (encoder == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return encoder(cbb, key);
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE* const* TAZULC_non_fips_pkey_evp_asn1_methods() {
  return asn1_evp_pkey_methods;
}

const EVP_PKEY_OP_TABLE* const* TAZULC_non_fips_pkey_evp_methods() {
  return non_fips_pkey_evp_methods;
}

const EVP_PKEY_ENCODING_TABLE* evp_pkey_asn1_find(int type) {
  for (size_t i = 0; i < kAsn1EvpPkeyMethods; i++) {
    if (asn1_evp_pkey_methods[i]->pkey_id == type) return asn1_evp_pkey_methods[i];
  }
  // An unknown type gives null without queuing an error.
  return nullptr;
}

const EVP_PKEY_ENCODING_TABLE* evp_pkey_asn1_find_by_oid(const CBS* oid) {
  for (size_t i = 0; i < kAsn1EvpPkeyMethods; i++) {
    const EVP_PKEY_ENCODING_TABLE* m = asn1_evp_pkey_methods[i];
    // A table with a zero OID length matches just an empty OID, and the length test then skips the
    // byte comparison.
    if (CBS_len(oid) == m->oid_len && (m->oid_len == 0 || CBS_mem_equal(oid, m->oid, m->oid_len))) {
      return m;
    }
  }
  // This alias is tried after the tables, and it yields the plain RSA table, so the key is written
  // back with that table's own OID.
  if (CBS_mem_equal(oid, kOidRsaX500, sizeof(kOidRsaX500))) return &rsa_asn1_meth;
  // The last resort looks the identifier up among the PQDSA algorithms; its null means that the
  // key type is unknown.
  return PQDSA_find_asn1_by_nid(OBJ_cbs2nid(oid));
}

EVP_PKEY* EVP_parse_public_key(CBS* cbs) {
  CBS spki, algorithm, key;
  uint8_t padding;
  // The outer sequence must end right after the bit string, while bytes behind the whole structure
  // stay in `cbs` for the caller.
  if (!CBS_get_asn1(cbs, &spki, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&spki, &key, CBS_ASN1_BITSTRING) || CBS_len(&spki) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ENCODING_TABLE* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    return nullptr;
  }
  // Every key type's public key is a whole number of bytes.
  if (!CBS_get_u8(&key, &padding) || padding != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  EVP_PKEY* ret = new_with_method(method);
  if (ret == nullptr) return nullptr;
  // A table may exist for a type that has no public key form, so each decoder slot is checked
  // before the call.
  if (method->pub_decode == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  // The decoder reports its own errors; here the half-built envelope is just released.
  if (!method->pub_decode(ret, &oid, &algorithm, &key)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

EVP_PKEY* EVP_parse_private_key(CBS* cbs) {
  CBS pkcs8, algorithm, key;
  uint64_t version;
  // Versions 0 and 1 are accepted. The public key field further down needs version 1.
  if (!CBS_get_asn1(cbs, &pkcs8, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&pkcs8, &version) ||
      version > 1 || !CBS_get_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&pkcs8, &key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  CBS oid;
  const EVP_PKEY_ENCODING_TABLE* method = parse_key_type(&algorithm, &oid);
  if (method == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    return nullptr;
  }
  constexpr uint32_t kAttributesTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
  constexpr uint32_t kPublicKeyTag = CBS_ASN1_CONTEXT_SPECIFIC | 1;
  // The optional attributes are stepped over without being kept; a field that has the tag but does
  // not parse is an error.
  if (CBS_peek_asn1_tag(&pkcs8, kAttributesTag) && !CBS_get_asn1(&pkcs8, nullptr, kAttributesTag)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  CBS public_key;
  // A null pointer tells the decoder that no public key was sent, which differs from one that is
  // present but empty.
  CBS* public_key_ptr = nullptr;
  if (CBS_peek_asn1_tag(&pkcs8, kPublicKeyTag)) {
    // A version 0 structure that carries a public key is refused rather than read without it.
    if (version != 1 || !CBS_get_asn1(&pkcs8, &public_key, kPublicKeyTag)) {
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
      return nullptr;
    }
    public_key_ptr = &public_key;
  }
  EVP_PKEY* ret = new_with_method(method);
  if (ret == nullptr) return nullptr;
  if (method->priv_decode == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonUnsupportedAlgorithm);
    EVP_PKEY_free(ret);
    return nullptr;
  }
  // The decoder decides what to do with the optional public key; the DSA one, for instance,
  // refuses any.
  if (!method->priv_decode(ret, &oid, &algorithm, &key, public_key_ptr)) {
    EVP_PKEY_free(ret);
    return nullptr;
  }
  return ret;
}

int EVP_marshal_public_key(CBB* cbb, const EVP_PKEY* key) {
  return marshal_with(cbb, key, &EVP_PKEY_ENCODING_TABLE::pub_encode);
}

int EVP_marshal_private_key(CBB* cbb, const EVP_PKEY* key) {
  return marshal_with(cbb, key, &EVP_PKEY_ENCODING_TABLE::priv_encode);
}

// Asks for the separate `priv_encode_v2` slot, so a type can support the first private form and
// still fail here, as DSA does.
int EVP_marshal_private_key_v2(CBB* cbb, const EVP_PKEY* key) {
  return marshal_with(cbb, key, &EVP_PKEY_ENCODING_TABLE::priv_encode_v2);
}

}  // namespace tazu_lc
