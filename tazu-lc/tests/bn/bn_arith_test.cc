// Big-number arithmetic against GMP on random operands of many sizes and on the
// word-size edges, plus the fixed cases where the width rules matter.

#include <vector>

#include "tests/bn/bn_test_util.h"

namespace tazu_lc {
namespace {

// Word counts of the random operands: every small size, the Comba and Karatsuba
// boundaries, and a few large ones.
const std::vector<unsigned> kSizes = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64, 65};

// GoogleTest builds a new fixture object for each test, so ctx_ and ops_ start afresh every time.
// Within one test the operands are drawn from ops_ in sequence, and an extra draw in the middle
// moves the ones that come after it.
class BnArithTest : public ::testing::Test {
 protected:
  // The error queue belongs to the thread and outlives a test, so entries left by an earlier test
  // must go before last_error() is compared with an expected pair.
  void SetUp() override { ERR_clear_error(); }
  BnCtxPtr ctx_{BN_CTX_new()};
  Operands ops_{0x6a09e667f3bcc908ull};

  // Operand pairs: the edges against each other, and random values of every size pair.
  std::vector<std::pair<Mpz, Mpz>> pairs(bool with_negative) {
    std::vector<std::pair<Mpz, Mpz>> out;
    const auto edges = Operands::edges(with_negative);
    // Both loops run over the same list, so n edge values give n² ordered pairs. That brings in a
    // value with itself (difference zero) and two values in either order (difference of either
    // sign).
    for (const Mpz& a : edges) {
      for (const Mpz& b : edges) out.emplace_back(a, b);
    }
    for (unsigned sa : kSizes) {
      // The conditional keeps the second count at 1 or more. For sa = 8 the counts are 1, 2, 7, 8,
      // 9 and 17; for sa = 1 they are 1, 2, 1, 1, 2 and 17, where a repeated count still gets a
      // new draw. With 17 sizes this adds 102 pairs.
      for (unsigned sb : {1u, 2u, sa > 1 ? sa - 1 : 1u, sa, sa + 1, 17u}) {
        out.emplace_back(with_negative ? ops_.signed_words(sa) : ops_.words(sa),
                         with_negative ? ops_.signed_words(sb) : ops_.words(sb));
      }
    }
    return out;
  }
};

TEST_F(BnArithTest, AddSubMatchGmpWithSignsAndAliasing) {
  for (const auto& [a, b] : pairs(true)) {
    BnPtr x = from_mpz(a), y = from_mpz(b), r = new_bn();
    Mpz want;
    mpz_add(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_add(r.get(), x.get(), y.get()));
    EXPECT_BN_EQ_MPZ(r.get(), want) << a.hex() << " + " << b.hex();
    // A signed sum may be shorter than its operands, and the result has to be trimmed: 2^64 + (-1)
    // starts from a two-word operand and leaves 2^64 - 1, which must be stored at width 1.
    EXPECT_EQ(r->width, bn_minimal_width(r.get()));
    // GMP has no negative zero, so the sign of a zero result is checked directly: 5 + (-5) must
    // leave neg clear.
    EXPECT_FALSE(BN_is_zero(r.get()) && r->neg);
    mpz_sub(want.get(), a.get(), b.get());
    ASSERT_TRUE(BN_sub(r.get(), x.get(), y.get()));
    EXPECT_BN_EQ_MPZ(r.get(), want) << a.hex() << " - " << b.hex();
    EXPECT_FALSE(BN_is_zero(r.get()) && r->neg);
    // r aliasing an operand.
    BnPtr x2 = from_mpz(a);
    // want still holds a - b from the step above, so this check has to come before want is set to
    // the sum again.
    ASSERT_TRUE(BN_sub(x2.get(), x2.get(), y.get()));
    EXPECT_BN_EQ_MPZ(x2.get(), want);
    BnPtr y2 = from_mpz(b);
    // Here the second operand is the destination, where the subtraction above used the first, so
    // both alias positions are tried.
    ASSERT_TRUE(BN_add(y2.get(), x.get(), y2.get()));
    mpz_add(want.get(), a.get(), b.get());
    EXPECT_BN_EQ_MPZ(y2.get(), want);
  }
}

TEST_F(BnArithTest, UnsignedConstTimeFormsKeepTheirWidths) {
  for (const auto& [a0, b0] : pairs(false)) {
    Mpz a = a0, b = b0;
    // The unsigned subtraction needs the larger operand first. The pair itself is const, which is
    // why the swap works on copies.
    if (mpz_cmp(a.get(), b.get()) < 0) mpz_swap(a.get(), b.get());
    // b padded to a's width plus two zero words: the surplus must be ignored.
    BnPtr x = from_mpz(a),
          y = from_mpz(b, static_cast<int>((mpz_sizeinbase(a.get(), 2) + 63) / 64) + 2);
    BnPtr r = new_bn();
    ASSERT_TRUE(bn_uadd_consttime(r.get(), x.get(), y.get()));
    Mpz want;
    mpz_add(want.get(), a.get(), b.get());
    EXPECT_BN_EQ_MPZ(r.get(), want);
    // The sum gets one word more than the wider operand whether or not a carry occurs, so the
    // width gives nothing away about the values. For a of 65 bits y is stored in (65 + 63) / 64 +
    // 2 = 4 words; with x at 2 words the sum has width 5.
    EXPECT_EQ(r->width, std::max(x->width, y->width) + 1);
    ASSERT_TRUE(bn_usub_consttime(r.get(), x.get(), y.get()));
    mpz_sub(want.get(), a.get(), b.get());
    EXPECT_BN_EQ_MPZ(r.get(), want);
    // The difference keeps the width of x even though y is stored wider, and high zero words are
    // not trimmed.
    EXPECT_EQ(r->width, x->width);
    // Equal operands are left out because their difference is zero in either order, which is no
    // error. For all others y is below x and the swapped call must report a borrow.
    if (mpz_cmp(a.get(), b.get()) != 0) {
      EXPECT_FALSE(BN_usub(r.get(), y.get(), x.get()));
      EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonArg2LtArg3));
    }
  }
}

