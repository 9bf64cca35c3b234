// EC keys: a curve, a public point and optionally a private scalar.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/evp.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

namespace {

// Manages reference-counted keys from creation through validation and generation. A key starts
// without a curve; the group has to be set before either half of the key pair, and it then stays
// fixed. The setters store one half without comparing it to the other, EC_KEY_check_key tests that
// they match, and EC_KEY_check_fips adds a coordinate range test and a trial signature on top.
// This table is the one new keys get: it has no hooks and no flags.
const EC_KEY_OP_TABLE kDefaultOpTable = {nullptr, nullptr, nullptr, nullptr, 0};
const uint8_t kDefaultAdditionalData[32] = {0};

// Allocates the scalar together with a BIGNUM view whose d points at the scalar's own words, so
// both show one value and a single free releases both. The struct must not be copied by value,
// since the copy's view would still point into the old one.
EC_PRIVATE_SCALAR* new_private_scalar(const EC_GROUP* g) {
  auto* s = static_cast<EC_PRIVATE_SCALAR*>((OPENSSL_zalloc)(sizeof(EC_PRIVATE_SCALAR)));
  if (s == nullptr) return nullptr;
  s->bignum.d = s->scalar.words;
  s->bignum.width = static_cast<int>(ec_order_width(g));
  s->bignum.dmax = s->bignum.width;
  s->bignum.flags = kBnFlagStaticWords;
  return s;
}

}  // namespace

EC_KEY* EC_KEY_new() {
  auto* key = static_cast<EC_KEY*>((OPENSSL_zalloc)(sizeof(EC_KEY)));
  if (key == nullptr) return nullptr;
  key->ecdsa_meth = &kDefaultOpTable;
  key->conv_form = kPointFormUncompressed;
  key->references = 1;
  CRYPTO_new_ex_data(&key->ex_data);
  if (key->ecdsa_meth->init != nullptr && !key->ecdsa_meth->init(key)) {
    CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
    (OPENSSL_free)(key);
    return nullptr;
  }
  return key;
}

EC_KEY* EC_KEY_new_by_curve_name(int nid) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  if (group == nullptr) return nullptr;
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr || !EC_KEY_set_group(key, group)) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

// Drops one reference; the teardown runs when the last one goes. The finish hook comes first so
// that it still sees the key's members and extra data intact.
void EC_KEY_free(EC_KEY* key) {
  if (key == nullptr || !CRYPTO_refcount_dec_and_test_zero(&key->references)) return;
  if (key->ecdsa_meth != nullptr && key->ecdsa_meth->finish != nullptr)
    key->ecdsa_meth->finish(key);
  CRYPTO_free_ex_data(&g_ec_ex_data_class, key, &key->ex_data);
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  (OPENSSL_free)(key->priv_key);
  (OPENSSL_free)(key);
}

int EC_KEY_up_ref(EC_KEY* key) {
  CRYPTO_refcount_inc(&key->references);
  return 1;
}

const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) { return key->group; }

// The first call sets the group. Later calls succeed only for an equal group and change nothing,
// because stored points and scalars are meaningful only on the curve they were made for.
int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) {
  if (key->group != nullptr) {
    if (EC_GROUP_cmp(key->group, group, nullptr) != 0) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonGroupMismatch);
      return 0;
    }
    return 1;
  }
  TAZULC_ASSERT(key->priv_key == nullptr && key->pub_key == nullptr);
  key->group = EC_GROUP_dup(group);
  return key->group != nullptr;
}

// The result is a view into the key and dangles once the private key is replaced or the key is
// freed.
const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) {
  return key->priv_key != nullptr ? &key->priv_key->bignum : nullptr;
}

// The new scalar is built and tested before the old one is freed, so a rejected value leaves the
// key as it was. Zero is refused because 0·G is the point at infinity, which is no usable public
// key.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv) {
  if (key->group == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonMissingParameters);
    return 0;
  }
  EC_PRIVATE_SCALAR* s = new_private_scalar(key->group);
  if (s == nullptr) return 0;
  if (!ec_bignum_to_scalar(key->group, &s->scalar, priv) ||
      ec_scalar_is_zero(key->group, &s->scalar)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidPrivateKey);
    (OPENSSL_free)(s);
    return 0;
  }
  (OPENSSL_free)(key->priv_key);
  key->priv_key = s;
  return 1;
}

const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) { return key->pub_key; }

int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub) {
  if (key->group == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonMissingParameters);
    return 0;
  }
  // Coordinates are read with the key's group, so a point from another curve would be
  // misinterpreted.
  if (pub != nullptr && EC_GROUP_cmp(key->group, pub->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonGroupMismatch);
    return 0;
  }
  EC_POINT_free(key->pub_key);
  key->pub_key = EC_POINT_dup(pub, key->group);
  return key->pub_key != nullptr;
}

unsigned EC_KEY_get_enc_flags(const EC_KEY* key) { return key->enc_flag; }
int EC_KEY_get_conv_form(const EC_KEY* key) { return key->conv_form; }

