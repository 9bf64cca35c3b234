// The P-384 curve method: field kernels in Montgomery form (R = 2^384) in a plain-multiply
// and a MULX form, the Jacobian doubling and the constant-time scalar multiplication of an
// arbitrary point, and the method slots over them and the shared NIST-curve layer.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

constexpr BN_ULONG kP384P[6] = {0x00000000ffffffffull, 0xffffffff00000000ull,
                                0xfffffffffffffffeull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull};
constexpr BN_ULONG kP384N[6] = {0xecec196accc52973ull, 0x581a0db248b0a77aull,
                                0xc7634d81f4372ddfull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull};
// 2^768 mod p, for the conversion into Montgomery form.
constexpr BN_ULONG kP384RR[6] = {0xfffffffe00000001ull, 0x0000000200000000ull,
                                 0xfffffffe00000000ull, 0x0000000200000000ull,
                                 0x0000000000000001ull, 0};
constexpr BN_ULONG kP384PlainOne[6] = {1, 0, 0, 0, 0, 0};
// 16·(2^380 - 1)/31: 16 in every 5-bit window below bit 380.
constexpr BN_ULONG kP384Recode[6] = {0x0842108421084210ull, 0x1084210842108421ull,
                                     0x2108421084210842ull, 0x4210842108421084ull,
                                     0x8421084210842108ull, 0x0842108421084210ull};

// z = t - p when t (seven words) is at least p, else t.
inline void p384_final_sub(BN_ULONG z[6], const BN_ULONG t[7]) {
  BN_ULONG s[6];
  unsigned char b = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, t[i], kP384P[i], &o);
    s[i] = o;
  }
  unsigned long long o;
  b = _subborrow_u64(b, t[6], 0, &o);
  const BN_ULONG keep = 0 - static_cast<BN_ULONG>(b);
  for (int i = 0; i < 6; i++) z[i] = (t[i] & keep) | (s[i] & ~keep);
}

inline void p384_add(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) {
  BN_ULONG t[7];
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, x[i], y[i], &o);
    t[i] = o;
  }
  t[6] = c;
  p384_final_sub(z, t);
}

inline void p384_sub(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) {
  BN_ULONG t[6];
  unsigned char b = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, x[i], y[i], &o);
    t[i] = o;
  }
  const BN_ULONG mask = 0 - static_cast<BN_ULONG>(b);
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, t[i], kP384P[i] & mask, &o);
    z[i] = o;
  }
}

inline void p384_neg(BN_ULONG z[6], const BN_ULONG x[6]) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 6; i++) acc |= x[i];
  const BN_ULONG mask = 0 - ((acc | (0 - acc)) >> 63);
  unsigned char b = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, kP384P[i] & mask, x[i], &o);
    z[i] = o;
  }
}

namespace alt {
#include "crypto/fipsmodule/ec/p384_kernels.inc"
}  // namespace alt

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi,bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi,bmi2,adx")
#endif
namespace mulx {
#include "crypto/fipsmodule/ec/p384_kernels.inc"
}  // namespace mulx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool mulx_capable() { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

}  // namespace

// ---- Kernels ---------------------------------------------------------------------------

void bignum_add_p384(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) { p384_add(z, x, y); }
void bignum_sub_p384(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) { p384_sub(z, x, y); }
void bignum_neg_p384(BN_ULONG z[6], const BN_ULONG x[6]) { p384_neg(z, x); }
BN_ULONG bignum_nonzero_6(const BN_ULONG x[6]) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 6; i++) acc |= x[i];
  return (acc | (0 - acc)) >> 63;
}
void bignum_littleendian_6(BN_ULONG z[6], const BN_ULONG x[6]) {
  for (int i = 0; i < 6; i++) z[i] = x[i];
}
void bignum_fromlebytes_6(BN_ULONG z[6], const BN_ULONG x[6]) { bignum_littleendian_6(z, x); }
void bignum_tolebytes_6(BN_ULONG z[6], const BN_ULONG x[6]) { bignum_littleendian_6(z, x); }

