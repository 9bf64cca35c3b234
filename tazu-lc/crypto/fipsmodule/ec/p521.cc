// The P-521 curve method: plain residues modulo 2^521 - 1 (no Montgomery form), field
// kernels in a plain-multiply and a MULX form, the Jacobian doubling and the constant-time
// scalar multiplication of an arbitrary point, and the method slots over them and the
// shared NIST-curve layer.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

constexpr BN_ULONG kP521P[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
constexpr BN_ULONG kP521N[9] = {0xbb6fb71e91386409ull, 0x3bb5c9b8899c47aeull,
                                0x7fcc0148f709a5d0ull, 0x51868783bf2f966bull,
                                0xfffffffffffffffaull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull, 0x1ffull};
// 2^521 - n, five words.
constexpr BN_ULONG kP521NComplement[5] = {0x449048e16ec79bf7ull, 0xc44a36477663b851ull,
                                          0x8033feb708f65a2full, 0xae79787c40d06994ull, 0x5};
// 16·(2^520 - 1)/31: 16 in every 5-bit window below bit 520.
constexpr BN_ULONG kP521Recode[9] = {0x0842108421084210ull, 0x1084210842108421ull,
                                     0x2108421084210842ull, 0x4210842108421084ull,
                                     0x8421084210842108ull, 0x0842108421084210ull,
                                     0x1084210842108421ull, 0x2108421084210842ull, 0x84};

// z = s - p when s (nine words, below 2·p) is at least p, else s.
inline void p521_reduce_once(BN_ULONG z[9], const BN_ULONG s[9]) {
  BN_ULONG t[9];
  unsigned char b = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, s[i], kP521P[i], &o);
    t[i] = o;
  }
  const BN_ULONG keep = 0 - static_cast<BN_ULONG>(b);
  for (int i = 0; i < 9; i++) z[i] = (s[i] & keep) | (t[i] & ~keep);
}

// z = (low 521 bits of a) + (a >> 521) for the words of a, then reduced once: any value
// whose part above bit 521 is below 2^521 - 1.
inline void p521_fold_words(BN_ULONG z[9], const BN_ULONG *lo, const BN_ULONG *hi) {
  BN_ULONG s[9];
  unsigned char c = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, i == 8 ? (lo[8] & 0x1ff) : lo[i], hi[i], &o);
    s[i] = o;
  }
  p521_reduce_once(z, s);
}

// The 18-word product w (top words zero beyond bit 1042) folded at bit 521.
inline void p521_fold(BN_ULONG z[9], const BN_ULONG w[18]) {
  BN_ULONG h[9];
  for (int i = 0; i < 9; i++) h[i] = (w[8 + i] >> 9) | (w[9 + i] << 55);
  p521_fold_words(z, w, h);
}

// z = x mod p for any nine-word x.
inline void p521_mod_p(BN_ULONG z[9], const BN_ULONG x[9]) {
  const BN_ULONG h[9] = {x[8] >> 9, 0, 0, 0, 0, 0, 0, 0, 0};
  p521_fold_words(z, x, h);
}

// z = x mod n for any nine-word x: with a = (x >> 521) + 1, r = x - a·n computed as
// (low 521 bits - 2^521) + a·(2^521 - n) lies in [-n, n); n is added back when negative.
inline void p521_mod_n(BN_ULONG z[9], const BN_ULONG x[9]) {
  const BN_ULONG a = (x[8] >> 9) + 1;
  BN_ULONG prod[6];
  unsigned __int128 acc = 0;
  for (int i = 0; i < 5; i++) {
    acc += static_cast<unsigned __int128>(a) * kP521NComplement[i];
    prod[i] = static_cast<BN_ULONG>(acc);
    acc >>= 64;
  }
  prod[5] = static_cast<BN_ULONG>(acc);
  BN_ULONG r[9];
  unsigned char c = 0;
  for (int i = 0; i < 9; i++) {
    const BN_ULONG l = i == 8 ? (x[8] | ~BN_ULONG{0x1ff}) : x[i];
    unsigned long long o;
    c = _addcarry_u64(c, l, i < 6 ? prod[i] : 0, &o);
    r[i] = o;
  }
  const BN_ULONG negative = static_cast<BN_ULONG>(c) - 1;
  unsigned char b = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, r[i], i < 5 ? (kP521NComplement[i] & negative) : 0, &o);
    z[i] = o;
  }
  z[8] &= 0x1ff;
}

