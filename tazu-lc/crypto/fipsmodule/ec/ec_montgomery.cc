// The generic method: any short-Weierstrass curve whose field elements are held in
// Montgomery form under the group's field context. The whole method of the curves
// without dedicated arithmetic; its field routines also serve the dedicated ones.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

// Implements field and point arithmetic on elements stored as xR mod p, where R is 2 to the power
// of 64 times the field width. A Montgomery product divides by R once, so (aR)(bR) gives abR and
// products stay in the same form; conversions in and out multiply by R^2 or reduce once. Points
// are Jacobian, (X, Y, Z) standing for (X/Z^2, Y/Z^3), with Z = 0 for infinity, and they become
// affine through a Fermat inversion. The method table at the end gathers these routines and is
// filled once, on first request.
void ec_GFp_mont_felem_mul(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                           const EC_FIELD_ELEMENT* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, ec_field_width(g), &g->field);
}

void ec_GFp_mont_felem_sqr(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  bn_mod_mul_montgomery_small(r->words, a->words, a->words, ec_field_width(g), &g->field);
}

namespace {

// x * R^-1 mod p of the num-word little-endian x (num <= 2w).
void from_montgomery(const EC_GROUP* g, BN_ULONG* out, const BN_ULONG* in, size_t num) {
  const size_t w = ec_field_width(g);
  TAZULC_ASSERT(w <= EC_MAX_WORDS && num <= 2 * w);
  BN_ULONG tmp[2 * EC_MAX_WORDS] = {0};
  std::memcpy(tmp, in, num * sizeof(BN_ULONG));
  // The reduction takes a double-width buffer and works in place, so the input is copied into
  // zero-padded scratch: a 4-word value fills the low half of 8 words.
  const int ok = bn_from_montgomery_in_place(out, w, tmp, 2 * w, &g->field);
  TAZULC_ASSERT(ok);
  OPENSSL_cleanse(tmp, 2 * w * sizeof(BN_ULONG));
}

// The public exponent p - 2 of Fermat inversion.
void field_p_minus_2(const EC_GROUP* g, BN_ULONG* e) {
  const size_t w = ec_field_width(g);
  std::memcpy(e, g->field.N.d, w * sizeof(BN_ULONG));
  // Subtracting 2 borrows only when the low word is 0 or 1. From low words {1, 0, x} the result is
  // {2^64 - 1, 2^64 - 1, x - 1}: the zero middle word wraps and passes the borrow on.
  BN_ULONG borrow = e[0] < 2;
  e[0] -= 2;
  for (size_t i = 1; i < w && borrow; i++) {
    borrow = e[i] == 0;
    e[i]--;
  }
}

}  // namespace

// Leaves Montgomery form first, because the simple encoder writes the words as they stand.
void ec_GFp_mont_felem_to_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len,
                                const EC_FIELD_ELEMENT* in) {
  EC_FIELD_ELEMENT plain;
  std::memset(&plain, 0, sizeof(plain));
  from_montgomery(g, plain.words, in->words, ec_field_width(g));
  ec_GFp_simple_felem_to_bytes(g, out, out_len, &plain);
}

int ec_GFp_mont_felem_from_bytes(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const uint8_t* in,
                                 size_t len) {
  if (!ec_GFp_simple_felem_from_bytes(g, out, in, len)) return 0;
  // RR is R^2 mod p, so x · R^2 · R^-1 = xR puts the parsed value in Montgomery form.
  bn_mod_mul_montgomery_small(out->words, out->words, g->field.RR.d, ec_field_width(g), &g->field);
  return 1;
}

// Reduces up to twice the field width. The Montgomery reduction leaves x · R^-1, the first product
// with RR gives x and the second gives xR, so both are needed. words must not overlap out, which
// is cleared before words is read.
void ec_GFp_mont_felem_reduce(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const BN_ULONG* words,
                              size_t num) {
  std::memset(out, 0, sizeof(*out));
  from_montgomery(g, out->words, words, num);
  const size_t w = ec_field_width(g);
  bn_mod_mul_montgomery_small(out->words, out->words, g->field.RR.d, w, &g->field);
  bn_mod_mul_montgomery_small(out->words, out->words, g->field.RR.d, w, &g->field);
}

