// Inverses, GCD, LCM, Jacobi symbols, square roots, primality and prime generation
// against GMP, known primes and Carmichael numbers.

#include <vector>

#include "tests/bn/bn_test_util.h"

namespace tazu_lc {
namespace {

// Shared state for the tests below. GoogleTest builds a new fixture for each test, so the
// generator restarts from the same seed and one test's draws don't shift another's operands.
// Within a test the order of draws matters: adding or removing one changes the operands that
// follow.
class BnNumberTheoryTest : public ::testing::Test {
 protected:
  // Several tests compare last_error() with an exact library and reason pair, so the queue starts
  // empty.
  void SetUp() override { ERR_clear_error(); }
  BnCtxPtr ctx_{BN_CTX_new()};
  Operands ops_{0xa54ff53a5f1d36f1ull};

  Mpz random_prime(unsigned bits) {
    Mpz p = ops_.bits(bits);
    // mpz_nextprime returns a prime strictly above the drawn value, so a draw just below a power
    // of two could yield one bit more than asked.
    mpz_nextprime(p.get(), p.get());
    return p;
  }
};

TEST_F(BnNumberTheoryTest, InversesMatchGmpForOddEvenAndBlindedPaths) {
  for (unsigned w : {1u, 2u, 3u, 8u, 16u}) {
    for (int i = 0; i < 6; i++) {
      Mpz n = ops_.words(w);
      if (i % 2 == 0)
        mpz_setbit(n.get(), 0);
      else
        mpz_clrbit(n.get(), 0);
      // Clearing the low bit can turn a one-word draw of 1 into 0, and setting it can leave 1.
      // Neither modulus is useful here, and zero would break the reduction.
      if (mpz_cmp_ui(n.get(), 2) < 0) continue;
      Mpz a = ops_.below(n);
      Mpz want;
      // GMP decides both the expected status and the value; want is meaningful only when this is
      // true.
      const bool invertible = mpz_invert(want.get(), a.get(), n.get()) != 0;
      BnPtr ab = from_mpz(a), nb = from_mpz(n), r = new_bn();
      // -1 is neither expected result, so a call that forgot to write the flag would fail the
      // check.
      int no_inverse = -1;
      // Any modulus: the constant-time extended Euclid.
      const int ok = bn_mod_inverse_consttime(r.get(), &no_inverse, ab.get(), nb.get(), ctx_.get());
      EXPECT_EQ(ok, invertible ? 1 : 0) << a.hex() << " mod " << n.hex();
      EXPECT_EQ(no_inverse, invertible ? 0 : 1);
      if (invertible) {
        EXPECT_BN_EQ_MPZ(r.get(), want);
      }
      // The public entry point also reduces a negative or large a first.
      Mpz big;
      // The input becomes -(a + n), which is negative and larger in magnitude than n, yet
      // invertible exactly when a is. For a = 3 and n = 7 it is -10, congruent to 4, whose inverse
      // is 2.
      mpz_add(big.get(), a.get(), n.get());
      mpz_neg(big.get(), big.get());
      BnPtr bigb = from_mpz(big);
      // Passing nullptr asks for a newly allocated result, which the test then owns. A null return
      // here stands for "no inverse".
      BIGNUM* inv = BN_mod_inverse(nullptr, bigb.get(), nb.get(), ctx_.get());
      EXPECT_EQ(inv != nullptr, invertible);
      if (inv != nullptr) {
        Mpz want_neg;
        mpz_invert(want_neg.get(), big.get(), n.get());
        EXPECT_BN_EQ_MPZ(inv, want_neg);
      }
      // Runs for the null result as well, which BN_free accepts.
      BN_free(inv);
      // This variant takes odd moduli only; InverseEdgeCases checks how it refuses an even one.
      if (mpz_odd_p(n.get())) {
        ASSERT_EQ(BN_mod_inverse_odd(r.get(), &no_inverse, ab.get(), nb.get(), ctx_.get()),
                  invertible ? 1 : 0);
        if (invertible) {
          EXPECT_BN_EQ_MPZ(r.get(), want);
        }
      }
    }
    // The blinded form, modulo a prime (with a composite modulus the random blinding
    // factor itself may share a factor with it, as it can for a toy RSA modulus).
    Mpz p = ops_.words(w);
    mpz_nextprime(p.get(), p.get());
    for (int i = 0; i < 3; i++) {
      const Mpz a = ops_.below(p);
      Mpz want;
      // With a below the prime p, the one value without an inverse is 0.
      const bool invertible = mpz_invert(want.get(), a.get(), p.get()) != 0;
      BnPtr ab = from_mpz(a), pb = from_mpz(p), r = new_bn();
      MontPtr mont(BN_MONT_CTX_new_for_modulus(pb.get(), ctx_.get()));
      int no_inverse = -1;
      EXPECT_EQ(BN_mod_inverse_blinded(r.get(), &no_inverse, ab.get(), mont.get(), ctx_.get()),
                invertible ? 1 : 0);
      if (invertible) {
        EXPECT_BN_EQ_MPZ(r.get(), want);
      }
    }
  }
  // Modulo a prime by Fermat, in public and secret forms.
  const Mpz p = random_prime(512);
  BnPtr pb = from_mpz(p);
  MontPtr mont(BN_MONT_CTX_new_for_modulus(pb.get(), ctx_.get()));
  const Mpz a = ops_.below(p);
  BnPtr ab = from_mpz(a), r = new_bn();
  Mpz want;
  // The return value is not checked: p is prime, so the comparison relies on the 512-bit draw of a
  // being nonzero.
  mpz_invert(want.get(), a.get(), p.get());
  ASSERT_TRUE(bn_mod_inverse_prime(r.get(), ab.get(), pb.get(), ctx_.get(), mont.get()));
  EXPECT_BN_EQ_MPZ(r.get(), want);
  // Both prime-modulus forms must agree with the same GMP value; r is reused and overwritten.
  ASSERT_TRUE(bn_mod_inverse_secret_prime(r.get(), ab.get(), pb.get(), ctx_.get(), mont.get()));
  EXPECT_BN_EQ_MPZ(r.get(), want);
}

TEST_F(BnNumberTheoryTest, InverseEdgeCases) {
  struct Case {
    const char *a, *n;
    int ok;
    // Separates the two kinds of failure: 1 means the inverse doesn't exist, 0 means the call
    // succeeded or refused its arguments.
    int no_inverse;
    // Hex, or null where the call fails and r holds nothing to compare.
    const char* value;
  };
  // Modulo 1 every number is congruent to 0, so 0 counts as its own inverse. 3 · 3 = 9 is 1 mod 4,
  // so 3 inverts itself. The last row passes an a that is not below n: that is a refused argument,
  // so ok and no_inverse are both 0.
  const Case consttime_cases[] = {{"0", "1", 1, 0, "0"},
                                  {"0", "4", 0, 1, nullptr},
                                  {"2", "4", 0, 1, nullptr},
                                  {"3", "4", 1, 0, "3"},
                                  {"4", "4", 0, 0, nullptr}};
  for (const Case& c : consttime_cases) {
    BnPtr a = from_mpz(Mpz(c.a)), n = from_mpz(Mpz(c.n)), r = new_bn();
    int no_inverse = -1;
    EXPECT_EQ(bn_mod_inverse_consttime(r.get(), &no_inverse, a.get(), n.get(), ctx_.get()), c.ok)
        << c.a << " mod " << c.n;
    EXPECT_EQ(no_inverse, c.no_inverse);
    if (c.value != nullptr) {
      EXPECT_BN_EQ_MPZ(r.get(), Mpz(c.value));
    }
  }
  BnPtr zero = new_bn(), seven = from_mpz(Mpz("7")), eight = from_mpz(Mpz("8")), r = new_bn();
  int no_inverse = -1;
  EXPECT_FALSE(BN_mod_inverse_odd(r.get(), &no_inverse, zero.get(), seven.get(), ctx_.get()));
  EXPECT_EQ(no_inverse, 1);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNoInverse));
  // 7 does have an inverse mod 8 (7 · 7 = 49 = 6 · 8 + 1), so the refusal is due to the even
  // modulus alone. no_inverse still holds 1 from the call before, which makes the next check prove
  // that it is reset.
  EXPECT_FALSE(BN_mod_inverse_odd(r.get(), &no_inverse, seven.get(), eight.get(), ctx_.get()));
  EXPECT_EQ(no_inverse, 0);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonEvenModulus));
}

