// The DH encoding table: the SubjectPublicKeyInfo form with PKCS #3 DHParameter (DH keys
// have no PKCS#8 form here), comparisons, parameter copies, size and release.
#include "crypto/fipsmodule/dh/internal.h"
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

const DH* dh_of(const EVP_PKEY* pkey) { return static_cast<const DH*>(pkey->key); }

bool has_parameters(const DH* dh) { return dh != nullptr && dh->p != nullptr && dh->g != nullptr; }

int dh_pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key) {
  if (out == nullptr || params == nullptr || key == nullptr || CBS_len(params) == 0 ||
      CBS_len(key) == 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  // Bytes after the DHParameter and after the public value are not looked at.
  DH* dh = DH_parse_parameters(params);
  BIGNUM* value = BN_new();
  int flags = 0;
  if (dh == nullptr || value == nullptr || !BN_parse_asn1_unsigned(key, value) ||
      !DH_check_pub_key(dh, value, &flags) || flags != 0 || !DH_set0_key(dh, value, nullptr)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    BN_free(value);
    DH_free(dh);
    return 0;
  }
  EVP_PKEY_assign_DH(out, dh);
  return 1;
}

int dh_pub_encode(CBB* out, const EVP_PKEY* key) {
  const DH* dh = dh_of(key);
  CBB spki, algorithm, oid, key_bitstring;
  if (!has_parameters(dh) || dh->pub_key == nullptr ||
      !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&spki, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, dh_asn1_meth.oid, dh_asn1_meth.oid_len) ||
      !DH_marshal_parameters(&algorithm, dh) ||
      !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !BN_marshal_asn1(&key_bitstring, dh->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

int dh_param_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DH* da = dh_of(a);
  const DH* db = dh_of(b);
  if (!has_parameters(da) || !has_parameters(db)) return -2;
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->g, db->g) == 0;
}

// Keys without a public value are never equal to anything.
int dh_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  if (dh_param_cmp(a, b) != 1) return 0;
  const BIGNUM* pa = dh_of(a)->pub_key;
  const BIGNUM* pb = dh_of(b)->pub_key;
  return pa != nullptr && pb != nullptr && BN_cmp(pa, pb) == 0;
}

int dh_size(const EVP_PKEY* pkey) { return has_parameters(dh_of(pkey)) ? DH_size(dh_of(pkey)) : 0; }

int dh_bits(const EVP_PKEY* pkey) {
  return has_parameters(dh_of(pkey)) ? static_cast<int>(DH_bits(dh_of(pkey))) : 0;
}

int dh_param_missing(const EVP_PKEY* pkey) { return !has_parameters(dh_of(pkey)); }

// All parameters are copied before any is given to the destination, so a failure leaves
// it as it was.
int dh_param_copy(EVP_PKEY* to, const EVP_PKEY* from) {
  const DH* src = dh_of(from);
  if (!has_parameters(src)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  UniqueBignum p(BN_dup(src->p)), g(BN_dup(src->g));
  UniqueBignum q(src->q == nullptr ? nullptr : BN_dup(src->q));
  if (p == nullptr || g == nullptr || (src->q != nullptr && q == nullptr)) return 0;
  if (to->key == nullptr) {
    to->key = DH_new();
    if (to->key == nullptr) return 0;
  }
  if (!DH_set0_pqg(static_cast<DH*>(to->key), p.get(), q.get(), g.get())) return 0;
  p.release();
  q.release();
  g.release();
  return 1;
}

void dh_free(EVP_PKEY* pkey) {
  DH_free(static_cast<DH*>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE dh_asn1_meth = {
    kEvpPkeyDh,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    9,
    "DH",
    "OpenSSL PKCS#3 DH method",
    dh_pub_decode,
    dh_pub_encode,
    dh_pub_cmp,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    nullptr /* pkey_opaque */,
    dh_size,
    dh_bits,
    dh_param_missing,
    dh_param_copy,
    dh_param_cmp,
    dh_free,
};

}  // namespace tazu_lc
