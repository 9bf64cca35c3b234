// DER encodings: RFC 5915 ECPrivateKey, named curves, explicit parameters of the built-in
// curves, and ECDSA-Sig-Value.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

namespace {

// Reads and writes elliptic-curve keys, curve identifiers and ECDSA signatures as DER. A curve,
// whether named or spelled out in full, is resolved to one of the built-in groups in kAllGroups;
// explicit parameters are only compared, never used to build a group. The private-key parser
// settles the curve first, then fills in the private value and the public point, and checks the
// finished key last. Parsers working on a CBS leave the bytes after their element to the caller,
// while ECDSA_SIG_from_bytes rejects such bytes.
constexpr uint32_t kParametersTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr uint32_t kPublicKeyTag = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
// 1.2.840.10045.1.1, the prime-field type.
const uint8_t kPrimeField[] = {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01};

using GroupFn = const EC_GROUP* (*)();
const GroupFn kAllGroups[] = {EC_group_p224, EC_group_p256, EC_group_p384, EC_group_p521,
                              EC_group_secp256k1};

// Whether the big-endian contents (leading zeros allowed) equal the number.
int integers_equal(const CBS* bytes, const BIGNUM* bn) {
  // Works on a copy, so the caller's view is not moved. 00 00 05 shrinks to 05 and matches 5.
  CBS copy = *bytes;
  while (CBS_len(&copy) > 0 && CBS_data(&copy)[0] == 0) CBS_skip(&copy, 1);
  if (CBS_len(&copy) > EC_MAX_BYTES) return 0;
  uint8_t buf[EC_MAX_BYTES];
  // Fails when the number needs more bytes than are left, as 0x0105 does against 05. That is a
  // plain mismatch, so the error is cleared; note that this empties the whole error queue.
  if (!BN_bn2bin_padded(buf, CBS_len(&copy), bn)) {
    ERR_clear_error();
    return 0;
  }
  return CBS_mem_equal(&copy, buf, CBS_len(&copy));
}

const EC_GROUP* parse_explicit_parameters(CBS* cbs) {
  CBS params, field_id, field_type, curve, base, prime, a, b, order;
  uint64_t version;
  // Reads the fields in their fixed order. The curve's optional BIT STRING is skipped without
  // being stored or compared.
  if (!CBS_get_asn1(cbs, &params, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&params, &version) ||
      version != 1 || !CBS_get_asn1(&params, &field_id, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&field_id, &field_type, CBS_ASN1_OBJECT) ||
      !CBS_mem_equal(&field_type, kPrimeField, sizeof(kPrimeField)) ||
      !CBS_get_asn1(&field_id, &prime, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&prime) ||
      CBS_len(&field_id) != 0 || !CBS_get_asn1(&params, &curve, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&curve, &a, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&curve, &b, CBS_ASN1_OCTETSTRING) ||
      (CBS_len(&curve) != 0 && !CBS_get_asn1(&curve, nullptr, CBS_ASN1_BITSTRING)) ||
      CBS_len(&curve) != 0 || !CBS_get_asn1(&params, &base, CBS_ASN1_OCTETSTRING) ||
      !CBS_get_asn1(&params, &order, CBS_ASN1_INTEGER) || !CBS_is_unsigned_asn1_integer(&order)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return nullptr;
  }
  int has_cofactor;
  CBS cofactor;
  if (!CBS_get_optional_asn1(&params, &cofactor, &has_cofactor, CBS_ASN1_INTEGER) ||
      CBS_len(&params) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return nullptr;
  }
  // The built-in curves all have cofactor 1, so another value cannot match. An absent cofactor is
  // accepted.
  if (has_cofactor && (CBS_len(&cofactor) != 1 || CBS_data(&cofactor)[0] != 1)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
    return nullptr;
  }
  uint8_t form;
  if (!CBS_get_u8(&base, &form) || form != kPointFormUncompressed) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidForm);
    return nullptr;
  }
  // x and y must be equally long: for P-256, 64 bytes follow the form byte and split into 32 and
  // 32.
  if (CBS_len(&base) % 2 != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return nullptr;
  }
  CBS base_x, base_y;
  const size_t half = CBS_len(&base) / 2;
  CBS_init(&base_x, CBS_data(&base), half);
  CBS_init(&base_y, CBS_data(&base) + half, half);
  const EC_GROUP* found = nullptr;
  // The order picks the single candidate, as it differs between the five curves; the other
  // parameters are then compared with that candidate.
  for (GroupFn fn : kAllGroups) {
    if (integers_equal(&order, EC_GROUP_get0_order(fn()))) {
      found = fn();
      break;
    }
  }
  if (found == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
    return nullptr;
  }
  // BN_free accepts null, so all five are released alike whether or not an allocation or
  // comparison failed.
  BIGNUM *p = BN_new(), *ba = BN_new(), *bb = BN_new(), *gx = BN_new(), *gy = BN_new();
  int ok =
      p && ba && bb && gx && gy && EC_GROUP_get_curve_GFp(found, p, ba, bb, nullptr) &&
      EC_POINT_get_affine_coordinates_GFp(found, EC_GROUP_get0_generator(found), gx, gy, nullptr) &&
      integers_equal(&prime, p) && integers_equal(&a, ba) && integers_equal(&b, bb) &&
      integers_equal(&base_x, gx) && integers_equal(&base_y, gy);
  BN_free(p);
  BN_free(ba);
  BN_free(bb);
  BN_free(gx);
  BN_free(gy);
  if (!ok) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
    return nullptr;
  }
  return found;
}

}  // namespace