inline void p521_add(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) {
  BN_ULONG s[9];
  unsigned char c = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, x[i], y[i], &o);
    s[i] = o;
  }
  p521_reduce_once(z, s);
}

inline void p521_sub(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) {
  BN_ULONG t[9];
  unsigned char b = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, x[i], y[i], &o);
    t[i] = o;
  }
  const BN_ULONG mask = 0 - static_cast<BN_ULONG>(b);
  unsigned char c = 0;
  for (int i = 0; i < 9; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, t[i], kP521P[i] & mask, &o);
    z[i] = o;
  }
  z[8] &= 0x1ff;
}

// 0 for 0, else the complement of the 521 bits (p - x).
inline void p521_neg(BN_ULONG z[9], const BN_ULONG x[9]) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 9; i++) acc |= x[i];
  const BN_ULONG mask = 0 - ((acc | (0 - acc)) >> 63);
  for (int i = 0; i < 8; i++) z[i] = x[i] ^ mask;
  z[8] = x[8] ^ (mask & 0x1ff);
}

namespace alt {
#include "crypto/fipsmodule/ec/p521_kernels.inc"
}  // namespace alt

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi,bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi,bmi2,adx")
#endif
namespace mulx {
#include "crypto/fipsmodule/ec/p521_kernels.inc"
}  // namespace mulx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool mulx_capable() { return (OPENSSL_ia32cap_P[2] & 0x80100) == 0x80100; }

}  // namespace

// ---- Kernels ---------------------------------------------------------------------------

void bignum_add_p521(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) { p521_add(z, x, y); }
void bignum_sub_p521(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) { p521_sub(z, x, y); }
void bignum_neg_p521(BN_ULONG z[9], const BN_ULONG x[9]) { p521_neg(z, x); }
void bignum_fromlebytes_p521(BN_ULONG z[9], const uint8_t x[66]) {
  for (int i = 0; i < 8; i++) {
    BN_ULONG w = 0;
    for (int k = 7; k >= 0; k--) w = (w << 8) | x[8 * i + k];
    z[i] = w;
  }
  z[8] = static_cast<BN_ULONG>(x[64]) | (static_cast<BN_ULONG>(x[65]) << 8);
}
void bignum_tolebytes_p521(uint8_t z[66], const BN_ULONG x[9]) {
  for (int i = 0; i < 66; i++) z[i] = static_cast<uint8_t>(x[i / 8] >> (8 * (i % 8)));
}

void bignum_mul_p521_alt(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) {
  alt::mul_p521(z, x, y);
}
void bignum_sqr_p521_alt(BN_ULONG z[9], const BN_ULONG x[9]) { alt::sqr_p521(z, x); }
void p521_jdouble_alt(BN_ULONG p3[27], const BN_ULONG p1[27]) { alt::jdouble(p3, p1); }
void p521_jscalarmul_alt(BN_ULONG res[27], const BN_ULONG scalar[9], const BN_ULONG point[27]) {
  alt::jscalarmul(res, scalar, point);
}

#define TAZULC_MULX __attribute__((target("bmi,bmi2,adx")))
TAZULC_MULX void bignum_mul_p521(BN_ULONG z[9], const BN_ULONG x[9], const BN_ULONG y[9]) {
  mulx::mul_p521(z, x, y);
}
TAZULC_MULX void bignum_sqr_p521(BN_ULONG z[9], const BN_ULONG x[9]) { mulx::sqr_p521(z, x); }
TAZULC_MULX void p521_jdouble(BN_ULONG p3[27], const BN_ULONG p1[27]) { mulx::jdouble(p3, p1); }
TAZULC_MULX void p521_jscalarmul(BN_ULONG res[27], const BN_ULONG scalar[9],
                                 const BN_ULONG point[27]) {
  mulx::jscalarmul(res, scalar, point);
}
#undef TAZULC_MULX

// ---- The shared layer's table ------------------------------------------------------------

namespace {

void p521_felem_add_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_add_p521(out, a, b);
}
void p521_felem_sub_wrapper(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  bignum_sub_p521(out, a, b);
}
void p521_felem_neg_wrapper(BN_ULONG *out, const BN_ULONG *a) { bignum_neg_p521(out, a); }
BN_ULONG p521_felem_nz(const BN_ULONG *a) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 9; i++) acc |= a[i];
  return acc;
}
void bignum_mul_p521_selector(BN_ULONG *out, const BN_ULONG *a, const BN_ULONG *b) {
  mulx_capable() ? bignum_mul_p521(out, a, b) : bignum_mul_p521_alt(out, a, b);
}
void bignum_sqr_p521_selector(BN_ULONG *out, const BN_ULONG *a) {
  mulx_capable() ? bignum_sqr_p521(out, a) : bignum_sqr_p521_alt(out, a);
}