TEST_F(BnArithTest, WordAdditionSubtractionAndMultiplication) {
  const BN_ULONG words[] = {
      0, 1, 2, 3, 5, 0xffffffffffffffffull, 0x8000000000000000ull, 0x123456789abcdefull};
  for (const Mpz& a : Operands::edges(true)) {
    for (BN_ULONG w : words) {
      Mpz wz;
      // Imports one 8-byte word in native byte order. mpz_set_ui would take an unsigned long,
      // which is not 64 bits wide on every platform.
      mpz_import(wz.get(), 1, -1, 8, 0, 0, &w);
      Mpz want;
      BnPtr r = from_mpz(a);
      ASSERT_TRUE(BN_add_word(r.get(), w));
      mpz_add(want.get(), a.get(), wz.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << a.hex() << " + word " << w;
      // The word functions work in place, so r holds a + w by now and each operation needs a fresh
      // copy of a.
      r = from_mpz(a);
      ASSERT_TRUE(BN_sub_word(r.get(), w));
      mpz_sub(want.get(), a.get(), wz.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << a.hex() << " - word " << w;
      EXPECT_FALSE(BN_is_zero(r.get()) && r->neg);
      r = from_mpz(a);
      ASSERT_TRUE(BN_mul_word(r.get(), w));
      mpz_mul(want.get(), a.get(), wz.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << a.hex() << " * word " << w;
    }
  }
}

TEST_F(BnArithTest, ProductsAndSquaresOfEveryShapeMatchGmp) {
  // Widths that take the Comba, schoolbook, Karatsuba and partial-Karatsuba paths.
  const std::vector<std::pair<unsigned, unsigned>> shapes = {
      {1, 1},   {4, 4},   {8, 8},   {8, 7},   {16, 16}, {16, 17}, {17, 16},   {16, 18},   {31, 32},
      {32, 31}, {32, 32}, {33, 32}, {48, 49}, {64, 64}, {65, 64}, {100, 101}, {128, 127}, {3, 40}};
  for (const auto& [sa, sb] : shapes) {
    for (int round = 0; round < 3; round++) {
      const Mpz a = round == 2 ? Mpz([&] {
        // All-ones operands maximise every carry.
        Mpz m;
        // 2^(64·sa) - 1 is sa words of ones. For sa = 1 the square is 2^128 - 2^65 + 1, whose high
        // word is 2^64 - 2 and whose low word is 1.
        mpz_setbit(m.get(), sa * 64);
        mpz_sub_ui(m.get(), m.get(), 1);
        return m;
      }())
                               : ops_.words(sa);
      const Mpz b = round == 2 ? Mpz([&] {
        Mpz m;
        mpz_setbit(m.get(), sb * 64);
        mpz_sub_ui(m.get(), m.get(), 1);
        return m;
      }())
                               : ops_.words(sb);
      // The widths are passed explicitly so that the shape under test stays sa by sb even if a
      // drawn number has a zero top word.
      BnPtr x = from_mpz(a, static_cast<int>(sa)), y = from_mpz(b, static_cast<int>(sb));
      BnPtr r = new_bn();
      ASSERT_TRUE(bn_mul_consttime(r.get(), x.get(), y.get(), ctx_.get()));
      Mpz want;
      mpz_mul(want.get(), a.get(), b.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << sa << "x" << sb;
      // The product width is the sum of the operand widths whatever the values are; a short
      // product keeps its zero top words.
      EXPECT_EQ(r->width, static_cast<int>(sa + sb));
      // r still holds the previous product, so the square must also set the width anew: for the
      // 3x40 shape it goes from 43 words to 6.
      ASSERT_TRUE(bn_sqr_consttime(r.get(), x.get(), ctx_.get()));
      mpz_mul(want.get(), a.get(), a.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << sa << " squared";
      EXPECT_EQ(r->width, static_cast<int>(2 * sa));
      // In place: the result goes through a temporary.
      ASSERT_TRUE(bn_mul_impl(x.get(), x.get(), y.get(), ctx_.get()));
      // want was overwritten by the square, so the product is computed again. x now holds the
      // product and is not used as an operand after this.
      mpz_mul(want.get(), a.get(), b.get());
      EXPECT_BN_EQ_MPZ(x.get(), want);
    }
  }
  // Signs of the public form, and a zero operand.
  for (const auto& [a, b] : pairs(true)) {
    BnPtr x = from_mpz(a), y = from_mpz(b), r = new_bn();
    ASSERT_TRUE(BN_mul(r.get(), x.get(), y.get(), ctx_.get()));
    Mpz want;
    mpz_mul(want.get(), a.get(), b.get());
    EXPECT_BN_EQ_MPZ(r.get(), want);
  }
  BnPtr neg = from_mpz(Mpz("-1")), two = from_mpz(Mpz("2")), r = new_bn();
  // The constant-time form takes no signs: -1 · 2 is refused here, while BN_mul above handles the
  // same kind of operands.
  EXPECT_FALSE(bn_mul_consttime(r.get(), neg.get(), two.get(), ctx_.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNegativeNumber));
}

TEST_F(BnArithTest, DivisionTruncatesTowardZeroLikeGmp) {
  for (const auto& [a, b] : pairs(true)) {
    // GMP traps on a zero divisor, so these pairs are skipped; what the library does with one is
    // checked at the end of the test.
    if (mpz_sgn(b.get()) == 0) continue;
    BnPtr x = from_mpz(a), y = from_mpz(b), q = new_bn(), r = new_bn();
    ASSERT_TRUE(BN_div(q.get(), r.get(), x.get(), y.get(), ctx_.get()));
    Mpz wq, wr;
    // This GMP form rounds the quotient toward zero and gives the remainder the sign of the
    // numerator: -7 / 2 is -3 with remainder -1.
    mpz_tdiv_qr(wq.get(), wr.get(), a.get(), b.get());
    EXPECT_BN_EQ_MPZ(q.get(), wq) << a.hex() << " / " << b.hex();
    EXPECT_BN_EQ_MPZ(r.get(), wr) << a.hex() << " % " << b.hex();
    EXPECT_FALSE(BN_is_zero(q.get()) && q->neg);
    ASSERT_TRUE(BN_nnmod(r.get(), x.get(), y.get(), ctx_.get()));
    Mpz m;
    mpz_abs(m.get(), b.get());
    // BN_nnmod moves the remainder into [0, |b|): for -7 and -3 the truncated remainder is -1 and
    // the expected value is 2. This overwrites wr, so the truncated remainder had to be compared
    // first.
    mpz_mod(wr.get(), a.get(), m.get());
    EXPECT_BN_EQ_MPZ(r.get(), wr);
    // The quotient written over the numerator.
    ASSERT_TRUE(BN_div(x.get(), nullptr, x.get(), y.get(), ctx_.get()));
    EXPECT_BN_EQ_MPZ(x.get(), wq);
  }
  // Divisors whose top word is 1 (normalisation by 63 bits), of exactly 64 and 128 bits
  // (a whole word), and numerators that force the add-back step.
  for (const char* d :
       {"1ffffffffffffffff", "ffffffffffffffff", "ffffffffffffffffffffffffffffffff",
        "10000000000000000ffffffffffffffff", "8000000000000000000000000000000000000001"}) {
    for (int i = 0; i < 20; i++) {
      // The numerator has 1 to 6 words, so with a one-word draw and a two-word divisor the
      // quotient is zero and the remainder is the numerator itself.
      Mpz div(d), num = ops_.words(1 + static_cast<unsigned>(i % 6));
      if (i % 4 == 0) mpz_mul(num.get(), div.get(), ops_.words(2).get());  // exact multiples
      if (i % 4 == 1) {
        mpz_mul(num.get(), div.get(), ops_.words(2).get());
        // k·d - 1 has quotient k - 1 and remainder d - 1, the largest remainder possible, so a
        // quotient digit that is one too high shows up at once.
        mpz_sub_ui(num.get(), num.get(), 1);  // one below a multiple
      }
      BnPtr x = from_mpz(num), y = from_mpz(div), q = new_bn(), r = new_bn();
      ASSERT_TRUE(BN_div(q.get(), r.get(), x.get(), y.get(), ctx_.get()));
      Mpz wq, wr;
      mpz_tdiv_qr(wq.get(), wr.get(), num.get(), div.get());
      EXPECT_BN_EQ_MPZ(q.get(), wq);
      EXPECT_BN_EQ_MPZ(r.get(), wr);
    }
  }
  BnPtr x = from_mpz(Mpz("7")), zero = new_bn();
  EXPECT_FALSE(BN_div(x.get(), nullptr, x.get(), zero.get(), ctx_.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonDivByZero));
}

TEST_F(BnArithTest, ModularProductsAndSquaresMatchGmp) {
  for (unsigned sm : {1u, 2u, 5u, 16u, 33u}) {
    for (int i = 0; i < 6; i++) {
      // a is signed and one word longer than the modulus, so the functions have to reduce it
      // themselves. mpz_mod never gives a negative result, which makes the expected value lie in
      // [0, m) for a negative a too.
      Mpz m = ops_.words(sm), a = ops_.signed_words(sm + 1), b = ops_.words(sm);
      BnPtr x = from_mpz(a), y = from_mpz(b), mod = from_mpz(m), r = new_bn();
      Mpz want;
      ASSERT_TRUE(BN_mod_mul(r.get(), x.get(), y.get(), mod.get(), ctx_.get()));
      mpz_mul(want.get(), a.get(), b.get());
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);
      ASSERT_TRUE(BN_mod_mul(r.get(), x.get(), x.get(), mod.get(), ctx_.get()));
      mpz_mul(want.get(), a.get(), a.get());
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);
      ASSERT_TRUE(BN_mod_sqr(r.get(), y.get(), mod.get(), ctx_.get()));
      mpz_mul(want.get(), b.get(), b.get());
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);
    }
  }
}

TEST_F(BnArithTest, ConstantTimeModularToolkitMatchesGmp) {
  for (unsigned sm : {1u, 2u, 3u, 8u, 17u}) {
    for (int i = 0; i < 8; i++) {
      Mpz m = ops_.words(sm);
      Mpz a = ops_.below(m), b = ops_.below(m);
      if (i == 0) {  // m - 1 twice
        // Reduced operands cannot give a larger sum than this: 2m - 2, which one subtraction of m
        // brings to m - 2. With b equal to a, the subtraction below is checked on a zero
        // difference.
        mpz_sub_ui(a.get(), m.get(), 1);
        b = a;
      }
      BnPtr x = from_mpz(a), y = from_mpz(b), mod = from_mpz(m), r = new_bn();
      Mpz want;
      ASSERT_TRUE(bn_mod_add_consttime(r.get(), x.get(), y.get(), mod.get(), ctx_.get()));
      mpz_add(want.get(), a.get(), b.get());
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);
      EXPECT_EQ(r->width, mod->width);
      ASSERT_TRUE(bn_mod_sub_consttime(r.get(), x.get(), y.get(), mod.get(), ctx_.get()));
      mpz_sub(want.get(), a.get(), b.get());
      // A negative difference wraps by one modulus: 2 - 5 modulo 7 is 4.
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);
      EXPECT_EQ(r->width, mod->width);
      // Shifts run from 0 to 129, so they include no shift at all and shifts by more than two
      // whole words.
      const int shift = static_cast<int>(ops_.next() % 130);
      ASSERT_TRUE(bn_mod_lshift_consttime(r.get(), x.get(), shift, mod.get(), ctx_.get()));
      mpz_mul_2exp(want.get(), a.get(), static_cast<mp_bitcnt_t>(shift));
      mpz_mod(want.get(), want.get(), m.get());
      EXPECT_BN_EQ_MPZ(r.get(), want);

      // Bit-serial division with a public lower bound on the divisor's size.
      Mpz n = ops_.words(sm + 3);
      BnPtr num = from_mpz(n), q = new_bn();
      // The bound must not exceed the real bit length of the divisor, so it is drawn from 0 up to
      // and including that length: for m = 7 one of 0, 1, 2 and 3.
      const unsigned min_bits =
          static_cast<unsigned>(ops_.next() % (mpz_sizeinbase(m.get(), 2) + 1));
      ASSERT_TRUE(bn_div_consttime(q.get(), r.get(), num.get(), mod.get(), min_bits, ctx_.get()));
      Mpz wq, wr;
      mpz_tdiv_qr(wq.get(), wr.get(), n.get(), m.get());
      EXPECT_BN_EQ_MPZ(q.get(), wq);
      EXPECT_BN_EQ_MPZ(r.get(), wr);
      // The quotient keeps the width of the numerator and the remainder that of the divisor,
      // whatever their values are.
      EXPECT_EQ(q->width, num->width);
      EXPECT_EQ(r->width, mod->width);
    }
  }
  // 100 / 7 with a 3-bit bound.
  BnPtr n = from_mpz(Mpz("64")), d = from_mpz(Mpz("7")), q = new_bn(), r = new_bn();
  // Mpz reads hexadecimal text: "64" is 100 and "e" is 14, and 14 · 7 + 2 = 100.
  ASSERT_TRUE(bn_div_consttime(q.get(), r.get(), n.get(), d.get(), 3, ctx_.get()));
  EXPECT_BN_EQ_MPZ(q.get(), Mpz("e"));
  EXPECT_BN_EQ_MPZ(r.get(), Mpz("2"));
}