void bignum_montmul_p384_alt(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) {
  alt::montmul(z, x, y);
}
void bignum_montsqr_p384_alt(BN_ULONG z[6], const BN_ULONG x[6]) { alt::montsqr(z, x); }
void bignum_tomont_p384_alt(BN_ULONG z[6], const BN_ULONG x[6]) { alt::montmul(z, x, kP384RR); }
void bignum_deamont_p384_alt(BN_ULONG z[6], const BN_ULONG x[6]) {
  alt::montmul(z, x, kP384PlainOne);
}
void p384_montjdouble_alt(BN_ULONG p3[18], const BN_ULONG p1[18]) { alt::montjdouble(p3, p1); }
void p384_montjscalarmul_alt(BN_ULONG res[18], const BN_ULONG scalar[6],
                             const BN_ULONG point[18]) {
  alt::montjscalarmul(res, scalar, point);
}

#define TAZULC_MULX __attribute__((target("bmi,bmi2,adx")))
TAZULC_MULX void bignum_montmul_p384(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) {
  mulx::montmul(z, x, y);
}
TAZULC_MULX void bignum_montsqr_p384(BN_ULONG z[6], const BN_ULONG x[6]) { mulx::montsqr(z, x); }
TAZULC_MULX void bignum_tomont_p384(BN_ULONG z[6], const BN_ULONG x[6]) {
  mulx::montmul(z, x, kP384RR);
}
TAZULC_MULX void bignum_deamont_p384(BN_ULONG z[6], const BN_ULONG x[6]) {
  mulx::montmul(z, x, kP384PlainOne);
}
TAZULC_MULX void p384_montjdouble(BN_ULONG p3[18], const BN_ULONG p1[18]) {
  mulx::montjdouble(p3, p1);
}
TAZULC_MULX void p384_montjscalarmul(BN_ULONG res[18], const BN_ULONG scalar[6],
                                     const BN_ULONG point[18]) {
  mulx::montjscalarmul(res, scalar, point);
}
#undef TAZULC_MULX

// ---- The shared layer's table ------------------------------------------------------------

namespace {

void p384_felem_add_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_add_p384(out, a, b);
}
void p384_felem_sub_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_sub_p384(out, a, b);
}
void p384_felem_neg_wrapper(BN_ULONG *out, const BN_ULONG *a) { bignum_neg_p384(out, a); }
BN_ULONG p384_felem_nz(const BN_ULONG *a) { return bignum_nonzero_6(a); }
void bignum_montmul_p384_selector(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  mulx_capable() ? bignum_montmul_p384(out, a, b) : bignum_montmul_p384_alt(out, a, b);
}
void bignum_montsqr_p384_selector(BN_ULONG *out, const BN_ULONG *a) {
  mulx_capable() ? bignum_montsqr_p384(out, a) : bignum_montsqr_p384_alt(out, a);
}
void bignum_deamont_p384_selector(BN_ULONG *out, const BN_ULONG *a) {
  mulx_capable() ? bignum_deamont_p384(out, a) : bignum_deamont_p384_alt(out, a);
}

using P384Point = BN_ULONG[18];

void to_kernel(BN_ULONG out[18], const EC_JACOBIAN_POINT *p) {
  bignum_littleendian_6(out, p->X.words);
  bignum_littleendian_6(out + 6, p->Y.words);
  bignum_littleendian_6(out + 12, p->Z.words);
}
void from_kernel(EC_JACOBIAN_POINT *r, const BN_ULONG in[18]) {
  bignum_littleendian_6(r->X.words, in);
  bignum_littleendian_6(r->Y.words, in + 6);
  bignum_littleendian_6(r->Z.words, in + 12);
}

void p384_point_double(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                       const BN_ULONG *y1, const BN_ULONG *z1) {
  P384Point in, out;
  std::memcpy(in, x1, 48);
  std::memcpy(in + 6, y1, 48);
  std::memcpy(in + 12, z1, 48);
  mulx_capable() ? p384_montjdouble(out, in) : p384_montjdouble_alt(out, in);
  std::memcpy(x3, out, 48);
  std::memcpy(y3, out + 6, 48);
  std::memcpy(z3, out + 12, 48);
}

const EC_NISTP_METHODS *p384_methods();

