// Fixed-width field elements and scalars, and the representation-independent point
// operations shared by every curve method.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

namespace {
// Strict comparison of two equal-width values through the constant-time word compare. The field
// and scalar decoders below use it as their range check, so a value equal to the modulus is
// rejected just like a larger one.
int bn_less_than_words(const BN_ULONG* a, const BN_ULONG* b, size_t num) {
  return bn_cmp_words_consttime(a, num, b, num) < 0;
}
}  // namespace

// Rounds the bit length of the prime up to whole bytes: a 521-bit prime gives (521 + 7) / 8 = 66.
size_t ec_field_bytes(const EC_GROUP* g) { return (BN_num_bits(&g->field.N) + 7) / 8; }

// Borrows the generator's Z, so the value is already in the group's own field representation. The
// pointer refers into the group and must not outlive it.
const EC_FIELD_ELEMENT* ec_felem_one(const EC_GROUP* g) { return &g->generator.raw.Z; }

// Both inputs must be below p, so the sum is below 2p and one conditional subtraction is enough.
// With p = 7, 5 + 4 = 9 becomes 2. The sum is built in a local array, so r may be the same element
// as a or b.
void ec_felem_add(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                  const EC_FIELD_ELEMENT* b) {
  const size_t w = ec_field_width(g);
  BN_ULONG sum[EC_MAX_WORDS];
  const BN_ULONG carry = bn_add_word_arrays(sum, a->words, b->words, w);
  // The carry stands as the word above sum; without it, a sum that overflows w words would look
  // small and not be reduced.
  bn_reduce_once(r->words, sum, carry, g->field.N.d, w);
}

// Works out both a - b and a - b + p, then picks one by mask instead of branching on the operands.
// With p = 7, 3 - 5 wraps below zero and adding 7 brings it to 5.
void ec_felem_sub(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                  const EC_FIELD_ELEMENT* b) {
  const size_t w = ec_field_width(g);
  BN_ULONG diff[EC_MAX_WORDS], fixed[EC_MAX_WORDS];
  // Turns the borrow bit into a mask: 1 becomes all ones, which selects the corrected value, and 0
  // stays zero.
  const BN_ULONG borrow = 0u - bn_sub_word_arrays(diff, a->words, b->words, w);
  bn_add_word_arrays(fixed, diff, g->field.N.d, w);
  for (size_t i = 0; i < w; i++) r->words[i] = constant_time_select_w(borrow, fixed[i], diff[i]);
}

// Computes p - a, which lies in range for each a from 1 to p - 1. For a = 0 it would give p
// itself, which is not a reduced value, so the mask forces the result to zero there.
void ec_felem_neg(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  const size_t w = ec_field_width(g);
  const BN_ULONG nz = ec_felem_non_zero_mask(g, a);
  BN_ULONG t[EC_MAX_WORDS];
  const BN_ULONG borrow = bn_sub_word_arrays(t, g->field.N.d, a->words, w);
  // Holds as long as a is reduced; a borrow would mean that a was larger than p.
  TAZULC_ASSERT(borrow == 0);
  for (size_t i = 0; i < w; i++) r->words[i] = t[i] & nz;
}

// Gives all ones for a non-zero element and zero otherwise, by OR-ing the words together without
// an early exit. It depends on reduced input: an element holding p would count as non-zero
// although it is congruent to zero.
BN_ULONG ec_felem_non_zero_mask(const EC_GROUP* g, const EC_FIELD_ELEMENT* a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < ec_field_width(g); i++) acc |= a->words[i];
  return ~constant_time_is_zero_w(acc);
}

// A mask of all ones takes a and a mask of zero takes b. Any other mask would mix bits of the two.
// Both inputs are read whichever is chosen.
void ec_felem_select(const EC_GROUP* g, EC_FIELD_ELEMENT* r, BN_ULONG mask,
                     const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  for (size_t i = 0; i < ec_field_width(g); i++)
    r->words[i] = constant_time_select_w(mask, a->words[i], b->words[i]);
}

