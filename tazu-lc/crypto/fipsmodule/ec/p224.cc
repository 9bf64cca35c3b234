// The P-224 curve method: portable arithmetic modulo p = 2^224 - 2^96 + 1 in four 56-bit
// limbs with 128-bit products, Jacobian doubling and addition, a constant-time windowed
// multiplication of an arbitrary point, a constant-time comb multiplication of the
// generator over two small static tables, a variable-time double multiplication for
// verification, and conversion to affine coordinates. Elements leave this file as the
// canonical plain residues in the first four words of an EC_FIELD_ELEMENT.
//
// Limb values: every product, square, sum and difference below is returned in the reduced
// form (limbs 0-2 below 2^56, limb 3 at most 2^56), congruent to the value but below 2p
// rather than p; only contraction on the way out makes it unique.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr uint64_t kM56 = (uint64_t{1} << 56) - 1;
constexpr BN_ULONG kP224Words[4] = {1, 0xffffffff00000000ull, 0xffffffffffffffffull,
                                    0x00000000ffffffffull};

struct Fe {
  uint64_t l[4];
};
struct Pt {
  Fe x, y, z;
};

// Carries four nonnegative coefficients (t3 below 2^127) into the reduced form, folding
// what lies above bit 224 back with 2^224 ≡ 2^96 - 1.
Fe carry_fold(u128 t0, u128 t1, u128 t2, u128 t3) {
  t1 += t0 >> 56;
  t0 &= kM56;
  t2 += t1 >> 56;
  t1 &= kM56;
  t3 += t2 >> 56;
  t2 &= kM56;
  const u128 h = t3 >> 56;
  t3 &= kM56;
  // value + h·(2^96 - 1): nonnegative, so only limb 0 can go below zero for a moment.
  i128 s0 = static_cast<i128>(t0) - static_cast<i128>(h);
  i128 s1 = static_cast<i128>(t1) + static_cast<i128>(h << 40);
  i128 s2 = static_cast<i128>(t2), s3 = static_cast<i128>(t3);
  s1 += s0 >> 56;
  s0 &= kM56;
  s2 += s1 >> 56;
  s1 &= kM56;
  s3 += s2 >> 56;
  s2 &= kM56;
  return {{static_cast<uint64_t>(s0), static_cast<uint64_t>(s1), static_cast<uint64_t>(s2),
           static_cast<uint64_t>(s3)}};
}

// Reduction of the seven product coefficients (each below 2^126): 2^15·p is added to the
// low ones so the subtractions stay nonnegative, then t6, t5, t4 are eliminated with
// 2^224 ≡ 2^96 - 1 and the rest carried.
Fe reduce_wide(u128 t[7]) {
  const u128 two127 = static_cast<u128>(1) << 127;
  t[0] += two127 + (static_cast<u128>(1) << 15);
  t[1] += two127 - (static_cast<u128>(1) << 71) - (static_cast<u128>(1) << 55);
  t[2] += two127 - (static_cast<u128>(1) << 71);
  for (int k = 6; k >= 4; k--) {
    t[k - 2] += t[k] >> 16;
    t[k - 3] += (t[k] & 0xffff) << 40;
    t[k - 4] -= t[k];
  }
  return carry_fold(t[0], t[1], t[2], t[3]);
}

Fe fe_mul(const Fe& a, const Fe& b) {
  u128 t[7] = {};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) t[i + j] += static_cast<u128>(a.l[i]) * b.l[j];
  }
  return reduce_wide(t);
}

Fe fe_sqr(const Fe& a) {
  u128 t[7] = {};
  for (int i = 0; i < 4; i++) {
    t[2 * i] += static_cast<u128>(a.l[i]) * a.l[i];
    for (int j = i + 1; j < 4; j++) t[i + j] += 2 * (static_cast<u128>(a.l[i]) * a.l[j]);
  }
  return reduce_wide(t);
}

