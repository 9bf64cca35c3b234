// Constant-time binary GCD, coprimality, least common multiple and the constant-time
// binary extended Euclid. Every choice is a word mask; loop counts depend on widths only.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

// a >>= 1 where mask is all ones.
void maybe_rshift1_words(BN_ULONG* a, BN_ULONG mask, BN_ULONG* tmp, size_t num) {
  for (size_t i = 0; i + 1 < num; i++) tmp[i] = (a[i] >> 1) | (a[i + 1] << (kBnBits2 - 1));
  if (num != 0) tmp[num - 1] = a[num - 1] >> 1;
  for (size_t i = 0; i < num; i++) a[i] = constant_time_select_w(mask, tmp[i], a[i]);
}

// As maybe_rshift1_words, and `carry` becomes the top bit where mask is all ones.
void maybe_rshift1_words_carry(BN_ULONG* a, BN_ULONG carry, BN_ULONG mask, BN_ULONG* tmp,
                               size_t num) {
  maybe_rshift1_words(a, mask, tmp, num);
  if (num != 0) {
    carry &= mask;
    a[num - 1] |= carry << (kBnBits2 - 1);
  }
}

// a += b where mask is all ones; returns the carry ANDed with the mask.
BN_ULONG maybe_add_words(BN_ULONG* a, BN_ULONG mask, const BN_ULONG* b, BN_ULONG* tmp, size_t num) {
  const BN_ULONG carry = bn_add_word_arrays(tmp, a, b, num);
  for (size_t i = 0; i < num; i++) a[i] = constant_time_select_w(mask, tmp[i], a[i]);
  return carry & mask;
}

}  // namespace

int bn_gcd_consttime(BIGNUM* r, unsigned* out_shift, const BIGNUM* x, const BIGNUM* y,
                     BN_CTX* ctx) {
  const size_t width = static_cast<size_t>(x->width > y->width ? x->width : y->width);
  if (width == 0) {
    *out_shift = 0;
    (BN_zero)(r);
    return 1;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || tmp == nullptr || !BN_copy(u, x) || !BN_copy(v, y) ||
      !bn_resize_words(u, width) || !bn_resize_words(v, width) || !bn_resize_words(tmp, width)) {
    return 0;
  }
  // Each iteration halves u or v (or both), so (x bits + y bits) rounds reach zero.
  const unsigned x_bits = static_cast<unsigned>(x->width) * kBnBits2;
  const unsigned y_bits = static_cast<unsigned>(y->width) * kBnBits2;
  const unsigned num_iters = x_bits + y_bits;
  if (num_iters < x_bits) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  unsigned shift = 0;
  for (unsigned i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = 0u - (u->d[0] & v->d[0] & 1);
    // u >= v: u = u - v; otherwise v = v - u.
    const BN_ULONG u_less_than_v = 0u - bn_sub_word_arrays(tmp->d, u->d, v->d, width);
    for (size_t j = 0; j < width; j++) {
      u->d[j] = constant_time_select_w(both_odd & ~u_less_than_v, tmp->d[j], u->d[j]);
    }
    bn_sub_word_arrays(tmp->d, v->d, u->d, width);
    for (size_t j = 0; j < width; j++) {
      v->d[j] = constant_time_select_w(both_odd & u_less_than_v, tmp->d[j], v->d[j]);
    }
    const BN_ULONG u_is_odd = 0u - (u->d[0] & 1);
    const BN_ULONG v_is_odd = 0u - (v->d[0] & 1);
    TAZULC_DEBUG_ASSERT(!(u_is_odd & v_is_odd));
    shift += static_cast<unsigned>(1 & ~u_is_odd & ~v_is_odd);
    maybe_rshift1_words(u->d, ~u_is_odd, tmp->d, width);
    maybe_rshift1_words(v->d, ~v_is_odd, tmp->d, width);
  }
  // One of them is zero; the other is the odd part of the gcd.
  TAZULC_DEBUG_ASSERT(BN_is_zero(u) || BN_is_zero(v));
  for (size_t i = 0; i < width; i++) v->d[i] |= u->d[i];
  *out_shift = shift;
  return bn_set_words(r, v->d, width);
}

