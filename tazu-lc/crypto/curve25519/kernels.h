// The Curve25519 kernels, written once over a multiplication policy M (see field.h).
//
// Included by exactly two translation units, one per kernel form: kernels_bmi2_adx.cc
// (MULX with the ADCX/ADOX carry chains) and kernels_alt.cc (MUL/ADC). Internal linkage
// throughout, as in field.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "crypto/curve25519/field.h"
#include "crypto/curve25519/internal.h"

namespace tazu_lc {
namespace {

// ---------------------------------------------------------------------------------------
// X25519 Montgomery ladder

template <class M>
inline void ladder_double(u64 x2[4], u64 z2[4], const u64 x[4], const u64 z[4]) {
  u64 d[4], s[4], dd[4], ss[4], e[4], t[4];
  sub2p(d, x, z);
  add2p(s, x, z);
  M::sqr(dd, d);
  M::sqr(ss, s);
  sub2p(e, ss, dd);
  muladd_small(t, 121666, e, dd);
  M::mul(x2, ss, dd);
  M::mul(z2, t, e);
}

template <class M>
inline void x25519_ladder(void* res, const void* scalar, const void* point) {
  u64 k[4], u1[4];
  std::memcpy(k, scalar, 32);
  std::memcpy(u1, point, 32);
  u1[3] &= ~kTop;

  u64 xn[4], zn[4] = {1, 0, 0, 0}, xm[4], zm[4];
  copy4(xn, u1);
  ladder_double<M>(xm, zm, xn, zn);
  u64 bprev = 1;
  for (int i = 253; i >= 3; i--) {
    u64 dn[4], sm[4], dm[4], sn[4], d[4], s[4];
    sub2p(dn, xn, zn);
    add2p(sm, xm, zm);
    sub2p(dm, xm, zm);
    add2p(sn, xn, zn);
    const u64 b = (k[i >> 6] >> (i & 63)) & 1;
    const u64 same = mask_equal(b, bprev);
    select4(d, same, dm, dn);
    select4(s, same, sm, sn);
    bprev = b;
    u64 c1[5], c2[5], dd[4], w[4], v[4], ss[4], w2[4], e[4], t[4];
    M::mul5(c1, dm, sn);
    M::mul5(c2, dn, sm);
    M::sqr(dd, d);
    sub5_offset(w, c2, c1);
    add5(v, c1, c2);
    M::sqr(ss, s);
    M::sqr(w2, w);
    sub2p(e, ss, dd);
    M::sqr(xn, v);
    muladd_small(t, 121666, e, dd);
    M::mul(xm, ss, dd);
    M::mul(zm, t, e);
    M::mul(zn, u1, w2);
  }
  const u64 last = mask_bit(bprev);
  select4(xm, last, xn, xm);
  select4(zm, last, zn, zm);
  for (int i = 0; i < 3; i++) ladder_double<M>(xm, zm, xm, zm);
  u64 zinv[4], out[4];
  inv_p25519(zinv, zm);
  mul_canonical<M>(out, xm, zinv);
  std::memcpy(res, out, 32);
}

// ---------------------------------------------------------------------------------------
// edwards25519 point formulas (a = -1; complete, so no special cases)
//
// Extended point: X, Y, Z, T (16 words) with X*Y = Z*T. A projective point is its first
// twelve words. Precomputed point: y - x, y + x, 2*d*x*y (12 words).

template <class M>
inline void ed_double_common(u64* p3, const u64* p1, bool extended) {
  u64 t0[4], t1[4], t2[4], t3[4], t4[4];
  const u64 *x1 = p1, *y1 = p1 + 4, *z1 = p1 + 8;
  add2p(t0, x1, y1);
  M::sqr(t1, z1);
  M::sqr(t2, x1);
  M::sqr(t3, y1);
  add2p(t1, t1, t1);
  M::sqr(t0, t0);
  add2p(t4, t2, t3);
  sub2p(t2, t2, t3);
  add2p(t3, t1, t2);
  sub2p(t1, t4, t0);
  M::mul(p3 + 4, t4, t2);
  M::mul(p3 + 8, t2, t3);
  if (extended) M::mul(p3 + 12, t4, t1);
  M::mul(p3, t3, t1);
}

// 2 * p1 as an extended point (T of p1 not read).
template <class M>
inline void ed_epdouble(u64 p3[16], const u64* p1) {
  ed_double_common<M>(p3, p1, true);
}
// 2 * p1 as a projective point (T of p1 not read, T of p3 not written).
template <class M>
inline void ed_pdouble(u64* p3, const u64* p1) {
  ed_double_common<M>(p3, p1, false);
}

// p1 + p2, both extended.
template <class M>
inline void ed_epadd(u64 p3[16], const u64 p1[16], const u64 p2[16]) {
  u64 t0[4], t1[4], t2[4], t3[4], t4[4], t5[4];
  M::mul(t0, p1 + 12, p2 + 12);
  sub2p(t1, p1 + 4, p1);
  sub2p(t2, p2 + 4, p2);
  add2p(t3, p1 + 4, p1);
  add2p(t4, p2 + 4, p2);
  add2p(t5, p2 + 8, p2 + 8);
  M::mul(t1, t2, t1);
  M::mul(t3, t4, t3);
  M::mul(t2, t0, k2d);
  M::mul(t4, t5, p1 + 8);
  sub2p(t0, t3, t1);
  add2p(t5, t3, t1);
  sub2p(t1, t4, t2);
  add2p(t3, t4, t2);
  M::mul(p3 + 12, t5, t0);
  M::mul(p3, t1, t0);
  M::mul(p3 + 4, t5, t3);
  M::mul(p3 + 8, t3, t1);
}

// p1 (extended) + p2 (precomputed).
template <class M>
inline void ed_pepadd(u64 p3[16], const u64 p1[16], const u64 p2[12]) {
  u64 t0[4], t1[4], t2[4], t3[4], t4[4], t5[4];
  add2p(t0, p1 + 8, p1 + 8);
  sub2p(t1, p1 + 4, p1);
  add2p(t2, p1 + 4, p1);
  M::mul(t3, p2 + 8, p1 + 12);
  M::mul(t1, p2, t1);
  M::mul(t2, p2 + 4, t2);
  sub2p(t4, t0, t3);
  add2p(t0, t0, t3);
  sub2p(t5, t2, t1);
  add2p(t1, t2, t1);
  M::mul(p3 + 8, t0, t4);
  M::mul(p3, t4, t5);
  M::mul(p3 + 4, t1, t0);
  M::mul(p3 + 12, t1, t5);
}

// ---------------------------------------------------------------------------------------
// Table selection and signed digits

// Entry m (1 ... 8) of a block of eight precomputed points, or (1, 1, 0) for m = 0,
// reading every entry.
inline void select_precomputed(u64 out[12], const u64* block, u64 m) {
  u64 e[12] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (u64 j = 1; j <= 8; j++) {
    const u64 mask = mask_equal(m, j);
    const u64* entry = block + 12 * (j - 1);
    for (int w = 0; w < 12; w++) e[w] = select(mask, entry[w], e[w]);
  }
  std::memcpy(out, e, sizeof(e));
}

// Negates a precomputed point under a mask: swaps its first two elements and replaces
// the third by `modulus` - t (p for fully reduced tables, 2p for weak values).
inline void negate_precomputed(u64 e[12], u64 swap_mask, u64 third_mask, const u64 modulus[4]) {
  for (int w = 0; w < 4; w++) {
    const u64 a = e[w], b = e[w + 4];
    e[w] = select(swap_mask, b, a);
    e[w + 4] = select(swap_mask, a, b);
  }
  u64 n[4];
  u64 br = 0;
  for (int w = 0; w < 4; w++) n[w] = sbb(modulus[w], e[8 + w], br);
  for (int w = 0; w < 4; w++) e[8 + w] = select(third_mask, n[w], e[8 + w]);
}

// A signed digit from a 4-bit window plus the incoming carry: magnitude in m, the sign
// as a mask, and the outgoing carry. Digits lie in -7 ... 8.
inline void signed_digit(u64 window_plus_carry, u64& m, u64& neg_mask, u64& carry) {
  const u64 w = window_plus_carry;
  const u64 neg = (8 - w) >> 63;  // w >= 9
  neg_mask = value_barrier(0 - neg);
  m = select(neg_mask, 16 - w, w);
  carry = neg;
}

// Fixed-base accumulation shared by both fixed-base kernels: starting from the affine
// point `start` = (x, y, x*y), adds digit * table block for 63 windows of `bits` taken
// at bit positions first_bit, first_bit + 4, ...
template <class M>
inline void fixed_base_sum(u64 acc[16], const u64 start[12], const u64 bits[4], int first_bit,
                           const u64* blocks) {
  copy4(acc, start);
  copy4(acc + 4, start + 4);
  acc[8] = 1, acc[9] = 0, acc[10] = 0, acc[11] = 0;
  copy4(acc + 12, start + 8);
  u64 carry = 0;
  for (int k = 0; k < 63; k++) {
    const int i = first_bit + 4 * k;
    u64 m, neg;
    signed_digit(((bits[i >> 6] >> (i & 63)) & 15) + carry, m, neg, carry);
    u64 e[12];
    select_precomputed(e, blocks + 96 * k, m);
    negate_precomputed(e, neg, neg & mask_nonzero(m), kP);
    ed_pepadd<M>(acc, acc, e);
  }
}

inline void select_start(u64 out[12], u64 mask, const u64 a[12], const u64 b[12]) {
  for (int w = 0; w < 12; w++) out[w] = select(mask, a[w], b[w]);
}

// ---------------------------------------------------------------------------------------
// X25519 fixed base: edwards25519 sum, then u = (1 + y)/(1 - y) = (X + T)/(X - T).

template <class M>
inline void x25519_base(void* res, const void* scalar) {
  u64 k[4];
  std::memcpy(k, scalar, 32);
  k[3] &= 0x3fffffffffffffffull;
  u64 start[12];
  select_start(start, mask_bit(k[0] >> 3), kCurve25519Base2p254Plus8, kCurve25519Base2p254);
  u64 acc[16];
  fixed_base_sum<M>(acc, start, k, 4, kCurve25519BaseTable + 96);
  u64 s[4], r[4], rinv[4], out[4];
  add2p(s, acc, acc + 12);
  sub2p(r, acc, acc + 12);
  inv_p25519(rinv, r);
  mul_canonical<M>(out, s, rinv);
  std::memcpy(res, out, 32);
}

// ---------------------------------------------------------------------------------------
// edwards25519 fixed base

template <class M>
inline void affine_from_extended(u64 res[8], const u64 acc[16]) {
  u64 zinv[4], out[8];
  inv_p25519(zinv, acc + 8);
  mul_canonical<M>(out, acc, zinv);
  mul_canonical<M>(out + 4, acc + 4, zinv);
  std::memcpy(res, out, sizeof(out));
}

template <class M>
inline void ed_scalarmulbase(u64* res, const u64* scalar) {
  u64 n[4];
  std::memcpy(n, scalar, 32);
  // n mod n_25519 up to sign: r = (n mod 2^252) - h * (n_25519 - 2^252), h = n >> 252.
  const u64 h = n[3] >> 60;
  const u128 hc0 = static_cast<u128>(h) * kN0;
  const u128 hc1 = static_cast<u128>(h) * kN1 + static_cast<u64>(hc0 >> 64);
  u64 b = 0;
  u64 r[4];
  r[0] = sbb(n[0], static_cast<u64>(hc0), b);
  r[1] = sbb(n[1], static_cast<u64>(hc1), b);
  r[2] = sbb(n[2], static_cast<u64>(hc1 >> 64), b);
  r[3] = sbb(n[3] & 0x0fffffffffffffffull, 0, b);
  const u64 sign = value_barrier(0 - b);
  u64 c = b;
  for (int w = 0; w < 4; w++) r[w] = adc(r[w] ^ sign, 0, c);
  // Bit 251 of |r| chooses the starting point; the windows cover bits 0 ... 250.
  u64 start[12];
  const u64 top = mask_bit(r[3] >> 59);
  r[3] &= ~(1ull << 59);
  const u64 neutral[12] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  select_start(start, top, kCurve25519Base2p251, neutral);
  u64 acc[16];
  fixed_base_sum<M>(acc, start, r, 0, kCurve25519BaseTable);
  // A negative r: negate X as 2p - X.
  const u64 two_p[4] = {0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull};
  u64 nx[4];
  u64 br = 0;
  for (int w = 0; w < 4; w++) nx[w] = sbb(two_p[w], acc[w], br);
  select4(acc, sign, nx, acc);
  affine_from_extended<M>(res, acc);
}

// ---------------------------------------------------------------------------------------
// edwards25519 double scalar multiplication: n * P + m * B

// s + c1, or s - 8*n_25519 + c1 when s >= 2^255 + 2^192; read as 63 signed digits
// (nibble - 8) under an unsigned top nibble.
inline void recode_scalar(u64 e[4], const u64 s[4]) {
  static constexpr u64 kC1[4] = {0x8888888888888888ull, 0x8888888888888888ull,
                                 0x8888888888888888ull, 0x0888888888888888ull};
  static constexpr u64 kC2[4] = {0xc7f56fb5a0d9e920ull, 0xe190b99370cba1d5ull,
                                 0x8888888888888887ull, 0x8888888888888888ull};
  u64 b = 0;
  sbb(kTop, s[3], b);
  const u64 big = value_barrier(0 - b);
  u64 c = 0;
  for (int w = 0; w < 4; w++) e[w] = adc(s[w], select(big, kC2[w], kC1[w]), c);
}

// Conditional negation of a weak coordinate: (v XOR M) - (M AND 37) = 2p - v under M.
inline void negate_weak(u64 v[4], u64 mask) {
  u64 br = 0;
  v[0] = sbb(v[0] ^ mask, mask & 37, br);
  for (int w = 1; w < 4; w++) v[w] = sbb(v[w] ^ mask, 0, br);
}

template <class M>
inline void ed_scalarmuldouble(u64* res, const u64* scalar, const u64* point, const u64* bscalar) {
  u64 en[4], em[4], pt[8];
  recode_scalar(en, scalar);
  recode_scalar(em, bscalar);
  std::memcpy(pt, point, sizeof(pt));
  // Coordinates at or above 2p = 2^256 - 38 lose 2p.
  for (int c = 0; c < 2; c++) {
    u64* v = pt + 4 * c;
    u64 carry = 0;
    u64 t[4];
    t[0] = adc(v[0], 38, carry);
    for (int w = 1; w < 4; w++) t[w] = adc(v[w], 0, carry);
    select4(v, value_barrier(0 - carry), t, v);
  }
  // 1P ... 8P as extended points.
  u64 tab[8][16];
  copy4(tab[0], pt);
  copy4(tab[0] + 4, pt + 4);
  tab[0][8] = 1, tab[0][9] = 0, tab[0][10] = 0, tab[0][11] = 0;
  M::mul(tab[0] + 12, pt, pt + 4);
  ed_epdouble<M>(tab[1], tab[0]);
  ed_epadd<M>(tab[2], tab[0], tab[1]);
  ed_epdouble<M>(tab[3], tab[1]);
  ed_epadd<M>(tab[4], tab[0], tab[3]);
  ed_epdouble<M>(tab[5], tab[2]);
  ed_epadd<M>(tab[6], tab[0], tab[5]);
  ed_epdouble<M>(tab[7], tab[3]);

  auto select_p = [&](u64 out[16], u64 mag) {
    u64 e[16] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (u64 j = 1; j <= 8; j++) {
      const u64 mask = mask_equal(mag, j);
      for (int w = 0; w < 16; w++) e[w] = select(mask, tab[j - 1][w], e[w]);
    }
    std::memcpy(out, e, sizeof(e));
  };
  static constexpr u64 kTwoP[4] = {0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull};

  u64 acc[16], selp[16], selb[12];
  select_precomputed(selb, kCurve25519BaseTable, em[3] >> 60);
  select_p(selp, en[3] >> 60);
  ed_pepadd<M>(acc, selp, selb);

  for (int i = 252; i != 0;) {
    i -= 4;
    ed_pdouble<M>(acc, acc);
    {
      const u64 nib = (em[i >> 6] >> (i & 63)) & 15;
      const u64 neg = value_barrier(0 - ((nib - 8) >> 63));
      const u64 mag = select(neg, 8 - nib, nib - 8);
      select_precomputed(selb, kCurve25519BaseTable, mag);
      negate_precomputed(selb, neg, neg, kTwoP);
    }
    {
      const u64 nib = (en[i >> 6] >> (i & 63)) & 15;
      const u64 neg = value_barrier(0 - ((nib - 8) >> 63));
      const u64 mag = select(neg, 8 - nib, nib - 8);
      select_p(selp, mag);
      negate_weak(selp, neg);
      negate_weak(selp + 12, neg);
    }
    ed_pdouble<M>(acc, acc);
    ed_pepadd<M>(selp, selp, selb);
    ed_pdouble<M>(acc, acc);
    ed_epdouble<M>(acc, acc);
    ed_epadd<M>(acc, acc, selp);
  }
  affine_from_extended<M>(res, acc);
}

// ---------------------------------------------------------------------------------------
// edwards25519 decoding (encoding has no multiplication and lives with the entry points)

template <class M>
inline void nsqr_canonical(u64 z[4], u64 n, const u64 x[4]) {
  u64 t[4];
  copy4(t, x);
  do {
    M::sqr(t, t);
  } while (--n != 0);
  reduce_canonical(z, t);
}

template <class M>
inline u64 ed_decode(u64* z, const uint8_t* c) {
  u64 y[4];
  std::memcpy(y, c, 32);
  const u64 sign = y[3] >> 63;
  y[3] &= ~kTop;
  // y >= p exactly when bit 255 of y + 19 is set.
  u64 carry = 0;
  adc(y[0], 19, carry);
  adc(y[1], 0, carry);
  adc(y[2], 0, carry);
  u64 fail = adc(y[3], 0, carry) >> 63;

  u64 y2[4], u[4], v[4], w[4];
  nsqr_canonical<M>(y2, 1, y);
  // u = y^2 - 1 + p, v = d*y^2 + 1.
  u64 br = 0;
  u[0] = sbb(y2[0], 20, br);
  u[1] = sbb(y2[1], 0, br);
  u[2] = sbb(y2[2], 0, br);
  u[3] = sbb(y2[3], 0, br) ^ kTop;
  mul_canonical<M>(v, kD, y2);
  carry = 0;
  v[0] = adc(v[0], 1, carry);
  v[1] = adc(v[1], 0, carry);
  v[2] = adc(v[2], 0, carry);
  v[3] = adc(v[3], 0, carry);
  mul_canonical<M>(w, u, v);

  // b = w^((p-5)/8), h = w^((p-1)/4).
  u64 a[4], e[4], b[4], h[4];
  nsqr_canonical<M>(a, 1, w);
  mul_canonical<M>(a, a, w);
  nsqr_canonical<M>(e, 2, a);
  mul_canonical<M>(a, e, a);
  nsqr_canonical<M>(e, 1, a);
  mul_canonical<M>(e, e, w);
  nsqr_canonical<M>(a, 5, e);
  mul_canonical<M>(a, a, e);
  nsqr_canonical<M>(b, 10, a);
  mul_canonical<M>(a, b, a);
  nsqr_canonical<M>(b, 5, a);
  mul_canonical<M>(e, b, e);
  nsqr_canonical<M>(b, 25, e);
  mul_canonical<M>(a, b, e);
  nsqr_canonical<M>(b, 50, a);
  mul_canonical<M>(a, b, a);
  nsqr_canonical<M>(b, 25, a);
  mul_canonical<M>(e, b, e);
  nsqr_canonical<M>(b, 125, e);
  mul_canonical<M>(e, b, e);
  nsqr_canonical<M>(b, 2, e);
  mul_canonical<M>(b, b, w);
  nsqr_canonical<M>(h, 1, b);
  mul_canonical<M>(h, h, w);

  u64 r[4], r2[4], x[4];
  mul_canonical<M>(r, u, b);
  mul_canonical<M>(r2, r, kSqrtM1);
  const u64 h_or = h[1] | h[2] | h[3];
  const u64 is0 = mask_equal(h_or | h[0], 0);
  const u64 is1 = mask_equal(h_or | (h[0] ^ 1), 0);
  const u64 ism1 =
      mask_equal((h[0] ^ kP[0] ^ 1) | (h[1] ^ kP[1]) | (h[2] ^ kP[2]) | (h[3] ^ kP[3]), 0);
  select4(x, is0 | is1, r, r2);
  fail |= ~(is0 | is1 | ism1) & 1;

  // Sign: x = p - x when x != 0 and its low bit differs from the sign bit; x = 0 with
  // the sign bit set is refused.
  const u64 xnz = mask_nonzero(x[0] | x[1] | x[2] | x[3]);
  const u64 flip = xnz & mask_bit((x[0] ^ sign) & 1);
  u64 nx[4];
  neg_p25519(nx, x);
  select4(x, flip, nx, x);
  fail |= ~xnz & sign & 1;

  std::memcpy(z, x, 32);
  std::memcpy(z + 4, y, 32);
  return fail;
}

// ---------------------------------------------------------------------------------------
// Scalars modulo n_25519

// r - t * (n_25519 - 2^252) on a four-word value, then n_25519 added back on a borrow.
inline void n25519_sub_multiple(u64 r[4], u64 t) {
  const u128 p0 = static_cast<u128>(t) * kN0;
  const u128 p1 = static_cast<u128>(t) * kN1 + static_cast<u64>(p0 >> 64);
  u64 b = 0;
  r[0] = sbb(r[0], static_cast<u64>(p0), b);
  r[1] = sbb(r[1], static_cast<u64>(p1), b);
  r[2] = sbb(r[2], static_cast<u64>(p1 >> 64), b);
  r[3] = sbb(r[3], 0, b);
  const u64 m = value_barrier(0 - b);
  u64 c = 0;
  r[0] = adc(r[0], kN0 & m, c);
  r[1] = adc(r[1], kN1 & m, c);
  r[2] = adc(r[2], 0, c);
  r[3] = adc(r[3], (1ull << 60) & m, c);
}

// Any four-word value to its remainder.
inline void n25519_top_reduce(u64 r[4], const u64 m[4]) {
  const u64 t = m[3] >> 60;
  r[0] = m[0], r[1] = m[1], r[2] = m[2], r[3] = m[3] & 0x0fffffffffffffffull;
  n25519_sub_multiple(r, t);
}

// r := (r * 2^64 + w) mod n_25519 for r < n_25519.
inline void n25519_word_in(u64 r[4], u64 w) {
  const u64 capped = mask_bit(r[3] >> 60);  // bit 252
  const u64 t = select(capped, ~0ull, (r[3] << 4) | (r[2] >> 60));
  // (V mod 2^252) + 2^252 * (bit 252 of r), V = r * 2^64 + w.
  const u64 l3 = ((r[2] & 0x0fffffffffffffffull) | (capped & (1ull << 60)));
  r[3] = l3, r[2] = r[1], r[1] = r[0], r[0] = w;
  n25519_sub_multiple(r, t);
}

template <class M>
inline void madd_n25519(u64* z, const u64* x, const u64* y, const u64* c) {
  u64 h[8];
  M::mul8(h, x, y);
  u64 carry = 0;
  for (int i = 0; i < 4; i++) h[i] = adc(h[i], c[i], carry);
  for (int i = 4; i < 8; i++) h[i] = adc(h[i], 0, carry);
  u64 r[4];
  n25519_top_reduce(r, h + 4);
  for (int i = 3; i >= 0; i--) n25519_word_in(r, h[i]);
  std::memcpy(z, r, 32);
}

}  // namespace
}  // namespace tazu_lc
