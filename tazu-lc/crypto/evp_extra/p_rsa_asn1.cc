// The RSA and RSA-PSS encoding tables: SubjectPublicKeyInfo and PKCS#8 forms, comparison,
// size and release. RSA-PSS keys can be read (with their parameters) but not written.
#include "crypto/fipsmodule/evp/internal.h"
#include "crypto/fipsmodule/rsa/internal.h"
#include "tazu_lc/bn.h"
#include "tazu_lc/rsa.h"

namespace tazu_lc {

namespace {

// Turns RSA keys into DER and back for two key types that differ in their AlgorithmIdentifier and
// share comparison, size and release. Plain RSA has its own encoders and decoders, while both
// RSA-PSS decoders go through rsa_pss_decode, which reads the parameters before the key and stores
// them in the RSA object. A decoder hands its RSA to the envelope once the key input is fully
// consumed, and frees it itself if it fails before that.
constexpr uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};

const RSA* rsa_of(const EVP_PKEY* pkey) { return static_cast<const RSA*>(pkey->key); }

// SEQUENCE { OID rsaEncryption, NULL }.
bool add_algorithm(CBB* out) {
  CBB algorithm, oid, null;
  // The null child is opened and left empty, so it becomes 05 00. The sequence content is the
  // 11-byte OID element plus these 2 bytes, 13 in all.
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kRsaOid, sizeof(kRsaOid)) &&
         CBB_add_asn1(&algorithm, &null, CBS_ASN1_NULL) &&
         CBB_flush(out);  // the children live in this frame
}

int rsa_pub_encode(CBB* out, const EVP_PKEY* key) {
  CBB spki, key_bitstring;
  if (!CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) || !add_algorithm(&spki) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !RSA_marshal_public_key(&key_bitstring, rsa_of(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int rsa_pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* /*params*/, CBS* key) {
  // The parameters are not examined: NULL, absent or anything else is accepted.
  RSA* rsa = RSA_parse_public_key(key);
  // The parser advances key and can succeed with bytes left over; rsa is then non-null and has to
  // be freed.
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    RSA_free(rsa);
    return 0;
  }
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

// Reads the RSASSA-PSS parameters, then the key with `parse`; the key keeps the record.
int rsa_pss_decode(EVP_PKEY* out, CBS* params, CBS* key, RSA* (*parse)(CBS*)) {
  RSASSA_PSS_PARAMS* pss = nullptr;
  if (!RSASSA_PSS_parse_params(params, &pss)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  RSA* rsa = parse(key);
  // Until pss is attached to an RSA, this function owns it and must release it.
  if (rsa == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    RSASSA_PSS_PARAMS_free(pss);
    return 0;
  }
  // Ownership of pss moves to rsa here, so later failures free rsa alone; freeing pss as well
  // would release it twice.
  rsa->pss_params = pss;
  // The type is given explicitly because EVP_PKEY_assign_RSA would label the envelope as plain
  // RSA.
  if (CBS_len(key) != 0 || !EVP_PKEY_assign(out, kEvpPkeyRsaPss, rsa)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    RSA_free(rsa);
    return 0;
  }
  return 1;
}

int rsa_pss_pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key) {
  return rsa_pss_decode(out, params, key, RSA_parse_public_key);
}

int rsa_pss_priv_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key, CBS* /*pubkey*/) {
  return rsa_pss_decode(out, params, key, RSA_parse_private_key);
}

int rsa_priv_encode(CBB* out, const EVP_PKEY* key) {
  CBB pkcs8, private_key;
  // PKCS#8 version 0 and the algorithm come first, then the RSAPrivateKey wrapped in an OCTET
  // STRING.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_algorithm(&pkcs8) || !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !RSA_marshal_private_key(&private_key, rsa_of(key)) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int rsa_priv_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key, CBS* pubkey) {
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  // The parameters must be exactly one empty NULL.
  CBS null;
  // The bytes 05 00 pass. Absent parameters fail the first test, 05 01 00 the second and 05 00 05
  // 00 the third. This is stricter than rsa_pub_decode.
  if (!CBS_get_asn1(params, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  RSA* rsa = RSA_parse_private_key(key);
  if (rsa == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    RSA_free(rsa);
    return 0;
  }
  EVP_PKEY_assign_RSA(out, rsa);
  return 1;
}

// Compares modulus and public exponent, giving 1 or 0 and no separate error value. The RSA-PSS
// table uses it too, so PSS parameters do not affect the result.
int rsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  return BN_cmp(RSA_get0_n(rsa_of(b)), RSA_get0_n(rsa_of(a))) == 0 &&
         BN_cmp(RSA_get0_e(rsa_of(b)), RSA_get0_e(rsa_of(a))) == 0;
}

int rsa_opaque(const EVP_PKEY* pkey) { return RSA_is_opaque(rsa_of(pkey)); }
// The modulus length in bytes, which is also the signature length: 2048 bits give 256.
int int_rsa_size(const EVP_PKEY* pkey) { return static_cast<int>(RSA_size(rsa_of(pkey))); }
int rsa_bits(const EVP_PKEY* pkey) { return static_cast<int>(RSA_bits(rsa_of(pkey))); }
void int_rsa_free(EVP_PKEY* pkey) {
  RSA_free(static_cast<RSA*>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE rsa_asn1_meth = {
    kEvpPkeyRsa,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01},
    9,
    "RSA",
    "OpenSSL RSA method",
    rsa_pub_decode,
    rsa_pub_encode,
    rsa_pub_cmp,
    rsa_priv_decode,
    rsa_priv_encode,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    rsa_opaque,
    int_rsa_size,
    rsa_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    int_rsa_free,
};

// The OID differs from rsaEncryption in its last byte, 0x0a in place of 0x01.
const EVP_PKEY_ENCODING_TABLE rsa_pss_asn1_meth = {
    kEvpPkeyRsaPss,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a},
    9,
    "RSA-PSS",
    "OpenSSL RSA-PSS method",
    rsa_pss_pub_decode,
    nullptr /* pub_encode */,
    rsa_pub_cmp,
    rsa_pss_priv_decode,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    rsa_opaque,
    int_rsa_size,
    rsa_bits,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    int_rsa_free,
};

}  // namespace tazu_lc
