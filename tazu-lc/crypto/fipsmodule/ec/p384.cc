// The P-384 curve method: field kernels in Montgomery form (R = 2^384) in a plain-multiply
// and a MULX form, the Jacobian doubling and the constant-time scalar multiplication of an
// arbitrary point, and the method slots over them and the shared NIST-curve layer.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/ec/curve_slots.h"
#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

// Word 0 is the least significant, which is why the carry and borrow loops below run from index 0
// upward. The value is 2^384 - 2^128 - 2^96 + 2^32 - 1.
constexpr BN_ULONG kP384P[6] = {0x00000000ffffffffull, 0xffffffff00000000ull,
                                0xfffffffffffffffeull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull};
// The order of the curve's group, which bounds scalars, while coordinates are reduced by kP384P.
// Both have 384 bits with the top three words all ones, and n is the smaller.
constexpr BN_ULONG kP384N[6] = {0xecec196accc52973ull, 0x581a0db248b0a77aull,
                                0xc7634d81f4372ddfull, 0xffffffffffffffffull,
                                0xffffffffffffffffull, 0xffffffffffffffffull};
// 2^768 mod p, for the conversion into Montgomery form.
constexpr BN_ULONG kP384RR[6] = {0xfffffffe00000001ull, 0x0000000200000000ull,
                                 0xfffffffe00000000ull, 0x0000000200000000ull,
                                 0x0000000000000001ull, 0};
// A plain 1, not the field's one in Montgomery form. A Montgomery multiply yields x·y/R, so
// multiplying a·R by this constant leaves a, and multiplying a by kP384RR gives a·R.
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
  // The seventh word has to join the borrow chain. For (p - 1) + (p - 1) the sum passes 2^384, so
  // t[6] is 1 and the low six words alone are below p; t[6] absorbs the borrow and the subtracted
  // value is chosen.
  b = _subborrow_u64(b, t[6], 0, &o);
  // A final borrow means t < p and gives an all-ones mask that keeps t; no borrow gives zero and
  // takes s. Masking avoids a branch on field values. With a single subtraction, the result is
  // fully reduced only for t below 2p.
  const BN_ULONG keep = 0 - static_cast<BN_ULONG>(b);
  for (int i = 0; i < 6; i++) z[i] = (t[i] & keep) | (s[i] & ~keep);
}

// With both inputs below p the sum is at most 2p - 2, so one conditional subtraction is enough.
// The sum is built in t, so z may be the same array as x or y.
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
  // A borrow means x < y, and t then holds x - y + 2^384. Adding p wraps past 2^384 and the carry
  // out is dropped on purpose: for 0 - 1, t is all ones and adding p leaves p - 1.
  const BN_ULONG mask = 0 - static_cast<BN_ULONG>(b);
  unsigned char c = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, t[i], kP384P[i] & mask, &o);
    z[i] = o;
  }
}

// Computes p - x for a nonzero x below p. For x = 0 the mask clears p as well, so the result is 0
// and not the unreduced value p.
inline void p384_neg(BN_ULONG z[6], const BN_ULONG x[6]) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 6; i++) acc |= x[i];
  // The top bit of acc | -acc is set exactly when acc is nonzero. An acc of 1 has the negation of
  // all ones, so the shift gives 1 and the mask is all ones.
  const BN_ULONG mask = 0 - ((acc | (0 - acc)) >> 63);
  unsigned char b = 0;
  for (int i = 0; i < 6; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, kP384P[i] & mask, x[i], &o);
    z[i] = o;
  }
}

#define TAZULC_KERNEL_BODY "crypto/fipsmodule/ec/p384_kernels.inc"
#include "crypto/fipsmodule/ec/kernel_forms.inc"
#undef TAZULC_KERNEL_BODY

}  // namespace

// ---- Kernels ---------------------------------------------------------------------------

void bignum_add_p384(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) { p384_add(z, x, y); }
void bignum_sub_p384(BN_ULONG z[6], const BN_ULONG x[6], const BN_ULONG y[6]) { p384_sub(z, x, y); }
void bignum_neg_p384(BN_ULONG z[6], const BN_ULONG x[6]) { p384_neg(z, x); }
// Returns exactly 1 or 0, found without a branch on the value.
BN_ULONG bignum_nonzero_6(const BN_ULONG x[6]) {
  BN_ULONG acc = 0;
  for (int i = 0; i < 6; i++) acc |= x[i];
  return (acc | (0 - acc)) >> 63;
}
// Words on x86 already lie in memory in little-endian order, so converting in either direction is
// a word copy, and both byte-order functions below share it.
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
void p384_montjscalarmul_alt(BN_ULONG res[18], const BN_ULONG scalar[6], const BN_ULONG point[18]) {
  alt::montjscalarmul(res, scalar, point);
}

// Lets the tagged functions use BMI, BMI2 and ADX instructions. Running them on a processor
// without these would fault, so the callers below test mulx_capable() before choosing them over
// the _alt twins.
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

// ---- Method slots ----------------------------------------------------------------------

