// DER RSAPublicKey and RSAPrivateKey (PKCS#1), and RSASSA-PSS parameters.

#include "crypto/fipsmodule/rsa/internal.h"

namespace tazu_lc {

namespace {

// The parsed BIGNUM is stored in a field of the key, so when a later INTEGER fails the callers
// free only the RSA and not each number.
int parse_integer(CBS* cbs, BIGNUM** out) { return bn_parse_asn1_new(cbs, out); }

int marshal_integer(CBB* cbb, const BIGNUM* bn) {
  return bn_marshal_asn1_present(cbb, bn, kErrLibRsa, kRsaReasonValueMissing);
}

// A key holding only n and d, with the other INTEGERs zero, as some encoders write
// keys without their public exponent.
void detect_stripped_jca_private_key(RSA* key) {
  // Needs all eight fields already parsed, since each is tested for zero without a null check. A
  // key with e = 0 but a nonzero p is left exactly as it was read.
  if (!BN_is_zero(key->d) && !BN_is_zero(key->n) && BN_is_zero(key->e) && BN_is_zero(key->iqmp) &&
      BN_is_zero(key->p) && BN_is_zero(key->q) && BN_is_zero(key->dmp1) && BN_is_zero(key->dmq1)) {
    // Holds the addresses of the key's fields, so the loop can null the key's own pointers after
    // freeing them. Without that, a later RSA_free would meet freed numbers. Afterwards a missing
    // value is null, not zero.
    BIGNUM** stripped[] = {&key->e, &key->p, &key->q, &key->dmp1, &key->dmq1, &key->iqmp};
    for (BIGNUM** bn : stripped) {
      BN_free(*bn);
      *bn = nullptr;
    }
    key->flags |= kRsaFlagNoPublicExponent;
  }
}

}  // namespace

// Reads one SEQUENCE from the front of cbs and leaves whatever follows it there, so a caller that
// wants exactly one key has to check the rest itself. The caller owns the returned key; each
// failure frees the partial one and returns null.
RSA* RSA_parse_public_key(CBS* cbs) {
  RSA* ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  // The tests run left to right, so child is read only once the SEQUENCE has been opened. The
  // final length test rejects extra elements after e inside the SEQUENCE.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !parse_integer(&child, &ret->n) ||
      !parse_integer(&child, &ret->e) || CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEncoding);
    RSA_free(ret);
    return nullptr;
  }
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

RSA* RSA_public_key_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA* ret = RSA_parse_public_key(&cbs);
  // Requires the key to fill the whole input: a valid key followed by one extra byte is freed and
  // refused. When the parser itself failed, this adds a second error after the parser's, and
  // RSA_free gets null, which it ignores.
  if (ret == nullptr || CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEncoding);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

// Appends to a CBB that the caller owns. After a failure the caller must still clean that CBB up,
// as RSA_public_key_to_bytes does.
int RSA_marshal_public_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  // CBB_flush closes child and fills in the SEQUENCE length, which is not known until both
  // INTEGERs have been written.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !marshal_integer(&child, rsa->n) ||
      !marshal_integer(&child, rsa->e) || !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEncodeError);
    return 0;
  }
  return 1;
}

int RSA_public_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa) {
  CBB cbb;
  // Zeroing first makes the CBB_cleanup below valid even when CBB_init is the step that fails. On
  // success CBB_finish hands the buffer to the caller, so no cleanup follows.
  CBB_zero(&cbb);
  if (!CBB_init(&cbb, 0) || !RSA_marshal_public_key(&cbb, rsa) ||
      !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEncodeError);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

RSA* RSA_parse_private_key(CBS* cbs) {
  RSA* ret = RSA_new();
  if (ret == nullptr) return nullptr;
  CBS child;
  uint64_t version;
  // The version is read apart from the INTEGERs so that a well-formed key of another version is
  // reported as a bad version and not as a bad encoding.
  if (!CBS_get_asn1(cbs, &child, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&child, &version)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEncoding);
    RSA_free(ret);
    return nullptr;
  }
  // Two-prime keys only: multi-prime keys carry version 1.
  if (version != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadVersion);
    RSA_free(ret);
    return nullptr;
  }
  // The INTEGERs carry no labels, so position alone decides which field each one fills. This order
  // must stay the same as in RSA_marshal_private_key.
  if (!parse_integer(&child, &ret->n) || !parse_integer(&child, &ret->e) ||
      !parse_integer(&child, &ret->d) || !parse_integer(&child, &ret->p) ||
      !parse_integer(&child, &ret->q) || !parse_integer(&child, &ret->dmp1) ||
      !parse_integer(&child, &ret->dmq1) || !parse_integer(&child, &ret->iqmp)) {
    RSA_free(ret);
    return nullptr;
  }
  if (CBS_len(&child) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEncoding);
    RSA_free(ret);
    return nullptr;
  }
  // Runs after all eight numbers exist, because it tests each one, and before RSA_check_key, so
  // that the check sees the missing values as null and the flag already set.
  detect_stripped_jca_private_key(ret);
  if (!RSA_check_key(ret)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadRsaParameters);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

