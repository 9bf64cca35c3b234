// Arithmetic modulo p = 2^255 - 19: every field step in both multiplication forms against
// an exact BIGNUM model of the step (the weak steps are defined to the bit, not only
// modulo p), and the edge values the steps must get right.

#include "crypto/curve25519/field.h"

#include <gtest/gtest.h>

#include "crypto/curve25519/internal.h"
#include "crypto/curve25519/mul_alt.h"
#include "crypto/curve25519/mul_bmi2_adx.h"
#include "curve25519_support.h"

namespace tazu_lc {
namespace {

using test::Bn;
using test::W4;

// The steps of one form behind one signature, so tests can loop over forms.
struct FieldForm {
  const char* name;
  void (*mul)(u64*, const u64*, const u64*);
  void (*sqr)(u64*, const u64*);
  // Takes a five-word output: one fold leaves lo + 38*hi, which stays below 39 * 2^256 and so
  // needs a fifth word.
  void (*mul5)(u64*, const u64*, const u64*);
  // Takes an eight-word output for the whole 512-bit product, with no reduction at all.
  void (*mul8)(u64*, const u64*, const u64*);
  void (*mul_canonical)(u64*, const u64*, const u64*);
};

// The lambdas capture nothing, so they convert to the plain function pointers of FieldForm. They
// also give both forms identical signatures, whatever the exact declarations behind M are.
template <class M>
FieldForm form_of(const char* name) {
  return {name,
          [](u64* z, const u64* x, const u64* y) { M::mul(z, x, y); },
          [](u64* z, const u64* x) { M::sqr(z, x); },
          [](u64* z, const u64* x, const u64* y) { M::mul5(z, x, y); },
          [](u64* z, const u64* x, const u64* y) { M::mul8(z, x, y); },
          [](u64* z, const u64* x, const u64* y) { mul_canonical<M>(z, x, y); }};
}

std::vector<FieldForm> forms() {
  std::vector<FieldForm> f = {form_of<MulAdc>("alt")};
  // The second form is listed only when the CPU reports the instructions it needs, since calling
  // it elsewhere would fault. On such a machine the tests still pass, but cover the first form
  // alone.
  if (test::cpu_has_bmi2_adx()) f.push_back(form_of<MulxAdx>("bmi2_adx"));
  return f;
}

// The first fold of x*y: lo + 38*hi, exact.
Bn model_mul5(const W4& x, const W4& y) {
  Bn bx = test::bn_from_words(x.data(), 4), by = test::bn_from_words(y.data(), 4);
  Bn prod(BN_new()), lo(BN_new()), hi(BN_new());
  BN_mul(prod.get(), bx.get(), by.get(), test::bn_ctx());
  BN_copy(lo.get(), prod.get());
  BN_mask_bits(lo.get(), 256);
  BN_rshift(hi.get(), prod.get(), 256);
  // 2^255 is 19 modulo p, so 2^256 is 38, and each unit of the high half can be added back as 38
  // without changing the residue.
  BN_mul_word(hi.get(), 38);
  BN_add(lo.get(), lo.get(), hi.get());
  return lo;
}

// The bit-255 fold: (h mod 2^255) + 19 * floor(h / 2^255), exact.
Bn model_fold255(const BIGNUM* h) {
  Bn lo(BN_dup(h)), t(BN_new());
  BN_mask_bits(lo.get(), 255);
  BN_rshift(t.get(), h, 255);
  // After model_mul5 the part above bit 255 is at most 77, so this adds at most 1463 and the
  // result fits in four words. It may still be p or slightly more, because nothing is subtracted
  // at the end.
  BN_mul_word(t.get(), 19);
  BN_add(lo.get(), lo.get(), t.get());
  return lo;
}

// Chains the two folds in the order the weak multiplication is held to. The result is one
// particular representative of x*y, so callers can compare all four words instead of testing
// congruence.
W4 model_weak_mul(const W4& x, const W4& y) {
  return test::w4(model_fold255(model_mul5(x, y).get()).get());
}

W4 canonical(const W4& x) {
  Bn b = test::bn_from_words(x.data(), 4);
  return test::w4(test::bn_mod(b.get(), test::bn_p()).get());
}

W4 from_u64(u64 v) { return {v, 0, 0, 0}; }
W4 p_plus(u64 v) {  // p + v for small v (no carry past word 0 for v <= 18)
  W4 r = test::kP;
  // Word 0 of p is 0xffffffffffffffed. Adding 18 makes it all ones, and 19 would wrap it to 0 and
  // lose the carry.
  r[0] += v;
  return r;
}

// The expected values are computed once per input pair, outside the loop over forms, so both forms
// must hit the same bits. The generator has a fixed seed, which makes a failing pair come back on
// the next run.
TEST(Curve25519Field, ProductsMatchTheExactModelInBothForms) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 3000; i++) {
    const W4 x = test::edgy_words(rng), y = test::edgy_words(rng);
    const Bn h5 = model_mul5(x, y);
    const W4 weak = model_weak_mul(x, y);
    const W4 weak_sq = model_weak_mul(x, x);
    const W4 canon = canonical(weak);
    Bn bx = test::bn_from_words(x.data(), 4), by = test::bn_from_words(y.data(), 4);
    Bn full(BN_new());
    BN_mul(full.get(), bx.get(), by.get(), test::bn_ctx());
    for (const FieldForm& f : forms()) {
      SCOPED_TRACE(std::string(f.name) + " x=" + test::hex_of(x) + " y=" + test::hex_of(y));
      u64 z5[5], z8[8];
      W4 z;
      f.mul5(z5, x.data(), y.data());
      EXPECT_EQ(BN_cmp(test::bn_from_words(z5, 5).get(), h5.get()), 0);
      f.mul8(z8, x.data(), y.data());
      EXPECT_EQ(BN_cmp(test::bn_from_words(z8, 8).get(), full.get()), 0);
      f.mul(z.data(), x.data(), y.data());
      EXPECT_EQ(z, weak);
      f.sqr(z.data(), x.data());
      // sqr has no model of its own: it must give exactly the words that the weak product of x
      // with itself gives, so a squaring that is merely congruent fails.
      EXPECT_EQ(z, weak_sq);
      f.mul_canonical(z.data(), x.data(), y.data());
      EXPECT_EQ(z, canon);
    }
  }
}

