// Constant-time field inversion modulo the P-256, P-384 and P-521 primes by divsteps
// (Bernstein-Yang): each pass works out 59 divsteps on the low words of f and g alone and
// applies the resulting matrix to the full-width f, g and to the residues u, v that track
// them (f ≡ u·x·D, g ≡ v·x·D for one common factor D). A fixed number of passes is enough
// for every input of the width, so the instruction sequence never depends on the value.
//
// For P-256 and P-384, u and v take one Montgomery step (division by 2^64) per pass, so D
// gains 2^5 per pass; for P-521 they are folded at bit 521 and D gains 2^-59. The start
// value C of v leaves exactly the wanted power of two in the result.

#include <immintrin.h>

#include <cstdint>

#include "crypto/fipsmodule/ec/internal.h"

namespace tazu_lc {

namespace {

using u128 = unsigned __int128;
using i128 = __int128;

struct DivstepMatrix {
  int64_t m00, m01, m10, m11;
};

// 59 divsteps on (d, f, g) with d = 2δ, f odd: when d > 0 and g is odd,
// (d, f, g) <- (2 - d, g, (g - f)/2); else when g is odd (d + 2, f, (g + f)/2); else
// (d + 2, f, g/2). Returns the matrix M with 2^59·(f', g') = M·(f, g) over the integers;
// only the low words are needed, as each step reads one bit more than the last.
//
// The loop keeps ζ = -(d + 1)/2 instead of d (d is always odd), so that d > 0 is ζ's sign
// bit, and adds ±f to an odd g before it decides the swap, which then only adds the new g
// back into f: a shorter chain of dependent operations per step than swapping first.
DivstepMatrix divsteps_59(int64_t* d_io, uint64_t f, uint64_t g) {
  uint64_t u = 1, v = 0, q = 0, r = 1;
  uint64_t zeta = static_cast<uint64_t>(-((*d_io + 1) / 2));
  for (int i = 0; i < 59; i++) {
    uint64_t positive = static_cast<uint64_t>(static_cast<int64_t>(zeta) >> 63);  // d > 0
    const uint64_t g_odd = 0 - (g & 1);
    // g, and the row (q, r) that tracks it, gain -f (d > 0) or f when g is odd.
    g += ((f ^ positive) - positive) & g_odd;
    q += ((u ^ positive) - positive) & g_odd;
    r += ((v ^ positive) - positive) & g_odd;
    // Swapped (d > 0, g odd): f takes the old g, that is f + (g - f); ζ <- -ζ - 2 is
    // d <- 2 - d, else ζ <- ζ - 1 is d <- d + 2.
    positive &= g_odd;
    zeta = (zeta ^ positive) - 1;
    f += g & positive;
    u += q & positive;
    v += r & positive;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  *d_io = -2 * static_cast<int64_t>(zeta) - 1;
  return {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
          static_cast<int64_t>(r)};
}

// out (W + 1 words, two's complement) = a·x + b·y; x and y are W words, read as two's
// complement when is_signed, else as unsigned.
template <size_t W>
void linear_combination(uint64_t out[W + 1], int64_t a, const uint64_t* x, int64_t b,
                        const uint64_t* y, bool is_signed) {
  i128 carry = 0;
  for (size_t i = 0; i < W; i++) {
    const bool top_signed = is_signed && i == W - 1;
    const i128 xi =
        top_signed ? static_cast<i128>(static_cast<int64_t>(x[i])) : static_cast<i128>(x[i]);
    const i128 yi =
        top_signed ? static_cast<i128>(static_cast<int64_t>(y[i])) : static_cast<i128>(y[i]);
    const i128 acc = carry + static_cast<i128>(a) * xi + static_cast<i128>(b) * yi;
    out[i] = static_cast<uint64_t>(acc);
    carry = acc >> 64;
  }
  out[W] = static_cast<uint64_t>(carry);
}

struct InvCurve {
  const uint64_t* p;
  const uint64_t* offset;  // 2^61·p over n + 1 words (Montgomery curves)
  uint64_t k;              // -p^-1 mod 2^64 (Montgomery curves); 0 selects the fold
  const uint64_t* c;       // start value of v
  int passes;
};

// T (N + 1 words, signed, |T| < 2^60·2^(64N)) to an N-word value below 2^(64N):
// (T + 2^61·p + w·p)/2^64 with one conditional subtraction of p.
template <size_t N>
void reduce_montgomery(uint64_t out[N], const uint64_t t_in[N + 1], const InvCurve& cv) {
  uint64_t t[N + 1];
  unsigned char c = 0;
  for (size_t i = 0; i <= N; i++) {
    unsigned long long o;
    c = _addcarry_u64(c, t_in[i], cv.offset[i], &o);
    t[i] = o;
  }
  const uint64_t w = t[0] * cv.k;
  u128 acc = static_cast<u128>(w) * cv.p[0] + t[0];
  acc >>= 64;
  uint64_t r[N + 1];
  for (size_t i = 1; i < N; i++) {
    acc += static_cast<u128>(w) * cv.p[i] + t[i];
    r[i - 1] = static_cast<uint64_t>(acc);
    acc >>= 64;
  }
  acc += t[N];
  r[N - 1] = static_cast<uint64_t>(acc);
  r[N] = static_cast<uint64_t>(acc >> 64);
  const uint64_t mask = 0 - r[N];
  unsigned char b = 0;
  for (size_t i = 0; i < N; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, r[i], cv.p[i] & mask, &o);
    out[i] = o;
  }
}

// T (10 words, signed) to nine words below 2·p521: the low 521 bits (plus 2^521 when T is
// negative) plus the quotient by 2^521 (minus one when T is negative).
void reduce_fold521(uint64_t out[9], const uint64_t t[10]) {
  const uint64_t neg = static_cast<uint64_t>(static_cast<int64_t>(t[9]) >> 63);
  const uint64_t h = ((t[8] >> 9) | (t[9] << 55)) + neg;
  const uint64_t h_ext = static_cast<uint64_t>(static_cast<int64_t>(h) >> 63);
  unsigned char c = 0;
  for (size_t i = 0; i < 9; i++) {
    uint64_t l = t[i];
    if (i == 8) l = (l & 0x1ff) | (neg & 0x200);
    unsigned long long o;
    c = _addcarry_u64(c, l, i == 0 ? h : h_ext, &o);
    out[i] = o;
  }
}

template <size_t N, size_t FW>
void divstep_inverse(uint64_t z[N], const uint64_t x_in[N], const InvCurve& cv) {
  constexpr bool kFold = N == 9;
  // Reduce the input once: P-256 and P-384 values below 2^(64N) < 2p; for P-521 the low
  // 521 bits plus the rest, below 2^521 + 2^55, then once more.
  uint64_t x[N];
  if constexpr (kFold) {
    const uint64_t h = x_in[8] >> 9;
    unsigned char c = 0;
    for (size_t i = 0; i < N; i++) {
      unsigned long long o;
      c = _addcarry_u64(c, i == 8 ? (x_in[8] & 0x1ff) : x_in[i], i == 0 ? h : 0, &o);
      x[i] = o;
    }
  } else {
    for (size_t i = 0; i < N; i++) x[i] = x_in[i];
  }
  auto reduce_once = [&cv](uint64_t* a) {
    uint64_t t[N];
    unsigned char b = 0;
    for (size_t i = 0; i < N; i++) {
      unsigned long long o;
      b = _subborrow_u64(b, a[i], cv.p[i], &o);
      t[i] = o;
    }
    const uint64_t keep = 0 - static_cast<uint64_t>(b);
    for (size_t i = 0; i < N; i++) a[i] = (a[i] & keep) | (t[i] & ~keep);
  };
  reduce_once(x);

  uint64_t f[FW] = {}, g[FW] = {}, u[N] = {}, v[N];
  for (size_t i = 0; i < N; i++) {
    f[i] = cv.p[i];
    g[i] = x[i];
    v[i] = cv.c[i];
  }
  int64_t d = 1;
  for (int pass = 0; pass < cv.passes; pass++) {
    const DivstepMatrix m = divsteps_59(&d, f[0], g[0]);
    uint64_t nf[FW + 1], ng[FW + 1];
    linear_combination<FW>(nf, m.m00, f, m.m01, g, true);
    linear_combination<FW>(ng, m.m10, f, m.m11, g, true);
    for (size_t i = 0; i < FW; i++) {
      f[i] = (nf[i] >> 59) | (nf[i + 1] << 5);
      g[i] = (ng[i] >> 59) | (ng[i + 1] << 5);
    }
    uint64_t tu[N + 1], tv[N + 1];
    linear_combination<N>(tu, m.m00, u, m.m01, v, false);
    linear_combination<N>(tv, m.m10, u, m.m11, v, false);
    if constexpr (kFold) {
      reduce_fold521(u, tu);
      reduce_fold521(v, tv);
    } else {
      reduce_montgomery<N>(u, tu, cv);
      reduce_montgomery<N>(v, tv, cv);
    }
  }
  // f is now ±1 (or p when x ≡ 0, and then u ≡ 0): the sign of f is the sign of the result.
  reduce_once(u);
  const uint64_t negative = static_cast<uint64_t>(static_cast<int64_t>(f[FW - 1]) >> 63);
  uint64_t any = 0;
  for (size_t i = 0; i < N; i++) any |= u[i];
  const uint64_t flip = negative & (0 - ((any | (0 - any)) >> 63));
  uint64_t nu[N];
  unsigned char b = 0;
  for (size_t i = 0; i < N; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, cv.p[i], u[i], &o);
    nu[i] = o;
  }
  for (size_t i = 0; i < N; i++) z[i] = (nu[i] & flip) | (u[i] & ~flip);
}

constexpr uint64_t kP256Prime[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0,
                                    0xffffffff00000001ull};
constexpr uint64_t kP256Offset[5] = {0xe000000000000000ull, 0xffffffffffffffffull,
                                     0x000000001fffffffull, 0x2000000000000000ull,
                                     0x1fffffffe0000000ull};
// 2^562 mod p256.
constexpr uint64_t kP256C[4] = {0x000c000000140000ull, 0xffe8000000000000ull, 0xfffbffffffefffffull,
                                0x000bffffffebffffull};

constexpr uint64_t kP384Prime[6] = {0x00000000ffffffffull, 0xffffffff00000000ull,
                                    0xfffffffffffffffeull, 0xffffffffffffffffull,
                                    0xffffffffffffffffull, 0xffffffffffffffffull};
constexpr uint64_t kP384Offset[7] = {
    0xe000000000000000ull, 0x000000001fffffffull, 0xdfffffffe0000000ull, 0xffffffffffffffffull,
    0xffffffffffffffffull, 0xffffffffffffffffull, 0x1fffffffffffffffull};
// 2^843 mod p384.
constexpr uint64_t kP384C[6] = {0,
                                0xfffff00000000800ull,
                                0x00001000000007ffull,
                                0xfffff00000000000ull,
                                0x00001000000007ffull,
                                0x0000000000000800ull};

constexpr uint64_t kP521Prime[9] = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x1ff};
// 2^-1239 ≡ 2^324 mod p521.
constexpr uint64_t kP521C[9] = {0, 0, 0, 0, 0, 0x10, 0, 0, 0};

}  // namespace

void bignum_montinv_p256(BN_ULONG z[4], const BN_ULONG x[4]) {
  static constexpr InvCurve kCurve = {kP256Prime, kP256Offset, 1, kP256C, 10};
  divstep_inverse<4, 5>(z, x, kCurve);
}

void bignum_montinv_p384(BN_ULONG z[6], const BN_ULONG x[6]) {
  static constexpr InvCurve kCurve = {kP384Prime, kP384Offset, 0x100000001ull, kP384C, 15};
  divstep_inverse<6, 7>(z, x, kCurve);
}

void bignum_inv_p521(BN_ULONG z[9], const BN_ULONG x[9]) {
  static constexpr InvCurve kCurve = {kP521Prime, nullptr, 0, kP521C, 21};
  divstep_inverse<9, 9>(z, x, kCurve);
}

}  // namespace tazu_lc