void p384_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                    const BN_ULONG *y1, const BN_ULONG *z1, int mixed, const BN_ULONG *x2,
                    const BN_ULONG *y2, const BN_ULONG *z2) {
  ec_nistp_point_add(p384_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

EC_NISTP_METHODS p384_methods_storage;
CRYPTO_ONCE_FLAG p384_methods_once = TAZULC_ONCE_INIT;

void p384_methods_init() {
  EC_NISTP_METHODS *m = &p384_methods_storage;
  m->felem_limbs = 6;
  m->felem_bits = 384;
  m->felem_add = p384_felem_add_wrapper;
  m->felem_sub = p384_felem_sub_wrapper;
  m->felem_mul = bignum_montmul_p384_selector;
  m->felem_sqr = bignum_montsqr_p384_selector;
  m->felem_neg = p384_felem_neg_wrapper;
  m->felem_nz = p384_felem_nz;
  m->felem_one = kP384FieldR;
  m->point_double = p384_point_double;
  m->point_add = p384_point_add;
  m->g_pre_comp = &kP384GPreComp[0][0][0];
}

const EC_NISTP_METHODS *p384_methods() {
  CRYPTO_once(&p384_methods_once, p384_methods_init);
  return &p384_methods_storage;
}

// ---- Method slots ----------------------------------------------------------------------

void check_widths(const EC_GROUP *g) {
  TAZULC_ASSERT(ec_field_width(g) == 6 && ec_order_width(g) == 6);
}

int ec_GFp_nistp384_point_get_affine_coordinates(const EC_GROUP *g, const EC_JACOBIAN_POINT *p,
                                                 EC_FIELD_ELEMENT *x, EC_FIELD_ELEMENT *y) {
  check_widths(g);
  if (ec_point_is_at_infinity(g, p)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointAtInfinity);
    return 0;
  }
  BN_ULONG z2[6], zinv2[6];
  bignum_montsqr_p384_selector(z2, p->Z.words);
  bignum_montinv_p384(zinv2, z2);
  if (x != nullptr) bignum_montmul_p384_selector(x->words, p->X.words, zinv2);
  if (y != nullptr) {
    BN_ULONG zinv4[6], yz[6];
    bignum_montsqr_p384_selector(zinv4, zinv2);
    bignum_montmul_p384_selector(yz, p->Y.words, p->Z.words);
    bignum_montmul_p384_selector(y->words, yz, zinv4);
  }
  return 1;
}

void ec_GFp_nistp384_add(const EC_GROUP *g, EC_JACOBIAN_POINT *r, const EC_JACOBIAN_POINT *a,
                         const EC_JACOBIAN_POINT *b) {
  check_widths(g);
  P384Point pa, pb;
  to_kernel(pa, a);
  to_kernel(pb, b);
  ec_nistp_point_add(p384_methods(), pa, pa + 6, pa + 12, pa, pa + 6, pa + 12, 0, pb, pb + 6,
                     pb + 12);
  from_kernel(r, pa);
}

void ec_GFp_nistp384_dbl(const EC_GROUP *g, EC_JACOBIAN_POINT *r, const EC_JACOBIAN_POINT *a) {
  check_widths(g);
  P384Point in, out;
  to_kernel(in, a);
  mulx_capable() ? p384_montjdouble(out, in) : p384_montjdouble_alt(out, in);
  from_kernel(r, out);
}

void ec_GFp_nistp384_point_mul(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                               const EC_JACOBIAN_POINT *p, const EC_ORDER_SCALAR *scalar) {
  check_widths(g);
  P384Point in = {}, out;
  to_kernel(in, p);
  if (mulx_capable()) {
    p384_montjscalarmul(out, scalar->words, in);
  } else {
    p384_montjscalarmul_alt(out, scalar->words, in);
  }
  from_kernel(r, out);
}

void ec_GFp_nistp384_point_mul_base(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                                    const EC_ORDER_SCALAR *scalar) {
  check_widths(g);
  P384Point out = {};
  ec_nistp_scalar_mul_base(p384_methods(), out, out + 6, out + 12, scalar->words);
  from_kernel(r, out);
}

void ec_GFp_nistp384_point_mul_public(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                                      const EC_ORDER_SCALAR *g_scalar,
                                      const EC_JACOBIAN_POINT *p,
                                      const EC_ORDER_SCALAR *p_scalar) {
  check_widths(g);
  P384Point in, out = {};
  to_kernel(in, p);
  ec_nistp_scalar_mul_public(p384_methods(), out, out + 6, out + 12, g_scalar->words, in,
                             in + 6, in + 12, p_scalar->words);
  from_kernel(r, out);
}

void ec_GFp_nistp384_mont_felem_to_bytes(const EC_GROUP *g, uint8_t *out, size_t *out_len,
                                         const EC_FIELD_ELEMENT *in) {
  const size_t len = ec_field_bytes(g);
  EC_FIELD_ELEMENT t;
  std::memset(&t, 0, sizeof(t));
  bignum_deamont_p384_selector(t.words, in->words);
  ec_GFp_simple_felem_to_bytes(g, out, out_len, &t);
  *out_len = len;
}

int ec_GFp_nistp384_mont_felem_from_bytes(const EC_GROUP *g, EC_FIELD_ELEMENT *out,
                                          const uint8_t *in, size_t len) {
  if (!ec_GFp_simple_felem_from_bytes(g, out, in, len)) return 0;
  mulx_capable() ? bignum_tomont_p384(out->words, out->words)
                 : bignum_tomont_p384_alt(out->words, out->words);
  return 1;
}

// Variable time (ECDSA verification, public data): x/Z² mod n == r, tried as r·Z² == X
// and, when r + n < p, as (r + n)·Z² == X.
int ec_GFp_nistp384_cmp_x_coordinate(const EC_GROUP *g, const EC_JACOBIAN_POINT *p,
                                     const EC_ORDER_SCALAR *r) {
  check_widths(g);
  if (ec_point_is_at_infinity(g, p)) return 0;
  BN_ULONG Z2[6], rz[6], X[6];
  bignum_montmul_p384_selector(Z2, p->Z.words, p->Z.words);
  bignum_montmul_p384_selector(rz, r->words, Z2);
  bignum_deamont_p384_selector(X, p->X.words);
  if (std::memcmp(rz, X, sizeof(X)) == 0) return 1;
  BN_ULONG t[6];
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, r->words[i], g->order.N.d[i], &o);
    t[i] = o;
  }
  if (c) return 0;
  if (bn_cmp_words_consttime(t, 6, g->field.N.d, 6) >= 0) return 0;
  bignum_montmul_p384_selector(rz, t, Z2);
  return std::memcmp(rz, X, sizeof(X)) == 0;
}