RSA* RSA_private_key_from_bytes(const uint8_t* in, size_t in_len) {
  CBS cbs;
  CBS_init(&cbs, in, in_len);
  RSA* ret = RSA_parse_private_key(&cbs);
  if (ret == nullptr) return nullptr;  // the parser reported why
  if (CBS_len(&cbs) != 0) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonBadEncoding);
    RSA_free(ret);
    return nullptr;
  }
  return ret;
}

int RSA_marshal_private_key(CBB* cbb, const RSA* rsa) {
  CBB child;
  // Writes version 0, the one version RSA_parse_private_key accepts, followed by the numbers in
  // the order that parser reads them.
  if (!CBB_add_asn1(cbb, &child, CBS_ASN1_SEQUENCE) || !CBB_add_asn1_uint64(&child, 0) ||
      !marshal_integer(&child, rsa->n) || !marshal_integer(&child, rsa->e) ||
      !marshal_integer(&child, rsa->d) || !marshal_integer(&child, rsa->p) ||
      !marshal_integer(&child, rsa->q) || !marshal_integer(&child, rsa->dmp1) ||
      !marshal_integer(&child, rsa->dmq1) || !marshal_integer(&child, rsa->iqmp) ||
      !CBB_flush(cbb)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEncodeError);
    return 0;
  }
  return 1;
}

int RSA_private_key_to_bytes(uint8_t** out_bytes, size_t* out_len, const RSA* rsa) {
  CBB cbb;
  CBB_zero(&cbb);
  // Follows the same ownership rule as the public form: the output buffer passes to the caller
  // only when CBB_finish succeeds, and any earlier failure releases it here.
  if (!CBB_init(&cbb, 0) || !RSA_marshal_private_key(&cbb, rsa) ||
      !CBB_finish(&cbb, out_bytes, out_len)) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonEncodeError);
    CBB_cleanup(&cbb);
    return 0;
  }
  return 1;
}

// ---- RSASSA-PSS parameters ------------------------------------------------------------------

namespace {

// The OIDs differ in length, so oid_len says how many bytes of the array count. The SHA-1 entry
// uses 5 and the other 4 bytes are zero filler that must not be compared.
struct PssDigest {
  int nid;
  uint8_t oid[9];
  uint8_t oid_len;
};

// Each entry holds only the contents of the OBJECT IDENTIFIER, without tag and length, because
// CBS_get_asn1 strips that header before the comparison.
const PssDigest kPssDigests[] = {
    {kNidSha1, {0x2b, 0x0e, 0x03, 0x02, 0x1a}, 5},
    {kNidSha224, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04}, 9},
    {kNidSha256, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9},
    {kNidSha384, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9},
    {kNidSha512, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9},
};
const uint8_t kMgf1Oid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08};

// The parameters use explicit tags, so each one wraps a complete inner element. That is why the
// constructed bit is set and why the inner element is parsed separately.
constexpr uint32_t kTag0 = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0;
constexpr uint32_t kTag1 = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 1;
constexpr uint32_t kTag2 = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 2;
constexpr uint32_t kTag3 = CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 3;

void algorithm_free(RSASSA_PSS_ALGORITHM* alg) { OPENSSL_free(alg); }