TEST(Curve25519Field, WeakAndCanonicalProductEdges) {
  const W4 pm1 = {test::kP[0] - 1, test::kP[1], test::kP[2], test::kP[3]};
  Bn p1369(BN_dup(test::bn_p()));
  // For (2^256 - 1)^2 the low half is 1 and the high half 2^256 - 2, so the first fold gives 38 *
  // 2^256 - 75. Its part above bit 255 is 75 and the rest is 2^255 - 75. Adding 19 * 75 = 1425
  // gives 2^255 + 1350, which is p + 1369.
  BN_add_word(p1369.get(), 1369);
  // Weak products are not canonical: p*p gives p, (2^256 - 1)^2 gives p + 1369.
  const struct {
    W4 x, y, weak, canonical;
  } cases[] = {
      {test::kP, test::kP, test::kP, from_u64(0)},
      {test::kOnes, test::kOnes, test::w4(p1369.get()), from_u64(1369)},
      {pm1, pm1, p_plus(1), from_u64(1)},
  };
  for (const FieldForm& f : forms()) {
    SCOPED_TRACE(f.name);
    for (const auto& c : cases) {
      W4 z;
      f.mul(z.data(), c.x.data(), c.y.data());
      EXPECT_EQ(z, c.weak);
      f.mul_canonical(z.data(), c.x.data(), c.y.data());
      EXPECT_EQ(z, c.canonical);
      // Output over the inputs.
      W4 a = c.x;
      // Squaring can be held against c.weak because each row has x equal to y. A row with two
      // different factors would need a separate expected square.
      f.sqr(a.data(), a.data());
      EXPECT_EQ(a, c.weak);
      a = c.x;
      f.mul_canonical(a.data(), a.data(), c.y.data());
      EXPECT_EQ(a, c.canonical);
    }
  }
}