// The exponent is an ordinary little-endian integer, while base and result are in Montgomery form.
void ec_GFp_mont_felem_exp(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const EC_FIELD_ELEMENT* a,
                           const BN_ULONG* exp, size_t num_exp) {
  bn_mod_exp_mont_small(out->words, a->words, ec_field_width(g), exp, num_exp, &g->field);
}

// Either output may be null. An output must not overlap p's coordinates, because it is cleared
// before they are read. Infinity is refused up front: Z = 0 has no inverse, and the exponentiation
// would quietly give 0.
int ec_GFp_mont_point_get_affine_coordinates(const EC_GROUP* g, const EC_JACOBIAN_POINT* p,
                                             EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y) {
  if (ec_point_is_at_infinity(g, p)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointAtInfinity);
    return 0;
  }
  BN_ULONG e[EC_MAX_WORDS];
  field_p_minus_2(g, e);
  EC_FIELD_ELEMENT zinv, zinv2;
  std::memset(&zinv, 0, sizeof(zinv));
  ec_GFp_mont_felem_exp(g, &zinv, &p->Z, e, ec_field_width(g));
  ec_GFp_mont_felem_sqr(g, &zinv2, &zinv);
  if (x != nullptr) {
    std::memset(x, 0, sizeof(*x));
    ec_GFp_mont_felem_mul(g, x, &p->X, &zinv2);
  }
  if (y != nullptr) {
    std::memset(y, 0, sizeof(*y));
    // Turns Z^-2 into Z^-3 in place, which is why x has to be finished first.
    ec_GFp_mont_felem_mul(g, &zinv2, &zinv2, &zinv);
    ec_GFp_mont_felem_mul(g, y, &p->Y, &zinv2);
  }
  return 1;
}

// Converts num points with one inversion in place of num. out[i].X first holds the running product
// Z0···Zi; the last product is inverted, and a backward pass peels off one Z at a time.
int ec_GFp_mont_jacobian_to_affine_batch(const EC_GROUP* g, EC_AFFINE_POINT* out,
                                         const EC_JACOBIAN_POINT* in, size_t num) {
  if (num == 0) return 1;
  std::memset(out, 0, num * sizeof(*out));
  out[0].X = in[0].Z;
  for (size_t i = 1; i < num; i++) ec_GFp_mont_felem_mul(g, &out[i].X, &out[i - 1].X, &in[i].Z);
  // A product in a prime field is zero exactly when a factor is, so this one test catches infinity
  // at any index. The whole batch then fails, with partial products left in out.
  if (ec_felem_non_zero_mask(g, &out[num - 1].X) == 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointAtInfinity);
    return 0;
  }
  BN_ULONG e[EC_MAX_WORDS];
  field_p_minus_2(g, e);
  EC_FIELD_ELEMENT inv, zinv, zinv2;
  std::memset(&inv, 0, sizeof(inv));
  ec_GFp_mont_felem_exp(g, &inv, &out[num - 1].X, e, ec_field_width(g));
  // On entry inv is the inverse of Z0···Zi. With three points, inv · (Z0·Z1) is 1/Z2, and inv · Z2
  // is then 1/(Z0·Z1) for the next round. Going backwards keeps out[i - 1].X a running product
  // until it has been used.
  for (size_t i = num; i-- > 0;) {
    if (i > 0) {
      ec_GFp_mont_felem_mul(g, &zinv, &inv, &out[i - 1].X);
      ec_GFp_mont_felem_mul(g, &inv, &inv, &in[i].Z);
    } else {
      zinv = inv;
    }
    ec_GFp_mont_felem_sqr(g, &zinv2, &zinv);
    ec_GFp_mont_felem_mul(g, &out[i].X, &in[i].X, &zinv2);
    ec_GFp_mont_felem_mul(g, &out[i].Y, &in[i].Y, &zinv2);
    ec_GFp_mont_felem_mul(g, &out[i].Y, &out[i].Y, &zinv);
  }
  return 1;
}

