// ECDSA over pre-hashed input. Signing is constant time in the private scalar and the
// nonce; verification works on public values only and may take variable time.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

// Signs and verifies ECDSA over a digest the caller has already computed. ECDSA_sign wraps
// ECDSA_do_sign, which draws a nonce, hands it to ecdsa_sign_impl and draws another while that
// asks for a retry; the resulting pair is then DER-encoded. ECDSA_verify decodes the pair,
// compares its re-encoding with the input and passes it to ecdsa_do_verify_no_self_test. Both
// directions map the digest to a scalar through ecdsa_digest_to_scalar, so they agree on
// truncation. A method table on the key can take over signing at either entry point.
ECDSA_SIG* ECDSA_SIG_new() {
  auto* sig = static_cast<ECDSA_SIG*>((OPENSSL_zalloc)(sizeof(ECDSA_SIG)));
  if (sig == nullptr) return nullptr;
  sig->r = BN_new();
  sig->s = BN_new();
  if (sig->r == nullptr || sig->s == nullptr) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

void ECDSA_SIG_free(ECDSA_SIG* sig) {
  if (sig == nullptr) return;
  BN_free(sig->r);
  BN_free(sig->s);
  (OPENSSL_free)(sig);
}

const BIGNUM* ECDSA_SIG_get0_r(const ECDSA_SIG* sig) { return sig->r; }
const BIGNUM* ECDSA_SIG_get0_s(const ECDSA_SIG* sig) { return sig->s; }

// On success the signature owns r and s and has freed its former pair. On a null argument nothing
// changes and the caller still owns whatever it passed.
int ECDSA_SIG_set0(ECDSA_SIG* sig, BIGNUM* r, BIGNUM* s) {
  if (r == nullptr || s == nullptr) return 0;
  BN_free(sig->r);
  BN_free(sig->s);
  sig->r = r;
  sig->s = s;
  return 1;
}

void ecdsa_digest_to_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out, const uint8_t* digest,
                            size_t digest_len) {
  const size_t bits = BN_num_bits(&g->order.N);
  const size_t w = ec_order_width(g);
  // Keeps the leftmost bytes that cover the order. With a 256-bit order and a 64-byte digest, len
  // is 32; with a 521-bit order it is at most 66.
  size_t len = (bits + 7) / 8;
  if (digest_len < len) len = digest_len;
  BN_ULONG words[EC_MAX_WORDS + 1] = {0};
  bn_words_from_big_endian(words, w, digest, len);
  // Drops the surplus low bits when the last byte reaches past the order. With 521 bits and 66
  // bytes, 528 > 521 and the shift is 8 - 1 = 7. A shorter digest, or an order of whole bytes,
  // never gets here.
  if (8 * len > bits) bn_rshift_words(words, words, static_cast<unsigned>(8 - (bits & 7)), w);
  // One conditional subtraction is enough: the value is below 2^bits, and N is at least
  // 2^(bits-1), so the value is below 2N.
  ec_scalar_reduce_once(g, out, words);
}