TEST(Curve25519Field, CanonicalReductionAndNegation) {
  const W4 two_255_m1 = {~0ull, ~0ull, ~0ull, 0x7fffffffffffffffull};
  const W4 two_255 = {0, 0, 0, 0x8000000000000000ull};
  // 2p is 2^256 - 38, hence the low word 2^64 - 38. The all-ones input is 2p + 37, so reaching 37
  // takes two subtractions of p; one would leave p + 37.
  const W4 two_p = {0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull};
  const struct {
    W4 in, out;
  } reductions[] = {{test::kP, from_u64(0)},     {two_255_m1, from_u64(18)},
                    {two_255, from_u64(19)},     {two_p, from_u64(0)},
                    {test::kOnes, from_u64(37)}, {from_u64(5), from_u64(5)},
                    {p_plus(18), from_u64(18)}};
  for (const auto& r : reductions) {
    W4 z;
    reduce_canonical(z.data(), r.in.data());
    EXPECT_EQ(z, r.out) << test::hex_of(r.in);
  }
  std::mt19937_64 rng(2);
  for (int i = 0; i < 2000; i++) {
    const W4 x = test::edgy_words(rng);
    W4 z;
    reduce_canonical(z.data(), x.data());
    EXPECT_EQ(z, canonical(x)) << test::hex_of(x);
  }

  const W4 pm1 = {test::kP[0] - 1, test::kP[1], test::kP[2], test::kP[3]};
  const struct {
    W4 in, out;
  } negations[] = {
      {from_u64(0), from_u64(0)}, {test::kP, from_u64(0)}, {from_u64(1), pm1}, {pm1, from_u64(1)}};
  // Negating 0 or p must give 0 and not p, so the result has to be canonical even where p - x
  // would be p itself. Each row is then repeated with the output over the input.
  for (const auto& n : negations) {
    W4 z, in_place = n.in;
    bignum_neg_p25519(z.data(), n.in.data());
    EXPECT_EQ(z, n.out) << test::hex_of(n.in);
    bignum_neg_p25519(in_place.data(), in_place.data());
    EXPECT_EQ(in_place, n.out);
  }
}

