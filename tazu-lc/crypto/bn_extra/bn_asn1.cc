// DER INTEGERs to and from big numbers (non-negative values only).

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

int BN_parse_asn1_unsigned(CBS* cbs, BIGNUM* ret) {
  CBS child;
  int is_negative;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_INTEGER) ||
      !CBS_is_valid_asn1_integer(&child, &is_negative)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBadEncoding);
    return 0;
  }
  if (is_negative) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  // Without the sign byte the number comes out at its minimal width (DER allows no other
  // leading zero), so a secret value read here is never trimmed later.
  if (CBS_len(&child) > 1 && CBS_data(&child)[0] == 0) CBS_skip(&child, 1);
  return BN_bin2bn(CBS_data(&child), CBS_len(&child), ret) != nullptr;
}

int BN_marshal_asn1(CBB* cbb, const BIGNUM* bn) {
  if (BN_is_negative(bn)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_INTEGER) ||
      // A leading zero keeps the first content bit clear (and encodes zero as 00).
      (BN_num_bits(bn) % 8 == 0 && !CBB_add_u8(&child, 0x00)) ||
      !BN_bn2cbb_padded(&child, (BN_num_bytes)(bn), bn) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEncodeError);
    return 0;
  }
  return 1;
}

int bn_parse_asn1_new(CBS* cbs, BIGNUM** out) {
  TAZULC_ASSERT(*out == nullptr);
  *out = BN_new();
  return *out != nullptr && BN_parse_asn1_unsigned(cbs, *out);
}

int bn_marshal_asn1_present(CBB* cbb, const BIGNUM* bn, int library, int reason) {
  if (bn == nullptr) {
    OPENSSL_PUT_ERROR(library, reason);
    return 0;
  }
  return BN_marshal_asn1(cbb, bn);
}

}  // namespace tazu_lc