TEST_F(BnNumberTheoryTest, GcdLcmAndCoprimalityMatchGmp) {
  // The strings are hex, so the third pair is 12 and 18. The pairs with zero pin down gcd(0, 0) =
  // 0, gcd(0, 6) = 6 and gcd(1, 0) = 1.
  std::vector<std::pair<Mpz, Mpz>> pairs = {{Mpz("0"), Mpz("0")},
                                            {Mpz("0"), Mpz("6")},
                                            {Mpz("c"), Mpz("12")},
                                            {Mpz("1"), Mpz("0")},
                                            {Mpz("4"), Mpz("6")}};
  for (unsigned w : {1u, 2u, 5u, 16u}) {
    for (int i = 0; i < 5; i++) {
      // From two words up, b is drawn one word narrower than a, so operands of unequal width are
      // covered.
      Mpz common = ops_.words(1), a = ops_.words(w), b = ops_.words(w > 1 ? w - 1 : 1);
      // Even rounds force a shared factor and different powers of two. At i = 2 the shifts are 14
      // and 10, so the gcd has at least 2^10 in it; at i = 0 they are zero and just the common
      // word is shared. Odd rounds keep the independent draws.
      if (i % 2 == 0) {
        mpz_mul(a.get(), a.get(), common.get());
        mpz_mul(b.get(), b.get(), common.get());
        mpz_mul_2exp(a.get(), a.get(), static_cast<mp_bitcnt_t>(i * 7));
        mpz_mul_2exp(b.get(), b.get(), static_cast<mp_bitcnt_t>(i * 5));
      }
      pairs.emplace_back(a, b);
    }
  }
  for (const auto& [a, b] : pairs) {
    BnPtr ab = from_mpz(a), bb = from_mpz(b), r = new_bn();
    Mpz g;
    mpz_gcd(g.get(), a.get(), b.get());
    ASSERT_TRUE(BN_gcd(r.get(), ab.get(), bb.get(), ctx_.get()));
    EXPECT_BN_EQ_MPZ(r.get(), g) << a.hex() << ", " << b.hex();
    int coprime = -1;
    ASSERT_TRUE(bn_is_relatively_prime(&coprime, ab.get(), bb.get(), ctx_.get()));
    // The flag must be exactly 0 or 1, as it is compared with a bool.
    EXPECT_EQ(coprime, mpz_cmp_ui(g.get(), 1) == 0);
    // The gcd is zero only for the pair (0, 0), where the LCM as product divided by gcd would
    // divide by zero.
    if (mpz_sgn(g.get()) != 0) {
      ASSERT_TRUE(bn_lcm_consttime(r.get(), ab.get(), bb.get(), ctx_.get()));
      Mpz l;
      mpz_lcm(l.get(), a.get(), b.get());
      EXPECT_BN_EQ_MPZ(r.get(), l);
    }
  }
  unsigned shift = 0;
  BnPtr a = from_mpz(Mpz("c")), b = from_mpz(Mpz("12")), r = new_bn();
  // The result comes in two parts, an odd part in r and a power of two in shift. For 12 and 18 the
  // gcd 6 is 3 · 2^1, hence r = 3 and shift = 1.
  ASSERT_TRUE(bn_gcd_consttime(r.get(), &shift, a.get(), b.get(), ctx_.get()));
  EXPECT_EQ(shift, 1u);
  EXPECT_BN_EQ_MPZ(r.get(), Mpz("3"));
  BnPtr neg = from_mpz(Mpz("-4"));
  EXPECT_FALSE(bn_lcm_consttime(r.get(), neg.get(), b.get(), ctx_.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNegativeNumber));
}