TEST(Curve25519Field, AdditiveStepsStayCongruentAndWithinTheirBounds) {
  std::mt19937_64 rng(3);
  const BIGNUM* p = test::bn_p();
  Bn two_p(BN_new()), two_256(BN_new());
  BN_lshift1(two_p.get(), p);
  BN_set_bit(two_256.get(), 256);
  auto bn = [](const u64* w, size_t n) { return test::bn_from_words(w, n); };
  // Tests a = b modulo p through the difference. That difference may be negative, as after a
  // subtraction with x < y, but a multiple of p leaves remainder 0 whatever its sign.
  auto congruent = [&](const BIGNUM* a, const BIGNUM* b) {
    Bn d(BN_new());
    BN_sub(d.get(), a, b);
    return BN_is_zero(test::bn_mod(d.get(), p).get());
  };
  for (int i = 0; i < 3000; i++) {
    W4 x = test::edgy_words(rng), y = test::edgy_words(rng);
    // add2p needs x or y below 2p; sub2p needs y <= x + 2p, which holds for y < 2p.
    W4 small = canonical(y);
    Bn bx = bn(x.data(), 4), bs = bn(small.data(), 4);
    W4 z;
    Bn expect(BN_new());

    // x may be any four-word value, so the true sum can pass 2^256. The step is therefore checked
    // modulo p and not word for word.
    add2p(z.data(), x.data(), small.data());
    BN_add(expect.get(), bx.get(), bs.get());
    EXPECT_TRUE(congruent(bn(z.data(), 4).get(), expect.get()));

    sub2p(z.data(), x.data(), small.data());
    BN_sub(expect.get(), bx.get(), bs.get());
    EXPECT_TRUE(congruent(bn(z.data(), 4).get(), expect.get()));

    muladd_small(z.data(), 121666, x.data(), y.data());
    Bn by = bn(y.data(), 4);
    BN_copy(expect.get(), bx.get());
    BN_mul_word(expect.get(), 121666);
    BN_add(expect.get(), expect.get(), by.get());
    EXPECT_TRUE(congruent(bn(z.data(), 4).get(), expect.get()));
    // The bound matters beyond congruence: a result below 2p meets the operand condition of add2p
    // and sub2p, so it can be passed on without a further reduction.
    EXPECT_LT(BN_cmp(bn(z.data(), 4).get(), two_p.get()), 0);

    // Five-word steps on real products.
    u64 a5[5], b5[5];
    // One form is enough to build these inputs, as the product test already holds mul5 of both
    // forms to the same exact value. Real products also keep a5 and b5 within the range that a
    // fold can produce.
    MulAdc::mul5(a5, x.data(), y.data());
    MulAdc::mul5(b5, y.data(), small.data());
    sub5_offset(z.data(), a5, b5);
    BN_sub(expect.get(), bn(a5, 5).get(), bn(b5, 5).get());
    EXPECT_TRUE(congruent(bn(z.data(), 4).get(), expect.get()));
    EXPECT_LT(BN_cmp(bn(z.data(), 4).get(), two_p.get()), 0);
    add5(z.data(), a5, b5);
    BN_add(expect.get(), bn(a5, 5).get(), bn(b5, 5).get());
    EXPECT_TRUE(congruent(bn(z.data(), 4).get(), expect.get()));
    EXPECT_LT(BN_cmp(bn(z.data(), 4).get(), two_p.get()), 0);
  }
  // 0 - 1 gives 2p - 1.
  W4 z;
  const W4 zero{}, one = from_u64(1);
  sub2p(z.data(), zero.data(), one.data());
  EXPECT_EQ(z, (W4{0xffffffffffffffd9ull, ~0ull, ~0ull, ~0ull}));
}

// Zero has no inverse, so the rows for 0 and p fix the convention that the answer is 0. p - 1
// stands for -1 and is its own inverse, and p + 1 must act as 1.
TEST(Curve25519Field, InversionIsExactAndCanonical) {
  const W4 pm1 = {test::kP[0] - 1, test::kP[1], test::kP[2], test::kP[3]};
  const struct {
    W4 in, out;
  } fixed[] = {{from_u64(0), from_u64(0)},
               {test::kP, from_u64(0)},
               {from_u64(1), from_u64(1)},
               {pm1, pm1},
               {p_plus(1), from_u64(1)}};
  for (const auto& c : fixed) {
    W4 z;
    inv_p25519(z.data(), c.in.data());
    EXPECT_EQ(z, c.out) << test::hex_of(c.in);
  }
  std::mt19937_64 rng(4);
  for (int i = 0; i < 3000; i++) {
    const W4 x = test::edgy_words(rng);
    W4 z;
    inv_p25519(z.data(), x.data());
    Bn bx = test::bn_from_words(x.data(), 4);
    Bn expect(BN_new());
    Bn reduced = test::bn_mod(bx.get(), test::bn_p());
    // BN_mod_inverse fails on 0, so that case is set by hand to the 0 that inv_p25519 must return.
    // The edgy inputs can include multiples of p.
    if (BN_is_zero(reduced.get())) {
      BN_zero(expect.get());
    } else {
      BN_mod_inverse(expect.get(), reduced.get(), test::bn_p(), test::bn_ctx());
    }
    ASSERT_EQ(z, test::w4(expect.get())) << test::hex_of(x);
  }
}

}  // namespace
}  // namespace tazu_lc