TEST_F(BnArithTest, SixteenBitRemaindersMatchGmpForEveryDivisorShape) {
  std::vector<uint16_t> divisors = {0,   1,   2,    3,    5,     7,     255,
                                    256, 257, 3671, 8161, 32768, 65521, 65535};
  for (int i = 0; i < 30; i++) divisors.push_back(static_cast<uint16_t>(ops_.next()));
  std::vector<Mpz> values = Operands::edges(true);
  for (unsigned s : kSizes) values.push_back(ops_.signed_words(s));
  for (const Mpz& v : values) {
    BnPtr x = from_mpz(v);
    for (uint16_t d : divisors) {
      // Divisors 0 and 1 both expect 0. The branch below also keeps a zero divisor away from GMP,
      // which would trap.
      uint16_t want = 0;
      if (d > 1) {
        // The sign of the number is ignored: -5 with divisor 3 expects 2, the remainder of 5, and
        // not 1.
        Mpz abs;
        mpz_abs(abs.get(), v.get());
        want = static_cast<uint16_t>(mpz_fdiv_ui(abs.get(), d));
      }
      EXPECT_EQ(bn_mod_u16_consttime(x.get(), d), want) << v.hex() << " mod " << d;
    }
  }
}

TEST_F(BnArithTest, ShiftsMatchGmp) {
  std::vector<Mpz> values = Operands::edges(true);
  for (unsigned s : kSizes) values.push_back(ops_.signed_words(s));
  for (const Mpz& v : values) {
    BnPtr x = from_mpz(v);
    Mpz mag;
    mpz_abs(mag.get(), v.get());
    // The counts lie on and around multiples of 64. The last one, 1100, clears the short values
    // completely but leaves bits in the 33-word and longer ones.
    for (int n : {0, 1, 2, 63, 64, 65, 127, 128, 129, 200, 1100}) {
      BnPtr r = new_bn();
      Mpz want;
      ASSERT_TRUE(BN_lshift(r.get(), x.get(), n));
      mpz_mul_2exp(want.get(), v.get(), static_cast<mp_bitcnt_t>(n));
      EXPECT_BN_EQ_MPZ(r.get(), want);
      ASSERT_TRUE(BN_rshift(r.get(), x.get(), n));
      // Right shifts act on the magnitude and so round toward zero: -5 shifted by 1 is -2, and -1
      // shifted by 1 is a zero that must not keep its sign.
      mpz_tdiv_q_2exp(want.get(), v.get(), static_cast<mp_bitcnt_t>(n));
      EXPECT_BN_EQ_MPZ(r.get(), want);
      EXPECT_FALSE(BN_is_zero(r.get()) && r->neg);
      // Secret-count shift of the magnitude at a fixed width.
      if (static_cast<unsigned>(n) <= 64u * static_cast<unsigned>(x->width)) {
        // The guard lets in counts up to and including the full width in bits, where the result is
        // zero. The width of the result stays that of x even when high words become zero.
        BnPtr m = from_mpz(mag, x->width);
        ASSERT_TRUE(bn_rshift_secret_shift(r.get(), m.get(), static_cast<unsigned>(n), ctx_.get()));
        mpz_tdiv_q_2exp(want.get(), mag.get(), static_cast<mp_bitcnt_t>(n));
        EXPECT_BN_EQ_MPZ(r.get(), want);
        EXPECT_EQ(r->width, x->width);
      }
      // Truncation to n bits and single bits.
      BnPtr t = from_mpz(v);
      ASSERT_TRUE(BN_mask_bits(t.get(), n));
      // The mask also acts on the magnitude and keeps the sign: -5 cut to 2 bits is -1, and -4 cut
      // to 2 bits is a plain zero.
      mpz_tdiv_r_2exp(want.get(), v.get(), static_cast<mp_bitcnt_t>(n));
      EXPECT_BN_EQ_MPZ(t.get(), want);
      EXPECT_FALSE(BN_is_zero(t.get()) && t->neg);
      t = from_mpz(v);
      ASSERT_TRUE(BN_set_bit(t.get(), n));
      // BN_set_bit works on the magnitude, whereas mpz_setbit treats a negative number as two's
      // complement. Setting bit 1 of -5 must give -7, but GMP would find that bit already set, so
      // the sign is taken off and put back.
      mpz_abs(want.get(), v.get());
      mpz_setbit(want.get(), static_cast<mp_bitcnt_t>(n));
      if (mpz_sgn(v.get()) < 0) mpz_neg(want.get(), want.get());
      EXPECT_BN_EQ_MPZ(t.get(), want);
    }
    BnPtr r = new_bn();
    Mpz want;
    ASSERT_TRUE(BN_lshift1(r.get(), x.get()));
    mpz_mul_2exp(want.get(), v.get(), 1);
    EXPECT_BN_EQ_MPZ(r.get(), want);
    ASSERT_TRUE(BN_rshift1(r.get(), x.get()));
    mpz_tdiv_q_2exp(want.get(), v.get(), 1);
    EXPECT_BN_EQ_MPZ(r.get(), want);
    // Zero needs its own answer in both checks: mpz_scan1 finds no set bit in it, and
    // mpz_sizeinbase reports 1 digit for it where BN_num_bits gives 0.
    EXPECT_EQ(BN_count_low_zero_bits(x.get()),
              mpz_sgn(v.get()) == 0 ? 0 : static_cast<int>(mpz_scan1(v.get(), 0)));
    EXPECT_EQ(BN_num_bits(x.get()), mpz_sgn(v.get()) == 0 ? 0u : mpz_sizeinbase(v.get(), 2));
  }
  BnPtr x = from_mpz(Mpz("3")), r = new_bn();
  EXPECT_FALSE(BN_lshift(r.get(), x.get(), -1));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNegativeNumber));
  EXPECT_FALSE(BN_rshift(r.get(), x.get(), -1));
  EXPECT_FALSE(BN_set_bit(x.get(), -1));
  EXPECT_FALSE(BN_mask_bits(x.get(), -1));
}