RSASSA_PSS_ALGORITHM* algorithm_new(int nid) {
  RSASSA_PSS_ALGORITHM* alg =
      static_cast<RSASSA_PSS_ALGORITHM*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_ALGORITHM)));
  if (alg != nullptr) alg->nid = nid;
  return alg;
}

// Accepts a half-built MGF: the struct is allocated zeroed, so a member that was never created is
// null and freeing it does nothing.
void mgf_free(RSASSA_PSS_MGF* mgf) {
  if (mgf == nullptr) return;
  algorithm_free(mgf->algorithm);
  algorithm_free(mgf->hash);
  OPENSSL_free(mgf);
}

// SEQUENCE { OID, optional NULL } naming one of the five digests. Returns the NID, 0 for
// a structure error, -1 for an unknown digest (its error pushed).
int parse_digest_algorithm(CBS* cbs) {
  CBS seq, oid;
  if (!CBS_get_asn1(cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1(&seq, &oid, CBS_ASN1_OBJECT)) {
    return 0;
  }
  // The algorithm's parameters may be left out or be a single empty NULL; anything else is a
  // structure error. Bytes after the SEQUENCE stay in cbs for the caller to reject.
  if (CBS_len(&seq) != 0) {
    CBS null;
    if (!CBS_get_asn1(&seq, &null, CBS_ASN1_NULL) || CBS_len(&null) != 0 || CBS_len(&seq) != 0) {
      return 0;
    }
  }
  for (const PssDigest& d : kPssDigests) {
    if (CBS_mem_equal(&oid, d.oid, d.oid_len)) return d.nid;
  }
  OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnsupportedPssAlgorithm);
  return -1;
}

// One INTEGER (signed 64-bit) as the whole contents of an explicit tag.
int parse_tagged_int64(CBS* cbs, int64_t* out) {
  return CBS_get_asn1_int64(cbs, out) && CBS_len(cbs) == 0;
}

}  // namespace

void RSASSA_PSS_PARAMS_free(RSASSA_PSS_PARAMS* params) {
  if (params == nullptr) return;
  algorithm_free(params->hash_algorithm);
  mgf_free(params->mask_gen_algorithm);
  OPENSSL_free(params->salt_length);
  OPENSSL_free(params->trailer_field);
  OPENSSL_free(params);
}