// Results are collected in locals and stored at the end, so r may be the same point as a. Infinity
// stays infinity, since Z3 = 2YZ.
void ec_GFp_mont_dbl(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  const auto mul = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y) {
    ec_GFp_mont_felem_mul(g, o, x, y);
  };
  const auto sqr = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x) {
    ec_GFp_mont_felem_sqr(g, o, x);
  };
  const auto add = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y) {
    ec_felem_add(g, o, x, y);
  };
  const auto sub = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y) {
    ec_felem_sub(g, o, x, y);
  };
  EC_FIELD_ELEMENT X3, Y3, Z3;
  std::memset(&X3, 0, sizeof(X3));
  std::memset(&Y3, 0, sizeof(Y3));
  std::memset(&Z3, 0, sizeof(Z3));
  if (g->a_is_minus3) {
    EC_FIELD_ELEMENT delta, gamma, beta, alpha, t1, t2, ftmp;
    sqr(&delta, &a->Z);
    sqr(&gamma, &a->Y);
    mul(&beta, &a->X, &gamma);
    // For a = -3 the slope term 3X^2 + aZ^4 factors into 3(X - Z^2)(X + Z^2), saving
    // multiplications over the general branch.
    sub(&t1, &a->X, &delta);
    add(&t2, &a->X, &delta);
    add(&ftmp, &t2, &t2);
    add(&t2, &t2, &ftmp);
    mul(&alpha, &t1, &t2);
    sqr(&X3, &alpha);
    add(&t1, &beta, &beta);
    add(&t1, &t1, &t1);  // 4 beta
    add(&t2, &t1, &t1);  // 8 beta
    sub(&X3, &X3, &t2);
    // (Y + Z)^2 - Y^2 - Z^2 = 2YZ, which reuses the squares already at hand.
    add(&ftmp, &a->Y, &a->Z);
    sqr(&Z3, &ftmp);
    sub(&Z3, &Z3, &gamma);
    sub(&Z3, &Z3, &delta);
    add(&gamma, &gamma, &gamma);
    sqr(&gamma, &gamma);
    add(&gamma, &gamma, &gamma);  // 8 gamma^2
    // t1 still holds 4 beta here, giving Y3 = alpha · (4 beta - X3) - 8 gamma^2.
    sub(&t1, &t1, &X3);
    mul(&Y3, &alpha, &t1);
    sub(&Y3, &Y3, &gamma);
  } else {
    EC_FIELD_ELEMENT XX, YY, YYYY, ZZ, S, M, T, t;
    sqr(&XX, &a->X);
    sqr(&YY, &a->Y);
    sqr(&YYYY, &YY);
    sqr(&ZZ, &a->Z);
    // S = 2((X + Y^2)^2 - X^2 - Y^4) = 4XY^2, obtained with a squaring in place of a product.
    add(&t, &a->X, &YY);
    sqr(&S, &t);
    sub(&S, &S, &XX);
    sub(&S, &S, &YYYY);
    add(&S, &S, &S);
    sqr(&t, &ZZ);
    mul(&t, &g->a, &t);
    // M = 3X^2 + aZ^4 for any a; with a = 0 the last term simply vanishes.
    add(&M, &XX, &XX);
    add(&M, &M, &XX);
    add(&M, &M, &t);
    sqr(&T, &M);
    sub(&T, &T, &S);
    sub(&T, &T, &S);
    X3 = T;
    add(&t, &a->Y, &a->Z);
    sqr(&Z3, &t);
    sub(&Z3, &Z3, &YY);
    sub(&Z3, &Z3, &ZZ);
    sub(&t, &S, &T);
    mul(&Y3, &M, &t);
    add(&YYYY, &YYYY, &YYYY);
    add(&YYYY, &YYYY, &YYYY);
    add(&YYYY, &YYYY, &YYYY);
    sub(&Y3, &Y3, &YYYY);
  }
  r->X = X3;
  r->Y = Y3;
  r->Z = Z3;
}