TEST_F(BnArithTest, ComparisonsIgnoreWidthAndOrderBySign) {
  std::vector<Mpz> values = Operands::edges(true);
  for (unsigned s : {1u, 2u, 5u}) values.push_back(ops_.signed_words(s));
  for (const Mpz& a : values) {
    for (const Mpz& b : values) {
      // Stored with surplus zero words so widths differ from values.
      BnPtr x = from_mpz(a, 3), y = from_mpz(b);
      // Only the sign of GMP's result has a meaning, so it is folded to -1, 0 or 1 before the
      // exact comparison: a result of 7 becomes 1 - 0 = 1.
      const int want = mpz_cmp(a.get(), b.get());
      EXPECT_EQ(BN_cmp(x.get(), y.get()), (want > 0) - (want < 0)) << a.hex() << " " << b.hex();
      const int want_abs = mpz_cmpabs(a.get(), b.get());
      EXPECT_EQ(BN_ucmp(x.get(), y.get()), (want_abs > 0) - (want_abs < 0));
      // Equality includes the sign: 5 and -5 compare as 0 in BN_ucmp but are not equal here.
      EXPECT_EQ(BN_equal_consttime(x.get(), y.get()), want == 0);
    }
  }
  BnPtr five = from_mpz(Mpz("5"));
  // Null has a fixed place in the order: two nulls are equal, and null sorts after a number, also
  // when that number is the word 0.
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(five.get(), nullptr), -1);
  EXPECT_EQ(BN_cmp(nullptr, five.get()), 1);
  EXPECT_EQ(BN_cmp_word(nullptr, 0), 1);
  BnPtr zero3 = from_mpz(Mpz("0"), 3);
  EXPECT_EQ(BN_cmp_word(zero3.get(), 0), 0);
  EXPECT_EQ(BN_cmp_word(from_mpz(Mpz("-1")).get(), 0), -1);
  // BN_is_one: words 1,1 is not one; words 1,0 is.
  BnPtr w = new_bn();
  // bn_wexpand only makes room, so the words and the width are set by hand. Words 1,1 stand for
  // 2^64 + 1, which a look at the low word alone would take for one; the last case makes the
  // number -1.
  ASSERT_TRUE(bn_wexpand(w.get(), 2));
  w->d[0] = 1;
  w->d[1] = 1;
  w->width = 2;
  EXPECT_FALSE(BN_is_one(w.get()));
  w->d[1] = 0;
  EXPECT_TRUE(BN_is_one(w.get()));
  w->neg = 1;
  EXPECT_FALSE(BN_is_one(w.get()));
}

}  // namespace
}  // namespace tazu_lc