const EC_GROUP* EC_KEY_parse_curve_name(CBS* cbs) {
  CBS named;
  if (!CBS_get_asn1(cbs, &named, CBS_ASN1_OBJECT)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return nullptr;
  }
  for (GroupFn fn : kAllGroups) {
    const EC_GROUP* g = fn();
    if (CBS_mem_equal(&named, g->oid, g->oid_len)) return g;
  }
  TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
  return nullptr;
}

int EC_KEY_marshal_curve_name(CBB* cbb, const EC_GROUP* group) {
  // A group without an object identifier cannot be named in DER.
  if (group->oid_len == 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonUnknownGroup);
    return 0;
  }
  CBB child;
  return CBB_add_asn1(cbb, &child, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&child, group->oid, group->oid_len) && CBB_flush(cbb);
}

const EC_GROUP* EC_KEY_parse_parameters(CBS* cbs) {
  // Peeking consumes nothing, so the chosen parser still sees the whole element.
  if (!CBS_peek_asn1_tag(cbs, CBS_ASN1_SEQUENCE)) return EC_KEY_parse_curve_name(cbs);
  return parse_explicit_parameters(cbs);
}

EC_KEY* EC_KEY_parse_private_key(CBS* cbs, const EC_GROUP* group) {
  CBS ec_private_key, private_key;
  uint64_t version;
  if (!CBS_get_asn1(cbs, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1_uint64(&ec_private_key, &version) || version != 1 ||
      !CBS_get_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return nullptr;
  }
  if (CBS_peek_asn1_tag(&ec_private_key, kParametersTag)) {
    CBS child;
    if (!CBS_get_asn1(&ec_private_key, &child, kParametersTag)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
      return nullptr;
    }
    const EC_GROUP* inner = EC_KEY_parse_parameters(&child);
    if (inner == nullptr) return nullptr;
    // A group passed in states the curve expected, and embedded parameters must agree with it.
    // With a null group they alone decide the curve.
    if (group != nullptr && EC_GROUP_cmp(group, inner, nullptr) != 0) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonGroupMismatch);
      return nullptr;
    }
    group = inner;
    if (CBS_len(&child) != 0) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
      return nullptr;
    }
  }
  if (group == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonMissingParameters);
    return nullptr;
  }
  // From here on failures go through err, since ret and priv must be freed.
  EC_KEY* ret = EC_KEY_new();
  BIGNUM* priv = nullptr;
  if (ret == nullptr || !EC_KEY_set_group(ret, group)) goto err;
  priv = BN_bin2bn(CBS_data(&private_key), CBS_len(&private_key), nullptr);
  ret->pub_key = EC_POINT_new(group);
  if (priv == nullptr || ret->pub_key == nullptr || !EC_KEY_set_private_key(ret, priv)) goto err;
  if (CBS_peek_asn1_tag(&ec_private_key, kPublicKeyTag)) {
    CBS child, public_key;
    uint8_t padding;
    // The BIT STRING begins with its count of unused bits, which must be 0 for whole bytes. At
    // least one byte must follow, because the form byte is read below.
    if (!CBS_get_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBS_get_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || CBS_len(&child) != 0 ||
        !CBS_get_u8(&public_key, &padding) || padding != 0 || CBS_len(&public_key) == 0 ||
        !EC_POINT_oct2point(group, ret->pub_key, CBS_data(&public_key), CBS_len(&public_key),
                            nullptr)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
      goto err;
    }
    // Clears the bit that carries y's parity, so 02 and 03 both give 02 while 04 stays 04; writing
    // the key can then use the same form.
    ret->conv_form = CBS_data(&public_key)[0] & ~1;
  } else {
    // Without an encoded point the public key is computed as private value times generator. The
    // flag records that it was absent.
    if (!ec_point_mul_scalar_base(group, &ret->pub_key->raw, &ret->priv_key->scalar)) goto err;
    ret->enc_flag |= kEcPkeyNoPubkey;
  }
  if (CBS_len(&ec_private_key) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    goto err;
  }
  // Runs last because it needs both the private value and the point in place.
  if (!EC_KEY_check_key(ret)) goto err;
  BN_free(priv);
  return ret;