// Comparing raw words decides equality only because reduced elements have a single encoding. The
// compare does not stop at the first difference.
int ec_felem_equal(const EC_GROUP* g, const EC_FIELD_ELEMENT* a, const EC_FIELD_ELEMENT* b) {
  return CRYPTO_memcmp(a->words, b->words, ec_field_width(g) * sizeof(BN_ULONG)) == 0;
}

// Writes the words as they stand, with no change of representation, in big-endian order and padded
// to the full field length. The caller must supply at least ec_field_bytes of room.
void ec_GFp_simple_felem_to_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len,
                                  const EC_FIELD_ELEMENT* in) {
  const size_t len = ec_field_bytes(g);
  bn_words_to_big_endian(out, len, in->words, ec_field_width(g));
  *out_len = len;
}

// Accepts exactly the field length, so short input is not padded and long input is not trimmed.
// Values from p upwards are refused rather than reduced, which leaves one valid encoding for each
// element.
int ec_GFp_simple_felem_from_bytes(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const uint8_t* in,
                                   size_t len) {
  if (len != ec_field_bytes(g)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return 0;
  }
  // Clears the whole element, including the words above this field's width that the decode below
  // does not fill.
  std::memset(out, 0, sizeof(*out));
  bn_words_from_big_endian(out->words, ec_field_width(g), in, len);
  if (!bn_less_than_words(out->words, g->field.N.d, ec_field_width(g))) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonDecodeError);
    return 0;
  }
  return 1;
}

// Goes through big-endian bytes so that the method's own decoder puts the value into whatever
// representation its arithmetic uses.
int ec_bignum_to_felem(const EC_GROUP* g, EC_FIELD_ELEMENT* out, const BIGNUM* in) {
  // The sign has to be tested here because the byte encoding below carries only the magnitude.
  if (BN_is_negative(in) || BN_cmp(in, &g->field.N) >= 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonCoordinatesOutOfRange);
    return 0;
  }
  uint8_t bytes[EC_MAX_BYTES];
  const size_t len = ec_field_bytes(g);
  if (!BN_bn2bin_padded(bytes, len, in)) return 0;
  return g->meth->felem_from_bytes(g, out, bytes, len);
}

// The reverse route: the method's encoder leaves its internal representation before the bytes
// become a BIGNUM.
int ec_felem_to_bignum(const EC_GROUP* g, BIGNUM* out, const EC_FIELD_ELEMENT* in) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  g->meth->felem_to_bytes(g, bytes, &len, in);
  return BN_bin2bn(bytes, len, out) != nullptr;
}

// ---- Scalars ---------------------------------------------------------------------------

int ec_bignum_to_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out, const BIGNUM* in) {
  const size_t w = ec_order_width(g);
  std::memset(out, 0, sizeof(*out));
  // The tests run in order: the sign, which the words cannot carry, then whether the value fits in
  // w words, then whether it is below n. The words are already in out when the last test fails, so
  // out must not be used after a zero return.
  if (BN_is_negative(in) || !bn_copy_words(out->words, w, in) ||
      !bn_less_than_words(out->words, g->order.N.d, w)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonInvalidScalar);
    return 0;
  }
  return 1;
}

// memcmp may stop at the first difference, so its timing can depend on the values; use it for
// public scalars only.
int ec_scalar_equal_vartime(const EC_GROUP* g, const EC_ORDER_SCALAR* a, const EC_ORDER_SCALAR* b) {
  return std::memcmp(a->words, b->words, ec_order_width(g) * sizeof(BN_ULONG)) == 0;
}

int ec_scalar_is_zero(const EC_GROUP* g, const EC_ORDER_SCALAR* a) {
  BN_ULONG acc = 0;
  for (size_t i = 0; i < ec_order_width(g); i++) acc |= a->words[i];
  return acc == 0;
}