// Brings both points to a common denominator: u1, u2 are the scaled x values and s1, s2 the scaled
// y values. Opposite points need no special case, because h = 0 makes Z3 zero. out may be either
// input, as it is written last.
void ec_GFp_mont_add(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_JACOBIAN_POINT* a,
                     const EC_JACOBIAN_POINT* b) {
  if (a == b) {
    ec_GFp_mont_dbl(g, out, a);
    return;
  }
  const auto mul = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y) {
    ec_GFp_mont_felem_mul(g, o, x, y);
  };
  const auto sqr = [g](EC_FIELD_ELEMENT* o, const EC_FIELD_ELEMENT* x) {
    ec_GFp_mont_felem_sqr(g, o, x);
  };
  EC_FIELD_ELEMENT z1z1, z2z2, u1, u2, s1, s2, h, r, t, i, j, v, X3, Y3, Z3;
  std::memset(&X3, 0, sizeof(X3));
  std::memset(&Y3, 0, sizeof(Y3));
  std::memset(&Z3, 0, sizeof(Z3));
  const BN_ULONG z1nz = ec_felem_non_zero_mask(g, &a->Z);
  const BN_ULONG z2nz = ec_felem_non_zero_mask(g, &b->Z);
  sqr(&z1z1, &a->Z);
  sqr(&z2z2, &b->Z);
  mul(&u1, &a->X, &z2z2);
  // t becomes (Z1 + Z2)^2 - Z1^2 - Z2^2 = 2·Z1·Z2.
  ec_felem_add(g, &t, &a->Z, &b->Z);
  sqr(&t, &t);
  ec_felem_sub(g, &t, &t, &z1z1);
  ec_felem_sub(g, &t, &t, &z2z2);
  mul(&s1, &b->Z, &z2z2);
  mul(&s1, &s1, &a->Y);
  mul(&u2, &b->X, &z1z1);
  ec_felem_sub(g, &h, &u2, &u1);
  const BN_ULONG xneq = ec_felem_non_zero_mask(g, &h);
  mul(&Z3, &h, &t);
  mul(&s2, &a->Z, &z1z1);
  mul(&s2, &s2, &b->Y);
  ec_felem_sub(g, &r, &s2, &s1);
  ec_felem_add(g, &r, &r, &r);
  const BN_ULONG yneq = ec_felem_non_zero_mask(g, &r);
  // Equal finite inputs need the doubling formula. This reveals only that the two
  // points were equal, which the constant-time callers never hit for valid scalars.
  if (!xneq && !yneq && z1nz && z2nz) {
    ec_GFp_mont_dbl(g, out, a);
    return;
  }
  ec_felem_add(g, &i, &h, &h);
  sqr(&i, &i);
  mul(&j, &h, &i);
  mul(&v, &u1, &i);
  sqr(&X3, &r);
  ec_felem_sub(g, &X3, &X3, &j);
  ec_felem_sub(g, &X3, &X3, &v);
  ec_felem_sub(g, &X3, &X3, &v);
  ec_felem_sub(g, &t, &v, &X3);
  mul(&Y3, &r, &t);
  mul(&t, &s1, &j);
  ec_felem_add(g, &t, &t, &t);
  ec_felem_sub(g, &Y3, &Y3, &t);
  EC_JACOBIAN_POINT res;
  // The formulas are wrong when an input is infinity, so masks choose the answer without
  // branching: b if a is infinity, then a if b is. With both at infinity the result is a, whose Z
  // is zero.
  ec_felem_select(g, &res.X, z1nz, &X3, &b->X);
  ec_felem_select(g, &res.Y, z1nz, &Y3, &b->Y);
  ec_felem_select(g, &res.Z, z1nz, &Z3, &b->Z);
  ec_felem_select(g, &res.X, z2nz, &res.X, &a->X);
  ec_felem_select(g, &res.Y, z2nz, &res.Y, &a->Y);
  ec_felem_select(g, &res.Z, z2nz, &res.Z, &a->Z);
  // Clears the words above the field width, so the stored elements hold no leftover stack data
  // there.
  for (size_t k = ec_field_width(g); k < EC_MAX_WORDS; k++) {
    res.X.words[k] = res.Y.words[k] = res.Z.words[k] = 0;
  }
  *out = res;
}

