// The EC encoding table: SubjectPublicKeyInfo (named curves only) and PKCS#8 forms, point
// comparison, the curve as the key's parameters, size and release.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/ec.h"

namespace tazu_lc {

namespace {

// Moves EC keys between an EVP_PKEY and DER, with ec_asn1_meth as the way in to these functions.
// The decoders settle the curve before the key, because a point or private key is read against a
// group, and attach the finished EC_KEY to the envelope as their last step. The encoders write the
// algorithm through add_algorithm, then the key. The parameter slots let an envelope hold a curve
// before it has a key pair.
constexpr uint8_t kEcOid[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01};

const EC_KEY* ec_of(const EVP_PKEY* pkey) { return static_cast<const EC_KEY*>(pkey->key); }

// SEQUENCE { OID id-ecPublicKey, curve OID }.
bool add_algorithm(CBB* out, const EC_GROUP* group) {
  CBB algorithm, oid;
  // Adding the curve name to algorithm closes the open oid child, so the two OIDs land side by
  // side.
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, kEcOid, sizeof(kEcOid)) &&
         EC_KEY_marshal_curve_name(&algorithm, group) &&
         CBB_flush(out);  // the children live in this frame
}

int eckey_pub_encode(CBB* out, const EVP_PKEY* key) {
  const EC_KEY* ec_key = ec_of(key);
  const EC_GROUP* group = EC_KEY_get0_group(ec_key);
  const EC_POINT* public_key = EC_KEY_get0_public_key(ec_key);
  CBB spki, key_bitstring;
  // A missing curve or point is caught before anything is written. The leading zero byte counts
  // the unused bits of the BIT STRING; an uncompressed P-256 point adds 1 + 32 + 32 = 65 bytes, so
  // the content is 66 bytes.
  if (group == nullptr || public_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_algorithm(&spki, group) || !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !EC_POINT_point2cbb(&key_bitstring, group, public_key, kPointFormUncompressed, nullptr) ||
      !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int eckey_pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key) {
  const EC_GROUP* group = EC_KEY_parse_curve_name(params);
  // The parser advances params, so a non-zero length here means trailing data.
  if (group == nullptr || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  EC_KEY* eckey = EC_KEY_new();
  EC_POINT* point = nullptr;
  const bool ok = eckey != nullptr && EC_KEY_set_group(eckey, group) &&
                  (point = EC_POINT_new(group)) != nullptr &&
                  EC_POINT_oct2point(group, point, CBS_data(key), CBS_len(key), nullptr) &&
                  EC_KEY_set_public_key(eckey, point);
  // The key holds its own copy of the point, so this one is released on success and failure alike.
  EC_POINT_free(point);
  if (!ok) {
    EC_KEY_free(eckey);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(out, eckey);
  return 1;
}

// Translates EC_POINT_cmp, where 0 means equal, into 1 for equal, 0 for different and -2 for an
// error. The curve is taken from b alone.
int eckey_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const EC_KEY* b_key = ec_of(b);
  const int r = EC_POINT_cmp(EC_KEY_get0_group(b_key), EC_KEY_get0_public_key(ec_of(a)),
                             EC_KEY_get0_public_key(b_key), nullptr);
  if (r == 0) return 1;
  if (r == 1) return 0;
  return -2;
}

int eckey_priv_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key, CBS* pubkey) {
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_parse_parameters(params);
  if (group == nullptr || CBS_len(params) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  // The group is passed in because ECPrivateKey may omit its own parameters, as eckey_priv_encode
  // makes it do.
  EC_KEY* ec_key = EC_KEY_parse_private_key(key, group);
  // Trailing bytes are found with ec_key already allocated, so this path has to free it; after a
  // failed parse the free gets null.
  if (ec_key == nullptr || CBS_len(key) != 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    EC_KEY_free(ec_key);
    return 0;
  }
  EVP_PKEY_assign_EC_KEY(out, ec_key);
  return 1;
}

int eckey_priv_encode(CBB* out, const EVP_PKEY* key) {
  const EC_KEY* ec_key = ec_of(key);
  // The AlgorithmIdentifier names the curve: leave the parameters out of ECPrivateKey.
  const unsigned enc_flags = EC_KEY_get_enc_flags(ec_key) | kEcPkeyNoParameters;
  CBB pkcs8, private_key;
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !add_algorithm(&pkcs8, EC_KEY_get0_group(ec_key)) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !EC_KEY_marshal_private_key(&private_key, ec_key, enc_flags) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int eckey_opaque(const EVP_PKEY* pkey) { return EC_KEY_is_opaque(ec_of(pkey)); }
// Upper bound for a DER signature: with P-256, r and s take up to 35 bytes each with their
// headers, plus 2 for the SEQUENCE, giving 72.
int int_ec_size(const EVP_PKEY* pkey) { return static_cast<int>(ECDSA_size(ec_of(pkey))); }

int ec_bits(const EVP_PKEY* pkey) {
  const EC_GROUP* group = EC_KEY_get0_group(ec_of(pkey));
  if (group == nullptr) {
    ERR_clear_error();
    return 0;
  }
  return EC_GROUP_order_bits(group);
}

int ec_missing_parameters(const EVP_PKEY* pkey) {
  return pkey->key == nullptr || EC_KEY_get0_group(ec_of(pkey)) == nullptr;
}

int ec_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  if (from->key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  const EC_GROUP* group = EC_KEY_get0_group(ec_of(from));
  if (group == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  // An empty destination gets a new EC_KEY, which stays attached even if setting the group fails;
  // int_ec_free releases it later.
  if (to->key == nullptr) {
    to->key = EC_KEY_new();
    if (to->key == nullptr) return 0;
  }
  return EC_KEY_set_group(static_cast<EC_KEY*>(to->key), group);
}

// Gives 1 for the same curve, 0 for different curves and -2 when either side lacks a key or curve.
// EC_GROUP_cmp returns 0 for equal, hence the inversion.
int ec_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (a->key == nullptr || b->key == nullptr) return -2;
  const EC_GROUP* group_a = EC_KEY_get0_group(ec_of(a));
  const EC_GROUP* group_b = EC_KEY_get0_group(ec_of(b));
  if (group_a == nullptr || group_b == nullptr) return -2;
  return EC_GROUP_cmp(group_a, group_b, nullptr) == 0 ? 1 : 0;
}

void int_ec_free(EVP_PKEY* pkey) {
  EC_KEY_free(static_cast<EC_KEY*>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE ec_asn1_meth = {
    kEvpPkeyEc,
    {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01},
    7,
    "EC",
    "OpenSSL EC algorithm",
    eckey_pub_decode,
    eckey_pub_encode,
    eckey_pub_cmp,
    eckey_priv_decode,
    eckey_priv_encode,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    eckey_opaque,
    int_ec_size,
    ec_bits,
    ec_missing_parameters,
    ec_copy_parameters,
    ec_cmp_parameters,
    int_ec_free,
};

}  // namespace tazu_lc
