// The P-256 curve method: field and order kernels in a plain-multiply and a MULX form,
// Jacobian point kernels, constant-time table selection (SSE2 and AVX2), base-point
// multiplication over 37 precomputed 7-bit windows, a 5-bit windowed multiplication for
// the public half of signature verification, and the constant-time signed 5-bit
// multiplier for arbitrary points (ECDH).

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/ec/curve_slots.h"
#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"

namespace tazu_lc {

namespace {

constexpr size_t P256_LIMBS = 4;

// Words run from least to most significant, as in every BN_ULONG array here; p = 2^256 - 2^224 +
// 2^192 + 2^96 - 1.
constexpr BN_ULONG kP256P[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0,
                                0xffffffff00000001ull};
constexpr BN_ULONG kP256N[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull,
                                0xffffffff00000000ull};
// -n^-1 mod 2^64, the factor that clears the low word in each Montgomery reduction modulo n. It
// belongs to kP256N[0] and must change with it: the low bytes multiply to 0x51 · 0x4f = 0x18ff,
// ending in ff as a product of -1 must.
constexpr BN_ULONG kP256OrdK0 = 0xccd1c8aaee00bc4full;
// The Montgomery form of 1, 2^256 mod p.
constexpr BN_ULONG kP256One[4] = {1, 0xffffffff00000000ull, 0xffffffffffffffffull,
                                  0x00000000fffffffeull};

// Signed (Booth) recoding of a window of w + 1 bits: sign in bit w, digit 0 ... 2^(w-1).
void booth_recode(BN_ULONG* is_negative, BN_ULONG* digit, BN_ULONG in, int w) {
  // All ones when bit w is set, otherwise zero. The input must fit in w + 1 bits, or the shift
  // leaves more than the sign and the mask is wrong.
  const BN_ULONG s = ~((in >> w) - 1);
  // For a negative window this is the one's complement within w + 1 bits. With w = 5, in = 32
  // gives 64 - 32 - 1 = 31, which the rounding below turns into 16, so the digit is -16.
  BN_ULONG d = ((BN_ULONG{1} << (w + 1)) - in - 1);
  d = (d & s) | (in & ~s);
  // Halving rounds up because bit 0 belongs to the window below and counts as a carry into this
  // one. With w = 5, in = 31 gives 15 + 1 = 16, and in = 63 gives digit 0 with the sign still set,
  // so callers must accept a negative zero.
  d = (d >> 1) + (d & 1);
  *is_negative = s & 1;
  *digit = d;
}

// Little-endian bytes plus a zero byte at the end. The extra byte lets window_at read two bytes at
// the top of the scalar and supplies the zero bits above bit 255.
void scalar_bytes(uint8_t out[33], const EC_ORDER_SCALAR* scalar) {
  for (size_t i = 0; i < 32; i++)
    out[i] = static_cast<uint8_t>(scalar->words[i / 8] >> (8 * (i % 8)));
  out[32] = 0;
}

// off must be at most 255, since byte off / 8 + 1 is read as well. Two bytes are enough for the
// widest window: 8 bits starting at bit 7 of a byte end at bit 14.
BN_ULONG window_at(const uint8_t p_str[33], size_t off, BN_ULONG mask) {
  const BN_ULONG v =
      static_cast<BN_ULONG>(p_str[off / 8]) | (static_cast<BN_ULONG>(p_str[off / 8 + 1]) << 8);
  return (v >> (off % 8)) & mask;
}

// table[k - 1] = k·P for k = 2 .. 16 from table[0] = P, by doublings and additions of
// distinct multiples, for the 5-bit windowed multipliers.
template <class Dbl, class Add>
inline void fill_w5_table(BN_ULONG (&table)[16][12], Dbl dbl, Add add) {
  // T(k) is a pointer to the row holding k·P, so the one-based multiples stay readable over
  // zero-based rows.
  auto T = [&table](int k) { return table[k - 1]; };
  // Each line uses only rows filled by earlier ones, so the order matters: T(14) needs T(7), which
  // needs T(6), which needs T(3). Even multiples are doublings and odd ones add P to the even
  // multiple below, so an addition here gets the two operands 2j·P and P.
  dbl(T(2), T(1));
  add(T(3), T(2), T(1));
  dbl(T(4), T(2));
  dbl(T(6), T(3));
  dbl(T(8), T(4));
  dbl(T(12), T(6));
  add(T(5), T(4), T(1));
  add(T(7), T(6), T(1));
  add(T(9), T(8), T(1));
  add(T(13), T(12), T(1));
  dbl(T(14), T(7));
  dbl(T(10), T(5));
  add(T(15), T(14), T(1));
  add(T(11), T(10), T(1));
  dbl(T(16), T(8));
}

#define TAZULC_KERNEL_BODY "crypto/fipsmodule/ec/p256_kernels.inc"
#include "crypto/fipsmodule/ec/kernel_forms.inc"
#undef TAZULC_KERNEL_BODY

// Bit 5 of the third capability word, the EBX output of CPUID leaf 7, reports AVX2.
bool p256_avx2_capable() { return (OPENSSL_ia32cap_P[2] & 0x20) != 0; }
// Bit 28 of the second capability word, the ECX output of CPUID leaf 1, reports AVX.
bool p256_avx_capable() { return (OPENSSL_ia32cap_P[1] & 0x10000000) != 0; }

}  // namespace

// ---- Kernels, both forms and the dispatching entry points --------------------------------

void ecp_nistz256_mul_montq(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  alt::mul_mont(r, a, b);
}
// The target attribute lets the compiler use BMI2 and ADX instructions in this body and inline
// kernels built for them. It makes no check at run time, so a caller must test mulx_capable()
// first, as the dispatchers below do; on a CPU without these instructions the call would fault.
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_mul_montx(BN_ULONG r[4],
                                                                    const BN_ULONG a[4],
                                                                    const BN_ULONG b[4]) {
  mulx::mul_mont(r, a, b);
}
void ecp_nistz256_sqr_montq(BN_ULONG r[4], const BN_ULONG a[4]) { alt::sqr_mont(r, a); }
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_sqr_montx(BN_ULONG r[4],
                                                                    const BN_ULONG a[4]) {
  mulx::sqr_mont(r, a);
}
void ecp_nistz256_ord_mul_montq(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  alt::ord_mul_mont(r, a, b);
}
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_ord_mul_montx(BN_ULONG r[4],
                                                                        const BN_ULONG a[4],
                                                                        const BN_ULONG b[4]) {
  mulx::ord_mul_mont(r, a, b);
}
void ecp_nistz256_ord_sqr_montq(BN_ULONG r[4], const BN_ULONG a[4], BN_ULONG rep) {
  alt::ord_sqr_mont(r, a, rep);
}
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_ord_sqr_montx(BN_ULONG r[4],
                                                                        const BN_ULONG a[4],
                                                                        BN_ULONG rep) {
  mulx::ord_sqr_mont(r, a, rep);
}
void ecp_nistz256_point_doubleq(BN_ULONG out[12], const BN_ULONG a[12]) {
  alt::point_double(out, a);
}
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_point_doublex(BN_ULONG out[12],
                                                                        const BN_ULONG a[12]) {
  mulx::point_double(out, a);
}
void ecp_nistz256_point_addq(BN_ULONG out[12], const BN_ULONG a[12], const BN_ULONG b[12]) {
  alt::point_add(out, a, b);
}
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_point_addx(BN_ULONG out[12],
                                                                     const BN_ULONG a[12],
                                                                     const BN_ULONG b[12]) {
  mulx::point_add(out, a, b);
}
void ecp_nistz256_point_add_affineq(BN_ULONG out[12], const BN_ULONG a[12], const BN_ULONG b[8]) {
  alt::point_add_affine(out, a, b);
}
__attribute__((target("bmi,bmi2,adx"))) void ecp_nistz256_point_add_affinex(BN_ULONG out[12],
                                                                            const BN_ULONG a[12],
                                                                            const BN_ULONG b[8]) {
  mulx::point_add_affine(out, a, b);
}
void p256_montjscalarmul_alt(BN_ULONG res[12], const BN_ULONG scalar[4], const BN_ULONG point[12]) {
  alt::montj_scalarmul(res, scalar, point);
}
__attribute__((target("bmi,bmi2,adx"))) void p256_montjscalarmul(BN_ULONG res[12],
                                                                 const BN_ULONG scalar[4],
                                                                 const BN_ULONG point[12]) {
  mulx::montj_scalarmul(res, scalar, point);
}

// The dispatchers test the CPU on each call and hand both forms the same arguments, so the forms
// have to agree in their results and in which operands may overlap.
void ecp_nistz256_mul_mont(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  mulx_capable() ? ecp_nistz256_mul_montx(r, a, b) : ecp_nistz256_mul_montq(r, a, b);
}
void ecp_nistz256_sqr_mont(BN_ULONG r[4], const BN_ULONG a[4]) {
  mulx_capable() ? ecp_nistz256_sqr_montx(r, a) : ecp_nistz256_sqr_montq(r, a);
}
// Negation goes to the plain form on every CPU; there is no MULX variant to choose.
void ecp_nistz256_neg(BN_ULONG r[4], const BN_ULONG a[4]) { alt::neg_mod(r, a); }
void ecp_nistz256_ord_mul_mont(BN_ULONG r[4], const BN_ULONG a[4], const BN_ULONG b[4]) {
  mulx_capable() ? ecp_nistz256_ord_mul_montx(r, a, b) : ecp_nistz256_ord_mul_montq(r, a, b);
}
void ecp_nistz256_ord_sqr_mont(BN_ULONG r[4], const BN_ULONG a[4], BN_ULONG rep) {
  mulx_capable() ? ecp_nistz256_ord_sqr_montx(r, a, rep) : ecp_nistz256_ord_sqr_montq(r, a, rep);
}
void ecp_nistz256_point_double(BN_ULONG out[12], const BN_ULONG a[12]) {
  mulx_capable() ? ecp_nistz256_point_doublex(out, a) : ecp_nistz256_point_doubleq(out, a);
}
void ecp_nistz256_point_add(BN_ULONG out[12], const BN_ULONG a[12], const BN_ULONG b[12]) {
  mulx_capable() ? ecp_nistz256_point_addx(out, a, b) : ecp_nistz256_point_addq(out, a, b);
}
void ecp_nistz256_point_add_affine(BN_ULONG out[12], const BN_ULONG a[12], const BN_ULONG b[8]) {
  mulx_capable() ? ecp_nistz256_point_add_affinex(out, a, b)
                 : ecp_nistz256_point_add_affineq(out, a, b);
}

// Table selection: every entry is read, the wanted one kept under a lane-compare mask.
void ecp_nistz256_select_w5_nohw(BN_ULONG out[12], const BN_ULONG table[16][12], int index) {
  // index counts from 1, matching a table whose row i holds (i + 1)·P. Index 0 matches no row and
  // leaves the output all zero, which has Z = 0 and so means infinity; the multipliers depend on
  // this for zero digits.
  const __m128i idx = _mm_set1_epi32(index), one = _mm_set1_epi32(1);
  __m128i cnt = one;
  __m128i acc[6];
  for (auto& a : acc) a = _mm_setzero_si128();
  for (int i = 0; i < 16; i++) {
    // The index is broadcast to all lanes, so the mask is all ones or all zeros across the
    // register, and the loop does the same loads whatever the index is.
    const __m128i m = _mm_cmpeq_epi32(cnt, idx);
    cnt = _mm_add_epi32(cnt, one);
    const auto* e = reinterpret_cast<const __m128i*>(table[i]);
    // Six 16-byte loads cover the 96 bytes of a Jacobian entry. The loads are unaligned, so the
    // table needs no particular alignment.
    for (int k = 0; k < 6; k++)
      acc[k] = _mm_or_si128(acc[k], _mm_and_si128(m, _mm_loadu_si128(e + k)));
  }
  for (int k = 0; k < 6; k++) _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + k, acc[k]);
}