EC_CURVE_METHOD EC_GFp_nistp384_method_storage;
CRYPTO_ONCE_FLAG EC_GFp_nistp384_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistp384_method_init() {
  EC_CURVE_METHOD *m = &EC_GFp_nistp384_method_storage;
  std::memset(m, 0, sizeof(*m));
  m->point_get_affine_coordinates = ec_GFp_nistp384_point_get_affine_coordinates;
  m->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  m->add = ec_GFp_nistp384_add;
  m->dbl = ec_GFp_nistp384_dbl;
  m->mul = ec_GFp_nistp384_point_mul;
  m->mul_base = ec_GFp_nistp384_point_mul_base;
  m->mul_batch = ec_GFp_mont_mul_batch;
  m->mul_public = ec_GFp_nistp384_point_mul_public;
  m->mul_public_batch = ec_GFp_mont_mul_public_batch;
  m->init_precomp = ec_GFp_mont_init_precomp;
  m->mul_precomp = ec_GFp_mont_mul_precomp;
  m->felem_mul = ec_GFp_mont_felem_mul;
  m->felem_sqr = ec_GFp_mont_felem_sqr;
  m->felem_to_bytes = ec_GFp_nistp384_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_nistp384_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_nistp384_cmp_x_coordinate;
}

}  // namespace

const EC_CURVE_METHOD *EC_GFp_nistp384_method() {
  CRYPTO_once(&EC_GFp_nistp384_method_once, EC_GFp_nistp384_method_init);
  return &EC_GFp_nistp384_method_storage;
}

}  // namespace tazu_lc
