// The ML-DSA encoding table: SubjectPublicKeyInfo and PKCS#8 (seed form written; seed and
// expanded-key forms read) with the parameter set's OID and no parameters, raw keys,
// comparison, sizes and release.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/obj.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {

namespace {

const PQDSA_KEY* key_of(const EVP_PKEY* pkey) { return static_cast<const PQDSA_KEY*>(pkey->key); }

// The parameter set named by the AlgorithmIdentifier, installed as an empty key of that
// set; reason 102 for parameters or an OID of no ML-DSA set.
PQDSA_KEY* start_decode(EVP_PKEY* out, CBS* oid, CBS* params) {
  if (CBS_len(params) != 0 || !EVP_PKEY_pqdsa_set_params(out, OBJ_cbs2nid(oid))) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  return static_cast<PQDSA_KEY*>(out->key);
}

int pqdsa_pub_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key) {
  PQDSA_KEY* pqdsa_key = start_decode(out, oid, params);
  return pqdsa_key != nullptr && PQDSA_KEY_set_raw_public_key(pqdsa_key, key);
}

// The privateKey octets: the seed in [0] (primitive) or the expanded key in an OCTET
// STRING; what follows the first element is not examined.
int pqdsa_priv_decode(EVP_PKEY* out, CBS* oid, CBS* params, CBS* key, CBS* /*pubkey*/) {
  PQDSA_KEY* pqdsa_key = start_decode(out, oid, params);
  if (pqdsa_key == nullptr) return 0;
  const PQDSA* pqdsa = pqdsa_key->pqdsa;
  const bool seed_form = CBS_peek_asn1_tag(key, CBS_ASN1_CONTEXT_SPECIFIC | 0);
  if (!seed_form && !CBS_peek_asn1_tag(key, CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  CBS element;
  if (!CBS_get_asn1(key, &element,
                    seed_form ? CBS_ASN1_CONTEXT_SPECIFIC | 0 : CBS_ASN1_OCTETSTRING)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  if (CBS_len(&element) != (seed_form ? pqdsa->keygen_seed_len : pqdsa->private_key_len)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidBufferSize);
    return 0;
  }
  return seed_form ? PQDSA_KEY_set_raw_keypair_from_seed(pqdsa_key, &element)
                   : PQDSA_KEY_set_raw_private_key(pqdsa_key, &element);
}

// SEQUENCE { OID of the set } with no parameters.
bool add_algorithm(CBB* out, const PQDSA* pqdsa) {
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, pqdsa->oid, pqdsa->oid_len) && CBB_flush(out);
}

int pqdsa_pub_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  CBB spki, key_bitstring;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki, key->pqdsa) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !CBB_add_bytes(&key_bitstring, key->public_key, key->pqdsa->public_key_len) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

// Only the seed form is written: a key read in its expanded form cannot be.
int pqdsa_priv_encode(CBB* out, const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->seed == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  CBB pkcs8, private_key, seed;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_algorithm(&pkcs8, key->pqdsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !CBB_add_asn1(&private_key, &seed, CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
      !CBB_add_bytes(&seed, key->seed, key->pqdsa->keygen_seed_len) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

// Absent public bytes are never read: such keys cannot be compared (-2).
int pqdsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const PQDSA_KEY* ka = key_of(a);
  const PQDSA_KEY* kb = key_of(b);
  if (ka == nullptr || kb == nullptr || ka->pqdsa == nullptr || kb->pqdsa == nullptr) return -2;
  if (ka->pqdsa != kb->pqdsa) return 0;
  if (ka->pqdsa->public_key_len == 0) return 1;
  if (ka->public_key == nullptr || kb->public_key == nullptr) return -2;
  return std::memcmp(ka->public_key, kb->public_key, ka->pqdsa->public_key_len) == 0;
}

int pqdsa_get_priv_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  if (pkey == nullptr || out_len == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return 0;
  }
  if (key->private_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNotAPrivateKey);
    return 0;
  }
  if (key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return 0;
  }
  return evp_copy_raw(out, out_len, key->private_key, key->pqdsa->private_key_len);
}

int pqdsa_get_pub_raw(const EVP_PKEY* pkey, uint8_t* out, size_t* out_len) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return 0;
  }
  if (key->public_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotSupportedForThisKeytype);
    return 0;
  }
  return evp_copy_raw(out, out_len, key->public_key, key->pqdsa->public_key_len);
}

// The descriptor of an envelope's key, or null with reason 124.
const PQDSA* pqdsa_of(const EVP_PKEY* pkey) {
  const PQDSA_KEY* key = key_of(pkey);
  if (key == nullptr || key->pqdsa == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoParametersSet);
    return nullptr;
  }
  return key->pqdsa;
}

int pqdsa_size(const EVP_PKEY* pkey) {
  const PQDSA* pqdsa = pqdsa_of(pkey);
  return pqdsa == nullptr ? 0 : static_cast<int>(pqdsa->signature_len);
}

int pqdsa_bits(const EVP_PKEY* pkey) {
  const PQDSA* pqdsa = pqdsa_of(pkey);
  return pqdsa == nullptr ? 0 : static_cast<int>(8 * pqdsa->public_key_len);
}

void pqdsa_free(EVP_PKEY* pkey) {
  PQDSA_KEY_free(static_cast<PQDSA_KEY*>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

// The OID is the arc of the three ML-DSA OIDs (2.16.840.1.101.3.4.3); the full OIDs reach
// this table through PQDSA_find_asn1_by_nid.
const EVP_PKEY_ENCODING_TABLE pqdsa_asn1_meth = {
    kEvpPkeyPqdsa,
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    8,
    "PQ DSA",
    "TAZU-LC PQ DSA method",
    pqdsa_pub_decode,
    pqdsa_pub_encode,
    pqdsa_pub_cmp,
    pqdsa_priv_decode,
    pqdsa_priv_encode,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    pqdsa_get_priv_raw,
    pqdsa_get_pub_raw,
    nullptr /* pkey_opaque */,
    pqdsa_size,
    pqdsa_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    pqdsa_free,
};

const EVP_PKEY_ENCODING_TABLE* PQDSA_find_asn1_by_nid(int nid) {
  switch (nid) {
    case kNidMlDsa44:
    case kNidMlDsa65:
    case kNidMlDsa87:
      return &pqdsa_asn1_meth;
    default:
      return nullptr;
  }
}

}  // namespace tazu_lc