void ecp_nistz256_select_w7_nohw(BN_ULONG out[8], const BN_ULONG table[64][8], int index) {
  // The same scheme for 64 affine entries of 64 bytes. Index 0 yields X = Y = 0, which
  // point_mul_base passes on as the point at infinity, since an affine entry has no Z to mark it.
  const __m128i idx = _mm_set1_epi32(index), one = _mm_set1_epi32(1);
  __m128i cnt = one;
  __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
  for (int i = 0; i < 64; i++) {
    const __m128i m = _mm_cmpeq_epi32(cnt, idx);
    cnt = _mm_add_epi32(cnt, one);
    const auto* e = reinterpret_cast<const __m128i*>(table[i]);
    a0 = _mm_or_si128(a0, _mm_and_si128(m, _mm_loadu_si128(e)));
    a1 = _mm_or_si128(a1, _mm_and_si128(m, _mm_loadu_si128(e + 1)));
    a2 = _mm_or_si128(a2, _mm_and_si128(m, _mm_loadu_si128(e + 2)));
    a3 = _mm_or_si128(a3, _mm_and_si128(m, _mm_loadu_si128(e + 3)));
  }
  auto* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, a0);
  _mm_storeu_si128(o + 1, a1);
  _mm_storeu_si128(o + 2, a2);
  _mm_storeu_si128(o + 3, a3);
}