// Empty input succeeds without writing *pss_params, so the caller should set it to null beforehand
// to tell "no parameters" from a parsed result. A failure leaves it unwritten too.
int RSASSA_PSS_parse_params(CBS* params, RSASSA_PSS_PARAMS** pss_params) {
  if (CBS_len(params) == 0) return 1;  // no parameters
  CBS seq;
  if (!CBS_get_asn1(params, &seq, CBS_ASN1_SEQUENCE) || CBS_len(params) != 0) return 0;

  RSASSA_PSS_ALGORITHM* hash = nullptr;
  RSASSA_PSS_MGF* mgf = nullptr;
  RSASSA_PSS_INTEGER* salt = nullptr;
  RSASSA_PSS_INTEGER* trailer = nullptr;
  // Captures the four pointers by reference, so it frees whatever has been built at the moment it
  // is called and leaves null ones alone. A reason of 0 cleans up without pushing an error.
  auto fail = [&](int reason) {
    if (reason != 0) OPENSSL_PUT_ERROR(kErrLibRsa, reason);
    algorithm_free(hash);
    mgf_free(mgf);
    OPENSSL_free(salt);
    OPENSSL_free(trailer);
    return 0;
  };
  // Each optional read consumes a field only if its tag comes next. Given [2] followed by [1], the
  // reads for [0] and [1] find nothing, [2] is taken, [3] finds nothing, and the leftover [1]
  // makes the final length test fail.
  CBS field;
  int present;
  // [0] hashAlgorithm
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag0)) return fail(kRsaReasonBadEncoding);
  // An absent field leaves hash null, which hash_algor_to_EVP_MD later reads as SHA-1.
  if (present) {
    const int nid = parse_digest_algorithm(&field);
    // Covers both failure values, 0 and -1. For an unknown digest the bad-encoding error is pushed
    // on top of the unsupported-algorithm one.
    if (nid <= 0 || CBS_len(&field) != 0) return fail(kRsaReasonBadEncoding);
    hash = algorithm_new(nid);
    if (hash == nullptr) return fail(kRsaReasonBadEncoding);
  }
  // [1] maskGenAlgorithm: MGF1 with a digest.
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag1)) return fail(kRsaReasonBadEncoding);
  if (present) {
    CBS mgf_seq, oid;
    if (!CBS_get_asn1(&field, &mgf_seq, CBS_ASN1_SEQUENCE) || CBS_len(&field) != 0 ||
        !CBS_get_asn1(&mgf_seq, &oid, CBS_ASN1_OBJECT)) {
      return fail(kRsaReasonBadEncoding);
    }
    if (!CBS_mem_equal(&oid, kMgf1Oid, sizeof(kMgf1Oid))) {
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnsupportedPssAlgorithm);
      return fail(kRsaReasonBadEncoding);
    }
    // After the OID, what remains of mgf_seq is the digest identifier that serves as MGF1's
    // parameter.
    const int nid = parse_digest_algorithm(&mgf_seq);
    if (nid <= 0 || CBS_len(&mgf_seq) != 0) return fail(kRsaReasonBadEncoding);
    mgf = static_cast<RSASSA_PSS_MGF*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_MGF)));
    if (mgf == nullptr) return fail(kRsaReasonBadEncoding);
    // mgf is already set when its members are allocated, so if either allocation fails, fail()
    // releases the struct together with the other member.
    mgf->algorithm = algorithm_new(kNidMgf1);
    mgf->hash = algorithm_new(nid);
    if (mgf->algorithm == nullptr || mgf->hash == nullptr) return fail(kRsaReasonBadEncoding);
  }
  // [2] saltLength, non-negative.
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag2)) return fail(kRsaReasonBadEncoding);
  if (present) {
    int64_t value;
    if (!parse_tagged_int64(&field, &value)) return fail(kRsaReasonBadEncoding);
    // There is no upper limit here beyond 64 bits. RSASSA_PSS_PARAMS_get refuses values that do
    // not fit in an int.
    if (value < 0) return fail(kRsaReasonInvalidPssSaltLen);
    salt = static_cast<RSASSA_PSS_INTEGER*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_INTEGER)));
    if (salt == nullptr) return fail(kRsaReasonBadEncoding);
    salt->value = value;
  }
  // [3] trailerField, which must be 1.
  if (!CBS_get_optional_asn1(&seq, &field, &present, kTag3)) return fail(kRsaReasonBadEncoding);
  if (present) {
    int64_t value;
    if (!parse_tagged_int64(&field, &value)) return fail(kRsaReasonBadEncoding);
    if (value != 1) return fail(kRsaReasonInvalidPssTrailer);
    trailer = static_cast<RSASSA_PSS_INTEGER*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_INTEGER)));
    if (trailer == nullptr) return fail(kRsaReasonBadEncoding);
    trailer->value = value;
  }
  // Unknown fields, or fields out of order.
  if (CBS_len(&seq) != 0) return fail(0);
  RSASSA_PSS_PARAMS* ret =
      static_cast<RSASSA_PSS_PARAMS*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
  if (ret == nullptr) return fail(0);
  // From here ret owns the four parts, so fail() must not be called any more.
  ret->hash_algorithm = hash;
  ret->mask_gen_algorithm = mgf;
  ret->salt_length = salt;
  ret->trailer_field = trailer;
  *pss_params = ret;
  return 1;
}

namespace {

// For SHA-1 *out is not written, so it must already be null. The callers pass fields of zeroed
// structs.
int pss_parse_nid(int nid, RSASSA_PSS_ALGORITHM** out) {
  if (nid == kNidSha1) return 1;  // the default: left absent
  if (nid == kNidSha224 || nid == kNidSha256 || nid == kNidSha384 || nid == kNidSha512) {
    *out = algorithm_new(nid);
    if (*out != nullptr) return 1;
  }
  OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnsupportedPssAlgorithm);
  return 0;
}