constexpr BN_ULONG p521_felem_one[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

// An element's nine words as the kernels read them (66 bytes) and written back with the
// element zeroed first, so the high bits of word 8 stay zero.
void felem_in(BN_ULONG out[9], const EC_FIELD_ELEMENT *e) {
  bignum_fromlebytes_p521(out, reinterpret_cast<const uint8_t *>(e->words));
}
void felem_out(EC_FIELD_ELEMENT *e, const BN_ULONG in[9]) {
  std::memset(e->words, 0, sizeof(e->words));
  bignum_tolebytes_p521(reinterpret_cast<uint8_t *>(e->words), in);
}

using P521Point = BN_ULONG[27];

void to_kernel(BN_ULONG out[27], const EC_JACOBIAN_POINT *p) {
  felem_in(out, &p->X);
  felem_in(out + 9, &p->Y);
  felem_in(out + 18, &p->Z);
}
void from_kernel(EC_JACOBIAN_POINT *r, const BN_ULONG in[27]) {
  felem_out(&r->X, in);
  felem_out(&r->Y, in + 9);
  felem_out(&r->Z, in + 18);
}

void p521_point_double(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                       const BN_ULONG *y1, const BN_ULONG *z1) {
  P521Point in, out;
  std::memcpy(in, x1, 72);
  std::memcpy(in + 9, y1, 72);
  std::memcpy(in + 18, z1, 72);
  mulx_capable() ? p521_jdouble(out, in) : p521_jdouble_alt(out, in);
  std::memcpy(x3, out, 72);
  std::memcpy(y3, out + 9, 72);
  std::memcpy(z3, out + 18, 72);
}

const EC_NISTP_METHODS *p521_methods();

void p521_point_add(BN_ULONG *x3, BN_ULONG *y3, BN_ULONG *z3, const BN_ULONG *x1,
                    const BN_ULONG *y1, const BN_ULONG *z1, int mixed, const BN_ULONG *x2,
                    const BN_ULONG *y2, const BN_ULONG *z2) {
  ec_nistp_point_add(p521_methods(), x3, y3, z3, x1, y1, z1, mixed, x2, y2, z2);
}

EC_NISTP_METHODS p521_methods_storage;
CRYPTO_ONCE_FLAG p521_methods_once = TAZULC_ONCE_INIT;

void p521_methods_init() {
  EC_NISTP_METHODS *m = &p521_methods_storage;
  m->felem_limbs = 9;
  m->felem_bits = 521;
  m->felem_add = p521_felem_add_wrapper;
  m->felem_sub = p521_felem_sub_wrapper;
  m->felem_mul = bignum_mul_p521_selector;
  m->felem_sqr = bignum_sqr_p521_selector;
  m->felem_neg = p521_felem_neg_wrapper;
  m->felem_nz = p521_felem_nz;
  m->felem_one = p521_felem_one;
  m->point_double = p521_point_double;
  m->point_add = p521_point_add;
  m->g_pre_comp = &kP521GPreComp[0][0][0];
}

const EC_NISTP_METHODS *p521_methods() {
  CRYPTO_once(&p521_methods_once, p521_methods_init);
  return &p521_methods_storage;
}

// ---- Method slots ----------------------------------------------------------------------

void check_widths(const EC_GROUP *g) {
  TAZULC_ASSERT(ec_field_width(g) == 9 && ec_order_width(g) == 9);
}

int ec_GFp_nistp521_point_get_affine_coordinates(const EC_GROUP *g, const EC_JACOBIAN_POINT *p,
                                                 EC_FIELD_ELEMENT *x, EC_FIELD_ELEMENT *y) {
  check_widths(g);
  if (ec_point_is_at_infinity(g, p)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPointAtInfinity);
    return 0;
  }
  BN_ULONG z[9], zinv2[9], t[9];
  felem_in(z, &p->Z);
  bignum_inv_p521(zinv2, z);
  bignum_sqr_p521_selector(zinv2, zinv2);
  if (x != nullptr) {
    felem_in(t, &p->X);
    bignum_mul_p521_selector(t, t, zinv2);
    felem_out(x, t);
  }
  if (y != nullptr) {
    BN_ULONG zinv4[9];
    bignum_sqr_p521_selector(zinv4, zinv2);
    felem_in(t, &p->Y);
    bignum_mul_p521_selector(t, t, z);
    bignum_mul_p521_selector(t, t, zinv4);
    felem_out(y, t);
  }
  return 1;
}