// Same scheme as ec_felem_add, modulo the order n instead of p. The unreduced sum is wiped because
// it would reveal information about a secret scalar.
void ec_scalar_add(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a,
                   const EC_ORDER_SCALAR* b) {
  const size_t w = ec_order_width(g);
  BN_ULONG sum[EC_MAX_WORDS];
  const BN_ULONG carry = bn_add_word_arrays(sum, a->words, b->words, w);
  bn_reduce_once(r->words, sum, carry, g->order.N.d, w);
  OPENSSL_cleanse(sum, sizeof(sum));
}

// A Montgomery product divides by R, so multiplying by RR = R^2 gives a * R^2 / R = a * R.
void ec_scalar_to_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a) {
  bn_mod_mul_montgomery_small(r->words, a->words, g->order.RR.d, ec_order_width(g), &g->order);
}

// Runs a bare Montgomery reduction, which divides by R. The reduction takes a double-width input
// and works in place, so a is copied into the low half of a scratch buffer whose high half is
// zero.
void ec_scalar_from_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a) {
  const size_t w = ec_order_width(g);
  BN_ULONG tmp[2 * EC_MAX_WORDS] = {0};
  std::memcpy(tmp, a->words, w * sizeof(BN_ULONG));
  const int ok = bn_from_montgomery_in_place(r->words, w, tmp, 2 * w, &g->order);
  TAZULC_ASSERT(ok);
  OPENSSL_cleanse(tmp, sizeof(tmp));
}

// Two Montgomery inputs give a Montgomery product: aR * bR / R = abR. If just one input is in
// Montgomery form, the factor R cancels and the result is the plain product.
void ec_scalar_mul_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a,
                              const EC_ORDER_SCALAR* b) {
  bn_mod_mul_montgomery_small(r->words, a->words, b->words, ec_order_width(g), &g->order);
}

// Inverts by Fermat's little theorem as a^(n-2), which needs n to be prime. With n = 7, the
// inverse of 3 is 3^5 = 243 = 5 mod 7, and 3 * 5 = 15 = 1. Zero has no inverse and comes out as
// zero. Input and output are both in Montgomery form.
void ec_simple_scalar_inv0_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                      const EC_ORDER_SCALAR* a) {
  const size_t w = ec_order_width(g);
  BN_ULONG e[EC_MAX_WORDS] = {0};
  std::memcpy(e, g->order.N.d, w * sizeof(BN_ULONG));
  // The borrow must be taken before the subtraction changes e[0]. It is set only when the low word
  // of n is 0 or 1.
  BN_ULONG borrow = e[0] < 2;
  e[0] -= 2;
  for (size_t i = 1; i < w; i++) {
    // Only a zero word passes the borrow on: it wraps to all ones, while a larger word absorbs it.
    const BN_ULONG next = e[i] < borrow;
    e[i] -= borrow;
    borrow = next;
  }
  bn_mod_exp_mont_small(r->words, a->words, w, e, w, &g->order);
}

int ec_simple_scalar_to_montgomery_inv_vartime(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                               const EC_ORDER_SCALAR* a) {
  // Zero is reported as a failure here, unlike in the inv0 form, which maps it to zero.
  if (ec_scalar_is_zero(g, a)) return 0;
  // Taken as a Montgomery value, the plain a stands for a * R^-1, whose inverse in
  // Montgomery form is a^-1 * R^2; one conversion out of Montgomery form leaves a^-1 * R.
  EC_ORDER_SCALAR t;
  g->meth->scalar_inv0_montgomery(g, &t, a);
  ec_scalar_from_montgomery(g, r, &t);
  return 1;
}

void ec_scalar_inv0_montgomery(const EC_GROUP* g, EC_ORDER_SCALAR* r, const EC_ORDER_SCALAR* a) {
  g->meth->scalar_inv0_montgomery(g, r, a);
}