int EC_KEY_is_opaque(const EC_KEY* key) {
  return key->ecdsa_meth != nullptr && (key->ecdsa_meth->flags & kEcKeyOpaque);
}

int EC_KEY_check_key(const EC_KEY* key) {
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  if (ec_point_is_at_infinity(key->group, &key->pub_key->raw)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointAtInfinity);
    return 0;
  }
  if (!EC_POINT_is_on_curve(key->group, key->pub_key, nullptr)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointIsNotOnCurve);
    return 0;
  }
  if (key->priv_key != nullptr) {
    // Recomputes the public point from the private scalar. The comparison is between Jacobian
    // points, since the same point can appear with different Z values.
    EC_JACOBIAN_POINT t;
    if (!ec_point_mul_scalar_base(key->group, &t, &key->priv_key->scalar)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonEcLib);
      return 0;
    }
    if (!ec_GFp_simple_points_equal(key->group, &t, &key->pub_key->raw)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidPrivateKey);
      return 0;
    }
  }
  return 1;
}

int EC_KEY_check_fips(const EC_KEY* key) {
  // The null test lets a null key fall through to EC_KEY_check_key, which reports it.
  if (key != nullptr && EC_KEY_is_opaque(key)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPublicKeyValidationFailed);
    return 0;
  }
  if (!EC_KEY_check_key(key)) return 0;
  const EC_GROUP* g = key->group;
  // X and Y are the affine coordinates only when Z is one, so the range test 0 <= x, y < p is
  // limited to that case.
  if (ec_felem_equal(g, &key->pub_key->raw.Z, ec_felem_one(g))) {
    if (g->meth->felem_to_bytes == nullptr) {
      TAZULC_PUT_ERROR(kErrLibEc, kErrReasonShouldNotHaveBeenCalled);
      return 0;
    }
    BIGNUM *x = BN_new(), *y = BN_new();
    int ok = x != nullptr && y != nullptr && ec_felem_to_bignum(g, x, &key->pub_key->raw.X) &&
             ec_felem_to_bignum(g, y, &key->pub_key->raw.Y);
    if (ok && (BN_is_negative(x) || BN_is_negative(y) || BN_cmp(x, &g->field.N) >= 0 ||
               BN_cmp(y, &g->field.N) >= 0)) {
      TAZULC_PUT_ERROR(kErrLibEc, kEcReasonCoordinatesOutOfRange);
      ok = 0;
    }
    BN_free(x);
    BN_free(y);
    if (!ok) return 0;
  }
  if (key->priv_key == nullptr) return 1;
  // Pairwise consistency: a 16-byte message signed with SHA-256 and verified through the
  // public-key envelope, which holds a reference of its own to the key.
  static const uint8_t kMessage[16] = {'p', 'a', 'i', 'r', 'w', 'i', 's', 'e',
                                       ' ', 'c', 'h', 'e', 'c', 'k', '.', '.'};
  EC_KEY* shared = const_cast<EC_KEY*>(key);
  EVP_PKEY* evp = EVP_PKEY_new();
  if (evp == nullptr || !EVP_PKEY_assign_EC_KEY(evp, shared)) {
    EVP_PKEY_free(evp);
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPublicKeyValidationFailed);
    return 0;
  }
  // The assignment takes over a reference without adding one, so the envelope is given its own
  // here. A count of 1 becomes 2, and EVP_PKEY_free brings it back to 1; without this line that
  // call would free the caller's key.
  EC_KEY_up_ref(shared);
  int sign_failed = 0;
  const int ok = evp_pkey_pairwise_sign_verify(evp, kMessage, sizeof(kMessage), &sign_failed);
  EVP_PKEY_free(evp);
  if (!ok) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPublicKeyValidationFailed);
    return 0;
  }
  return 1;
}

int EC_KEY_generate_key(EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  const EC_GROUP* g = key->group;
  if (EC_GROUP_order_bits(g) < 160) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonGroupOrderTooSmall);
    return 0;
  }
  EC_PRIVATE_SCALAR* priv = new_private_scalar(g);
  EC_POINT* pub = EC_POINT_new(g);
  // The lower bound 1 keeps zero out of the draw, and the group order is the upper bound.
  if (priv == nullptr || pub == nullptr ||
      !bn_rand_range_words(priv->scalar.words, 1, g->order.N.d, ec_order_width(g),
                           kDefaultAdditionalData)) {
    EC_POINT_free(pub);
    (OPENSSL_free)(priv);
    return 0;
  }
  g->meth->mul_base(g, &pub->raw, &priv->scalar);
  // Tests the computed point before the key is touched, so every failure path leaves the old pair
  // in place.
  if (!ec_GFp_simple_is_on_curve(g, &pub->raw)) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonInternalError);
    EC_POINT_free(pub);
    (OPENSSL_free)(priv);
    return 0;
  }
  (OPENSSL_free)(key->priv_key);
  // Both halves are replaced together, after the last step that can fail, so they stay a matching
  // pair.
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

}  // namespace tazu_lc