// Tests whether the affine x, reduced modulo the order, equals r. It compares r·Z^2 with X and so
// avoids an inversion.
int ec_GFp_mont_cmp_x_coordinate(const EC_GROUP* g, const EC_JACOBIAN_POINT* p,
                                 const EC_ORDER_SCALAR* r) {
  // The shortcut adds the order to r across the field's words, so both widths have to agree; other
  // groups take the simple routine.
  if (!g->field_greater_than_order || ec_field_width(g) != ec_order_width(g)) {
    return ec_GFp_simple_cmp_x_coordinate(g, p, r);
  }
  if (ec_point_is_at_infinity(g, p)) return 0;
  const size_t w = ec_field_width(g);
  EC_FIELD_ELEMENT z2, t, x;
  std::memset(&t, 0, sizeof(t));
  ec_GFp_mont_felem_sqr(g, &z2, &p->Z);
  EC_FIELD_ELEMENT rf;
  std::memset(&rf, 0, sizeof(rf));
  std::memcpy(rf.words, r->words, w * sizeof(BN_ULONG));
  // rf is plain and z2 is in Montgomery form, so the product is plain r·Z^2. That is why X is
  // taken out of Montgomery form before the comparison.
  ec_GFp_mont_felem_mul(g, &t, &rf, &z2);
  std::memset(&x, 0, sizeof(x));
  from_montgomery(g, x.words, p->X.words, w);
  if (CRYPTO_memcmp(t.words, x.words, w * sizeof(BN_ULONG)) == 0) return 1;
  // x may have been reduced by n, so r + n is a second candidate if it is below p. With p = 11 and
  // n = 7, r = 2 allows x = 2 or 9, while r = 5 allows only 5 because 12 is out of range. A carry
  // means the sum is past p too.
  BN_ULONG carry = bn_add_word_arrays(rf.words, r->words, g->order.N.d, w);
  if (carry == 0 && bn_cmp_words_consttime(rf.words, w, g->field.N.d, w) < 0) {
    ec_GFp_mont_felem_mul(g, &t, &rf, &z2);
    return CRYPTO_memcmp(t.words, x.words, w * sizeof(BN_ULONG)) == 0;
  }
  return 0;
}

namespace {

const EC_CURVE_METHOD* g_mont_method;
EC_CURVE_METHOD g_mont_method_storage;
CRYPTO_ONCE_FLAG g_mont_method_once = TAZULC_ONCE_INIT;

void EC_GFp_mont_method_init() {
  EC_CURVE_METHOD* m = &g_mont_method_storage;
  m->point_get_affine_coordinates = ec_GFp_mont_point_get_affine_coordinates;
  m->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  m->add = ec_GFp_mont_add;
  m->dbl = ec_GFp_mont_dbl;
  m->mul = ec_GFp_mont_mul;
  m->mul_base = ec_GFp_mont_mul_base;
  m->mul_batch = ec_GFp_mont_mul_batch;
  // No single-point public multiplication is supplied; the batch entry below is the one this
  // method offers.
  m->mul_public = nullptr;
  m->mul_public_batch = ec_GFp_mont_mul_public_batch;
  m->init_precomp = ec_GFp_mont_init_precomp;
  m->mul_precomp = ec_GFp_mont_mul_precomp;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_mont_cmp_x_coordinate;
  g_mont_method = m;
}

}  // namespace

const EC_CURVE_METHOD* EC_GFp_mont_method() {
  CRYPTO_once(&g_mont_method_once, EC_GFp_mont_method_init);
  return g_mont_method;
}

}  // namespace tazu_lc
