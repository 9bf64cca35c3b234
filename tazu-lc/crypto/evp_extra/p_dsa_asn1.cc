// The DSA encoding table: SubjectPublicKeyInfo and PKCS#8 forms with Dss-Parms (RFC 3279),
// comparisons of public values and domain parameters, parameter copies, size and release.
#include "crypto/dsa/internal.h"
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

const DSA* dsa_of(const EVP_PKEY* pkey) { return static_cast<const DSA*>(pkey->key); }

// A DSA key can lack its parameters: a public key may be sent without them, and `dsa_pub_decode`
// accepts that.
bool has_parameters(const DSA* dsa) {
  return dsa != nullptr && dsa->p != nullptr && dsa->q != nullptr && dsa->g != nullptr;
}

// SEQUENCE { OID id-dsa [, Dss-Parms] }; the parameters only when all three are present.
bool add_algorithm(CBB* out, const DSA* dsa) {
  // The flush closes the nested elements, so their lengths are final before the caller adds the
  // next field.
  CBB algorithm, oid;
  return CBB_add_asn1(out, &algorithm, CBS_ASN1_SEQUENCE) &&
         CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) &&
         CBB_add_bytes(&oid, dsa_asn1_meth.oid, dsa_asn1_meth.oid_len) &&
         (!has_parameters(dsa) || DSA_marshal_parameters(&algorithm, dsa)) && CBB_flush(out);
}

// One non-negative INTEGER that fills `key`.
BIGNUM* parse_whole_integer(CBS* key) {
  BIGNUM* value = BN_new();
  // Trailing bytes count as a failure, and the value is freed in that case, so the caller gets
  // either a complete number it owns or null.
  if (value == nullptr || !BN_parse_asn1_unsigned(key, value) || CBS_len(key) != 0) {
    BN_free(value);
    return nullptr;
  }
  return value;
}

// Dss-Parms filling `params`, checked; null (with reason 102) otherwise.
DSA* parse_parameters(CBS* params) {
  DSA* dsa = DSA_parse_parameters(params);
  // Since the parser stops after one structure, leftover bytes have to be checked for separately.
  if (dsa == nullptr || CBS_len(params) != 0) {
    DSA_free(dsa);
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return nullptr;
  }
  return dsa;
}

