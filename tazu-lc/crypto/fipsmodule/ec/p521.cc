// The P-521 curve method: plain residues modulo 2^521 - 1 (no Montgomery form), field
// kernels in a plain-multiply and a MULX form, the Jacobian doubling and the constant-time
// scalar multiplication of an arbitrary point, and the method slots over them and the
// shared NIST-curve layer.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/ec/curve_slots.h"
#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

constexpr BN_ULONG kP521P[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
constexpr BN_ULONG kP521N[9] = {0xbb6fb71e91386409ull, 0x3bb5c9b8899c47aeull, 0x7fcc0148f709a5d0ull,
                                0x51868783bf2f966bull, 0xfffffffffffffffaull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull, 0x1ffull};
// 2^521 - n, five words.
constexpr BN_ULONG kP521NComplement[5] = {0x449048e16ec79bf7ull, 0xc44a36477663b851ull,
                                          0x8033feb708f65a2full, 0xae79787c40d06994ull, 0x5};
// 16·(2^520 - 1)/31: 16 in every 5-bit window below bit 520.
constexpr BN_ULONG kP521Recode[9] = {
    0x0842108421084210ull, 0x1084210842108421ull, 0x2108421084210842ull,
    0x4210842108421084ull, 0x8421084210842108ull, 0x0842108421084210ull,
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
inline void p521_fold_words(BN_ULONG z[9], const BN_ULONG* lo, const BN_ULONG* hi) {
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

#define TAZULC_KERNEL_BODY "crypto/fipsmodule/ec/p521_kernels.inc"
#include "crypto/fipsmodule/ec/kernel_forms.inc"
#undef TAZULC_KERNEL_BODY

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

// ---- Method slots ----------------------------------------------------------------------

namespace {

void bignum_mul_p521_selector(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b) {
  mulx_capable() ? bignum_mul_p521(out, a, b) : bignum_mul_p521_alt(out, a, b);
}
void bignum_sqr_p521_selector(BN_ULONG* out, const BN_ULONG* a) {
  mulx_capable() ? bignum_sqr_p521(out, a) : bignum_sqr_p521_alt(out, a);
}

constexpr BN_ULONG p521_felem_one[9] = {1, 0, 0, 0, 0, 0, 0, 0, 0};

// The curve as the shared slots see it: plain residues. An element's nine words are read
// as the kernels read them (66 bytes) and written back with the element zeroed first, so
// the high bits of word 8 stay zero.
struct P521 {
  static constexpr size_t kWords = 9;
  static constexpr const char* kErrorFile = TAZULC_ERROR_FILE;
  static constexpr size_t kBits = 521;
  static constexpr const BN_ULONG* kOne = p521_felem_one;
  static constexpr const BN_ULONG* kGPreComp = &kP521GPreComp[0][0][0];
  static void load(BN_ULONG* out, const EC_FIELD_ELEMENT* e) {
    bignum_fromlebytes_p521(out, reinterpret_cast<const uint8_t*>(e->words));
  }
  static void store(EC_FIELD_ELEMENT* e, const BN_ULONG* in) {
    std::memset(e->words, 0, sizeof(e->words));
    bignum_tolebytes_p521(reinterpret_cast<uint8_t*>(e->words), in);
  }
  static void mul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_mul_p521_selector(z, x, y);
  }
  static void sqr(BN_ULONG* z, const BN_ULONG* x) { bignum_sqr_p521_selector(z, x); }
  static void inv(BN_ULONG* z, const BN_ULONG* x) { bignum_inv_p521(z, x); }
  static void to_plain(BN_ULONG* z, const BN_ULONG* x) { std::memcpy(z, x, 9 * sizeof(BN_ULONG)); }
  static void felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_add_p521(z, x, y);
  }
  static void felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_sub_p521(z, x, y);
  }
  static void felem_neg(BN_ULONG* z, const BN_ULONG* x) { bignum_neg_p521(z, x); }
  static BN_ULONG felem_nz(const BN_ULONG* x) {
    BN_ULONG acc = 0;
    for (int i = 0; i < 9; i++) acc |= x[i];
    return acc;
  }
  static void dbl(BN_ULONG* p3, const BN_ULONG* p1) {
    mulx_capable() ? p521_jdouble(p3, p1) : p521_jdouble_alt(p3, p1);
  }
  static void add(BN_ULONG* p3, const BN_ULONG* p1, const BN_ULONG* p2) {
    curve_slots::nistp_add<P521>(p3, p1, p2);
  }
  static void scalarmul(BN_ULONG* res, const BN_ULONG* k, const BN_ULONG* p) {
    mulx_capable() ? p521_jscalarmul(res, k, p) : p521_jscalarmul_alt(res, k, p);
  }
};

void ec_GFp_nistp521_felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                               const EC_FIELD_ELEMENT* b) {
  BN_ULONG x[9], y[9];
  P521::load(x, a);
  P521::load(y, b);
  P521::mul(x, x, y);
  P521::store(r, x);
}

void ec_GFp_nistp521_felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  BN_ULONG x[9];
  P521::load(x, a);
  P521::sqr(x, x);
  P521::store(r, x);
}

EC_CURVE_METHOD EC_GFp_nistp521_method_storage;
CRYPTO_ONCE_FLAG EC_GFp_nistp521_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistp521_method_init() {
  EC_CURVE_METHOD* m = &EC_GFp_nistp521_method_storage;
  std::memset(m, 0, sizeof(*m));
  curve_slots::fill_nistp_slots<P521>(m);
  m->felem_mul = ec_GFp_nistp521_felem_mul;
  m->felem_sqr = ec_GFp_nistp521_felem_sqr;
  m->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
}

}  // namespace

const EC_CURVE_METHOD* EC_GFp_nistp521_method() {
  CRYPTO_once(&EC_GFp_nistp521_method_once, EC_GFp_nistp521_method_init);
  return &EC_GFp_nistp521_method_storage;
}

}  // namespace tazu_lc