// Makes one attempt with the given nonce. A null result with *out_retry at 1 means r or s came out
// zero and another nonce may work; with *out_retry at 0 the failure is final.
ECDSA_SIG* ecdsa_sign_impl(const EC_GROUP* g, int* out_retry, const EC_ORDER_SCALAR* priv,
                           const EC_ORDER_SCALAR* k, const uint8_t* digest, size_t digest_len) {
  *out_retry = 0;
  if (EC_GROUP_order_bits(g) < 160) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcReasonGroupOrderTooSmall);
    return nullptr;
  }
  EC_JACOBIAN_POINT R;
  EC_ORDER_SCALAR r, s, m, tmp;
  if (!ec_point_mul_scalar_base(g, &R, k) || !ec_get_x_coordinate_as_scalar(g, &r, &R)) {
    return nullptr;
  }
  if (ec_scalar_is_zero(g, &r)) {
    *out_retry = 1;
    return nullptr;
  }
  // s = (m + d r) / k mod n
  ec_scalar_to_montgomery(g, &s, &r);
  // s holds r in Montgomery form and priv is in plain form, so the factor R cancels and the
  // product d r is plain, ready for adding m.
  ec_scalar_mul_montgomery(g, &s, priv, &s);
  ecdsa_digest_to_scalar(g, &m, digest, digest_len);
  ec_scalar_add(g, &s, &s, &m);
  // k is plain but is inverted as if in Montgomery form, which leaves k^-1 R^2. The conversion
  // below removes one R and the multiplication after it removes the other, giving a plain s.
  ec_scalar_inv0_montgomery(g, &tmp, k);
  ec_scalar_from_montgomery(g, &tmp, &tmp);
  ec_scalar_mul_montgomery(g, &s, &s, &tmp);
  // tmp reveals the nonce, and a known nonce together with the published signature gives away the
  // private key.
  OPENSSL_cleanse(&tmp, sizeof(tmp));
  if (ec_scalar_is_zero(g, &s)) {
    *out_retry = 1;
    return nullptr;
  }
  ECDSA_SIG* sig = ECDSA_SIG_new();
  if (sig == nullptr || !bn_set_words(sig->r, r.words, ec_order_width(g)) ||
      !bn_set_words(sig->s, s.words, ec_order_width(g))) {
    ECDSA_SIG_free(sig);
    return nullptr;
  }
  return sig;
}

ECDSA_SIG* ECDSA_do_sign(const uint8_t* digest, size_t digest_len, const EC_KEY* key) {
  // The hook is consulted before the group and private key are checked, so a key whose method
  // signs elsewhere needs no priv_key here.
  if (key->ecdsa_meth != nullptr && key->ecdsa_meth->sign_to_sig != nullptr) {
    return key->ecdsa_meth->sign_to_sig(digest, digest_len, nullptr, nullptr,
                                        const_cast<EC_KEY*>(key));
  }
  const EC_GROUP* g = key->group;
  if (g == nullptr || key->priv_key == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kErrReasonPassedNullParameter);
    return nullptr;
  }
  const EC_ORDER_SCALAR* priv = &key->priv_key->scalar;
  // The nonce generator's additional input binds the private key and the digest, so a
  // weak system random source alone does not repeat nonces across messages.
  SHA512_CTX sha;
  SHA512_Init(&sha);
  SHA512_Update(&sha, priv->words, ec_order_width(g) * sizeof(BN_ULONG));
  SHA512_Update(&sha, digest, digest_len);
  uint8_t additional[64];
  sha512_final_impl(additional, 64, &sha);
  OPENSSL_cleanse(&sha, sizeof(sha));
  ECDSA_SIG* sig = nullptr;
  EC_ORDER_SCALAR k;
  // Only the order's width in words is drawn below, so this gives the rest of k a defined value.
  std::memset(&k, 0, sizeof(k));
  int attempts = 0;
  for (;;) {
    // The range starts at 1 because a zero nonce has no inverse. A failed draw leaves sig null.
    if (!bn_rand_range_words(k.words, 1, g->order.N.d, ec_order_width(g), additional)) break;
    int retry;
    sig = ecdsa_sign_impl(g, &retry, priv, &k, digest, digest_len);
    if (sig != nullptr || !retry) break;
    // The 33rd retry request ends the loop, so ecdsa_sign_impl runs at most 33 times.
    if (++attempts == 33) {
      TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonTooManyIterations);
      break;
    }
  }
  // Every exit from the loop passes here, so the nonce and the value derived from the private key
  // are wiped on failure too.
  OPENSSL_cleanse(&k, sizeof(k));
  OPENSSL_cleanse(additional, sizeof(additional));
  return sig;
}