TEST_F(BnNumberTheoryTest, JacobiSymbolsMatchGmp) {
  // (0/1) is 1 as an empty product, and (0/3) is 0 because 3 divides 0. 2 is a square mod 7 (3 · 3
  // = 9), while -1 is not, since 7 is 3 mod 4.
  const std::tuple<const char*, const char*, int> fixed[] = {
      {"0", "1", 1}, {"0", "3", 0}, {"2", "7", 1}, {"-1", "7", -1}};
  for (const auto& [a, b, want] : fixed) {
    EXPECT_EQ(bn_jacobi(from_mpz(Mpz(a)).get(), from_mpz(Mpz(b)).get(), ctx_.get()), want);
  }
  // -2 lies outside the symbol's range of -1, 0 and 1, so it can signal an error: here an even
  // lower argument, then a negative one.
  EXPECT_EQ(bn_jacobi(from_mpz(Mpz("3")).get(), from_mpz(Mpz("8")).get(), ctx_.get()), -2);
  EXPECT_EQ(bn_jacobi(from_mpz(Mpz("3")).get(), from_mpz(Mpz("-7")).get(), ctx_.get()), -2);
  for (unsigned w : {1u, 2u, 4u, 9u}) {
    for (int i = 0; i < 10; i++) {
      // b must be odd for the symbol to be defined. a is signed and one word wider, so reduction
      // and sign handling are exercised too.
      const Mpz b = ops_.odd_words(w), a = ops_.signed_words(w + 1);
      EXPECT_EQ(bn_jacobi(from_mpz(a).get(), from_mpz(b).get(), ctx_.get()),
                mpz_jacobi(a.get(), b.get()));
    }
  }
}

