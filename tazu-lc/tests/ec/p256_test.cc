// The dedicated P-256 method against the generic Montgomery method on the same curve, and
// its kernel forms (MUL and MULX, SSE2 and AVX2 selection) against each other. Forms the
// processor lacks are skipped; the dispatching entry points run under every capability
// mask the suite is run with.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "cpu_flags.h"
#include "ec_support.h"
#include "tazu_lc/err.h"

namespace {

namespace tl = tazu_lc;
using tl::BN_ULONG;

// Words run from least to most significant, so kP[3] is the top word of p. The order n is a little
// smaller than p: the top words differ by one, and p - n fits in 127 bits. That gap is what the
// x-coordinate test at the end of the file works in.
const BN_ULONG kP[4] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0, 0xffffffff00000001ull};
const BN_ULONG kN[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull,
                        0xffffffff00000000ull};

// Compares from the top word down, and the first differing word decides. Equal values give false,
// so p itself fails a check against kP and n itself fails one against kN.
bool less_than(const BN_ULONG* a, const BN_ULONG* b) {
  for (int i = 3; i >= 0; i--) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// The same curve on the generic method: the reference for every slot.
const tl::EC_GROUP* generic_p256() {
  // Built once, on the first call. Only the method table is replaced, so field elements and
  // scalars in the dedicated group's Montgomery form mean the same here and can be handed to
  // either method unchanged.
  static const tl::EC_GROUP g = [] {
    tl::EC_GROUP copy = *tl::EC_group_p256();
    copy.meth = tl::EC_GFp_mont_method();
    return copy;
  }();
  return &g;
}

class P256Test : public ::testing::Test {
 protected:
  // The seed is fixed and gtest builds a new fixture for each test, so a failing index reproduces
  // with the same operands whichever tests ran before it.
  std::mt19937_64 rng{0x5eed2560};
  const tl::EC_GROUP* g = tl::EC_group_p256();
  const tl::EC_GROUP* ref = generic_p256();

  // Rejection sampling: draws 256 random bits and starts over when they are not below the bound.
  // Both p and n have 0xffffffff as their top 32 bits, so a redraw happens about once in 2^32
  // draws and the result stays uniform.
  void random_below(BN_ULONG out[4], const BN_ULONG bound[4]) {
    do {
      for (int i = 0; i < 4; i++) out[i] = rng();
    } while (!less_than(out, bound));
  }
  // Field values with the edges mixed in: 0, 1, p - 1, and words of all ones.
  std::vector<std::array<BN_ULONG, 4>> field_values(int random_count) {
    // These are raw words handed straight to Montgomery kernels, so {1, 0, 0, 0} is the
    // representative 1, not the field's one. New entries must stay below p, because results are
    // compared word for word with fully reduced ones. The last entry qualifies since its top word
    // is one less than kP[3].
    std::vector<std::array<BN_ULONG, 4>> v = {
        {0, 0, 0, 0},
        {1, 0, 0, 0},
        {kP[0] - 1, kP[1], kP[2], kP[3]},
        {0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull, 0},
        {0, 0, 0, 0xffffffff00000000ull}};
    for (int i = 0; i < random_count; i++) {
      std::array<BN_ULONG, 4> a;
      random_below(a.data(), kP);
      v.push_back(a);
    }
    return v;
  }
  tl::EC_ORDER_SCALAR scalar_of(const BN_ULONG w[4]) {
    tl::EC_ORDER_SCALAR s;
    // Only 32 bytes are copied in below, so the whole struct is cleared first to keep whatever
    // follows them defined.
    std::memset(&s, 0, sizeof(s));
    std::memcpy(s.words, w, 32);
    return s;
  }
  tl::EC_ORDER_SCALAR random_scalar() {
    BN_ULONG w[4];
    random_below(w, kN);
    return scalar_of(w);
  }
  // A random point with a random Z (not affine): the generic k·G scaled by λ.
  tl::EC_JACOBIAN_POINT random_point() {
    tl::EC_JACOBIAN_POINT p;
    std::memset(&p, 0, sizeof(p));
    const tl::EC_ORDER_SCALAR k = random_scalar();
    tl::ec_GFp_mont_mul_base(ref, &p, &k);
    tl::EC_FIELD_ELEMENT l, l2, l3;
    std::memset(&l, 0, sizeof(l));
    random_below(l.words, kP);
    // Setting the low bit rules out an all-zero λ, which would make Z zero and turn the point into
    // infinity.
    l.words[0] |= 1;
    tl::ec_GFp_mont_felem_sqr(ref, &l2, &l);
    tl::ec_GFp_mont_felem_mul(ref, &l3, &l2, &l);
    // Jacobian coordinates stand for x = X/Z^2 and y = Y/Z^3, so scaling X by λ^2, Y by λ^3 and Z
    // by λ keeps the same affine point while changing all three words groups the kernels see.
    tl::ec_GFp_mont_felem_mul(ref, &p.X, &p.X, &l2);
    tl::ec_GFp_mont_felem_mul(ref, &p.Y, &p.Y, &l3);
    tl::ec_GFp_mont_felem_mul(ref, &p.Z, &p.Z, &l);
    return p;
  }
  static void pack(BN_ULONG out[12], const tl::EC_JACOBIAN_POINT& p) {
    // The kernels take a point as 12 consecutive words: X at 0, Y at 4, Z at 8. unpack reverses
    // this layout, so the two must change together.
    std::memcpy(out, p.X.words, 32);
    std::memcpy(out + 4, p.Y.words, 32);
    std::memcpy(out + 8, p.Z.words, 32);
  }
  static tl::EC_JACOBIAN_POINT unpack(const BN_ULONG in[12]) {
    tl::EC_JACOBIAN_POINT p;
    std::memset(&p, 0, sizeof(p));
    std::memcpy(p.X.words, in, 32);
    std::memcpy(p.Y.words, in + 4, 32);
    std::memcpy(p.Z.words, in + 8, 32);
    return p;
  }
  bool same_point(const tl::EC_JACOBIAN_POINT& a, const tl::EC_JACOBIAN_POINT& b) {
    // One point has many Jacobian triples, and the kernels may end with another Z than the generic
    // formulas. Results of the two methods are therefore compared as points, while two forms of
    // the same kernel are compared by bytes.
    return tl::ec_GFp_simple_points_equal(ref, &a, &b) != 0;
  }
  static bool reduced(const BN_ULONG* w, int n_words) {
    // Checks each four-word coordinate on its own against p; for a 12-word point that is X, Y and
    // Z. A coordinate equal to p counts as unreduced.
    for (int i = 0; i < n_words; i += 4) {
      if (!less_than(w + i, kP)) return false;
    }
    return true;
  }
};

bool have(std::initializer_list<const char*> flags) {
  // An empty answer means that none of the listed flags is missing.
  return tl::missing_cpu_flag(std::vector<const char*>(flags)).empty();
}

TEST_F(P256Test, FieldAndOrderKernelsMatchTheGenericArithmetic) {
  // The montx kernels are called directly below, bypassing the dispatcher, so this check is what
  // keeps their instructions from running on a processor without them.
  const bool mulx = have({"bmi2", "adx"});
  const auto values = field_values(300);
  for (size_t i = 0; i < values.size(); i++) {
    // There are 305 values, and 7 shares no factor with 305, so the index i * 7 + 3 visits each
    // value once as b. For example, i = 0 pairs zero with entry 3, and i = 100 gives 703 % 305 =
    // 93.
    const BN_ULONG *a = values[i].data(), *b = values[(i * 7 + 3) % values.size()].data();
    tl::EC_FIELD_ELEMENT fa, fb, want;
    std::memset(&fa, 0, sizeof(fa));
    std::memset(&fb, 0, sizeof(fb));
    std::memcpy(fa.words, a, 32);
    std::memcpy(fb.words, b, 32);
    BN_ULONG got[4];
    tl::ec_GFp_mont_felem_mul(ref, &want, &fa, &fb);
    tl::ecp_nistz256_mul_montq(got, a, b);
    // Comparing bytes asks for more than congruence: a kernel that returned the right value plus p
    // would fail here.
    ASSERT_EQ(0, std::memcmp(got, want.words, 32)) << "mul " << i;
    if (mulx) {
      tl::ecp_nistz256_mul_montx(got, a, b);
      ASSERT_EQ(0, std::memcmp(got, want.words, 32)) << "mulx " << i;
    }
    tl::ec_GFp_mont_felem_sqr(ref, &want, &fa);
    tl::ecp_nistz256_sqr_montq(got, a);
    ASSERT_EQ(0, std::memcmp(got, want.words, 32)) << "sqr " << i;
    if (mulx) {
      tl::ecp_nistz256_sqr_montx(got, a);
      ASSERT_EQ(0, std::memcmp(got, want.words, 32)) << "sqrx " << i;
    }
    tl::ecp_nistz256_mul_mont(got, a, b);  // in place, dispatched
    // The squaring check above overwrote want, so the product is computed again before the
    // in-place result is compared with it.
    tl::ec_GFp_mont_felem_mul(ref, &want, &fa, &fb);
    BN_ULONG in_place[4];
    std::memcpy(in_place, a, 32);
    // Output and first operand are the same buffer, so this fails if a kernel writes a result word
    // before it has finished reading a.
    tl::ecp_nistz256_mul_mont(in_place, in_place, b);
    ASSERT_EQ(0, std::memcmp(in_place, want.words, 32));
    // Negation: p - a, and 0 for 0.
    tl::ecp_nistz256_neg(got, a);
    tl::ec_felem_neg(ref, &want, &fa);
    ASSERT_EQ(0, std::memcmp(got, want.words, 32)) << "neg " << i;
  }
  // Modulo n, against the order's Montgomery context (inputs below n).
  for (int i = 0; i < 300; i++) {
    BN_ULONG a[4], b[4], want[4], got[4];
    random_below(a, kN);
    random_below(b, kN);
    if (i == 0) std::memset(a, 0, sizeof(a));
    // n - 1 is the largest valid input. The low word of n is not zero, so subtracting one there
    // needs no borrow.
    if (i == 1) std::memcpy(a, kN, 32), a[0] -= 1;
    tl::bn_mod_mul_montgomery_small(want, a, b, 4, &g->order);
    tl::ecp_nistz256_ord_mul_montq(got, a, b);
    ASSERT_EQ(0, std::memcmp(got, want, 32)) << "ord mul " << i;
    if (mulx) {
      tl::ecp_nistz256_ord_mul_montx(got, a, b);
      ASSERT_EQ(0, std::memcmp(got, want, 32)) << "ord mulx " << i;
    }
    // The squaring kernel takes a repeat count, and rep cycles through 1 to 5. The reference
    // multiplies want by itself rep times, so rep = 3 corresponds to a^8 with the Montgomery
    // factors carried along in both.
    const BN_ULONG rep = 1 + static_cast<BN_ULONG>(i % 5);
    std::memcpy(want, a, 32);
    for (BN_ULONG k = 0; k < rep; k++)
      tl::bn_mod_mul_montgomery_small(want, want, want, 4, &g->order);
    tl::ecp_nistz256_ord_sqr_montq(got, a, rep);
    ASSERT_EQ(0, std::memcmp(got, want, 32)) << "ord sqr " << i;
    if (mulx) {
      tl::ecp_nistz256_ord_sqr_montx(got, a, rep);
      ASSERT_EQ(0, std::memcmp(got, want, 32)) << "ord sqrx " << i;
    }
  }
}

TEST_F(P256Test, PointKernelFormsAgreeAndMatchTheGenericAddition) {
  const bool mulx = have({"bmi2", "adx"});
  for (int i = 0; i < 60; i++) {
    const tl::EC_JACOBIAN_POINT a = random_point(), b = random_point();
    tl::EC_JACOBIAN_POINT neg_a = a, inf, want;
    std::memset(&inf, 0, sizeof(inf));
    // Only Y is replaced, so neg_a keeps the X and Z of a. The kernel then meets operands that
    // differ in nothing but the sign of Y.
    tl::ec_felem_neg(ref, &neg_a.Y, &a.Y);
    // (second operand, expected) including infinity on either side, equal and opposite.
    struct Case {
      tl::EC_JACOBIAN_POINT x, y;
    };
    // Equal and opposite operands have the same x, where the ordinary addition formula breaks
    // down: {a, a} has to come out as a doubling and {a, neg_a} as infinity. The first operand of
    // each case is also doubled below, which covers doubling infinity.
    const Case cases[] = {{a, b}, {a, a}, {a, neg_a}, {a, inf}, {inf, b}, {inf, inf}};
    for (const Case& c : cases) {
      BN_ULONG pa[12], pb[12], q[12], x[12];
      pack(pa, c.x);
      pack(pb, c.y);
      tl::ec_GFp_mont_add(ref, &want, &c.x, &c.y);
      tl::ecp_nistz256_point_addq(q, pa, pb);
      ASSERT_TRUE(same_point(unpack(q), want)) << i;
      ASSERT_TRUE(reduced(q, 12));
      if (mulx) {
        tl::ecp_nistz256_point_addx(x, pa, pb);
        // The two forms must agree on the words, not merely on the point, so the result does not
        // depend on which one the dispatcher picks.
        ASSERT_EQ(0, std::memcmp(q, x, sizeof(q)));
      }
      tl::ec_GFp_mont_dbl(ref, &want, &c.x);
      tl::ecp_nistz256_point_doubleq(q, pa);
      ASSERT_TRUE(same_point(unpack(q), want));
      if (mulx) {
        tl::ecp_nistz256_point_doublex(x, pa);
        ASSERT_EQ(0, std::memcmp(q, x, sizeof(q)));
      }
      // In place through the dispatcher.
      tl::ecp_nistz256_point_double(pa, pa);
      // q still holds the output of the direct doubling kernel, so the dispatched in-place call
      // has to reproduce it exactly.
      ASSERT_EQ(0, std::memcmp(q, pa, sizeof(q)));
    }
    // Mixed addition with an affine second operand (Z = 1), and the all-zero affine point.
    tl::EC_FIELD_ELEMENT bx, by;
    // The mixed kernel takes only X and Y, with Z = 1 implied, so b is first brought to affine
    // form. Its coordinates stay in Montgomery form.
    ASSERT_TRUE(tl::ec_GFp_mont_point_get_affine_coordinates(ref, &b, &bx, &by));
    BN_ULONG pa[12], aff[8], q[12], x[12];
    pack(pa, a);
    std::memcpy(aff, bx.words, 32);
    std::memcpy(aff + 4, by.words, 32);
    tl::ec_GFp_mont_add(ref, &want, &a, &b);
    tl::ecp_nistz256_point_add_affineq(q, pa, aff);
    ASSERT_TRUE(same_point(unpack(q), want));
    if (mulx) {
      tl::ecp_nistz256_point_add_affinex(x, pa, aff);
      ASSERT_EQ(0, std::memcmp(q, x, sizeof(q)));
    }
    // An affine operand has no Z to mark infinity, so eight zero words stand for it. Adding them
    // must return pa word for word, not just an equal point.
    const BN_ULONG zero8[8] = {};
    tl::ecp_nistz256_point_add_affine(q, pa, zero8);
    ASSERT_EQ(0, std::memcmp(q, pa, sizeof(q)));
    // With infinity on the left, the affine operand is copied out and given a Z of one. That one
    // is in Montgomery form, hence ec_felem_one instead of the integer 1.
    BN_ULONG inf12[12] = {};
    tl::ecp_nistz256_point_add_affine(q, inf12, aff);
    ASSERT_EQ(0, std::memcmp(q, aff, 64));
    ASSERT_EQ(0, std::memcmp(q + 8, tl::ec_felem_one(g)->words, 32));
  }
}

TEST_F(P256Test, SelectionFormsReturnTheIndexedEntryOrZero) {
  const bool avx2 = have({"avx2"});
  // The tables hold random words instead of points, since selection only copies: 16 entries of 12
  // words for w5 and 64 entries of 8 words for w7.
  BN_ULONG t5[16][12], t7[64][8];
  for (auto& e : t5)
    for (auto& w : e) w = rng();
  for (auto& e : t7)
    for (auto& w : e) w = rng();
  for (int idx = 0; idx <= 64; idx++) {
    BN_ULONG want7[8] = {}, got7[8];
    // Indices count from one: idx = 1 picks t7[0] and idx = 64 picks t7[63]. Index 0 picks nothing
    // and must give zeros, which the affine addition treats as infinity.
    if (idx > 0) std::memcpy(want7, t7[idx - 1], sizeof(want7));
    tl::ecp_nistz256_select_w7_nohw(got7, t7, idx);
    ASSERT_EQ(0, std::memcmp(got7, want7, sizeof(want7))) << idx;
    if (avx2) {
      tl::ecp_nistz256_avx2_select_w7(got7, t7, idx);
      ASSERT_EQ(0, std::memcmp(got7, want7, sizeof(want7))) << idx;
    }
    // The smaller table ends at 16, so larger indices are used for w7 alone.
    if (idx > 16) continue;
    BN_ULONG want5[12] = {}, got5[12];
    if (idx > 0) std::memcpy(want5, t5[idx - 1], sizeof(want5));
    tl::ecp_nistz256_select_w5_nohw(got5, t5, idx);
    ASSERT_EQ(0, std::memcmp(got5, want5, sizeof(want5))) << idx;
    if (avx2) {
      tl::ecp_nistz256_avx2_select_w5(got5, t5, idx);
      ASSERT_EQ(0, std::memcmp(got5, want5, sizeof(want5))) << idx;
    }
  }
}

TEST_F(P256Test, ScalarMultiplicationsMatchTheGenericMethod) {
  const bool mulx = have({"bmi2", "adx"});
  // Edge scalars: 0, 1, 2, n - 1, n, n + 1, 2^255 - 1, 2^255, (n - 1)/2, (n + 1)/2, 2^256 - 1.
  std::vector<std::array<BN_ULONG, 4>> scalars = {
      {0, 0, 0, 0},
      {1, 0, 0, 0},
      {2, 0, 0, 0},
      {kN[0] - 1, kN[1], kN[2], kN[3]},
      {kN[0], kN[1], kN[2], kN[3]},
      {kN[0] + 1, kN[1], kN[2], kN[3]},
      {~0ull, ~0ull, ~0ull, 0x7fffffffffffffffull},
      {0, 0, 0, 0x8000000000000000ull},
      {(kN[0] >> 1) | (kN[1] << 63), (kN[1] >> 1) | (kN[2] << 63), (kN[2] >> 1) | (kN[3] << 63),
       kN[3] >> 1},
      {((kN[0] >> 1) | (kN[1] << 63)) + 1, (kN[1] >> 1) | (kN[2] << 63),
       (kN[2] >> 1) | (kN[3] << 63), kN[3] >> 1},
      {~0ull, ~0ull, ~0ull, ~0ull}};
  for (int i = 0; i < 25; i++) {
    tl::EC_ORDER_SCALAR s = random_scalar();
    scalars.push_back({s.words[0], s.words[1], s.words[2], s.words[3]});
  }
  for (size_t i = 0; i < scalars.size(); i++) {
    const tl::EC_ORDER_SCALAR k = scalar_of(scalars[i].data());
    // The generic method takes scalars below n; the kernel reduces any 256-bit value.
    tl::EC_ORDER_SCALAR k_red = k;
    // One subtraction of n is enough, because 2n is above 2^256: n becomes 0 and n + 1 becomes 1.
    // The fifth word is the carry, zero here since k fits in four words. The temporary array lives
    // until the call returns.
    tl::ec_scalar_reduce_once(
        ref, &k_red,
        (std::array<BN_ULONG, 5>{k.words[0], k.words[1], k.words[2], k.words[3], 0}).data());
    const tl::EC_JACOBIAN_POINT p = random_point();
    tl::EC_JACOBIAN_POINT want, got;
    tl::ec_GFp_mont_mul(ref, &want, &p, &k_red);
    BN_ULONG pp[12], alt[12], fast[12];
    pack(pp, p);
    // The kernel gets the unreduced k, while the reference result was computed from k_red.
    tl::p256_montjscalarmul_alt(alt, k.words, pp);
    ASSERT_TRUE(same_point(unpack(alt), want)) << "scalar " << i;
    ASSERT_TRUE(reduced(alt, 12));
    // Reached for the scalars 0 and n. The kernel must clear X and Y as well, not just return some
    // triple with Z = 0.
    if (tl::ec_point_is_at_infinity(ref, &want)) {
      const BN_ULONG zero[12] = {};
      ASSERT_EQ(0, std::memcmp(alt, zero, sizeof(zero)));
    }
    if (mulx) {
      tl::p256_montjscalarmul(fast, k.words, pp);
      ASSERT_EQ(0, std::memcmp(alt, fast, sizeof(alt))) << "scalar " << i;
    }
    // Through the method: mul, mul_base, mul_public (both halves and the sum).
    if (!less_than(k.words, kN)) continue;
    g->meth->mul(g, &got, &p, &k);
    ASSERT_TRUE(same_point(got, want));
    tl::ec_GFp_mont_mul_base(ref, &want, &k);
    g->meth->mul_base(g, &got, &k);
    ASSERT_TRUE(same_point(got, want)) << "base " << i;
    const tl::EC_ORDER_SCALAR k2 = random_scalar();
    // The sum is k·G + k2·p. The generic side computes it as a batch with a single point.
    tl::ec_GFp_mont_mul_public_batch(ref, &want, &k, &p, &k2, 1);
    g->meth->mul_public(g, &got, &k, &p, &k2);
    ASSERT_TRUE(same_point(got, want)) << "public " << i;
    // P = G with equal scalars: the final addition meets equal points.
    tl::ec_GFp_mont_mul_public_batch(ref, &want, &k, &g->generator.raw, &k, 1);
    g->meth->mul_public(g, &got, &k, &g->generator.raw, &k);
    ASSERT_TRUE(same_point(got, want)) << "public equal " << i;
  }
  // A point at infinity (Z = 0 with X, Y nonzero) multiplies to the all-zero triple.
  BN_ULONG inf[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}, out[12];
  const BN_ULONG three[4] = {3, 0, 0, 0};
  tl::p256_montjscalarmul_alt(out, three, inf);
  for (BN_ULONG w : out) ASSERT_EQ(0u, w);
}

TEST_F(P256Test, InversionsAndTheXCoordinateCheck) {
  // Order inversion (constant time and binary), field inversion, against the generic ones.
  for (int i = 0; i < 40; i++) {
    tl::EC_ORDER_SCALAR a = random_scalar(), want, got;
    if (i == 0) std::memset(a.words, 0, 32);
    if (i == 1) a = scalar_of(std::array<BN_ULONG, 4>{1, 0, 0, 0}.data());
    if (i == 2) a = scalar_of(std::array<BN_ULONG, 4>{kN[0] - 1, kN[1], kN[2], kN[3]}.data());
    tl::ec_simple_scalar_inv0_montgomery(ref, &want, &a);
    g->meth->scalar_inv0_montgomery(g, &got, &a);
    ASSERT_EQ(0, std::memcmp(got.words, want.words, 32)) << i;
    BN_ULONG inv[4];
    const int ok = tl::beeu_mod_inverse_vartime(inv, a.words, kN);
    // Zero has no inverse. The constant-time form is still compared with the generic result above,
    // but the binary one must report failure, and the remaining checks need a real inverse.
    if (i == 0) {
      ASSERT_EQ(0, ok);
      continue;
    }
    ASSERT_EQ(1, ok);
    BN_ULONG prod[4], mont_inv[4];
    // inv is a plain a^-1. Multiplying by RR, which is R^2, gives a^-1·R, and the next Montgomery
    // multiplication by a removes that R. The product is therefore the plain integer 1, words {1,
    // 0, 0, 0}.
    tl::bn_mod_mul_montgomery_small(mont_inv, inv, g->order.RR.d, 4, &g->order);
    tl::bn_mod_mul_montgomery_small(prod, mont_inv, a.words, 4, &g->order);  // a·a^-1
    ASSERT_EQ(1u, prod[0]);
    ASSERT_EQ(0u, prod[1] | prod[2] | prod[3]);
    if (i == 1 || i == 2) {
      ASSERT_EQ(0, std::memcmp(inv, a.words, 32));  // 1 and n - 1 are their own inverses
    }
    ASSERT_EQ(1, g->meth->scalar_to_montgomery_inv_vartime(g, &got, &a));
    ASSERT_EQ(1, tl::ec_simple_scalar_to_montgomery_inv_vartime(ref, &want, &a));
    ASSERT_EQ(0, std::memcmp(got.words, want.words, 32));
  }
  for (int i = 0; i < 20; i++) {
    const tl::EC_JACOBIAN_POINT p = random_point();
    tl::EC_FIELD_ELEMENT wx, wy, gx, gy;
    ASSERT_TRUE(tl::ec_GFp_mont_point_get_affine_coordinates(ref, &p, &wx, &wy));
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &p, &gx, &gy));
    // Affine coordinates are unique once reduced, so unlike Jacobian triples they can be compared
    // by bytes.
    ASSERT_EQ(0, std::memcmp(gx.words, wx.words, 32));
    ASSERT_EQ(0, std::memcmp(gy.words, wy.words, 32));
    // Only one coordinate asked for.
    tl::EC_FIELD_ELEMENT only;
    ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &p, nullptr, &only));
    ASSERT_EQ(0, std::memcmp(only.words, wy.words, 32));
  }
  tl::EC_JACOBIAN_POINT inf;
  std::memset(&inf, 0, sizeof(inf));
  // Empties the error queue so that the error read below can only come from the infinity case.
  tl::ERR_clear_error();
  tl::EC_FIELD_ELEMENT x;
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &x, nullptr));
  EXPECT_EQ(std::make_pair(tl::kErrLibEc, tl::kEcReasonPointAtInfinity), ec_test::last_error());
  tl::EC_ORDER_SCALAR r = random_scalar();
  // Infinity has no x-coordinate, so no r may match it.
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &inf, &r));

  // A point whose x lies in [n, p): r = x - n must be accepted (the r + n branch), and
  // the check must agree with the generic one for random points and wrong r.
  tl::BIGNUM *xbn = tl::BN_new(), *rhs = tl::BN_new(), *y = tl::BN_new(), *t = tl::BN_new();
  tl::BN_CTX* ctx = tl::BN_CTX_new();
  // The search starts at n and steps up by one until x^3 - 3x + b is a square modulo p. About half
  // of all x qualify, so it ends after a few steps, far below p.
  ASSERT_TRUE(tl::BN_copy(xbn, &g->order.N));
  tl::BIGNUM* b = tl::BN_new();
  ASSERT_TRUE(tl::EC_GROUP_get_curve_GFp(g, nullptr, nullptr, b, nullptr));
  for (;;) {
    ASSERT_TRUE(tl::BN_add_word(xbn, 1));
    // rhs = x^3 - 3x + b mod p
    ASSERT_TRUE(tl::BN_mod_mul(t, xbn, xbn, &g->field.N, ctx));
    ASSERT_TRUE(tl::BN_mod_mul(rhs, t, xbn, &g->field.N, ctx));
    ASSERT_TRUE(tl::BN_copy(t, xbn));
    ASSERT_TRUE(tl::BN_mul_word(t, 3));
    ASSERT_TRUE(tl::BN_sub(rhs, rhs, t));
    ASSERT_TRUE(tl::BN_add(rhs, rhs, b));
    // The subtraction above can leave rhs negative; BN_nnmod brings it into 0 to p - 1 before the
    // square root is tried.
    ASSERT_TRUE(tl::BN_nnmod(rhs, rhs, &g->field.N, ctx));
    if (tl::BN_mod_sqrt(y, rhs, &g->field.N, ctx) != nullptr) break;
    // A failed square root leaves an error in the queue, which is dropped before the next
    // candidate.
    tl::ERR_clear_error();
  }
  tl::EC_POINT* pt = tl::EC_POINT_new(g);
  ASSERT_TRUE(tl::EC_POINT_set_affine_coordinates_GFp(g, pt, xbn, y, nullptr));
  // This is x mod n, since x lies between n and 2n. If the search stopped at x = n + 5, r would be
  // 5, and only r + n equals the real x-coordinate.
  ASSERT_TRUE(tl::BN_sub(t, xbn, &g->order.N));
  tl::EC_ORDER_SCALAR rr;
  ASSERT_TRUE(tl::ec_bignum_to_scalar(g, &rr, t));
  EXPECT_EQ(1, g->meth->cmp_x_coordinate(g, &pt->raw, &rr));
  EXPECT_EQ(1, tl::ec_GFp_mont_cmp_x_coordinate(ref, &pt->raw, &rr));
  rr.words[0] ^= 1;
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &pt->raw, &rr));
  // r with r + n >= p is refused without reduction.
  BN_ULONG big[4];
  BN_ULONG borrow = 0;
  for (int i = 0; i < 4; i++) {  // p - n
    // A negative difference wraps in 128 bits, so bit 64 of d is the borrow for the next word. In
    // word 2, 0 - (2^64 - 1) - 1 leaves a zero word and a borrow of one.
    const unsigned __int128 d = static_cast<unsigned __int128>(kP[i]) - kN[i] - borrow;
    big[i] = static_cast<BN_ULONG>(d);
    borrow = static_cast<BN_ULONG>(d >> 64) & 1;
  }
  // With r = p - n, r + n is exactly p, the smallest sum that is no longer a valid field value.
  rr = scalar_of(big);
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &pt->raw, &rr));
  for (int i = 0; i < 20; i++) {
    const tl::EC_JACOBIAN_POINT p = random_point();
    tl::EC_ORDER_SCALAR xr;
    ASSERT_TRUE(tl::ec_get_x_coordinate_as_scalar(ref, &xr, &p));
    EXPECT_EQ(1, g->meth->cmp_x_coordinate(g, &p, &xr));
    // Flips bit 68 of r, so the value no longer matches the point's x modulo n.
    xr.words[1] ^= 0x10;
    EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &p, &xr));
  }
  tl::EC_POINT_free(pt);
  tl::BN_free(xbn);
  tl::BN_free(rhs);
  tl::BN_free(y);
  tl::BN_free(t);
  tl::BN_free(b);
  tl::BN_CTX_free(ctx);
}

}  // namespace