Fe fe_add(const Fe& a, const Fe& b) {
  return carry_fold(a.l[0] + b.l[0], a.l[1] + b.l[1], a.l[2] + b.l[2], a.l[3] + b.l[3]);
}

// a - b as a + 4p - b (4p = (2^58 + 4, 2^58 - 2^42 - 4, 2^58 - 4, 2^58 - 4) in limbs).
Fe fe_sub(const Fe& a, const Fe& b) {
  const uint64_t two58 = uint64_t{1} << 58;
  return carry_fold(a.l[0] + two58 + 4 - b.l[0], a.l[1] + two58 - (uint64_t{1} << 42) - 4 - b.l[1],
                    a.l[2] + two58 - 4 - b.l[2], a.l[3] + two58 - 4 - b.l[3]);
}

Fe fe_scale(const Fe& a, uint64_t c) {
  return carry_fold(static_cast<u128>(a.l[0]) * c, static_cast<u128>(a.l[1]) * c,
                    static_cast<u128>(a.l[2]) * c, static_cast<u128>(a.l[3]) * c);
}

Fe fe_neg(const Fe& a) { return fe_sub(Fe{{0, 0, 0, 0}}, a); }

// The canonical value as four words.
void fe_contract(BN_ULONG w[4], const Fe& a) {
  const Fe f = carry_fold(a.l[0], a.l[1], a.l[2], a.l[3]);
  const BN_ULONG v[4] = {f.l[0] | (f.l[1] << 56), (f.l[1] >> 8) | (f.l[2] << 48),
                         (f.l[2] >> 16) | (f.l[3] << 40), f.l[3] >> 24};
  BN_ULONG d[4];
  u128 borrow = 0;
  for (int i = 0; i < 4; i++) {
    const u128 x = static_cast<u128>(v[i]) - kP224Words[i] - borrow;
    d[i] = static_cast<BN_ULONG>(x);
    borrow = (x >> 64) & 1;
  }
  const BN_ULONG keep = 0 - static_cast<BN_ULONG>(borrow);  // v < p
  for (int i = 0; i < 4; i++) w[i] = (v[i] & keep) | (d[i] & ~keep);
}

Fe fe_from_words(const BN_ULONG w[4]) {
  return {{w[0] & kM56, ((w[0] >> 56) | (w[1] << 8)) & kM56, ((w[1] >> 48) | (w[2] << 16)) & kM56,
           ((w[2] >> 40) | (w[3] << 24)) & kM56}};
}

// All ones when a ≡ 0.
uint64_t fe_is_zero(const Fe& a) {
  BN_ULONG w[4];
  fe_contract(w, a);
  const uint64_t acc = w[0] | w[1] | w[2] | w[3];
  return ((acc | (0 - acc)) >> 63) - 1;
}

Fe fe_select(uint64_t mask, const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 4; i++) r.l[i] = (a.l[i] & mask) | (b.l[i] & ~mask);
  return r;
}

// z^(p - 2), p - 2 being 127 ones, a zero and 96 ones: from a_k = z^(2^k - 1).
Fe fe_inv(const Fe& z) {
  auto sqr_n = [](Fe a, int n) {
    for (int i = 0; i < n; i++) a = fe_sqr(a);
    return a;
  };
  const Fe a1 = z;
  const Fe a2 = fe_mul(fe_sqr(a1), a1);
  const Fe a3 = fe_mul(fe_sqr(a2), a1);
  const Fe a6 = fe_mul(sqr_n(a3, 3), a3);
  const Fe a12 = fe_mul(sqr_n(a6, 6), a6);
  const Fe a24 = fe_mul(sqr_n(a12, 12), a12);
  const Fe a48 = fe_mul(sqr_n(a24, 24), a24);
  const Fe a96 = fe_mul(sqr_n(a48, 48), a48);
  const Fe a120 = fe_mul(sqr_n(a96, 24), a24);
  const Fe a126 = fe_mul(sqr_n(a120, 6), a6);
  const Fe a127 = fe_mul(fe_sqr(a126), a1);
  return fe_mul(sqr_n(a127, 97), a96);
}