int ec_scalar_to_montgomery_inv_vartime(const EC_GROUP* g, EC_ORDER_SCALAR* r,
                                        const EC_ORDER_SCALAR* a) {
  return g->meth->scalar_to_montgomery_inv_vartime(g, r, a);
}

// The caller must pass w + 1 words holding a value below 2n. The top word acts as the carry, so
// one subtraction of n completes the reduction.
void ec_scalar_reduce_once(const EC_GROUP* g, EC_ORDER_SCALAR* r, const BN_ULONG* words) {
  const size_t w = ec_order_width(g);
  std::memset(r, 0, sizeof(*r));
  bn_reduce_once(r->words, words, words[w], g->order.N.d, w);
}

// ---- Points ----------------------------------------------------------------------------

int ec_point_is_at_infinity(const EC_GROUP* g, const EC_JACOBIAN_POINT* p) {
  // Z alone decides; X and Y may hold anything at infinity.
  return ec_felem_non_zero_mask(g, &p->Z) == 0;
}

// Tests Y^2 = X^3 + a*X*Z^4 + b*Z^6, the curve equation with x = X/Z^2 and y = Y/Z^3 cleared of
// denominators, so no inversion is needed. The right side is built as (X^2 + a*Z^4) * X + b*Z^6.
int ec_GFp_simple_is_on_curve(const EC_GROUP* g, const EC_JACOBIAN_POINT* p) {
  const auto mul = g->meth->felem_mul;
  const auto sqr = g->meth->felem_sqr;
  EC_FIELD_ELEMENT rh, z2, z4, z6, t;
  sqr(g, &rh, &p->X);
  sqr(g, &z2, &p->Z);
  sqr(g, &z4, &z2);
  mul(g, &z6, &z4, &z2);
  // For a = -3, the term a*Z^4 is a subtraction of Z^4 + Z^4 + Z^4, which replaces a
  // multiplication with cheap additions.
  if (g->a_is_minus3) {
    ec_felem_add(g, &t, &z4, &z4);
    ec_felem_add(g, &t, &t, &z4);
    ec_felem_sub(g, &rh, &rh, &t);
  } else {
    mul(g, &t, &g->a, &z4);
    ec_felem_add(g, &rh, &rh, &t);
  }
  mul(g, &rh, &rh, &p->X);
  mul(g, &t, &g->b, &z6);
  ec_felem_add(g, &rh, &rh, &t);
  sqr(g, &t, &p->Y);
  ec_felem_sub(g, &t, &t, &rh);
  const BN_ULONG differs = ec_felem_non_zero_mask(g, &t);
  const BN_ULONG inf = ~ec_felem_non_zero_mask(g, &p->Z);
  // Infinity counts as on the curve whatever X and Y hold. The masks are combined without
  // branching and cut down to 0 or 1.
  return static_cast<int>(1 & (inf | ~differs));
}

// The same affine point has many Jacobian forms, so coordinates are cross-multiplied instead of
// compared directly: Xa*Zb^2 against Xb*Za^2, and Ya*Zb^3 against Yb*Za^3.
int ec_GFp_simple_points_equal(const EC_GROUP* g, const EC_JACOBIAN_POINT* a,
                               const EC_JACOBIAN_POINT* b) {
  const auto mul = g->meth->felem_mul;
  const auto sqr = g->meth->felem_sqr;
  EC_FIELD_ELEMENT zb2, za2, zb3, za3, t1, t2;
  sqr(g, &zb2, &b->Z);
  mul(g, &t1, &a->X, &zb2);
  sqr(g, &za2, &a->Z);
  mul(g, &t2, &b->X, &za2);
  ec_felem_sub(g, &t1, &t1, &t2);
  const BN_ULONG x_differs = ec_felem_non_zero_mask(g, &t1);
  mul(g, &zb3, &zb2, &b->Z);
  mul(g, &t1, &a->Y, &zb3);
  mul(g, &za3, &za2, &a->Z);
  mul(g, &t2, &b->Y, &za3);
  ec_felem_sub(g, &t1, &t1, &t2);
  const BN_ULONG y_differs = ec_felem_non_zero_mask(g, &t1);
  const BN_ULONG a_inf = ~ec_felem_non_zero_mask(g, &a->Z);
  const BN_ULONG b_inf = ~ec_felem_non_zero_mask(g, &b->Z);
  // The test on b is needed because an all-zero b makes both cross products zero, and would
  // otherwise match any finite a.
  const BN_ULONG finite_equal = ~x_differs & ~y_differs & ~b_inf;
  // When a is at infinity the cross products mean nothing, so the answer is simply whether b is at
  // infinity too.
  return static_cast<int>(1 & constant_time_select_w(a_inf, b_inf, finite_equal));
}