int BN_gcd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  unsigned shift;
  return bn_gcd_consttime(r, &shift, a, b, ctx) && BN_lshift(r, r, static_cast<int>(shift));
}

int bn_is_relatively_prime(int* out_relatively_prime, const BIGNUM* x, const BIGNUM* y,
                           BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_gcd_consttime(gcd, &shift, x, y, ctx)) return 0;
  // gcd == 1 and shift == 0, without an early exit.
  if (gcd->width == 0) {
    *out_relatively_prime = 0;
  } else {
    BN_ULONG mask = shift | (gcd->d[0] ^ 1);
    for (int i = 1; i < gcd->width; i++) mask |= gcd->d[i];
    *out_relatively_prime = mask == 0;
  }
  return 1;
}

int bn_lcm_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (BN_is_negative(a) || BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  BnCtxFrame frame(ctx);
  unsigned shift;
  BIGNUM* gcd = BN_CTX_get(ctx);
  if (gcd == nullptr || !bn_mul_consttime(r, a, b, ctx) ||
      !bn_gcd_consttime(gcd, &shift, a, b, ctx)) {
    return 0;
  }
  // A zero operand (a public width of 0) makes the product, and the result, zero; there
  // are then no words to shift.
  if (r->width == 0) return 1;
  return bn_div_consttime(r, nullptr, r, gcd, /*divisor_min_bits=*/0, ctx) &&
         bn_rshift_secret_shift(r, r, shift, ctx);
}