TEST_F(BnNumberTheoryTest, SquareRootsModuloPrimesOfEveryShape) {
  // p ≡ 3 (mod 4), p ≡ 5 (mod 8), and p ≡ 1 (mod 8) with growing powers of two in p - 1.
  std::vector<Mpz> primes;
  // Six primes from 64-bit draws, then six from 256-bit draws. Their residues mod 8 are left to
  // chance; the primes added afterwards guarantee the harder shapes.
  while (primes.size() < 12) {
    Mpz p = random_prime(primes.size() < 6 ? 64 : 256);
    primes.push_back(p);
  }
  // 2^255 - 19 (≡ 5 mod 8), the P-224 prime (p - 1 divisible by 2^96).
  primes.emplace_back("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  primes.emplace_back("ffffffffffffffffffffffffffffffff000000000000000000000001");
  // k from 4 to 11 makes p - 1 divisible by at least 2^k, and by more when c is even.
  for (int k = 4; k < 12; k++) {  // p = c·2^k + 1
    Mpz p = ops_.bits(200);
    mpz_mul_2exp(p.get(), p.get(), static_cast<mp_bitcnt_t>(k));
    mpz_add_ui(p.get(), p.get(), 1);
    // Draws a fresh c until p is a probable prime. k stays fixed, so the power of two is kept.
    while (!mpz_probab_prime_p(p.get(), 30)) {
      mpz_set_ui(p.get(), 0);
      Mpz c = ops_.bits(200);
      mpz_mul_2exp(p.get(), c.get(), static_cast<mp_bitcnt_t>(k));
      mpz_add_ui(p.get(), p.get(), 1);
    }
    primes.push_back(p);
  }
  for (const Mpz& p : primes) {
    BnPtr pb = from_mpz(p);
    for (int i = 0; i < 3; i++) {
      Mpz x = ops_.below(p), sq;
      // Squaring a known x guarantees that a root exists. The product is not reduced, so it can
      // exceed p in the first two rounds as well.
      mpz_mul(sq.get(), x.get(), x.get());
      if (i == 2) mpz_add(sq.get(), sq.get(), p.get());  // unreduced input
      BnPtr ab = from_mpz(sq);
      BIGNUM* root = BN_mod_sqrt(nullptr, ab.get(), pb.get(), ctx_.get());
      ASSERT_NE(root, nullptr) << p.hex();
      Mpz got = to_mpz(root), check;
      mpz_mul(check.get(), got.get(), got.get());
      mpz_sub(check.get(), check.get(), sq.get());
      // Both x and p - x are valid roots, so the square is checked instead of comparing with x.
      // For p = 7 and x = 5, a root of 2 gives 4 - 25 = -21, a multiple of 7.
      EXPECT_TRUE(mpz_divisible_p(check.get(), p.get())) << p.hex();
      EXPECT_LT(mpz_cmp(got.get(), p.get()), 0);
      BN_free(root);
    }
    // A non-residue has no root.
    Mpz nr("2");
    while (mpz_jacobi(nr.get(), p.get()) != -1) mpz_add_ui(nr.get(), nr.get(), 1);
    ERR_clear_error();
    // nr is the smallest non-residue from 2 up; for a prime p a Jacobi symbol of -1 proves there
    // is no root. With p = 7 the search passes 2, which is 3² mod 7, and stops at 3.
    EXPECT_EQ(BN_mod_sqrt(nullptr, from_mpz(nr).get(), pb.get(), ctx_.get()), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonNotASquare));
    // A multiple of p has the root 0.
    BIGNUM* zero_root = BN_mod_sqrt(nullptr, pb.get(), pb.get(), ctx_.get());
    ASSERT_NE(zero_root, nullptr);
    EXPECT_TRUE(BN_is_zero(zero_root));
    BN_free(zero_root);
  }
  // p = 2 gives a's low bit; 1, 4 and 0 are not odd primes.
  BIGNUM* r = BN_mod_sqrt(nullptr, from_mpz(Mpz("7")).get(), from_mpz(Mpz("2")).get(), ctx_.get());
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(BN_is_one(r));
  BN_free(r);
  for (const char* bad : {"1", "4", "0"}) {
    EXPECT_EQ(BN_mod_sqrt(nullptr, from_mpz(Mpz("7")).get(), from_mpz(Mpz(bad)).get(), ctx_.get()),
              nullptr);
    EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonPIsNotPrime));
  }
}