// Checks y^2 = (x^2 + a) * x + b before storing anything from the caller, so a successful return
// means that out is on the curve.
int ec_point_set_affine_coordinates(const EC_GROUP* g, EC_AFFINE_POINT* out,
                                    const EC_FIELD_ELEMENT* x, const EC_FIELD_ELEMENT* y) {
  const auto mul = g->meth->felem_mul;
  const auto sqr = g->meth->felem_sqr;
  EC_FIELD_ELEMENT lhs, rhs;
  sqr(g, &lhs, y);
  sqr(g, &rhs, x);
  ec_felem_add(g, &rhs, &rhs, &g->a);
  mul(g, &rhs, &rhs, x);
  ec_felem_add(g, &rhs, &rhs, &g->b);
  if (!ec_felem_equal(g, &lhs, &rhs)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointIsNotOnCurve);
    // A caller that overlooks the zero return then holds the generator, a valid point, rather than
    // the rejected coordinates.
    if (g->has_order) {
      out->X = g->generator.raw.X;
      out->Y = g->generator.raw.Y;
    }
    return 0;
  }
  out->X = *x;
  out->Y = *y;
  return 1;
}

void ec_affine_to_jacobian(const EC_GROUP* g, EC_JACOBIAN_POINT* out, const EC_AFFINE_POINT* p) {
  out->X = p->X;
  out->Y = p->Y;
  out->Z = *ec_felem_one(g);
}

void ec_set_to_safe_point(const EC_GROUP* g, EC_JACOBIAN_POINT* out) {
  if (g->has_order) {
    *out = g->generator.raw;
  } else {
    // An all-zero point has Z = 0, so it is the point at infinity.
    std::memset(out, 0, sizeof(*out));
  }
}

// Compares r with the affine x reduced modulo n, not with x itself. The final comparison is
// variable-time.
int ec_GFp_simple_cmp_x_coordinate(const EC_GROUP* g, const EC_JACOBIAN_POINT* p,
                                   const EC_ORDER_SCALAR* r) {
  // Infinity has no affine x, so it matches no scalar.
  if (ec_point_is_at_infinity(g, p)) return 0;
  EC_ORDER_SCALAR x;
  if (!ec_get_x_coordinate_as_scalar(g, &x, p)) return 0;
  return ec_scalar_equal_vartime(g, &x, r);
}

int ec_get_x_coordinate_as_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len, size_t max_out,
                                 const EC_JACOBIAN_POINT* p) {
  const size_t len = ec_field_bytes(g);
  if (max_out < len) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonBufferTooSmall);
    return 0;
  }
  EC_FIELD_ELEMENT x;
  // The null argument tells the method that y is not wanted.
  if (!g->meth->point_get_affine_coordinates(g, p, &x, nullptr)) return 0;
  g->meth->felem_to_bytes(g, out, out_len, &x);
  *out_len = len;
  return 1;
}