__attribute__((target("avx2"))) void ecp_nistz256_avx2_select_w5(BN_ULONG out[12],
                                                                 const BN_ULONG table[16][12],
                                                                 int index) {
  // One entry is three 32-byte loads here. The result must equal that of the SSE2 form, including
  // all zeros for index 0, because the dispatcher may choose either.
  const __m256i idx = _mm256_set1_epi32(index), one = _mm256_set1_epi32(1);
  __m256i cnt = one;
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
  for (int i = 0; i < 16; i++) {
    const __m256i m = _mm256_cmpeq_epi32(cnt, idx);
    cnt = _mm256_add_epi32(cnt, one);
    const auto* e = reinterpret_cast<const __m256i*>(table[i]);
    a0 = _mm256_or_si256(a0, _mm256_and_si256(m, _mm256_loadu_si256(e)));
    a1 = _mm256_or_si256(a1, _mm256_and_si256(m, _mm256_loadu_si256(e + 1)));
    a2 = _mm256_or_si256(a2, _mm256_and_si256(m, _mm256_loadu_si256(e + 2)));
  }
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, a0);
  _mm256_storeu_si256(o + 1, a1);
  _mm256_storeu_si256(o + 2, a2);
}

__attribute__((target("avx2"))) void ecp_nistz256_avx2_select_w7(BN_ULONG out[8],
                                                                 const BN_ULONG table[64][8],
                                                                 int index) {
  // Two 32-byte loads per affine entry, with the same one-based index and the same zero result for
  // index 0.
  const __m256i idx = _mm256_set1_epi32(index), one = _mm256_set1_epi32(1);
  __m256i cnt = one;
  __m256i a0 = _mm256_setzero_si256(), a1 = a0;
  for (int i = 0; i < 64; i++) {
    const __m256i m = _mm256_cmpeq_epi32(cnt, idx);
    cnt = _mm256_add_epi32(cnt, one);
    const auto* e = reinterpret_cast<const __m256i*>(table[i]);
    a0 = _mm256_or_si256(a0, _mm256_and_si256(m, _mm256_loadu_si256(e)));
    a1 = _mm256_or_si256(a1, _mm256_and_si256(m, _mm256_loadu_si256(e + 1)));
  }
  auto* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, a0);
  _mm256_storeu_si256(o + 1, a1);
}