int dsa_pub_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key) {
  // Absent parameters give an empty DSA that holds just the public value. `dsa_missing_parameters`
  // then reports the gap, and `dsa_copy_parameters` can fill it from another key.
  DSA* dsa = CBS_len(params) == 0 ? DSA_new() : parse_parameters(params);
  if (dsa == nullptr) return 0;
  // The number is stored in `dsa` at once, so freeing `dsa` covers it on later paths.
  dsa->pub_key = parse_whole_integer(key);
  if (dsa->pub_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    DSA_free(dsa);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

int dsa_pub_encode(CBB* out, const EVP_PKEY* key) {
  const DSA* dsa = dsa_of(key);
  CBB spki, key_bitstring;
  // The zero byte says that the bit string has no unused bits; `EVP_parse_public_key` insists on
  // it when reading the key back.
  if (dsa == nullptr || dsa->pub_key == nullptr || !CBB_add_asn1(out, &spki, CBS_ASN1_SEQUENCE) ||
      !add_algorithm(&spki, dsa) || !CBB_add_asn1(&spki, &key_bitstring, CBS_ASN1_BITSTRING) ||
      !CBB_add_u8(&key_bitstring, 0 /* padding */) ||
      !BN_marshal_asn1(&key_bitstring, dsa->pub_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

// Keys without a public value are never equal to anything.
int dsa_pub_cmp(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DSA* da = dsa_of(a);
  const DSA* db = dsa_of(b);
  if (da == nullptr || db == nullptr || da->pub_key == nullptr || db->pub_key == nullptr) {
    return 0;
  }
  // Just the public values are compared. The parameters need `dsa_cmp_parameters`, whereas the DH
  // comparison covers both.
  return BN_cmp(da->pub_key, db->pub_key) == 0;
}

int dsa_priv_decode(EVP_PKEY* out, CBS* /*oid*/, CBS* params, CBS* key, CBS* pubkey) {
  // The public value is computed from the private one below, so a separately supplied one is
  // refused instead of being compared.
  if (pubkey != nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
    return 0;
  }
  // Parameters are required here, unlike for a public key, because the public value is derived
  // from them.
  DSA* dsa = parse_parameters(params);
  if (dsa == nullptr) return 0;
  ScopedBnCtx ctx;
  // The private value and the parameters are checked before they enter the exponentiation; at this
  // point `pub_key` is still null.
  bool ok = (dsa->priv_key = parse_whole_integer(key)) != nullptr && dsa_check_key(dsa);
  if (!ok) OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonDecodeError);
  // Computes g^x mod p. With p = 23, g = 4 and x = 3 this is 64 mod 23 = 18. The constant-time
  // routine is used because the exponent is the private key. A failure from here on adds no decode
  // error, since the input itself was valid.
  ok = ok && ctx.get() != nullptr && (dsa->pub_key = BN_new()) != nullptr &&
       BN_mod_exp_mont_consttime(dsa->pub_key, dsa->g, dsa->priv_key, dsa->p, ctx.get(), nullptr);
  if (!ok) {
    DSA_free(dsa);
    return 0;
  }
  EVP_PKEY_assign_DSA(out, dsa);
  return 1;
}

int dsa_priv_encode(CBB* out, const EVP_PKEY* key) {
  const DSA* dsa = dsa_of(key);
  if (dsa == nullptr || dsa->priv_key == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  CBB pkcs8, algorithm, oid, private_key;
  // The algorithm is written out here rather than through `add_algorithm`, which would leave
  // missing parameters out, while `dsa_priv_decode` needs them to read the key back.
  if (!CBB_add_asn1(out, &pkcs8, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&pkcs8, 0) ||
      !CBB_add_asn1(&pkcs8, &algorithm, CBS_ASN1_SEQUENCE) ||
      !CBB_add_asn1(&algorithm, &oid, CBS_ASN1_OBJECT) ||
      !CBB_add_bytes(&oid, dsa_asn1_meth.oid, dsa_asn1_meth.oid_len) ||
      !DSA_marshal_parameters(&algorithm, dsa) ||
      !CBB_add_asn1(&pkcs8, &private_key, CBS_ASN1_OCTETSTRING) ||
      !BN_marshal_asn1(&private_key, dsa->priv_key) || !CBB_flush(out)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonEncodeError);
    return 0;
  }
  return 1;
}

// An envelope without a key has size 0.
int int_dsa_size(const EVP_PKEY* pkey) { return pkey->key == nullptr ? 0 : DSA_size(dsa_of(pkey)); }

// The strength in bits is the length of p, not of the subprime.
int dsa_bits(const EVP_PKEY* pkey) {
  const DSA* dsa = dsa_of(pkey);
  return dsa == nullptr || dsa->p == nullptr ? 0 : static_cast<int>(BN_num_bits(dsa->p));
}

int dsa_missing_parameters(const EVP_PKEY* pkey) { return !has_parameters(dsa_of(pkey)); }

// All three parameters are copied before any is replaced, so a failed copy leaves the
// destination as it was.
int dsa_copy_parameters(EVP_PKEY* to, const EVP_PKEY* from) {
  const DSA* src = dsa_of(from);
  if (!has_parameters(src)) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  if (to->key == nullptr) {
    to->key = DSA_new();
    if (to->key == nullptr) return 0;
  }
  // The copies belong to these holders until `DSA_set0_pqg` succeeds, so each early return frees
  // them.
  UniqueBignum p(BN_dup(src->p)), q(BN_dup(src->q)), g(BN_dup(src->g));
  if (p == nullptr || q == nullptr || g == nullptr ||
      !DSA_set0_pqg(static_cast<DSA*>(to->key), p.get(), q.get(), g.get())) {
    return 0;
  }
  // The destination key owns the numbers now; without the releases they would be freed twice.
  p.release();
  q.release();
  g.release();
  return 1;
}

int dsa_cmp_parameters(const EVP_PKEY* a, const EVP_PKEY* b) {
  const DSA* da = dsa_of(a);
  const DSA* db = dsa_of(b);
  // Missing parameters count as different and answer 0, where the DH comparison answers -2.
  if (!has_parameters(da) || !has_parameters(db)) return 0;
  return BN_cmp(da->p, db->p) == 0 && BN_cmp(da->q, db->q) == 0 && BN_cmp(da->g, db->g) == 0;
}

void int_dsa_free(EVP_PKEY* pkey) {
  DSA_free(static_cast<DSA*>(pkey->key));
  // Clearing the pointer keeps a second call from freeing the same key and makes the size and bit
  // queries answer 0.
  pkey->key = nullptr;
}

}  // namespace

// The entries are positional, so their order must follow the table's declaration. The number after
// the OID bytes is their count, which lookups compare first. An empty slot means the form is not
// supported: with `priv_encode_v2` null, `EVP_marshal_private_key_v2` reports an error for DSA
// keys.
const EVP_PKEY_ENCODING_TABLE dsa_asn1_meth = {
    kEvpPkeyDsa,
    {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    7,
    "DSA",
    "OpenSSL DSA method",
    dsa_pub_decode,
    dsa_pub_encode,
    dsa_pub_cmp,
    dsa_priv_decode,
    dsa_priv_encode,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    nullptr /* pkey_opaque */,
    int_dsa_size,
    dsa_bits,
    dsa_missing_parameters,
    dsa_copy_parameters,
    dsa_cmp_parameters,
    int_dsa_free,
};

}  // namespace tazu_lc