err:
  EC_KEY_free(ret);
  BN_free(priv);
  return nullptr;
}

int EC_KEY_marshal_private_key(CBB* cbb, const EC_KEY* key, unsigned enc_flags) {
  if (key == nullptr || key->group == nullptr || key->priv_key == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  CBB ec_private_key, private_key;
  // The private value is padded to the byte length of the order, 32 bytes for P-256 and 66 for
  // P-521, so leading zeros do not shorten the output.
  if (!CBB_add_asn1(cbb, &ec_private_key, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1_uint64(&ec_private_key, 1) ||
      !CBB_add_asn1(&ec_private_key, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_bn2cbb_padded(&private_key, BN_num_bytes(EC_GROUP_get0_order(key->group)),
                        EC_KEY_get0_private_key(key))) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonEncodeError);
    return 0;
  }
  if (!(enc_flags & kEcPkeyNoParameters)) {
    CBB child;
    // The flush completes this child, which must happen before the next element is added to the
    // same parent.
    if (!CBB_add_asn1(&ec_private_key, &child, kParametersTag) ||
        !EC_KEY_marshal_curve_name(&child, key->group) || !CBB_flush(&ec_private_key)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonEncodeError);
      return 0;
    }
  }
  // enc_flags comes from the caller; the key's own enc_flag is not consulted.
  if (!(enc_flags & kEcPkeyNoPubkey) && key->pub_key != nullptr) {
    CBB child, public_key;
    if (!CBB_add_asn1(&ec_private_key, &child, kPublicKeyTag) ||
        !CBB_add_asn1(&child, &public_key, CBS_ASN1_BITSTRING) || !CBB_add_u8(&public_key, 0) ||
        !EC_POINT_point2cbb(&public_key, key->group, key->pub_key, key->conv_form, nullptr) ||
        !CBB_flush(&ec_private_key)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonEncodeError);
      return 0;
    }
  }
  if (!CBB_flush(cbb)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonEncodeError);
    return 0;
  }
  return 1;
}

// ---- ECDSA-Sig-Value -------------------------------------------------------------------

ECDSA_SIG* ECDSA_SIG_parse(CBS* cbs) {
  // r and s are filled in place inside the new object, so freeing ret covers a partial parse.
  ECDSA_SIG* ret = ECDSA_SIG_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !BN_parse_asn1_unsigned(&child, ret->r) ||
      !BN_parse_asn1_unsigned(&child, ret->s) || CBS_len(&child) != 0) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonBadSignature);
    ECDSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

ECDSA_SIG* ECDSA_SIG_from_bytes(const uint8_t* in, size_t len) {
  CBS cbs;
  CBS_init(&cbs, in, len);
  ECDSA_SIG* ret = ECDSA_SIG_parse(&cbs);
  if (ret == nullptr) return nullptr;
  if (CBS_len(&cbs) != 0) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonBadSignature);
    ECDSA_SIG_free(ret);
    return nullptr;
  }
  return ret;
}

int ECDSA_SIG_marshal(CBB* cbb, const ECDSA_SIG* sig) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !BN_marshal_asn1(&child, sig->r) ||
      !BN_marshal_asn1(&child, sig->s) || !CBB_flush(cbb)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonEncodeError);
    return 0;
  }
  return 1;
}

int ECDSA_SIG_to_bytes(uint8_t** out, size_t* out_len, const ECDSA_SIG* sig) {
  CBB cbb;
  // Zeroing first makes CBB_cleanup valid even if CBB_init fails.
  CBB_zero(&cbb);
  // On success the buffer passes to the caller, who must release it with OPENSSL_free.
  if (!CBB_init(&cbb, 0) || !ECDSA_SIG_marshal(&cbb, sig) || !CBB_finish(&cbb, out, out_len)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonEncodeError);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

namespace {

size_t der_len_len(size_t len) {
  // Lengths below 128 fit one byte; others take a count byte plus their own bytes, so 138 needs 2.
  if (len < 0x80) return 1;
  size_t n = 1;
  while (len > 0) {
    n++;
    len >>= 8;
  }
  return n;
}

}  // namespace

size_t ECDSA_size(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) return 0;
  const size_t order_len = BN_num_bytes(EC_GROUP_get0_order(key->group));
  // The spare byte is for the leading zero that a number with its top bit set needs. For P-256
  // that gives 1 + 1 + 33 = 35 per INTEGER and 1 + 1 + 70 = 72 in all; for P-521, 69 each and 1 +
  // 2 + 138 = 141.
  const size_t integer_len = 1 + der_len_len(order_len + 1) + order_len + 1;
  return 1 + der_len_len(2 * integer_len) + 2 * integer_len;
}

}  // namespace tazu_lc