// Carmichael numbers of Chernick's form (6k+1)(12k+1)(18k+1) with all three factors
// prime: they fool the Fermat test for every base coprime to them.
std::vector<Mpz> chernick_numbers(Operands& ops, unsigned factor_bits, size_t count) {
  std::vector<Mpz> out;
  // ops is taken by reference, so every rejected k also advances the caller's operand sequence.
  while (out.size() < count) {
    Mpz k = ops.bits(factor_bits);
    Mpz f1, f2, f3;
    mpz_mul_ui(f1.get(), k.get(), 6);
    mpz_add_ui(f1.get(), f1.get(), 1);
    mpz_mul_ui(f2.get(), k.get(), 12);
    mpz_add_ui(f2.get(), f2.get(), 1);
    mpz_mul_ui(f3.get(), k.get(), 18);
    mpz_add_ui(f3.get(), f3.get(), 1);
    // All three must be prime, or n need not be a Carmichael number.
    if (mpz_probab_prime_p(f1.get(), 30) && mpz_probab_prime_p(f2.get(), 30) &&
        mpz_probab_prime_p(f3.get(), 30)) {
      Mpz n;
      // The product is 1296k³ + 396k² + 36k + 1, so n - 1 is a multiple of 36k and hence of 6k,
      // 12k and 18k, each factor less one. That is what makes a^(n-1) = 1 for every coprime base.
      // For k = 1 this gives 7 · 13 · 19 = 1729.
      mpz_mul(n.get(), f1.get(), f2.get());
      mpz_mul(n.get(), n.get(), f3.get());
      out.push_back(n);
    }
  }
  return out;
}