int ec_get_x_coordinate_as_scalar(const EC_GROUP* g, EC_ORDER_SCALAR* out,
                                  const EC_JACOBIAN_POINT* p) {
  uint8_t bytes[EC_MAX_BYTES];
  size_t len;
  if (!ec_get_x_coordinate_as_bytes(g, bytes, &len, sizeof(bytes), p)) return 0;
  // x < p < 2n on every built-in curve, so one conditional subtraction reduces it; the
  // extra word holds the bits of x above n's width.
  BN_ULONG words[EC_MAX_WORDS + 1] = {0};
  bn_words_from_big_endian(words, ec_order_width(g) + 1, bytes, len);
  ec_scalar_reduce_once(g, out, words);
  return 1;
}

// Computes s times the generator, then checks the result against the curve equation, so an
// arithmetic error that leaves the curve is reported instead of returned as a point. The caller
// must discard r on a zero return.
int ec_point_mul_scalar_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* s) {
  if (s == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  g->meth->mul_base(g, r, s);
  if (!ec_GFp_simple_is_on_curve(g, r)) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonInternalError);
    return 0;
  }
  return 1;
}

// As for the base multiplication, the output is tested against the curve equation before success
// is reported.
int ec_point_mul_scalar(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                        const EC_ORDER_SCALAR* s) {
  if (p == nullptr || s == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  g->meth->mul(g, r, p, s);
  if (!ec_GFp_simple_is_on_curve(g, r)) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonInternalError);
    return 0;
  }
  return 1;
}

// Computes g_scalar * G + p_scalar * p for public inputs. A method without a dedicated routine is
// served by its batch routine, with p and p_scalar passed as arrays of length one.
int ec_point_mul_scalar_public(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                               const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* p,
                               const EC_ORDER_SCALAR* p_scalar) {
  if (g->meth->mul_public != nullptr) {
    g->meth->mul_public(g, r, g_scalar, p, p_scalar);
    return 1;
  }
  return g->meth->mul_public_batch(g, r, g_scalar, p, p_scalar, 1);
}

// ---- EC_POINT --------------------------------------------------------------------------

EC_POINT* EC_POINT_new(const EC_GROUP* group) {
  if (group == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return nullptr;
  }
  // Zeroed memory gives Z = 0, so a new point starts at infinity.
  auto* p = static_cast<EC_POINT*>((OPENSSL_zalloc)(sizeof(EC_POINT)));
  if (p == nullptr) return nullptr;
  // The point holds its own handle on the group, which EC_POINT_free gives back.
  p->group = EC_GROUP_dup(group);
  return p;
}

void EC_POINT_free(EC_POINT* point) {
  if (point == nullptr) return;
  EC_GROUP_free(point->group);
  (OPENSSL_free)(point);
}

// Copies only the coordinates; dest keeps its own group handle, which is why the two groups must
// compare equal first.
int EC_POINT_copy(EC_POINT* dest, const EC_POINT* src) {
  if (EC_GROUP_cmp(dest->group, src->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  if (dest != src) dest->raw = src->raw;
  return 1;
}

// The copy is attached to the group argument rather than the source's handle, and fails if the two
// groups differ. The half-built point is freed in that case.
EC_POINT* EC_POINT_dup(const EC_POINT* point, const EC_GROUP* group) {
  if (point == nullptr) return nullptr;
  EC_POINT* r = EC_POINT_new(group);
  if (r == nullptr) return nullptr;
  if (!EC_POINT_copy(r, point)) {
    EC_POINT_free(r);
    return nullptr;
  }
  return r;
}

// Zero means either a finite point or mismatched groups; only the error queue tells them apart.
int EC_POINT_is_at_infinity(const EC_GROUP* group, const EC_POINT* point) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  return ec_point_is_at_infinity(group, &point->raw);
}

int EC_POINT_is_on_curve(const EC_GROUP* group, const EC_POINT* point, BN_CTX*) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  return ec_GFp_simple_is_on_curve(group, &point->raw);
}