int bn_mod_inverse_consttime(BIGNUM* r, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                             BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || bn_cmp_words_consttime(a->d, static_cast<size_t>(a->width), n->d,
                                                  static_cast<size_t>(n->width)) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInputNotReduced);
    return 0;
  }
  if (BN_is_zero(a)) {
    if (BN_is_one(n)) {
      (BN_zero)(r);
      return 1;
    }
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNoInverse);
    return 0;
  }
  // A common factor of two means no inverse; otherwise the loop below needs one odd input.
  if (!BN_is_odd(a) && !BN_is_odd(n)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNoInverse);
    return 0;
  }

  // Invariants: u = x1·a - y1·n, v = y2·n - x2·a, 0 < u <= a, 0 <= v <= n,
  // 0 <= x1, x2 < n and 0 <= y1, y2 <= a.
  const size_t n_width = static_cast<size_t>(n->width);
  size_t a_width = static_cast<size_t>(a->width);
  if (a_width > n_width) a_width = n_width;

  BnCtxFrame frame(ctx);
  BIGNUM* u = BN_CTX_get(ctx);
  BIGNUM* v = BN_CTX_get(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  BIGNUM* C = BN_CTX_get(ctx);
  BIGNUM* D = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* tmp2 = BN_CTX_get(ctx);
  if (u == nullptr || v == nullptr || A == nullptr || B == nullptr || C == nullptr ||
      D == nullptr || tmp == nullptr || tmp2 == nullptr || !BN_copy(u, a) || !BN_copy(v, n) ||
      !BN_one(A) || !BN_one(D) ||
      // For convenience, size u and v alike.
      !bn_resize_words(u, n_width) || !bn_resize_words(v, n_width) ||
      !bn_resize_words(A, n_width) || !bn_resize_words(C, n_width) ||
      !bn_resize_words(B, a_width) || !bn_resize_words(D, a_width) ||
      !bn_resize_words(tmp, n_width) || !bn_resize_words(tmp2, n_width)) {
    return 0;
  }
  BIGNUM* x1 = A;
  BIGNUM* x2 = C;
  BIGNUM* y1 = B;
  BIGNUM* y2 = D;

  const size_t a_bits = a_width * kBnBits2;
  const size_t num_iters = a_bits + n_width * kBnBits2;
  if (num_iters < a_bits) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  for (size_t i = 0; i < num_iters; i++) {
    const BN_ULONG both_odd = 0u - (u->d[0] & v->d[0] & 1);
    // v >= u: v = v - u; otherwise u = u - v.
    const BN_ULONG v_less_than_u = 0u - bn_sub_word_arrays(tmp->d, v->d, u->d, n_width);
    for (size_t j = 0; j < n_width; j++) {
      v->d[j] = constant_time_select_w(both_odd & ~v_less_than_u, tmp->d[j], v->d[j]);
    }
    bn_sub_word_arrays(tmp->d, u->d, v->d, n_width);
    for (size_t j = 0; j < n_width; j++) {
      u->d[j] = constant_time_select_w(both_odd & v_less_than_u, tmp->d[j], u->d[j]);
    }
    // The coefficients follow, modulo n (x) and modulo a (y), with one mask k.
    BN_ULONG carry = bn_add_word_arrays(tmp->d, x1->d, x2->d, n_width);
    carry -= bn_sub_word_arrays(tmp2->d, tmp->d, n->d, n_width);
    for (size_t j = 0; j < n_width; j++) {
      tmp->d[j] = constant_time_select_w(carry, tmp->d[j], tmp2->d[j]);
      x1->d[j] = constant_time_select_w(both_odd & v_less_than_u, tmp->d[j], x1->d[j]);
      x2->d[j] = constant_time_select_w(both_odd & ~v_less_than_u, tmp->d[j], x2->d[j]);
    }
    bn_add_word_arrays(tmp->d, y1->d, y2->d, a_width);
    bn_sub_word_arrays(tmp2->d, tmp->d, a->d, a_width);
    for (size_t j = 0; j < a_width; j++) {
      tmp->d[j] = constant_time_select_w(carry, tmp->d[j], tmp2->d[j]);
      y1->d[j] = constant_time_select_w(both_odd & v_less_than_u, tmp->d[j], y1->d[j]);
      y2->d[j] = constant_time_select_w(both_odd & ~v_less_than_u, tmp->d[j], y2->d[j]);
    }

    // Exactly one of u and v is now even; halve it, keeping the invariants.
    const BN_ULONG u_is_even = ~(0u - (u->d[0] & 1));
    const BN_ULONG v_is_even = ~(0u - (v->d[0] & 1));
    TAZULC_DEBUG_ASSERT(u_is_even != v_is_even);

    maybe_rshift1_words(u->d, u_is_even, tmp->d, n_width);
    BN_ULONG should_add = u_is_even & (0u - ((x1->d[0] | y1->d[0]) & 1));
    BN_ULONG c = maybe_add_words(x1->d, should_add, n->d, tmp->d, n_width);
    BN_ULONG d = maybe_add_words(y1->d, should_add, a->d, tmp->d, a_width);
    maybe_rshift1_words_carry(x1->d, c, u_is_even, tmp->d, n_width);
    maybe_rshift1_words_carry(y1->d, d, u_is_even, tmp->d, a_width);

    maybe_rshift1_words(v->d, v_is_even, tmp->d, n_width);
    should_add = v_is_even & (0u - ((x2->d[0] | y2->d[0]) & 1));
    c = maybe_add_words(x2->d, should_add, n->d, tmp->d, n_width);
    d = maybe_add_words(y2->d, should_add, a->d, tmp->d, a_width);
    maybe_rshift1_words_carry(x2->d, c, v_is_even, tmp->d, n_width);
    maybe_rshift1_words_carry(y2->d, d, v_is_even, tmp->d, a_width);
  }
  TAZULC_DEBUG_ASSERT(BN_is_zero(v));
  if (!BN_is_one(u)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNoInverse);
    return 0;
  }
  return BN_copy(r, x1) != nullptr;
}

}  // namespace tazu_lc