TEST_F(BnNumberTheoryTest, PrimalityOfKnownPrimesCarmichaelNumbersAndComposites) {
  std::vector<Mpz> primes = {Mpz("2"), Mpz("3"), Mpz("7"), Mpz("e57") /* 3671 */,
                             Mpz("1fe1") /* 8161 */};
  for (int e : {61, 89, 107, 127, 521, 607, 1279}) {  // Mersenne primes
    Mpz m;
    // A default Mpz is zero, so setting bit e and subtracting 1 leaves 2^e - 1.
    mpz_setbit(m.get(), static_cast<mp_bitcnt_t>(e));
    mpz_sub_ui(m.get(), m.get(), 1);
    primes.push_back(m);
  }
  // 64 and 65 bits sit on either side of a 64-bit word boundary.
  for (unsigned bits : {40u, 64u, 65u, 300u, 1024u, 1100u}) primes.push_back(random_prime(bits));

  // 0, 1 and a negative number must come back as "not prime" from a successful call, not as an
  // error.
  std::vector<Mpz> composites = {Mpz("0"), Mpz("1"), Mpz("-7"), Mpz("4"), Mpz("9"), Mpz("f")};
  for (unsigned long c :
       {561ul, 1105ul, 1729ul, 2465ul, 2821ul, 6601ul, 8911ul, 41041ul, 825265ul, 321197185ul}) {
    Mpz m;
    mpz_set_ui(m.get(), c);
    composites.push_back(m);
  }
  // The argument sizes k, and each factor is a few bits longer than k. Such numbers have no small
  // divisor to give them away, unlike 561 = 3 · 11 · 17.
  for (const Mpz& c : chernick_numbers(ops_, 30, 2)) composites.push_back(c);
  for (const Mpz& c : chernick_numbers(ops_, 60, 1)) composites.push_back(c);
  // A product of two large primes, a prime square, and a number whose smallest factor
  // (8161) lies beyond the first 512 primes.
  Mpz pq, p2, big_factor;
  mpz_mul(pq.get(), random_prime(512).get(), random_prime(512).get());
  Mpz p = random_prime(256);
  mpz_mul(p2.get(), p.get(), p.get());
  mpz_mul_ui(big_factor.get(), random_prime(600).get(), 8161);
  // push_back copies, so pq and p2 stay usable for the enhanced test further down.
  composites.push_back(pq);
  composites.push_back(p2);
  composites.push_back(big_factor);

  for (const Mpz& v : primes) {
    BnPtr b = from_mpz(v);
    // The trial argument must not change the verdict, so each value is tested both ways.
    for (int trial : {0, 1}) {
      int is_prime = -1;
      // The return value says whether the test ran; the verdict comes separately through is_prime.
      ASSERT_TRUE(BN_primality_test(&is_prime, b.get(), 0, ctx_.get(), trial, nullptr));
      EXPECT_EQ(is_prime, 1) << v.hex() << " trial=" << trial;
    }
    // This older entry point returns the verdict itself, and here it gets no context from the
    // caller.
    EXPECT_EQ(BN_is_prime_fasttest_ex(b.get(), 1, nullptr, 0, nullptr), 1);
  }
  for (const Mpz& v : composites) {
    BnPtr b = from_mpz(v);
    for (int trial : {0, 1}) {
      int is_prime = -1;
      ASSERT_TRUE(BN_primality_test(&is_prime, b.get(), 0, ctx_.get(), trial, nullptr));
      EXPECT_EQ(is_prime, 0) << v.hex() << " trial=" << trial;
    }
  }
  // The enhanced test tells prime powers from other composites.
  int result = -1;
  // The last prime pushed is the one from the 1100-bit draw.
  ASSERT_TRUE(BN_enhanced_miller_rabin_primality_test(&result, from_mpz(primes.back()).get(), 0,
                                                      ctx_.get(), nullptr));
  EXPECT_EQ(result, kBnProbablyPrime);
  ASSERT_TRUE(
      BN_enhanced_miller_rabin_primality_test(&result, from_mpz(pq).get(), 0, ctx_.get(), nullptr));
  EXPECT_EQ(result, kBnNonPrimePowerComposite);
  ASSERT_TRUE(
      BN_enhanced_miller_rabin_primality_test(&result, from_mpz(p2).get(), 0, ctx_.get(), nullptr));
  // The more specific result would be false for p², so the plain composite one is expected.
  EXPECT_EQ(result, kBnComposite);
  // 3 is prime but too small for this test, 10 is even and -11 is negative: all three are refused
  // as input without a verdict.
  for (const char* bad : {"3", "a", "-b"}) {
    EXPECT_FALSE(BN_enhanced_miller_rabin_primality_test(&result, from_mpz(Mpz(bad)).get(), 0,
                                                         ctx_.get(), nullptr));
    EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidInput));
  }

  // Trial division: small primes are themselves, 8161's multiples are caught only from
  // 17 words.
  EXPECT_FALSE(bn_odd_number_is_obviously_composite(from_mpz(Mpz("3")).get()));
  // 3671 is the 512th prime. It divides itself, so a zero remainder must not count as composite
  // when the number equals the divisor.
  EXPECT_FALSE(bn_odd_number_is_obviously_composite(from_mpz(Mpz("e57")).get()));
  EXPECT_TRUE(bn_odd_number_is_obviously_composite(from_mpz(Mpz("9")).get()));
  EXPECT_TRUE(bn_odd_number_is_obviously_composite(from_mpz(Mpz("f")).get()));
  Mpz narrow;
  mpz_mul_ui(narrow.get(), random_prime(600).get(), 8161);
  EXPECT_FALSE(bn_odd_number_is_obviously_composite(from_mpz(narrow).get()));
  // The value is the same as in the line above, about 613 bits; only its stored width grows to 17
  // words. The number of divisors tried therefore follows the width, not the magnitude.
  EXPECT_TRUE(bn_odd_number_is_obviously_composite(from_mpz(narrow, 17).get()));
}