// a = -3 doubling: X3 = alpha² - 8·beta, Z3 = (Y + Z)² - gamma - delta,
// Y3 = alpha·(4·beta - X3) - 8·gamma².
Pt point_double(const Pt& p) {
  const Fe delta = fe_sqr(p.z), gamma = fe_sqr(p.y), beta = fe_mul(p.x, gamma);
  const Fe alpha = fe_scale(fe_mul(fe_sub(p.x, delta), fe_add(p.x, delta)), 3);
  Pt r;
  r.x = fe_sub(fe_sqr(alpha), fe_scale(beta, 8));
  r.z = fe_sub(fe_sub(fe_sqr(fe_add(p.y, p.z)), gamma), delta);
  r.y = fe_sub(fe_mul(alpha, fe_sub(fe_scale(beta, 4), r.x)), fe_scale(fe_sqr(gamma), 8));
  return r;
}

// p1 + p2 (p2's Z taken as one when mixed; still tested for zero). Infinity on either side
// returns the other by masks; equal finite points are doubled, the only data branch.
Pt point_add(const Pt& p1, bool mixed, const Pt& p2) {
  const Fe z1z1 = fe_sqr(p1.z);
  Fe u1, s1, z1z2;
  if (!mixed) {
    const Fe z2z2 = fe_sqr(p2.z);
    u1 = fe_mul(p1.x, z2z2);
    s1 = fe_mul(fe_mul(p1.y, p2.z), z2z2);
    z1z2 = fe_mul(p1.z, p2.z);
  } else {
    u1 = p1.x;
    s1 = p1.y;
    z1z2 = p1.z;
  }
  const Fe u2 = fe_mul(p2.x, z1z1);
  const Fe s2 = fe_mul(fe_mul(p2.y, p1.z), z1z1);
  const Fe h = fe_sub(u2, u1), r = fe_sub(s2, s1);
  const uint64_t x_equal = fe_is_zero(h), y_equal = fe_is_zero(r);
  const uint64_t z1_zero = fe_is_zero(p1.z), z2_zero = fe_is_zero(p2.z);
  if (x_equal && y_equal && !z1_zero && !z2_zero) return point_double(p1);
  const Fe h2 = fe_sqr(h), h3 = fe_mul(h2, h), u1h2 = fe_mul(u1, h2);
  Pt out;
  out.x = fe_sub(fe_sub(fe_sqr(r), h3), fe_scale(u1h2, 2));
  out.y = fe_sub(fe_mul(r, fe_sub(u1h2, out.x)), fe_mul(s1, h3));
  out.z = fe_mul(z1z2, h);
  const Fe one = {{1, 0, 0, 0}};
  const Fe z2 = mixed ? one : p2.z;
  out.x = fe_select(z1_zero, p2.x, out.x);
  out.y = fe_select(z1_zero, p2.y, out.y);
  out.z = fe_select(z1_zero, z2, out.z);
  out.x = fe_select(z2_zero, p1.x, out.x);
  out.y = fe_select(z2_zero, p1.y, out.y);
  out.z = fe_select(z2_zero, p1.z, out.z);
  return out;
}

// Entry index of a table of size points; every entry is read.
Pt select_point(uint64_t index, size_t size, const Pt* table) {
  Pt out = {};
  for (size_t i = 0; i < size; i++) {
    const uint64_t x = index ^ i;
    const uint64_t m = ((x | (0 - x)) >> 63) - 1;
    for (int k = 0; k < 4; k++) {
      out.x.l[k] |= table[i].x.l[k] & m;
      out.y.l[k] |= table[i].y.l[k] & m;
      out.z.l[k] |= table[i].z.l[k] & m;
    }
  }
  return out;
}