// Returns 0 for equal, 1 for different and -1 for mismatched groups, so the sense of the equality
// helper is turned round.
int EC_POINT_cmp(const EC_GROUP* group, const EC_POINT* a, const EC_POINT* b, BN_CTX*) {
  if (EC_GROUP_cmp(group, a->group, nullptr) != 0 || EC_GROUP_cmp(group, b->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return -1;
  }
  return ec_GFp_simple_points_equal(group, &a->raw, &b->raw) ? 0 : 1;
}

int EC_POINT_get_affine_coordinates_GFp(const EC_GROUP* group, const EC_POINT* point, BIGNUM* x,
                                        BIGNUM* y, BN_CTX*) {
  if (group->meth->point_get_affine_coordinates == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  EC_FIELD_ELEMENT fx, fy;
  // Either output may be null, and that coordinate is then neither requested nor converted.
  if (!group->meth->point_get_affine_coordinates(group, &point->raw, x ? &fx : nullptr,
                                                 y ? &fy : nullptr)) {
    return 0;
  }
  if (x != nullptr && !ec_felem_to_bignum(group, x, &fx)) return 0;
  if (y != nullptr && !ec_felem_to_bignum(group, y, &fy)) return 0;
  return 1;
}

int EC_POINT_set_affine_coordinates_GFp(const EC_GROUP* group, EC_POINT* point, const BIGNUM* x,
                                        const BIGNUM* y, BN_CTX*) {
  if (EC_GROUP_cmp(group, point->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  if (x == nullptr || y == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  EC_FIELD_ELEMENT fx, fy;
  EC_AFFINE_POINT affine;
  if (!ec_bignum_to_felem(group, &fx, x) || !ec_bignum_to_felem(group, &fy, y) ||
      !ec_point_set_affine_coordinates(group, &affine, &fx, &fy)) {
    // Bad coordinates replace the old point with the generator or infinity, so no rejected value
    // stays behind. The group and null checks above return earlier and leave the point untouched.
    ec_set_to_safe_point(group, &point->raw);
    return 0;
  }
  ec_affine_to_jacobian(group, &point->raw, &affine);
  return 1;
}

// Computes g_scalar * G + p_scalar * p, where either term may be left out. Scalars must lie in 0
// to n - 1; they are not reduced here, so passing n fails.
int EC_POINT_mul(const EC_GROUP* group, EC_POINT* r, const BIGNUM* g_scalar, const EC_POINT* p,
                 const BIGNUM* p_scalar, BN_CTX*) {
  // A point and its scalar must come together; one without the other is an error.
  if ((p == nullptr) != (p_scalar == nullptr)) {
    TAZULC_PUT_ERROR(kErrLibEc, kErrReasonPassedNullParameter);
    return 0;
  }
  if (EC_GROUP_cmp(group, r->group, nullptr) != 0 ||
      (p != nullptr && EC_GROUP_cmp(group, p->group, nullptr) != 0)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  EC_JACOBIAN_POINT acc;
  // Z = 0 makes the accumulator infinity, which is the result when both scalars are null.
  std::memset(&acc, 0, sizeof(acc));
  EC_ORDER_SCALAR s;
  if (g_scalar != nullptr) {
    if (!ec_bignum_to_scalar(group, &s, g_scalar) || !ec_point_mul_scalar_base(group, &acc, &s)) {
      return 0;
    }
  }
  if (p_scalar != nullptr) {
    EC_JACOBIAN_POINT t;
    if (!ec_bignum_to_scalar(group, &s, p_scalar) || !ec_point_mul_scalar(group, &t, &p->raw, &s)) {
      return 0;
    }
    // With no base term the product is the whole result, so the addition is skipped.
    if (g_scalar != nullptr) {
      group->meth->add(group, &acc, &acc, &t);
    } else {
      acc = t;
    }
  }
  OPENSSL_cleanse(&s, sizeof(s));
  // The output is written last, so a failure leaves r unchanged and r may be the same object as p.
  r->raw = acc;
  return 1;
}

}  // namespace tazu_lc
