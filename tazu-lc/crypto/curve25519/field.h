// Arithmetic modulo p = 2^255 - 19 shared by both kernel forms: the branch-free word
// helpers, the additive field steps, the folds, canonical reduction and the divstep
// inversion. The multiplications come from a policy (mul_alt.h, mul_bmi2_adx.h):
//   M::mul5(z5, x, y)     x*y after the first fold: lo + 38*hi, five words below 39*2^256
//   M::mul(z, x, y)       weak product mod p: first fold, then the bit-255 fold
//   M::sqr(z, x)          weak square mod p, the same bits as M::mul(z, x, x)
//   M::mul8(z8, x, y)     the full 512-bit product
// Both policies return the same bits for the same inputs.
//
// Field values between steps are only "weakly" reduced (below 2^256, or below 2p where a
// step says so); only results that leave a kernel are brought below p.
//
// Everything here has internal linkage: each kernel form's translation unit keeps its
// own copy, so nothing compiled for one form can be picked for the other.
#pragma once

#include <x86intrin.h>

#include <cstdint>
#include <cstring>

namespace tazu_lc {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;
using s128 = __int128;

// ---------------------------------------------------------------------------------------
// Branch-free word helpers

// Hides a value from the optimiser so that mask arithmetic is never turned into a branch.
inline u64 value_barrier(u64 a) {
  __asm__("" : "+r"(a));
  return a;
}

// All ones when a != 0, else 0.
inline u64 mask_nonzero(u64 a) { return value_barrier(0 - ((a | (0 - a)) >> 63)); }
// All ones when a == b, else 0.
inline u64 mask_equal(u64 a, u64 b) { return ~mask_nonzero(a ^ b); }
// All ones when bit 0 of a is set.
inline u64 mask_bit(u64 a) { return value_barrier(0 - (a & 1)); }

inline u64 select(u64 mask, u64 a, u64 b) { return (a & mask) | (b & ~mask); }

inline void select4(u64 z[4], u64 mask, const u64 a[4], const u64 b[4]) {
  for (int i = 0; i < 4; i++) z[i] = select(mask, a[i], b[i]);
}
inline void copy4(u64 z[4], const u64 x[4]) { std::memcpy(z, x, 32); }

// Add and subtract with a carry or borrow of 0 or 1 (ADC and SBB).
inline u64 adc(u64 a, u64 b, u64& carry) {
  unsigned long long out;
  carry = _addcarry_u64(static_cast<unsigned char>(carry), a, b, &out);
  return out;
}
inline u64 sbb(u64 a, u64 b, u64& borrow) {
  unsigned long long out;
  borrow = _subborrow_u64(static_cast<unsigned char>(borrow), a, b, &out);
  return out;
}

constexpr u64 kTop = 0x8000000000000000ull;
constexpr u64 kP[4] = {0xffffffffffffffedull, 0xffffffffffffffffull, 0xffffffffffffffffull,
                       0x7fffffffffffffffull};
// 2^-590 mod p, the inversion's starting coefficient.
constexpr u64 kInvStart[4] = {0xa0f99e2375022099ull, 0xa8c68f3f1d132595ull, 0x6c6c893805ac5242ull,
                              0x276508b241770615ull};
constexpr u64 k2d[4] = {0xebd69b9426b2f159ull, 0x00e0149a8283b156ull, 0x198e80f2eef3d130ull,
                        0x2406d9dc56dffce7ull};
constexpr u64 kD[4] = {0x75eb4dca135978a3ull, 0x00700a4d4141d8abull, 0x8cc740797779e898ull,
                       0x52036cee2b6ffe73ull};
constexpr u64 kSqrtM1[4] = {0xc4ee1b274a0ea0b0ull, 0x2f431806ad2fe478ull, 0x2b4d00993dfbd7a7ull,
                            0x2b8324804fc1df0bull};
// n - 2^252, the low part of the group order.
constexpr u64 kN0 = 0x5812631a5cf5d3edull;
constexpr u64 kN1 = 0x14def9dea2f79cd6ull;

// ---------------------------------------------------------------------------------------
// Field steps shared by both forms

// The bit-255 fold of a five-word value: (h mod 2^255) + 19 * floor(h / 2^255).
inline void fold255(u64 z[4], const u64 h[5]) {
  const u64 t = (h[4] << 1) | (h[3] >> 63);
  u64 c = 0;
  const u64 z0 = adc(h[0], 19 * t, c);
  const u64 z1 = adc(h[1], 0, c);
  const u64 z2 = adc(h[2], 0, c);
  const u64 z3 = adc(h[3] & ~kTop, 0, c);
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3;
}

// The first fold of a product: lo + 38 * hi, five words.
inline void fold38(u64 z[5], const u64 h[8]) {
  u64 carry = 0;
  for (int i = 0; i < 4; i++) {
    const u128 t = static_cast<u128>(h[i + 4]) * 38 + h[i] + carry;
    z[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  z[4] = carry;
}

// Double-modulus addition: x + y, less 2p on a carry out. Needs x + y < 2^257 - 38.
inline void add2p(u64 z[4], const u64 x[4], const u64 y[4]) {
  u64 c = 0;
  const u64 t0 = adc(x[0], y[0], c), t1 = adc(x[1], y[1], c);
  const u64 t2 = adc(x[2], y[2], c), t3 = adc(x[3], y[3], c);
  const u64 corr = (0 - c) & 38;
  c = 0;
  z[0] = adc(t0, corr, c);
  z[1] = adc(t1, 0, c);
  z[2] = adc(t2, 0, c);
  z[3] = adc(t3, 0, c);
}

// Double-modulus subtraction: x - y, plus 2p on a borrow. Needs y <= x + 2p.
inline void sub2p(u64 z[4], const u64 x[4], const u64 y[4]) {
  u64 b = 0;
  const u64 t0 = sbb(x[0], y[0], b), t1 = sbb(x[1], y[1], b);
  const u64 t2 = sbb(x[2], y[2], b), t3 = sbb(x[3], y[3], b);
  const u64 corr = (0 - b) & 38;
  b = 0;
  z[0] = sbb(t0, corr, b);
  z[1] = sbb(t1, 0, b);
  z[2] = sbb(t2, 0, b);
  z[3] = sbb(t3, 0, b);
}

// c * x + y for a small constant c (below 2^58), result below 2p.
inline void muladd_small(u64 z[4], u64 c, const u64 x[4], const u64 y[4]) {
  u64 h[5];
  u64 carry = 0;
  for (int i = 0; i < 4; i++) {
    const u128 t = static_cast<u128>(c) * x[i] + y[i] + carry;
    h[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  h[4] = carry;
  fold255(z, h);
}

// a - b + 1000p for five-word products, then the bit-255 fold.
inline void sub5_offset(u64 z[4], const u64 a[5], const u64 b[5]) {
  u64 d[5];
  u64 br = 0;
  for (int i = 0; i < 5; i++) d[i] = sbb(a[i], b[i], br);
  br = 0;
  d[0] = sbb(d[0], 19000, br);
  for (int i = 1; i < 5; i++) d[i] = sbb(d[i], 0, br);
  d[4] += 500;
  fold255(z, d);
}

// a + b for five-word values, then the bit-255 fold.
inline void add5(u64 z[4], const u64 a[5], const u64 b[5]) {
  u64 s[5];
  u64 c = 0;
  for (int i = 0; i < 5; i++) s[i] = adc(a[i], b[i], c);
  fold255(z, s);
}

// Canonical reduction of any four-word value.
inline void reduce_canonical(u64 z[4], const u64 x[4]) {
  const u64 b = x[3] >> 63;
  u64 c = 0;
  u64 t0 = adc(x[0], 19 * (1 + b), c);
  u64 t1 = adc(x[1], 0, c);
  u64 t2 = adc(x[2], 0, c);
  u64 t3 = adc(x[3] | kTop, 0, c);
  const u64 corr = (c - 1) & 19;  // 19 when the addition did not carry out
  u64 br = 0;
  t0 = sbb(t0, corr, br);
  t1 = sbb(t1, 0, br);
  t2 = sbb(t2, 0, br);
  t3 = sbb(t3, 0, br);
  z[0] = t0, z[1] = t1, z[2] = t2, z[3] = t3 & ~kTop;
}

// From a five-word x*y after the first fold to the canonical product.
inline void reduce5_canonical(u64 z[4], const u64 h[5]) {
  const u64 t = ((h[4] << 1) | (h[3] >> 63)) + 1;
  u64 c = 0;
  u64 t0 = adc(h[0], 19 * t, c);
  u64 t1 = adc(h[1], 0, c);
  u64 t2 = adc(h[2], 0, c);
  u64 t3 = adc(h[3] | kTop, 0, c);
  const u64 corr = (c - 1) & 19;
  u64 br = 0;
  t0 = sbb(t0, corr, br);
  t1 = sbb(t1, 0, br);
  t2 = sbb(t2, 0, br);
  t3 = sbb(t3, 0, br);
  z[0] = t0, z[1] = t1, z[2] = t2, z[3] = t3 & ~kTop;
}

template <class M>
inline void mul_canonical(u64 z[4], const u64 x[4], const u64 y[4]) {
  u64 h[5];
  M::mul5(h, x, y);
  reduce5_canonical(z, h);
}

// (-x) mod p for x <= p.
inline void neg_p25519(u64 z[4], const u64 x[4]) {
  const u64 m = mask_nonzero(x[0] | x[1] | x[2] | x[3]);
  u64 b = 0;
  const u64 z0 = sbb(kP[0] & m, x[0], b);
  const u64 z1 = sbb(m, x[1], b);
  const u64 z2 = sbb(m, x[2], b);
  const u64 z3 = sbb(m, x[3], b);
  z[0] = z0, z[1] = z1, z[2] = z2, z[3] = z3 & ~kTop;
}

// ---------------------------------------------------------------------------------------
// Constant-time inversion by divsteps (Bernstein-Yang, with delta kept doubled and odd,
// starting at 1). Ten rounds of 59 divsteps on the low words of f and g give a matrix
// each; the matrix is then applied to the whole of f and g (exact signed values) and to
// the coefficients u and v modulo p. The start v = 2^-590 cancels the 2^59 that every
// round leaves on the coefficients. The result is u * sign(f), 0 for x = 0.

// (a*f + b*g) / 2^59 for signed five-word values (four unsigned words and a signed top).
inline void divstep_apply_fg(u64 out[5], int64_t a, const u64 f[5], int64_t b, const u64 g[5]) {
  u64 r[5];
  s128 acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<s128>(a) * static_cast<s128>(f[i]) +
           static_cast<s128>(b) * static_cast<s128>(g[i]);
    r[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  acc += static_cast<s128>(a) * static_cast<int64_t>(f[4]) +
         static_cast<s128>(b) * static_cast<int64_t>(g[4]);
  r[4] = static_cast<u64>(acc);
  for (int i = 0; i < 4; i++) out[i] = (r[i] >> 59) | (r[i + 1] << 5);
  out[4] = static_cast<u64>(static_cast<int64_t>(r[4]) >> 59);
}

// a*u + b*v modulo p for u, v below 2^256; the result is below 2^256.
inline void divstep_apply_uv(u64 out[4], int64_t a, const u64 u[4], int64_t b, const u64 v[4]) {
  u64 r[4];
  s128 acc = 0;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<s128>(a) * static_cast<s128>(u[i]) +
           static_cast<s128>(b) * static_cast<s128>(v[i]);
    r[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  // value = top * 2^256 + r with a small signed top; fold at bit 255 with 2^255 = 19.
  const int64_t top = static_cast<int64_t>(acc);
  const s128 q = static_cast<s128>(top) * 2 + static_cast<s128>(r[3] >> 63);
  r[3] &= ~kTop;
  acc = q * 19;
  for (int i = 0; i < 4; i++) {
    acc += static_cast<s128>(r[i]);
    r[i] = static_cast<u64>(acc);
    acc >>= 64;
  }
  // A negative sum (acc = -1) is made positive by adding 2p, i.e. subtracting 38 from
  // its two's-complement words.
  const u64 corr = static_cast<u64>(static_cast<int64_t>(acc)) & 38;
  u64 br = 0;
  for (int i = 0; i < 4; i++) out[i] = sbb(r[i], i == 0 ? corr : 0, br);
}

inline void inv_p25519(u64 z[4], const u64 x[4]) {
  u64 f[5] = {kP[0], kP[1], kP[2], kP[3], 0};
  u64 g[5];
  reduce_canonical(g, x);
  g[4] = 0;
  u64 u[4] = {0, 0, 0, 0};
  u64 v[4];
  copy4(v, kInvStart);
  int64_t d = 1;
  for (int round = 0; round < 10; round++) {
    u64 fl = f[0], gl = g[0];
    u64 m00 = 1, m01 = 0, m10 = 0, m11 = 1;
    for (int i = 0; i < 59; i++) {
      const u64 odd = mask_bit(gl);
      const u64 swap = odd & value_barrier(static_cast<u64>((0 - d) >> 63));
      // On a swap: (d, f, g, row0, row1) := (-d, g, -f, row1, -row0).
      const u64 nf = select(swap, gl, fl), ng = select(swap, 0 - fl, gl);
      const u64 n00 = select(swap, m10, m00), n01 = select(swap, m11, m01);
      const u64 n10 = select(swap, 0 - m00, m10), n11 = select(swap, 0 - m01, m11);
      d = static_cast<int64_t>(select(swap, static_cast<u64>(-d), static_cast<u64>(d)));
      fl = nf, m00 = n00, m01 = n01;
      // g odd: g += f, row1 += row0. Then g /= 2 (row0 doubled instead), d += 2.
      gl = (ng + (fl & odd)) >> 1;
      m10 = n10 + (m00 & odd);
      m11 = n11 + (m01 & odd);
      m00 <<= 1;
      m01 <<= 1;
      d += 2;
    }
    u64 nf[5], ng[5], nu[4], nv[4];
    divstep_apply_fg(nf, static_cast<int64_t>(m00), f, static_cast<int64_t>(m01), g);
    divstep_apply_fg(ng, static_cast<int64_t>(m10), f, static_cast<int64_t>(m11), g);
    divstep_apply_uv(nu, static_cast<int64_t>(m00), u, static_cast<int64_t>(m01), v);
    divstep_apply_uv(nv, static_cast<int64_t>(m10), u, static_cast<int64_t>(m11), v);
    std::memcpy(f, nf, sizeof(f));
    std::memcpy(g, ng, sizeof(g));
    copy4(u, nu);
    copy4(v, nv);
  }
  // f is now +1 or -1 (or p, untouched, when x = 0 and u = 0).
  u64 r[4], nr[4];
  reduce_canonical(r, u);
  neg_p25519(nr, r);
  select4(z, value_barrier(static_cast<u64>(static_cast<int64_t>(f[4]) >> 63)), nr, r);
}

}  // namespace
}  // namespace tazu_lc