void ec_GFp_nistp521_add(const EC_GROUP *g, EC_JACOBIAN_POINT *r, const EC_JACOBIAN_POINT *a,
                         const EC_JACOBIAN_POINT *b) {
  check_widths(g);
  P521Point pa, pb;
  to_kernel(pa, a);
  to_kernel(pb, b);
  ec_nistp_point_add(p521_methods(), pa, pa + 9, pa + 18, pa, pa + 9, pa + 18, 0, pb, pb + 9,
                     pb + 18);
  from_kernel(r, pa);
}

void ec_GFp_nistp521_dbl(const EC_GROUP *g, EC_JACOBIAN_POINT *r, const EC_JACOBIAN_POINT *a) {
  check_widths(g);
  P521Point in, out;
  to_kernel(in, a);
  mulx_capable() ? p521_jdouble(out, in) : p521_jdouble_alt(out, in);
  from_kernel(r, out);
}

void ec_GFp_nistp521_point_mul(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                               const EC_JACOBIAN_POINT *p, const EC_ORDER_SCALAR *scalar) {
  check_widths(g);
  P521Point in, out;
  to_kernel(in, p);
  if (mulx_capable()) {
    p521_jscalarmul(out, scalar->words, in);
  } else {
    p521_jscalarmul_alt(out, scalar->words, in);
  }
  from_kernel(r, out);
}

void ec_GFp_nistp521_point_mul_base(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                                    const EC_ORDER_SCALAR *scalar) {
  check_widths(g);
  P521Point out = {};
  ec_nistp_scalar_mul_base(p521_methods(), out, out + 9, out + 18, scalar->words);
  from_kernel(r, out);
}

void ec_GFp_nistp521_point_mul_public(const EC_GROUP *g, EC_JACOBIAN_POINT *r,
                                      const EC_ORDER_SCALAR *g_scalar,
                                      const EC_JACOBIAN_POINT *p,
                                      const EC_ORDER_SCALAR *p_scalar) {
  check_widths(g);
  P521Point in, out = {};
  to_kernel(in, p);
  ec_nistp_scalar_mul_public(p521_methods(), out, out + 9, out + 18, g_scalar->words, in,
                             in + 9, in + 18, p_scalar->words);
  from_kernel(r, out);
}

void ec_GFp_nistp521_felem_mul(const EC_GROUP *, EC_FIELD_ELEMENT *r, const EC_FIELD_ELEMENT *a,
                               const EC_FIELD_ELEMENT *b) {
  BN_ULONG x[9], y[9];
  felem_in(x, a);
  felem_in(y, b);
  bignum_mul_p521_selector(x, x, y);
  felem_out(r, x);
}

void ec_GFp_nistp521_felem_sqr(const EC_GROUP *, EC_FIELD_ELEMENT *r, const EC_FIELD_ELEMENT *a) {
  BN_ULONG x[9];
  felem_in(x, a);
  bignum_sqr_p521_selector(x, x);
  felem_out(r, x);
}

EC_CURVE_METHOD EC_GFp_nistp521_method_storage;
CRYPTO_ONCE_FLAG EC_GFp_nistp521_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistp521_method_init() {
  EC_CURVE_METHOD *m = &EC_GFp_nistp521_method_storage;
  std::memset(m, 0, sizeof(*m));
  m->point_get_affine_coordinates = ec_GFp_nistp521_point_get_affine_coordinates;
  m->add = ec_GFp_nistp521_add;
  m->dbl = ec_GFp_nistp521_dbl;
  m->mul = ec_GFp_nistp521_point_mul;
  m->mul_base = ec_GFp_nistp521_point_mul_base;
  m->mul_public = ec_GFp_nistp521_point_mul_public;
  m->felem_mul = ec_GFp_nistp521_felem_mul;
  m->felem_sqr = ec_GFp_nistp521_felem_sqr;
  m->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

}  // namespace

const EC_CURVE_METHOD *EC_GFp_nistp521_method() {
  CRYPTO_once(&EC_GFp_nistp521_method_once, EC_GFp_nistp521_method_init);
  return &EC_GFp_nistp521_method_storage;
}

}  // namespace tazu_lc