// table[j] = j·P, j = 0 ... 16.
void make_precomp(Pt table[17], const Pt& p) {
  table[0] = Pt{};
  table[1] = p;
  for (int j = 2; j <= 16; j++) {
    table[j] = (j % 2 == 0) ? point_double(table[j / 2]) : point_add(table[1], false, table[j - 1]);
  }
}

Pt pt_from(const EC_JACOBIAN_POINT* p) {
  return {fe_from_words(p->X.words), fe_from_words(p->Y.words), fe_from_words(p->Z.words)};
}
void pt_store(EC_JACOBIAN_POINT* r, const Pt& p) {
  fe_contract(r->X.words, p.x);
  fe_contract(r->Y.words, p.y);
  fe_contract(r->Z.words, p.z);
}

uint64_t bit(const EC_ORDER_SCALAR* s, int k) {
  if (k < 0 || k >= 224) return 0;
  return (s->words[k / 64] >> (k % 64)) & 1;
}

// The signed window at i (bits i-1 ... i+4): sign mask and digit magnitude 0 ... 16.
void window(const EC_ORDER_SCALAR* s, int i, uint64_t* sign, uint64_t* digit) {
  uint64_t w = 0;
  for (int k = 0; k < 6; k++) w |= bit(s, i - 1 + k) << k;
  const uint64_t m = 0 - (w >> 5);
  const uint64_t d = ((63 - w) & m) | (w & ~m);
  *sign = m;
  *digit = (d >> 1) + (d & 1);
}

const Pt* comb_table(int t) { return reinterpret_cast<const Pt*>(kP224CombTable[t]); }

uint64_t comb_index(const EC_ORDER_SCALAR* s, int i) {
  return bit(s, i) | (bit(s, i + 56) << 1) | (bit(s, i + 112) << 2) | (bit(s, i + 168) << 3);
}

void check_widths(const EC_GROUP* g) {
  TAZULC_ASSERT(ec_field_width(g) == 4 && ec_order_width(g) == 4);
}

int ec_GFp_nistp224_point_get_affine_coordinates(const EC_GROUP* g, const EC_JACOBIAN_POINT* p,
                                                 EC_FIELD_ELEMENT* x, EC_FIELD_ELEMENT* y) {
  check_widths(g);
  if (ec_point_is_at_infinity(g, p)) {
    // Recorded for the unit of the portable 64-bit P-224 code, as its callers know it.
    ERR_put_error(kErrLibEc, 0, kEcReasonPointAtInfinity, "crypto/fipsmodule/ec/p224-64", __LINE__);
    return 0;
  }
  const Fe zinv = fe_inv(fe_from_words(p->Z.words));
  const Fe zinv2 = fe_sqr(zinv);
  if (x != nullptr) fe_contract(x->words, fe_mul(fe_from_words(p->X.words), zinv2));
  if (y != nullptr) fe_contract(y->words, fe_mul(fe_mul(fe_from_words(p->Y.words), zinv2), zinv));
  return 1;
}

void ec_GFp_nistp224_add(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a,
                         const EC_JACOBIAN_POINT* b) {
  check_widths(g);
  pt_store(r, point_add(pt_from(a), false, pt_from(b)));
}

void ec_GFp_nistp224_dbl(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* a) {
  check_widths(g);
  pt_store(r, point_double(pt_from(a)));
}

// Signed 5-bit windows from bit 220 down: 220 doublings and 44 additions for every scalar.
void ec_GFp_nistp224_point_mul(const EC_GROUP* g, EC_JACOBIAN_POINT* r, const EC_JACOBIAN_POINT* p,
                               const EC_ORDER_SCALAR* scalar) {
  check_widths(g);
  Pt table[17];
  make_precomp(table, pt_from(p));
  Pt acc = {};
  for (int i = 220; i >= 0; i--) {
    if (i < 220) acc = point_double(acc);
    if (i % 5 != 0) continue;
    uint64_t sign, digit;
    window(scalar, i, &sign, &digit);
    Pt t = select_point(digit, 17, table);
    t.y = fe_select(sign, fe_neg(t.y), t.y);
    acc = i == 220 ? t : point_add(acc, false, t);
  }
  pt_store(r, acc);
  OPENSSL_cleanse(table, sizeof(table));
}

