// Method slots written once for the dedicated curve methods (P-256, P-384, P-521) over a
// curve description C, which keeps each curve's own field arithmetic and point kernels:
//
//   static constexpr size_t kWords;        field and order width in words
//   static void load(BN_ULONG *out, const EC_FIELD_ELEMENT *e);  element -> kernel words
//   static void store(EC_FIELD_ELEMENT *e, const BN_ULONG *in);  kernel words -> element
//   static void mul(z, x, y), sqr(z, x);   field product and square in the kernels' form
//   static void inv(z, x);                 field inverse in that form (0 for 0)
//   static void to_plain(z, x);            the kernels' form -> plain residue
//   static void dbl(p3, p1);               Jacobian doubling (X, Y, Z of kWords each)
//   static void add(p3, p1, p2);           Jacobian addition, infinity on either side
//   static void scalarmul(res, k, p);      constant-time (k mod n)·p
//
// For the a = -3 curves that run the shared NIST layer, C also gives what its table needs
// (`nistp_*` below): felem_add, felem_sub, felem_neg, felem_nz, kBits, kOne, kGPreComp.
//
// Every function dispatches through C only, so each curve's constant-time behaviour and
// instruction-set forms are exactly its own; the templates add no branch on data.
#pragma once

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc::curve_slots {

template <class C>
using Point = BN_ULONG[3 * C::kWords];

template <class C>
void check_widths(const EC_GROUP* g) {
  TAZULC_ASSERT(ec_field_width(g) == C::kWords && ec_order_width(g) == C::kWords);
}

template <class C>
void to_kernel(BN_ULONG* out, const EC_JACOBIAN_POINT* p) {
  C::load(out, &p->X);
  C::load(out + C::kWords, &p->Y);
  C::load(out + 2 * C::kWords, &p->Z);
}

template <class C>
void from_kernel(EC_JACOBIAN_POINT* r, const BN_ULONG* in) {
  C::store(&r->X, in);
  C::store(&r->Y, in + C::kWords);
  C::store(&r->Z, in + 2 * C::kWords);
}

// x = X/Z², y = Y/Z³ with one inversion (of Z²).
template <class C>
int get_affine(const EC_GROUP* g, const EC_JACOBIAN_POINT* p, EC_FIELD_ELEMENT* x,
               EC_FIELD_ELEMENT* y) {
  check_widths<C>(g);
  if (ec_point_is_at_infinity(g, p)) {
    // Recorded for the curve's own unit (C::kErrorFile), not this header's.
    ERR_put_error(kErrLibEc, 0, kEcReasonPointAtInfinity, C::kErrorFile, __LINE__);
    return 0;
  }
  constexpr size_t W = C::kWords;
  BN_ULONG z[W], z2[W], zinv2[W], t[W];
  C::load(z, &p->Z);
  C::sqr(z2, z);
  C::inv(zinv2, z2);
  if (x != nullptr) {
    C::load(t, &p->X);
    C::mul(t, t, zinv2);
    C::store(x, t);
  }
  if (y != nullptr) {
    BN_ULONG zinv4[W];
    C::sqr(zinv4, zinv2);
    C::load(t, &p->Y);
    C::mul(t, t, z);
    C::mul(t, t, zinv4);
    C::store(y, t);
  }
  return 1;
}

template <class C>
void add(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
         const EC_JACOBIAN_POINT* b) {
  check_widths<C>(g);
  Point<C> pa, pb;
  to_kernel<C>(pa, a);
  to_kernel<C>(pb, b);
  C::add(pa, pa, pb);
  from_kernel<C>(r, pa);
}

template <class C>
void dbl(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  check_widths<C>(g);
  Point<C> pa;
  to_kernel<C>(pa, a);
  C::dbl(pa, pa);
  from_kernel<C>(r, pa);
}

template <class C>
void mul(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
         const EC_ORDER_SCALAR* scalar) {
  check_widths<C>(g);
  Point<C> in, out;
  to_kernel<C>(in, p);
  C::scalarmul(out, scalar->words, in);
  from_kernel<C>(r, out);
}

// Variable time (signature verification, public data): x/Z² mod n == r, tried as
// r·Z² == X and, when r + n < p, as (r + n)·Z² == X.
template <class C>
int cmp_x_coordinate(const EC_GROUP* g, const EC_JACOBIAN_POINT* p, const EC_ORDER_SCALAR* r) {
  check_widths<C>(g);
  if (ec_point_is_at_infinity(g, p)) return 0;
  constexpr size_t W = C::kWords;
  BN_ULONG z2[W], rz2[W], x[W], t[W];
  C::load(t, &p->Z);
  C::sqr(z2, t);
  C::mul(rz2, r->words, z2);
  C::load(t, &p->X);
  C::to_plain(x, t);
  if (std::memcmp(rz2, x, sizeof(x)) == 0) return 1;
  if (bn_add_word_arrays(t, r->words, g->order.N.d, W) != 0) return 0;
  if (bn_cmp_words_consttime(t, W, g->field.N.d, W) >= 0) return 0;
  C::mul(rz2, t, z2);
  return std::memcmp(rz2, x, sizeof(x)) == 0;
}

// The slots every dedicated method fills from its curve description.
template <class C>
void fill_point_slots(EC_CURVE_METHOD* m) {
  m->point_get_affine_coordinates = get_affine<C>;
  m->add = add<C>;
  m->dbl = dbl<C>;
  m->mul = mul<C>;
  m->cmp_x_coordinate = cmp_x_coordinate<C>;
}

// ---- Curves on the shared NIST layer ---------------------------------------------------

template <class C>
const EC_NISTP_METHODS* nistp_methods();

// The layer's doubling and addition in its separate-coordinate calling form.
template <class C>
void nistp_point_double(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                        const BN_ULONG* y1, const BN_ULONG* z1) {
  constexpr size_t W = C::kWords;
  Point<C> in, out;
  std::memcpy(in, x1, W * sizeof(BN_ULONG));
  std::memcpy(in + W, y1, W * sizeof(BN_ULONG));
  std::memcpy(in + 2 * W, z1, W * sizeof(BN_ULONG));
  C::dbl(out, in);
  std::memcpy(x3, out, W * sizeof(BN_ULONG));
  std::memcpy(y3, out + W, W * sizeof(BN_ULONG));
  std::memcpy(z3, out + 2 * W, W * sizeof(BN_ULONG));
}

template <class C>
void nistp_point_add(BN_ULONG* x3, BN_ULONG* y3, BN_ULONG* z3, const BN_ULONG* x1,
                     const BN_ULONG* y1, const BN_ULONG* z1, int mixed, const BN_ULONG* x2,
                     const BN_ULONG* y2, const BN_ULONG* z2) {
  ec_nistp_point_add(nistp_methods<C>(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

template <class C>
struct NistpTable {
  static EC_NISTP_METHODS storage;
  static CRYPTO_ONCE_FLAG once;
  static void init() {
    EC_NISTP_METHODS* m = &storage;
    m->felem_limbs = C::kWords;
    m->felem_bits = C::kBits;
    m->felem_add = C::felem_add;
    m->felem_sub = C::felem_sub;
    m->felem_mul = C::mul;
    m->felem_sqr = C::sqr;
    m->felem_neg = C::felem_neg;
    m->felem_nz = C::felem_nz;
    m->felem_one = C::kOne;
    m->point_double = nistp_point_double<C>;
    m->point_add = nistp_point_add<C>;
    m->g_pre_comp = C::kGPreComp;
  }
};
template <class C>
EC_NISTP_METHODS NistpTable<C>::storage;
template <class C>
CRYPTO_ONCE_FLAG NistpTable<C>::once = TAZULC_ONCE_INIT;

template <class C>
const EC_NISTP_METHODS* nistp_methods() {
  CRYPTO_once(&NistpTable<C>::once, NistpTable<C>::init);
  return &NistpTable<C>::storage;
}

// Addition through the layer (general form; its one branch is on equal inputs).
template <class C>
void nistp_add(BN_ULONG* p3, const BN_ULONG* p1, const BN_ULONG* p2) {
  constexpr size_t W = C::kWords;
  ec_nistp_point_add(nistp_methods<C>(), p3, p3 + W, p3 + 2 * W, p1, p1 + W, p1 + 2 * W, 0, p2,
                     p2 + W, p2 + 2 * W);
}

template <class C>
void nistp_mul_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* scalar) {
  check_widths<C>(g);
  constexpr size_t W = C::kWords;
  Point<C> out = {};
  ec_nistp_scalar_mul_base(nistp_methods<C>(), out, out + W, out + 2 * W, scalar->words);
  from_kernel<C>(r, out);
}

template <class C>
void nistp_mul_public(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_ORDER_SCALAR* g_scalar,
                      const EC_JACOBIAN_POINT* p, const EC_ORDER_SCALAR* p_scalar) {
  check_widths<C>(g);
  constexpr size_t W = C::kWords;
  Point<C> in, out = {};
  to_kernel<C>(in, p);
  ec_nistp_scalar_mul_public(nistp_methods<C>(), out, out + W, out + 2 * W, g_scalar->words, in,
                             in + W, in + 2 * W, p_scalar->words);
  from_kernel<C>(r, out);
}

template <class C>
void fill_nistp_slots(EC_CURVE_METHOD* m) {
  fill_point_slots<C>(m);
  m->mul_base = nistp_mul_base<C>;
  m->mul_public = nistp_mul_public<C>;
}

}  // namespace tazu_lc::curve_slots