// Progress reports: every test runs at least 16 iterations, each reported.
struct Progress {
  std::vector<std::pair<int, int>> events;
  // The default -1 matches no count from zero up, so nothing is stopped unless a test sets this.
  int stop_at_event0 = -1;
};
// Returning 0 asks the library to abort. The event is stored before that decision, so a refused
// report still shows up in events. Reports with an event other than 0 are never refused.
int record_progress(int event, int n, BN_GENCB* cb) {
  auto* p = static_cast<Progress*>(cb->arg);
  p->events.emplace_back(event, n);
  return !(event == 0 && p->stop_at_event0 == n);
}

TEST_F(BnNumberTheoryTest, PrimalityTestReportsEveryIteration) {
  Progress progress;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record_progress, &progress);
  int is_prime = -1;
  BnPtr p = from_mpz(random_prime(256));
  ASSERT_TRUE(BN_primality_test(&is_prime, p.get(), 1, ctx_.get(), 1, &cb));
  EXPECT_EQ(is_prime, 1);
  // One round was requested, yet at least 16 run. With the report that comes first, (1, -1), that
  // makes 17 events, and events[i] carries iteration i - 1.
  ASSERT_GE(progress.events.size(), 17u);
  EXPECT_EQ(progress.events[0], std::make_pair(1, -1));
  for (size_t i = 1; i < progress.events.size(); i++) {
    EXPECT_EQ(progress.events[i], std::make_pair(1, static_cast<int>(i - 1)));
  }
  // 7 and 3671 are decided by trial division alone.
  progress.events.clear();
  ASSERT_TRUE(BN_primality_test(&is_prime, from_mpz(Mpz("e57")).get(), 1, ctx_.get(), 1, &cb));
  EXPECT_EQ(is_prime, 1);
  EXPECT_TRUE(progress.events.empty());
  // A record of an unknown type fails the operation.
  BN_GENCB bad{};
  // bad is zero-initialised and never passes through BN_GENCB_set. p is too large to be settled by
  // trial division alone, so the test does get as far as reporting.
  EXPECT_FALSE(BN_primality_test(&is_prime, p.get(), 1, ctx_.get(), 1, &bad));
}