namespace {

// The choice is made on each call, so the two forms must accept the same operands and give the
// same result, aliasing included.
void bignum_montmul_p384_selector(BN_ULONG* out, const BN_ULONG* a, const BN_ULONG* b) {
  mulx_capable() ? bignum_montmul_p384(out, a, b) : bignum_montmul_p384_alt(out, a, b);
}
void bignum_montsqr_p384_selector(BN_ULONG* out, const BN_ULONG* a) {
  mulx_capable() ? bignum_montsqr_p384(out, a) : bignum_montsqr_p384_alt(out, a);
}
void bignum_deamont_p384_selector(BN_ULONG* out, const BN_ULONG* a) {
  mulx_capable() ? bignum_deamont_p384(out, a) : bignum_deamont_p384_alt(out, a);
}

// The curve as the shared slots see it: Montgomery-form words, kept as they are.
struct P384 {
  static constexpr size_t kWords = 6;
  static constexpr const char* kErrorFile = TAZULC_ERROR_FILE;
  static constexpr size_t kBits = 384;
  // This one must be in the same Montgomery form as the coordinates, that is 1·R mod p;
  // kP384PlainOne would be wrong here.
  static constexpr const BN_ULONG* kOne = kP384FieldR;
  static constexpr const BN_ULONG* kGPreComp = &kP384GPreComp[0][0][0];
  static void load(BN_ULONG* out, const EC_FIELD_ELEMENT* e) {
    bignum_littleendian_6(out, e->words);
  }
  // Writes exactly six words; any later words of the element stay as they were.
  static void store(EC_FIELD_ELEMENT* e, const BN_ULONG* in) {
    bignum_littleendian_6(e->words, in);
  }
  static void mul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_montmul_p384_selector(z, x, y);
  }
  static void sqr(BN_ULONG* z, const BN_ULONG* x) { bignum_montsqr_p384_selector(z, x); }
  static void inv(BN_ULONG* z, const BN_ULONG* x) { bignum_montinv_p384(z, x); }
  static void to_plain(BN_ULONG* z, const BN_ULONG* x) { bignum_deamont_p384_selector(z, x); }
  static void felem_add(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_add_p384(z, x, y);
  }
  static void felem_sub(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    bignum_sub_p384(z, x, y);
  }
  static void felem_neg(BN_ULONG* z, const BN_ULONG* x) { bignum_neg_p384(z, x); }
  static BN_ULONG felem_nz(const BN_ULONG* x) { return bignum_nonzero_6(x); }
  static void dbl(BN_ULONG* p3, const BN_ULONG* p1) {
    mulx_capable() ? p384_montjdouble(p3, p1) : p384_montjdouble_alt(p3, p1);
  }
  // Unlike dbl and scalarmul, addition has no MULX twin to pick from: the shared template is
  // instantiated with this struct, whose mul and sqr make the choice themselves.
  static void add(BN_ULONG* p3, const BN_ULONG* p1, const BN_ULONG* p2) {
    curve_slots::nistp_add<P384>(p3, p1, p2);
  }
  static void scalarmul(BN_ULONG* res, const BN_ULONG* k, const BN_ULONG* p) {
    mulx_capable() ? p384_montjscalarmul(res, k, p) : p384_montjscalarmul_alt(res, k, p);
  }
};

void ec_GFp_nistp384_mont_felem_to_bytes(const EC_GROUP* g, uint8_t* out, size_t* out_len,
                                         const EC_FIELD_ELEMENT* in) {
  const size_t len = ec_field_bytes(g);
  EC_FIELD_ELEMENT t;
  // The kernel fills only six words of t, so the rest is cleared before the whole element goes to
  // the generic serializer.
  std::memset(&t, 0, sizeof(t));
  bignum_deamont_p384_selector(t.words, in->words);
  ec_GFp_simple_felem_to_bytes(g, out, out_len, &t);
  *out_len = len;
}

int ec_GFp_nistp384_mont_felem_from_bytes(const EC_GROUP* g, EC_FIELD_ELEMENT* out,
                                          const uint8_t* in, size_t len) {
  // A failed parse returns before the conversion, so out holds no usable Montgomery element when
  // the result is 0.
  if (!ec_GFp_simple_felem_from_bytes(g, out, in, len)) return 0;
  // The conversion runs in place, so the tomont kernels must allow their output to be their input.
  mulx_capable() ? bignum_tomont_p384(out->words, out->words)
                 : bignum_tomont_p384_alt(out->words, out->words);
  return 1;
}

EC_CURVE_METHOD EC_GFp_nistp384_method_storage;
CRYPTO_ONCE_FLAG EC_GFp_nistp384_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistp384_method_init() {
  EC_CURVE_METHOD* m = &EC_GFp_nistp384_method_storage;
  // Slots that nothing below assigns stay null, which code may test for, as
  // ec_GFp_mont_init_precomp does with jacobian_to_affine_batch.
  std::memset(m, 0, sizeof(*m));
  // The shared slots go in first, so the assignments after this call win wherever both set the
  // same slot.
  curve_slots::fill_nistp_slots<P384>(m);
  m->jacobian_to_affine_batch = ec_GFp_mont_jacobian_to_affine_batch;
  m->mul_batch = ec_GFp_mont_mul_batch;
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
}

}  // namespace

// CRYPTO_once runs the initializer a single time even with concurrent callers, so the table is
// complete before its address is returned and is handed out as const.
const EC_CURVE_METHOD* EC_GFp_nistp384_method() {
  CRYPTO_once(&EC_GFp_nistp384_method_once, EC_GFp_nistp384_method_init);
  return &EC_GFp_nistp384_method_storage;
}

}  // namespace tazu_lc
