// PKCS #3 DHParameter: SEQUENCE { prime INTEGER, base INTEGER, privateValueLength INTEGER
// OPTIONAL }.

#include <cstdint>

#include "crypto/fipsmodule/dh/internal.h"

namespace tazu_lc {

// Consumes one SEQUENCE from cbs and returns a new DH that the caller owns, or null with an error
// queued. Numbers are parsed straight into the new object, so a single DH_free on failure releases
// whatever was read.
DH* DH_parse_parameters(CBS* cbs) {
  DH* ret = DH_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  bool ok = CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) && bn_parse_asn1_new(&child, &ret->p) &&
            bn_parse_asn1_new(&child, &ret->g);
  if (ok && CBS_len(&child) != 0) {
    uint64_t priv_length = 0;
    // The bound keeps the narrowing cast below from losing bits in any value that is accepted.
    ok = CBS_get_asn1_uint64(&child, &priv_length) && priv_length <= UINT32_MAX;
    ret->priv_length = static_cast<unsigned>(priv_length);
  }
  // The second length check rejects data after the optional third integer.
  ok = ok && CBS_len(&child) == 0 && dh_check_params_fast(ret);
  if (!ok) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonDecodeError);
    DH_free(ret);
    return nullptr;
  }
  return ret;
}

// A priv_length of zero means absent, so the field is then omitted.
int DH_marshal_parameters(CBB* cbb, const DH* dh) {
  CBB child;
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) ||
      !bn_marshal_asn1_present(&child, dh->p, kErrLibDh, kErrReasonPassedNullParameter) ||
      !bn_marshal_asn1_present(&child, dh->g, kErrLibDh, kErrReasonPassedNullParameter) ||
      (dh->priv_length != 0 && !CBB_add_asn1_uint64(&child, dh->priv_length)) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonEncodeError);
    return 0;
  }
  return 1;
}

}  // namespace tazu_lc