void ecp_nistz256_select_w5(BN_ULONG out[12], const BN_ULONG table[16][12], int index) {
  p256_avx2_capable() ? ecp_nistz256_avx2_select_w5(out, table, index)
                      : ecp_nistz256_select_w5_nohw(out, table, index);
}
void ecp_nistz256_select_w7(BN_ULONG out[8], const BN_ULONG table[64][8], int index) {
  p256_avx2_capable() ? ecp_nistz256_avx2_select_w7(out, table, index)
                      : ecp_nistz256_select_w7_nohw(out, table, index);
}

// Binary extended Euclid, variable time: out = a^-1 mod n (n odd), or 0 when there is
// no inverse. B ≡ X·a and A ≡ -Y·a (mod n) hold throughout.
int beeu_mod_inverse_vartime(BN_ULONG out[4], const BN_ULONG a[4], const BN_ULONG n[4]) {
  // The start satisfies the invariant: B = a with X = 1, and A = n ≡ 0 with Y = 0. Both inputs are
  // copied before out is written, so out may be the same array as a.
  BN_ULONG A[4] = {n[0], n[1], n[2], n[3]}, B[4] = {a[0], a[1], a[2], a[3]};
  // The cofactors have a fifth word because they are not reduced inside the loop, and adding n or
  // the other cofactor can pass 2^256.
  BN_ULONG X[5] = {1, 0, 0, 0, 0}, Y[5] = {0, 0, 0, 0, 0};
  auto is_zero4 = [](const BN_ULONG* v) { return (v[0] | v[1] | v[2] | v[3]) == 0; };
  auto halve = [n](BN_ULONG* v) {  // v/2 mod n over five words
    // An odd v becomes (v + n) / 2, exact because n is odd and congruent to v/2 mod n. With n = 7,
    // v = 1 turns into 4, and 2 · 4 = 8 ≡ 1.
    if (v[0] & 1) {
      unsigned char c = 0;
      for (int i = 0; i < 4; i++) {
        unsigned long long o;
        c = _addcarry_u64(c, v[i], n[i], &o);
        v[i] = o;
      }
      v[4] += c;
    }
    for (int i = 0; i < 4; i++) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[4] >>= 1;
  };
  auto shr1 = [](BN_ULONG* v) {
    for (int i = 0; i < 3; i++) v[i] = (v[i] >> 1) | (v[i + 1] << 63);
    v[3] >>= 1;
  };
  auto ge4 = [](const BN_ULONG* x, const BN_ULONG* y) {
    for (int i = 3; i >= 0; i--) {
      if (x[i] != y[i]) return x[i] > y[i];
    }
    // Equal values count as greater or equal, so when A and B meet it is B that drops to zero and
    // ends the main loop. If A dropped to zero instead, the loop that strips factors of two from A
    // would never finish.
    return true;
  };
  // The final borrow is dropped because ge4 has already picked the larger value as x.
  auto sub4 = [](BN_ULONG* x, const BN_ULONG* y) {
    unsigned char b = 0;
    for (int i = 0; i < 4; i++) {
      unsigned long long o;
      b = _subborrow_u64(b, x[i], y[i], &o);
      x[i] = o;
    }
  };
  auto add5 = [](BN_ULONG* x, const BN_ULONG* y) {
    unsigned char c = 0;
    for (int i = 0; i < 5; i++) {
      unsigned long long o;
      c = _addcarry_u64(c, x[i], y[i], &o);
      x[i] = o;
    }
  };
  // With n = 7 and a = 3: A becomes 7 - 3 = 4 with Y = 1, two halvings give A = 1 and Y = 4, then
  // 2, and B then runs down to 0. The result is 7 - 2 = 5, and 3 · 5 = 15 ≡ 1.
  while (!is_zero4(B)) {
    while ((B[0] & 1) == 0) {
      shr1(B);
      halve(X);
    }
    while ((A[0] & 1) == 0) {
      shr1(A);
      halve(Y);
    }
    // Both values are odd here, so their difference is even and the next round can shift it.
    // Subtracting A from B adds the cofactors because the invariant gives A a minus sign: B - A ≡
    // (X + Y)·a.
    if (ge4(B, A)) {
      sub4(B, A);
      add5(X, Y);
    } else {
      sub4(A, B);
      add5(Y, X);
    }
  }
  // A now holds gcd(a, n). For a = 0 the loop never ran and A is still n, so that case fails here
  // too; out is left unwritten on failure.
  if (!(A[0] == 1 && (A[1] | A[2] | A[3]) == 0)) return 0;
  const BN_ULONG n5[5] = {n[0], n[1], n[2], n[3], 0};
  // Y may exceed n by more than one multiple, so n is subtracted until the trial difference
  // borrows; the last value that did not borrow is kept.
  for (;;) {
    BN_ULONG t[5];
    unsigned char b = 0;
    for (int i = 0; i < 5; i++) {
      unsigned long long o;
      b = _subborrow_u64(b, Y[i], n5[i], &o);
      t[i] = o;
    }
    if (b) break;
    std::memcpy(Y, t, sizeof(Y));
  }
  // The invariant now reads 1 ≡ -Y·a, so the inverse is n - Y. Y is below n and not zero, which
  // keeps the result in 1 ... n - 1.
  unsigned char b = 0;
  for (int i = 0; i < 4; i++) {
    unsigned long long o;
    b = _subborrow_u64(b, n[i], Y[i], &o);
    out[i] = o;
  }
  return 1;
}