int hash_algor_to_EVP_MD(const RSASSA_PSS_ALGORITHM* alg, const EVP_MD** out) {
  // A null algorithm stands for the SHA-1 default, both for the message hash and for the MGF1
  // hash.
  const int nid = alg == nullptr ? kNidSha1 : alg->nid;
  switch (nid) {
    case kNidSha1:
      *out = EVP_sha1();
      return 1;
    case kNidSha224:
      *out = EVP_sha224();
      return 1;
    case kNidSha256:
      *out = EVP_sha256();
      return 1;
    case kNidSha384:
      *out = EVP_sha384();
      return 1;
    case kNidSha512:
      *out = EVP_sha512();
      return 1;
    default:
      *out = nullptr;
      OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonUnsupportedPssAlgorithm);
      return 0;
  }
}

}  // namespace

int RSASSA_PSS_PARAMS_create(const EVP_MD* sigmd, const EVP_MD* mgf1md, int saltlen,
                             RSASSA_PSS_PARAMS** out_params) {
  // With nothing specified, no struct is created and *out_params is not written, so the caller
  // must initialise it.
  if (sigmd == nullptr && mgf1md == nullptr && saltlen == kRsaPssSaltLenAuto) return 1;
  RSASSA_PSS_PARAMS* params =
      static_cast<RSASSA_PSS_PARAMS*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_PARAMS)));
  if (params == nullptr) return 0;
  if (sigmd != nullptr && !pss_parse_nid(EVP_MD_type(sigmd), &params->hash_algorithm)) {
    RSASSA_PSS_PARAMS_free(params);
    return 0;
  }
  // SHA-1 is excluded before allocating because it is the default: the whole MGF field stays null
  // instead of pointing to a struct without a hash.
  if (mgf1md != nullptr && EVP_MD_type(mgf1md) != kNidSha1) {
    params->mask_gen_algorithm =
        static_cast<RSASSA_PSS_MGF*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_MGF)));
    if (params->mask_gen_algorithm == nullptr ||
        !pss_parse_nid(EVP_MD_type(mgf1md), &params->mask_gen_algorithm->hash)) {
      RSASSA_PSS_PARAMS_free(params);
      return 0;
    }
  }
  if (saltlen < 0) {
    RSASSA_PSS_PARAMS_free(params);
    return 0;
  }
  // 20 is the default salt length and is stored as an absent field. A length of 32 is stored as a
  // value, while 20 leaves salt_length null and RSASSA_PSS_PARAMS_get turns that back into 20.
  if (saltlen != 20) {
    params->salt_length =
        static_cast<RSASSA_PSS_INTEGER*>(OPENSSL_zalloc(sizeof(RSASSA_PSS_INTEGER)));
    if (params->salt_length == nullptr) {
      RSASSA_PSS_PARAMS_free(params);
      return 0;
    }
    params->salt_length->value = saltlen;
  }
  *out_params = params;
  return 1;
}

// Fills in the defaults for absent fields. The outputs are written one by one, so after a failure
// some may already be set and should not be used.
int RSASSA_PSS_PARAMS_get(const RSASSA_PSS_PARAMS* pss, const EVP_MD** md, const EVP_MD** mgf1md,
                          int* saltlen) {
  if (pss == nullptr || md == nullptr || mgf1md == nullptr || saltlen == nullptr) return 0;
  if (!hash_algor_to_EVP_MD(pss->hash_algorithm, md) ||
      !hash_algor_to_EVP_MD(
          pss->mask_gen_algorithm == nullptr ? nullptr : pss->mask_gen_algorithm->hash, mgf1md)) {
    return 0;
  }
  if (pss->salt_length == nullptr) {
    *saltlen = 20;
  } else if (pss->salt_length->value < 0 || pss->salt_length->value > INT32_MAX) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidPssSaltLen);
    return 0;
  } else {
    *saltlen = static_cast<int>(pss->salt_length->value);
  }
  if (pss->trailer_field != nullptr && pss->trailer_field->value != 1) {
    OPENSSL_PUT_ERROR(kErrLibRsa, kRsaReasonInvalidPssTrailer);
    return 0;
  }
  return 1;
}

}  // namespace tazu_lc