// The type argument reaches only the key's own sign hook. Without that hook, sig must have room
// for ECDSA_size(key) bytes, and a failure sets *sig_len to 0.
int ECDSA_sign(int type, const uint8_t* digest, size_t digest_len, uint8_t* sig, unsigned* sig_len,
               const EC_KEY* key) {
  if (key->ecdsa_meth != nullptr && key->ecdsa_meth->sign != nullptr) {
    return key->ecdsa_meth->sign(type, digest, digest_len, sig, sig_len, nullptr, nullptr,
                                 const_cast<EC_KEY*>(key));
  }
  ECDSA_SIG* s = ECDSA_do_sign(digest, digest_len, key);
  if (s == nullptr) {
    *sig_len = 0;
    return 0;
  }
  CBB cbb;
  size_t len;
  // The fixed-size CBB makes an encoding that does not fit fail instead of running past the
  // buffer.
  int ok = CBB_init_fixed(&cbb, sig, ECDSA_size(key)) && ECDSA_SIG_marshal(&cbb, s) &&
           CBB_finish(&cbb, nullptr, &len);
  if (!ok) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonEncodeError);
    *sig_len = 0;
  } else {
    *sig_len = static_cast<unsigned>(len);
  }
  ECDSA_SIG_free(s);
  return ok;
}

int ecdsa_do_verify_no_self_test(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                                 const EC_KEY* key) {
  if (sig == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonMissingParameters);
    return 0;
  }
  const EC_GROUP* g = key->group;
  EC_ORDER_SCALAR r, s, u1, u2, s_inv_mont, m;
  // Both values must lie in 1 to n-1: zero is tested separately, and the conversion refuses
  // anything not below the order.
  if (BN_is_zero(sig->r) || !ec_bignum_to_scalar(g, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_bignum_to_scalar(g, &s, sig->s)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonBadSignature);
    return 0;
  }
  if (!ec_scalar_to_montgomery_inv_vartime(g, &s_inv_mont, &s)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kErrReasonInternalError);
    return 0;
  }
  ecdsa_digest_to_scalar(g, &m, digest, digest_len);
  // s_inv_mont carries one factor R, which each multiplication cancels, so u1 = m/s and u2 = r/s
  // come out plain.
  ec_scalar_mul_montgomery(g, &u1, &m, &s_inv_mont);
  ec_scalar_mul_montgomery(g, &u2, &r, &s_inv_mont);
  EC_JACOBIAN_POINT point;
  // Computes u1 G + u2 Q, whose x-coordinate modulo the order must equal r.
  if (!ec_point_mul_scalar_public(g, &point, &u1, &key->pub_key->raw, &u2)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcReasonEcLib);
    return 0;
  }
  if (!g->meth->cmp_x_coordinate(g, &point, &r)) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kEcdsaReasonMismatchedSignature);
    return 0;
  }
  return 1;
}

int ECDSA_do_verify(const uint8_t* digest, size_t digest_len, const ECDSA_SIG* sig,
                    const EC_KEY* key) {
  return ecdsa_do_verify_no_self_test(digest, digest_len, sig, key);
}

int ECDSA_verify(int, const uint8_t* digest, size_t digest_len, const uint8_t* sig, size_t sig_len,
                 const EC_KEY* key) {
  ECDSA_SIG* s = ECDSA_SIG_from_bytes(sig, sig_len);
  if (s == nullptr) return 0;
  // Stays null if encoding fails early, so the shared cleanup below can free it on either branch.
  uint8_t* der = nullptr;
  size_t der_len = 0;
  int ret = 0;
  // Only the unique DER encoding of a pair is accepted.
  if (!ECDSA_SIG_to_bytes(&der, &der_len, s) || der_len != sig_len ||
      std::memcmp(der, sig, sig_len) != 0) {
    TAZULC_PUT_ERROR(kErrLibEcdsa, kErrReasonInternalError);
  } else {
    ret = ecdsa_do_verify_no_self_test(digest, digest_len, s, key);
  }
  (OPENSSL_free)(der);
  ECDSA_SIG_free(s);
  return ret;
}

}  // namespace tazu_lc