// The comb: two tables of four teeth 56 bits apart, the second shifted by 28 bits;
// 27 doublings and 55 mixed additions.
void ec_GFp_nistp224_point_mul_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                                    const EC_ORDER_SCALAR* scalar) {
  check_widths(g);
  Pt acc = {};
  for (int i = 27; i >= 0; i--) {
    if (i < 27) acc = point_double(acc);
    const Pt t1 = select_point(comb_index(scalar, i + 28), 16, comb_table(1));
    acc = i == 27 ? t1 : point_add(acc, true, t1);
    const Pt t0 = select_point(comb_index(scalar, i), 16, comb_table(0));
    acc = point_add(acc, true, t0);
  }
  pt_store(r, acc);
}

// Variable time, public inputs: the comb of g_scalar shares the last 28 doublings of
// p_scalar's windows.
void ec_GFp_nistp224_point_mul_public(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                                      const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* p,
                                      const EC_ORDER_SCALAR* p_scalar) {
  check_widths(g);
  Pt table[17];
  make_precomp(table, pt_from(p));
  Pt acc = {};
  bool skip = true;
  for (int i = 220; i >= 0; i--) {
    if (!skip) acc = point_double(acc);
    if (i <= 27) {
      acc = point_add(acc, true, comb_table(1)[comb_index(g_scalar, i + 28)]);
      acc = point_add(acc, true, comb_table(0)[comb_index(g_scalar, i)]);
      skip = false;
    }
    if (i % 5 == 0) {
      uint64_t sign, digit;
      window(p_scalar, i, &sign, &digit);
      Pt t = table[digit];
      if (sign) t.y = fe_neg(t.y);
      acc = skip ? t : point_add(acc, false, t);
      skip = false;
    }
  }
  pt_store(r, acc);
}

void ec_GFp_nistp224_felem_mul(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                               const EC_FIELD_ELEMENT* b) {
  fe_contract(r->words, fe_mul(fe_from_words(a->words), fe_from_words(b->words)));
}

void ec_GFp_nistp224_felem_sqr(const EC_GROUP*, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  fe_contract(r->words, fe_sqr(fe_from_words(a->words)));
}

EC_CURVE_METHOD EC_GFp_nistp224_method_storage;
CRYPTO_ONCE_FLAG EC_GFp_nistp224_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistp224_method_init() {
  EC_CURVE_METHOD* m = &EC_GFp_nistp224_method_storage;
  std::memset(m, 0, sizeof(*m));
  m->point_get_affine_coordinates = ec_GFp_nistp224_point_get_affine_coordinates;
  m->add = ec_GFp_nistp224_add;
  m->dbl = ec_GFp_nistp224_dbl;
  m->mul = ec_GFp_nistp224_point_mul;
  m->mul_base = ec_GFp_nistp224_point_mul_base;
  m->mul_public = ec_GFp_nistp224_point_mul_public;
  m->felem_mul = ec_GFp_nistp224_felem_mul;
  m->felem_sqr = ec_GFp_nistp224_felem_sqr;
  m->felem_to_bytes = ec_GFp_simple_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_simple_felem_from_bytes;
  m->scalar_inv0_montgomery = ec_simple_scalar_inv0_montgomery;
  m->scalar_to_montgomery_inv_vartime = ec_simple_scalar_to_montgomery_inv_vartime;
  m->cmp_x_coordinate = ec_GFp_simple_cmp_x_coordinate;
}

}  // namespace

const EC_CURVE_METHOD* EC_GFp_nistp224_method() {
  CRYPTO_once(&EC_GFp_nistp224_method_once, EC_GFp_nistp224_method_init);
  return &EC_GFp_nistp224_method_storage;
}

}  // namespace tazu_lc