namespace {

// Jacobian coordinates in Montgomery form, four words each at offsets 0, 4 and 8. Z = 0 marks
// infinity whatever X and Y hold.
struct P256Point {
  BN_ULONG w[12];  // X, Y, Z
};

// The curve as the shared slots see it: Montgomery-form words, kept as they are.
struct P256 {
  static constexpr size_t kWords = P256_LIMBS;
  static constexpr const char* kErrorFile = TAZULC_ERROR_FILE;
  static void load(BN_ULONG* out, const EC_FIELD_ELEMENT* e) { std::memcpy(out, e->words, 32); }
  static void store(EC_FIELD_ELEMENT* e, const BN_ULONG* in) { std::memcpy(e->words, in, 32); }
  static void mul(BN_ULONG* z, const BN_ULONG* x, const BN_ULONG* y) {
    ecp_nistz256_mul_mont(z, x, y);
  }
  static void sqr(BN_ULONG* z, const BN_ULONG* x) { ecp_nistz256_sqr_mont(z, x); }
  static void inv(BN_ULONG* z, const BN_ULONG* x) { bignum_montinv_p256(z, x); }
  // A Montgomery product with plain 1 divides by 2^256, turning x·2^256 mod p into x.
  static void to_plain(BN_ULONG* z, const BN_ULONG* x) {
    static constexpr BN_ULONG kOne[4] = {1, 0, 0, 0};
    ecp_nistz256_mul_mont(z, x, kOne);
  }
  static void dbl(BN_ULONG* p3, const BN_ULONG* p1) { ecp_nistz256_point_double(p3, p1); }
  static void add(BN_ULONG* p3, const BN_ULONG* p1, const BN_ULONG* p2) {
    ecp_nistz256_point_add(p3, p1, p2);
  }
  // The names differ from the q and x pairs above: the one without a suffix is the MULX form and
  // _alt is the plain one.
  static void scalarmul(BN_ULONG* res, const BN_ULONG* k, const BN_ULONG* p) {
    mulx_capable() ? p256_montjscalarmul(res, k, p) : p256_montjscalarmul_alt(res, k, p);
  }
};

void check_widths(const EC_GROUP* g) { curve_slots::check_widths<P256>(g); }

// The negation is always computed and then chosen by mask, so timing does not show the sign.
// is_negative must be exactly 0 or 1, since 0 - 1 gives the all-ones mask.
void negate_y_masked(BN_ULONG* y, BN_ULONG is_negative) {
  BN_ULONG ny[4];
  ecp_nistz256_neg(ny, y);
  const BN_ULONG m = 0 - is_negative;
  for (int i = 0; i < 4; i++) y[i] = (ny[i] & m) | (y[i] & ~m);
}

// Row j - 1 of table i is j·2^(7i)·G in affine form, for j = 1 ... 64.
const BN_ULONG (*base_table(size_t i))[8] {
  return reinterpret_cast<const BN_ULONG(*)[8]>(kP256BaseTable[i]);
}

// Computes the sum of digit_i · 2^(7i) · G. Each window has its own table, so no doublings are
// needed. For scalar 100, window 0 reads 200 and gives -28, window 1 reads 1 and gives +1, and 128
// - 28 = 100.
void point_mul_base(P256Point* r, const EC_ORDER_SCALAR* scalar) {
  uint8_t p_str[33];
  scalar_bytes(p_str, scalar);
  BN_ULONG t[8], sign, digit;
  // Window 0 has no bit below it, so the byte is shifted left to put a zero there; the mask keeps
  // scalar bits 0 to 6.
  booth_recode(&sign, &digit, (static_cast<BN_ULONG>(p_str[0]) << 1) & 0xff, 7);
  ecp_nistz256_select_w7(t, base_table(0), static_cast<int>(digit));
  negate_y_masked(t + 4, sign);
  std::memcpy(r->w, t, 64);
  // All ones for a nonzero digit, zero otherwise. Z thus becomes the Montgomery form of 1 for a
  // real point, or 0 so that the sum starts at infinity, without a branch on the digit.
  const BN_ULONG nz = 0 - ((digit | (0 - digit)) >> 63);
  for (int i = 0; i < 4; i++) r->w[8 + i] = kP256One[i] & nz;
  // 37 windows of 7 bits reach bit 258. The last starts at offset 251 and its upper bits come from
  // the zero byte, so its digit is never negative and no carry is left over.
  for (size_t i = 1; i < 37; i++) {
    booth_recode(&sign, &digit, window_at(p_str, 7 * i - 1, 0xff), 7);
    ecp_nistz256_select_w7(t, base_table(i), static_cast<int>(digit));
    negate_y_masked(t + 4, sign);
    // The running sum is both input and output, so the addition kernel must tolerate that overlap.
    ecp_nistz256_point_add_affine(r->w, r->w, t);
  }
  OPENSSL_cleanse(p_str, sizeof(p_str));
  OPENSSL_cleanse(t, sizeof(t));
}

// r = scalar·P with 5-bit signed windows over 16 multiples (constant-time selects).
void windowed_mul(P256Point* r, const EC_ORDER_SCALAR* scalar, const P256Point& p) {
  alignas(64) BN_ULONG table[16][12];
  uint8_t p_str[33];
  scalar_bytes(p_str, scalar);
  std::memcpy(table[0], p.w, sizeof(p.w));
  fill_w5_table(table, ecp_nistz256_point_double, ecp_nistz256_point_add);
  BN_ULONG h[12], sign, digit;
  // The top window holds only bits 254 and 255. Its digit is bit 255 plus the carry from bit 254,
  // so w = 3 gives 2; the bits above are zero, so no sign is needed.
  BN_ULONG w = p_str[31] >> 6;
  ecp_nistz256_select_w5(r->w, table, static_cast<int>((w >> 1) + (w & 1)));
  for (int k = 0; k < 5; k++) ecp_nistz256_point_double(r->w, r->w);
  // Each digit is added before the five doublings that move the sum to the next window, 255
  // doublings in all. For scalar 20, the window at 5 reads 1 and adds 1, five doublings make it
  // 32, and window 0 reads 40 and gives -12, leaving 20.
  for (size_t index = 250; index >= 5; index -= 5) {
    booth_recode(&sign, &digit, window_at(p_str, index - 1, 0x3f), 5);
    ecp_nistz256_select_w5(h, table, static_cast<int>(digit));
    negate_y_masked(h + 4, sign);
    ecp_nistz256_point_add(r->w, r->w, h);
    for (int k = 0; k < 5; k++) ecp_nistz256_point_double(r->w, r->w);
  }
  // The lowest window is outside the loop because index - 1 would wrap below zero; the shift
  // supplies the missing zero bit, and no doublings follow.
  booth_recode(&sign, &digit, (static_cast<BN_ULONG>(p_str[0]) << 1) & 0x3f, 5);
  ecp_nistz256_select_w5(h, table, static_cast<int>(digit));
  negate_y_masked(h + 4, sign);
  ecp_nistz256_point_add(r->w, r->w, h);
}

// ---- Method slots -------------------------------------------------------------------------

void ecp_nistz256_point_mul_base(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                                 const EC_ORDER_SCALAR* scalar) {
  check_widths(g);
  P256Point out;
  point_mul_base(&out, scalar);
  curve_slots::from_kernel<P256>(r, out.w);
}

void ecp_nistz256_points_mul_public(const EC_GROUP* g, EC_JACOBIAN_POINT* r,
                                    const EC_ORDER_SCALAR* g_scalar, const EC_JACOBIAN_POINT* p,
                                    const EC_ORDER_SCALAR* p_scalar) {
  check_widths(g);
  // Both scalars and the point are required; there is no path for a missing base-point part.
  TAZULC_ASSERT(g_scalar != nullptr && p != nullptr && p_scalar != nullptr);
  // Base part, variable time: entries read directly, zero digits skipped.
  uint8_t p_str[33];
  scalar_bytes(p_str, g_scalar);
  P256Point acc;
  BN_ULONG sign, digit, t[8];
  // The same recoding and tables as point_mul_base, but with branches and direct indexing on the
  // digits, so g_scalar must not be secret.
  booth_recode(&sign, &digit, (static_cast<BN_ULONG>(p_str[0]) << 1) & 0xff, 7);
  // Row digit - 1 exists only for a nonzero digit. A zero digit starts the sum as all zeros, whose
  // Z = 0 is infinity.
  if (digit != 0) {
    std::memcpy(acc.w, base_table(0)[digit - 1], 64);
    if (sign) ecp_nistz256_neg(acc.w + 4, acc.w + 4);
    std::memcpy(acc.w + 8, kP256One, 32);
  } else {
    std::memset(acc.w, 0, sizeof(acc.w));
  }
  for (size_t i = 1; i < 37; i++) {
    booth_recode(&sign, &digit, window_at(p_str, 7 * i - 1, 0xff), 7);
    if (digit == 0) continue;
    std::memcpy(t, base_table(i)[digit - 1], 64);
    if (sign) ecp_nistz256_neg(t + 4, t + 4);
    ecp_nistz256_point_add_affine(acc.w, acc.w, t);
  }
  P256Point pp, pr;
  curve_slots::to_kernel<P256>(pp.w, p);
  windowed_mul(&pr, p_scalar, pp);
  // The two halves are joined by a full Jacobian addition, as neither has Z known to be 1. The
  // output overlaps the second operand here, unlike in the loops.
  ecp_nistz256_point_add(pr.w, acc.w, pr.w);
  curve_slots::from_kernel<P256>(r, pr.w);
}

// in^(n-2) modulo n in Montgomery form by a fixed chain.
void ecp_nistz256_inv0_mod_ord(const EC_GROUP* g, EC_ORDER_SCALAR* out, const EC_ORDER_SCALAR* in) {
  check_widths(g);
  // Each pair is a number of squarings and an index into t: the exponent so far is shifted left by
  // the first and the exponent of that t entry is added. {6, 9} appends 101111, the first six bits
  // of the low half of n - 2, since t[9] is in^47.
  static constexpr uint8_t kChain[27][2] = {
      {32, 13}, {6, 9}, {5, 4},  {4, 2}, {5, 6}, {5, 7}, {4, 3}, {3, 3}, {3, 3},
      {5, 4},   {9, 9}, {6, 6},  {2, 0}, {5, 0}, {6, 6}, {5, 4}, {4, 4}, {5, 4},
      {5, 3},   {3, 2}, {10, 9}, {2, 2}, {5, 2}, {5, 2}, {3, 0}, {7, 7}, {6, 6}};
  // In order, the entries are the powers 1, 2, 3, 5, 7, 10, 15, 21, 42, 47, 63, 2^8 - 1, 2^16 - 1
  // and 2^32 - 1 of the input. kChain refers to them by position, so reordering them breaks the
  // result.
  BN_ULONG t[14][4];
  std::memcpy(t[0], in->words, 32);
  ecp_nistz256_ord_sqr_mont(t[1], t[0], 1);
  ecp_nistz256_ord_mul_mont(t[2], t[0], t[1]);
  ecp_nistz256_ord_mul_mont(t[3], t[2], t[1]);
  ecp_nistz256_ord_mul_mont(t[4], t[3], t[1]);
  ecp_nistz256_ord_sqr_mont(t[5], t[3], 1);
  ecp_nistz256_ord_mul_mont(t[6], t[5], t[3]);
  ecp_nistz256_ord_sqr_mont(t[7], t[5], 1);
  ecp_nistz256_ord_mul_mont(t[7], t[7], t[0]);
  ecp_nistz256_ord_sqr_mont(t[8], t[7], 1);
  ecp_nistz256_ord_mul_mont(t[9], t[8], t[3]);
  ecp_nistz256_ord_mul_mont(t[10], t[8], t[7]);
  ecp_nistz256_ord_sqr_mont(t[11], t[10], 2);
  ecp_nistz256_ord_mul_mont(t[11], t[11], t[2]);
  ecp_nistz256_ord_sqr_mont(t[12], t[11], 8);
  ecp_nistz256_ord_mul_mont(t[12], t[12], t[11]);
  ecp_nistz256_ord_sqr_mont(t[13], t[12], 16);
  ecp_nistz256_ord_mul_mont(t[13], t[13], t[12]);
  BN_ULONG r[4];
  // The exponent is now 2^32 - 1 shifted by 64 bits plus 2^32 - 1. The first chain step adds 32
  // more one bits to complete the top 128 bits of n - 2, and the other 26 steps shift by 128 bits
  // in total.
  ecp_nistz256_ord_sqr_mont(r, t[13], 64);
  ecp_nistz256_ord_mul_mont(r, r, t[13]);
  for (const auto& step : kChain) {
    ecp_nistz256_ord_sqr_mont(r, r, step[0]);
    ecp_nistz256_ord_mul_mont(r, r, t[step[1]]);
  }
  // Clears the words beyond the four in use. The input was copied to t[0] at the start, so out may
  // be the same object as in.
  std::memset(out, 0, sizeof(*out));
  std::memcpy(out->words, r, 32);
  OPENSSL_cleanse(t, sizeof(t));
}

int ecp_nistz256_scalar_to_montgomery_inv_vartime(const EC_GROUP* g, EC_ORDER_SCALAR* out,
                                                  const EC_ORDER_SCALAR* in) {
  check_widths(g);
  // Without AVX the whole call goes to the generic routine, which then also decides the return
  // value.
  if (!p256_avx_capable()) return ec_simple_scalar_to_montgomery_inv_vartime(g, out, in);
  // Fails with 0 when there is no inverse, as for a zero scalar, before out is written.
  if (!beeu_mod_inverse_vartime(out->words, in->words, g->order.N.d)) return 0;
  // The Euclid result is the plain inverse. A Montgomery product with R² mod n gives x^-1 · R² / R
  // = x^-1 · R, the Montgomery form callers expect.
  bn_mod_mul_montgomery_small(out->words, out->words, g->order.RR.d, P256_LIMBS, &g->order);
  return 1;
}

// The field slots on the method's own kernels: the same Montgomery form as the generic
// method's (R = 2^256), for the on-curve checks, point comparisons and decoding.
void ecp_nistz256_felem_mul(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a,
                            const EC_FIELD_ELEMENT* b) {
  check_widths(g);
  ecp_nistz256_mul_mont(r->words, a->words, b->words);
}

void ecp_nistz256_felem_sqr(const EC_GROUP* g, EC_FIELD_ELEMENT* r, const EC_FIELD_ELEMENT* a) {
  check_widths(g);
  ecp_nistz256_sqr_mont(r->words, a->words);
}

// The table lives in static storage, is filled once and then shared by all callers, so it must not
// be changed after initialization.
EC_CURVE_METHOD g_nistz256_method_storage;
const EC_CURVE_METHOD* g_nistz256_method = nullptr;
CRYPTO_ONCE_FLAG g_nistz256_method_once = TAZULC_ONCE_INIT;

void EC_GFp_nistz256_method_init() {
  EC_CURVE_METHOD* m = &g_nistz256_method_storage;
  // Slots not assigned below stay null, apart from those set by fill_point_slots. That call comes
  // first, so the assignments after it win if they overlap.
  std::memset(m, 0, sizeof(*m));
  curve_slots::fill_point_slots<P256>(m);
  m->mul_base = ecp_nistz256_point_mul_base;
  m->mul_public = ecp_nistz256_points_mul_public;
  m->felem_mul = ecp_nistz256_felem_mul;
  m->felem_sqr = ecp_nistz256_felem_sqr;
  // These generic helpers can be mixed with the kernels above because both use R = 2^256; a kernel
  // with another representation would need its own versions.
  m->felem_to_bytes = ec_GFp_mont_felem_to_bytes;
  m->felem_from_bytes = ec_GFp_mont_felem_from_bytes;
  m->felem_reduce = ec_GFp_mont_felem_reduce;
  m->felem_exp = ec_GFp_mont_felem_exp;
  m->scalar_inv0_montgomery = ecp_nistz256_inv0_mod_ord;
  m->scalar_to_montgomery_inv_vartime = ecp_nistz256_scalar_to_montgomery_inv_vartime;
  g_nistz256_method = m;
}

}  // namespace

// CRYPTO_once runs the initializer a single time and returns only after it has finished, so the
// pointer read next is set even when several threads make the first call together.
const EC_CURVE_METHOD* EC_GFp_nistz256_method() {
  CRYPTO_once(&g_nistz256_method_once, EC_GFp_nistz256_method_init);
  return g_nistz256_method;
}

}  // namespace tazu_lc
