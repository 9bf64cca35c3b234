// DSA-Sig-Value (SEQUENCE { r, s }) and Dss-Parms (SEQUENCE { p, q, g }).

#include <initializer_list>

#include "crypto/dsa/internal.h"

namespace tazu_lc {

namespace {

// A SEQUENCE of exactly these INTEGERs, each into its empty slot.
bool parse_sequence(CBS* cbs, std::initializer_list<BIGNUM**> slots) {
  CBS child;
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE)) return false;
  for (BIGNUM** slot : slots) {
    // On failure the slots filled so far keep their numbers, so the caller must free the object
    // that holds them.
    if (!bn_parse_asn1_new(&child, slot)) return false;
  }
  // Bytes after the last INTEGER inside the SEQUENCE make it invalid; bytes after the SEQUENCE
  // itself stay in cbs for the caller.
  return CBS_len(&child) == 0;
}

int marshal_sequence(CBB* cbb, std::initializer_list<const BIGNUM*> values) {
  CBB child;
  bool ok = CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE);
  for (const BIGNUM* bn : values) {
    // Once one step fails the rest are skipped, and a number that is absent makes the whole
    // encoding fail.
    ok = ok && bn_marshal_asn1_present(&child, bn, kErrLibDsa, kErrReasonPassedNullParameter);
  }
  if (!ok || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonEncodeError);
    return 0;
  }
  return 1;
}

}  // namespace

DSA_SIG* DSA_SIG_parse(CBS* cbs) {
  DSA_SIG* sig = DSA_SIG_new();
  if (sig == nullptr) return nullptr;
  if (!parse_sequence(cbs, {&sig->r, &sig->s})) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonDecodeError);
    DSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

int DSA_SIG_marshal(CBB* cbb, const DSA_SIG* sig) {
  return marshal_sequence(cbb, {sig->r, sig->s});
}

DSA* DSA_parse_parameters(CBS* cbs) {
  DSA* dsa = DSA_new();
  if (dsa == nullptr) return nullptr;
  if (!parse_sequence(cbs, {&dsa->p, &dsa->q, &dsa->g})) {
    OPENSSL_PUT_ERROR(kErrLibDsa, kDsaReasonDecodeError);
    DSA_free(dsa);
    return nullptr;
  }
  // Well-formed DER may still hold unusable numbers. dsa_check_key reports its own error, so no
  // decode error is added here.
  if (!dsa_check_key(dsa)) {
    DSA_free(dsa);
    return nullptr;
  }
  return dsa;
}

int DSA_marshal_parameters(CBB* cbb, const DSA* dsa) {
  return marshal_sequence(cbb, {dsa->p, dsa->q, dsa->g});
}

}  // namespace tazu_lc