TEST_F(BnNumberTheoryTest, GeneratedPrimesHaveTheAskedForm) {
  BnPtr r = new_bn();
  // 3 is the only 2-bit number with both top bits set, so the result is fixed.
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 2, 0, nullptr, nullptr, nullptr));
  EXPECT_BN_EQ_MPZ(r.get(), Mpz("3"));
  // No 2-bit safe prime exists: (3 - 1) / 2 = 1 is not prime.
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 2, 1, nullptr, nullptr, nullptr));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonBitsTooSmall));
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 1, 0, nullptr, nullptr, nullptr));

  for (int bits : {16, 64, 100, 256}) {
    ASSERT_TRUE(BN_generate_prime_ex(r.get(), bits, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(BN_num_bits(r.get()), static_cast<unsigned>(bits));
    // Together with the length check this puts r at 1.5 · 2^(bits-1) or more, so the product of
    // two such primes has exactly twice as many bits.
    EXPECT_TRUE(BN_is_bit_set(r.get(), bits - 2));  // two top bits set
    EXPECT_NE(mpz_probab_prime_p(to_mpz(r.get()).get(), 30), 0);
  }
  // Safe primes congruent to 11 mod 24.
  BnPtr add = from_mpz(Mpz("18")), rem = from_mpz(Mpz("b"));
  for (int i = 0; i < 2; i++) {
    // The hex strings give add = 24 and rem = 11. For p = 24m + 11, (p - 1) / 2 is 12m + 5, which
    // is never divisible by 2 or 3, so safe primes can exist in this form.
    ASSERT_TRUE(BN_generate_prime_ex(r.get(), 64, 1, add.get(), rem.get(), nullptr));
    Mpz p = to_mpz(r.get()), q;
    EXPECT_EQ(mpz_fdiv_ui(p.get(), 24), 11u);
    EXPECT_NE(mpz_probab_prime_p(p.get(), 30), 0);
    // p is odd, so the shift drops the low 1 and yields (p - 1) / 2; 59 would give 29.
    mpz_tdiv_q_2exp(q.get(), p.get(), 1);
    EXPECT_NE(mpz_probab_prime_p(q.get(), 30), 0);
  }
  // Without rem the residue is 1; 3 divides the step, so the "not 1 mod 3" sieve rule
  // cannot apply to it (stepping would never leave that residue).
  ASSERT_TRUE(BN_generate_prime_ex(r.get(), 80, 0, add.get(), nullptr, nullptr));
  EXPECT_EQ(mpz_fdiv_ui(to_mpz(r.get()).get(), 24), 1u);
  // A form whose every member is divisible by 3 is refused instead of searched forever.
  BnPtr rem3 = from_mpz(Mpz("3"));
  // 24m + 3 = 3(8m + 1), so a number of 80 bits in this form can't be prime.
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 80, 0, add.get(), rem3.get(), nullptr));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidInput));
  BnPtr rem15 = from_mpz(Mpz("f"));
  // 24m + 15 = 3(8m + 5) is just as hopeless; this time the safe-prime path has to notice it.
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 80, 1, add.get(), rem15.get(), nullptr));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonInvalidInput));

  // A callback that refuses the first candidate stops generation.
  Progress progress;
  progress.stop_at_event0 = 0;
  BN_GENCB cb;
  BN_GENCB_set(&cb, record_progress, &progress);
  EXPECT_FALSE(BN_generate_prime_ex(r.get(), 64, 0, nullptr, nullptr, &cb));
  // Exactly one event shows that generation ended at the refusal: no second candidate and no
  // primality iteration was reported.
  EXPECT_EQ(progress.events, (std::vector<std::pair<int, int>>{{0, 0}}));
}

}  // namespace
}  // namespace tazu_lc
