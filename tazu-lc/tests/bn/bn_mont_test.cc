// Montgomery contexts, every x86-64 multiplication kernel and every exponentiation path
// against GMP. Kernels that need BMI2 and ADX run only where the processor has them;
// the dispatching functions run under whatever capability mask the test run sets.

#include <array>
#include <vector>

#include "cpu_flags.h"
#include "tests/bn/bn_test_util.h"

namespace tazu_lc {
namespace {

class BnMontTest : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_error(); }
  BnCtxPtr ctx_{BN_CTX_new()};
  Operands ops_{0x3c6ef372fe94f82bull};

  // a·b·R^-1 mod N with R = 2^(64·num).
  static Mpz mont_product(const Mpz& a, const Mpz& b, const Mpz& n, size_t num) {
    // The inverse exists only if N shares no factor with R, a power of two, so N must be odd. For
    // N = 11 and num = 1, R is 5 modulo 11 and its inverse is 9, so a = 3 and b = 4 give 12 · 9 =
    // 108, which is 9 modulo 11.
    Mpz r, rinv, out;
    mpz_setbit(r.get(), 64 * num);
    EXPECT_TRUE(mpz_invert(rinv.get(), r.get(), n.get()));
    mpz_mul(out.get(), a.get(), b.get());
    mpz_mul(out.get(), out.get(), rinv.get());
    mpz_mod(out.get(), out.get(), n.get());
    return out;
  }
};

// missing_cpu_flag names a flag that the processor lacks, so an empty answer means that both are
// there. Tests ask this before they call a MULX kernel directly, since nothing else would stop an
// illegal instruction.
bool has_mulx_adx() { return missing_cpu_flag({"bmi2", "adx"}).empty(); }

// Each modulus goes through both constructors, and the results are compared with GMP and with each
// other. The longest literal is 16^240 + 3: its 241 hexadecimal digits fill 15 words and leave a
// top word of 1.
TEST_F(BnMontTest, BothConstructorsAgreeWithGmp) {
  // Moduli whose top word is 1 as well: the constant-time constructor starts from
  // 2^(64·(width-1)), just below them.
  std::vector<Mpz> moduli = {Mpz("1"),
                             Mpz("3"),
                             Mpz("ffffffffffffffff"),
                             Mpz("10000000000000001"),
                             Mpz("80000000000000000000000000000001"),
                             Mpz(("1" + std::string(239, '0') + "3").c_str())};
  for (unsigned w : {1u, 2u, 3u, 4u, 8u, 16u, 17u, 32u, 64u}) {
    moduli.push_back(ops_.odd_words(w));
  }
  // A modulus of 1024 words is still accepted; the test below shows that 1025 significant words
  // are not.
  moduli.push_back(ops_.odd_words(1024));
  for (const Mpz& n : moduli) {
    BnPtr bn = from_mpz(n);
    MontPtr vt(BN_MONT_CTX_new_for_modulus(bn.get(), ctx_.get()));
    MontPtr ct(BN_MONT_CTX_new_consttime(bn.get(), ctx_.get()));
    ASSERT_TRUE(vt && ct) << n.hex();
    const size_t w = static_cast<size_t>(vt->N.width);
    Mpz rr;
    // RR is R² modulo N with R = 2^(64·w), hence the single bit at 128·w. w is the width of the
    // trimmed N inside the context and not that of the input record.
    mpz_setbit(rr.get(), 128 * w);
    mpz_mod(rr.get(), rr.get(), n.get());
    EXPECT_BN_EQ_MPZ(&vt->RR, rr) << n.hex();
    EXPECT_BN_EQ_MPZ(&ct->RR, rr) << n.hex();
    // RR is padded to the width of N even when its value is shorter, so kernels can read both
    // arrays with one word count.
    EXPECT_EQ(vt->RR.width, vt->N.width);
    EXPECT_EQ(ct->RR.width, ct->N.width);
    EXPECT_EQ(vt->n0[0], ct->n0[0]);
    // n0 is the negated inverse of the lowest word of N, so their product modulo 2^64 is -1, a
    // word of ones. For N = 3, 0x5555555555555555 · 3 gives exactly that. The second word of n0
    // stays zero.
    EXPECT_EQ(static_cast<BN_ULONG>(vt->n0[0] * vt->N.d[0]), ~BN_ULONG{0});
    EXPECT_EQ(vt->n0[1], 0u);
    // A record wider than the number gives the same context.
    BnPtr wide = from_mpz(n, vt->N.width + 2);
    MontPtr ct_wide(BN_MONT_CTX_new_consttime(wide.get(), ctx_.get()));
    ASSERT_TRUE(ct_wide) << n.hex();
    // The two surplus zero words must be dropped before R is chosen; otherwise R, and RR with it,
    // would belong to a larger width.
    EXPECT_EQ(ct_wide->N.width, vt->N.width);
    EXPECT_BN_EQ_MPZ(&ct_wide->RR, rr) << n.hex();
  }
  // N = 3: n0 alternates 0101..., RR = 1.
  BnPtr three = from_mpz(Mpz("3"));
  MontPtr m(BN_MONT_CTX_new_consttime(three.get(), ctx_.get()));
  EXPECT_EQ(m->n0[0], 0x5555555555555555ull);
  // 2^64 is 4^32, and 4 is 1 modulo 3, so R and R² are both 1.
  EXPECT_BN_EQ_MPZ(&m->RR, Mpz("1"));
  // N = 1: RR is zero at width 1, n0 all ones.
  BnPtr one = from_mpz(Mpz("1"));
  // Every number is 0 modulo 1, so RR is zero but still takes one word. The negated inverse of 1
  // modulo 2^64 is 2^64 - 1. reset also frees the context for N = 3.
  m.reset(BN_MONT_CTX_new_for_modulus(one.get(), ctx_.get()));
  EXPECT_EQ(m->n0[0], ~BN_ULONG{0});
  EXPECT_EQ(m->RR.width, 1);
  EXPECT_TRUE(BN_is_zero(&m->RR));
}

TEST_F(BnMontTest, InvalidModuliAreRefused) {
  // Zero is even as well, but it must be reported as a division by zero, so that check comes
  // before the parity check. An even modulus has no inverse modulo 2^64, and so no n0.
  const std::pair<const char*, int> cases[] = {
      {"0", kBnReasonDivByZero}, {"4", kBnReasonEvenModulus}, {"-3", kBnReasonNegativeNumber}};
  for (const auto& [n, reason] : cases) {
    BnPtr bn = from_mpz(Mpz(n));
    EXPECT_EQ(BN_MONT_CTX_new_for_modulus(bn.get(), ctx_.get()), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, reason)) << n;
    EXPECT_EQ(BN_MONT_CTX_new_consttime(bn.get(), ctx_.get()), nullptr);
  }
  // A record wider than the limit is fine while its surplus words are zero.
  Mpz n = ops_.odd_words(3);
  BnPtr wide = from_mpz(n, 1025);
  MontPtr m(BN_MONT_CTX_new_for_modulus(wide.get(), ctx_.get()));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->N.width, 3);
  // One set bit in the highest word makes all 1025 words count, and the record that was accepted a
  // moment ago is now too long.
  wide->d[1024] = 1;
  EXPECT_EQ(BN_MONT_CTX_new_for_modulus(wide.get(), ctx_.get()), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonBignumTooLong));
}

TEST_F(BnMontTest, ConversionsAndProductsMatchGmp) {
  for (unsigned w : {1u, 2u, 3u, 4u, 8u, 12u, 16u, 24u, 32u, 33u}) {
    const Mpz n = ops_.odd_words(w);
    BnPtr nb = from_mpz(n);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(nb.get(), ctx_.get()));
    ASSERT_TRUE(mont);
    const size_t num = static_cast<size_t>(mont->N.width);
    for (int i = 0; i < 4; i++) {
      const Mpz a = ops_.below(n), b = ops_.below(n);
      // a is stored without an explicit width and b is padded to the width of the modulus, so the
      // conversions see both kinds of input.
      BnPtr ab = from_mpz(a), bb = from_mpz(b, static_cast<int>(num)), am = new_bn(), bm = new_bn();
      ASSERT_TRUE(BN_to_montgomery(am.get(), ab.get(), mont.get(), ctx_.get()));
      ASSERT_TRUE(BN_to_montgomery(bm.get(), bb.get(), mont.get(), ctx_.get()));
      BnPtr r = new_bn();
      // The conversions give a·R and b·R. Their Montgomery product is a·b·R, because one factor R
      // is divided out, and converting back removes the last one. The second call also reads and
      // writes the same record.
      ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), am.get(), bm.get(), mont.get(), ctx_.get()));
      ASSERT_TRUE(BN_from_montgomery(r.get(), r.get(), mont.get(), ctx_.get()));
      Mpz want;
      mpz_mul(want.get(), a.get(), b.get());
      mpz_mod(want.get(), want.get(), n.get());
      EXPECT_BN_EQ_MPZ(r.get(), want) << "w=" << w;
      EXPECT_EQ(r->width, static_cast<int>(num));
      ASSERT_TRUE(BN_from_montgomery(r.get(), am.get(), mont.get(), ctx_.get()));
      EXPECT_BN_EQ_MPZ(r.get(), a);
      // Squaring through the same record, and the narrow-operand fallback path.
      ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), ab.get(), ab.get(), mont.get(), ctx_.get()));
      // ab was never converted, so the expected value is a²·R^-1 and not a².
      EXPECT_BN_EQ_MPZ(r.get(), mont_product(a, a, n, num));
      BnPtr narrow = from_mpz(Mpz("3")), padded = from_mpz(Mpz("3"), static_cast<int>(num));
      BnPtr r2 = new_bn();
      ASSERT_TRUE(BN_mod_mul_montgomery(r.get(), narrow.get(), bb.get(), mont.get(), ctx_.get()));
      ASSERT_TRUE(BN_mod_mul_montgomery(r2.get(), padded.get(), bb.get(), mont.get(), ctx_.get()));
      // The one-word 3 and the 3 padded to the full width must give the same product, whichever
      // path each of them takes. For w = 1 the two records have the same shape.
      EXPECT_TRUE(BN_equal_consttime(r.get(), r2.get()));
    }
    BnPtr one = new_bn();
    ASSERT_TRUE(bn_one_to_montgomery(one.get(), mont.get(), ctx_.get()));
    Mpz want;
    // One in Montgomery form is R modulo N, which is the single bit 64·num reduced.
    mpz_setbit(want.get(), 64 * num);
    mpz_mod(want.get(), want.get(), n.get());
    EXPECT_BN_EQ_MPZ(one.get(), want);
  }
  // The R - N shortcut and the reduction path of the Montgomery one.
  for (const auto& [n, one] :
       {std::pair<const char*, const char*>{"80000000000000000000000000000001",
                                            "7fffffffffffffffffffffffffffffff"},
        {"10000000000000001", "1"}}) {
    // For N = 2^127 + 1 the top bit is set, so R = 2^128 is less than 2N and R - N = 2^127 - 1 is
    // already reduced. For N = 2^64 + 1 that does not hold: 2^64 is -1 modulo N, so R = (2^64)² is
    // 1.
    BnPtr nb = from_mpz(Mpz(n));
    MontPtr mont(BN_MONT_CTX_new_for_modulus(nb.get(), ctx_.get()));
    BnPtr r = new_bn();
    ASSERT_TRUE(bn_one_to_montgomery(r.get(), mont.get(), ctx_.get()));
    EXPECT_BN_EQ_MPZ(r.get(), Mpz(one));
  }
  // A value to reduce with a non-zero word beyond 2w is refused.
  BnPtr nb = from_mpz(Mpz("10000000000000001"));
  MontPtr mont(BN_MONT_CTX_new_for_modulus(nb.get(), ctx_.get()));
  BnPtr big = new_bn(), r = new_bn();
  // The modulus has two words, so a value to reduce may fill words 0 to 3. Bit 256 is the lowest
  // bit of word 4, the first one outside.
  ASSERT_TRUE(BN_set_bit(big.get(), 64 * 4));
  EXPECT_FALSE(BN_from_montgomery(r.get(), big.get(), mont.get(), ctx_.get()));
  EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, kBnReasonBignumTooLong));
}

TEST_F(BnMontTest, SmallFixedWidthProductsMatchGmp) {
  for (unsigned w = 1; w <= kBnSmallMaxWords; w++) {
    const Mpz n = ops_.odd_words(w);
    BnPtr nb = from_mpz(n);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(nb.get(), ctx_.get()));
    const size_t num = static_cast<size_t>(mont->N.width);
    const Mpz a = ops_.below(n), b = ops_.below(n);
    // The small functions take bare arrays without a width of their own, so every array is padded
    // to the exact word count of the modulus.
    std::vector<BN_ULONG> aw = mpz_to_words(a, num), bw = mpz_to_words(b, num), r(num);
    bn_mod_mul_montgomery_small(r.data(), aw.data(), bw.data(), num, mont.get());
    EXPECT_EQ(words_to_mpz(r.data(), num).hex(), mont_product(a, b, n, num).hex());
    // This squaring overwrites aw, so the product with b has to be computed and compared first.
    bn_mod_mul_montgomery_small(aw.data(), aw.data(), aw.data(), num, mont.get());
    EXPECT_EQ(words_to_mpz(aw.data(), num).hex(), mont_product(a, a, n, num).hex());
  }
}

// Every kernel, on random odd moduli of 2 to 64 words, both below N and below R.
TEST_F(BnMontTest, EveryMultiplicationKernelGivesTheMontgomeryProduct) {
  using Kernel = int (*)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*, const BN_ULONG*,
                         const BN_ULONG*, size_t);
  // min_num and multiple state which word counts a kernel accepts, and the loop skips the others.
  // With num = 10 only the portable kernel and the dispatcher run, num = 4 is still too short for
  // the 4x kernels, and num = 12 suits all four.
  struct Named {
    const char* name;
    Kernel fn;
    size_t min_num;
    size_t multiple;
    bool needs_adx;
  };
  const Named kernels[] = {
      {"nohw", bn_mul_mont_nohw, 2, 1, false},
      {"mul4x", bn_mul4x_mont, 8, 4, false},
      {"mulx4x", bn_mulx4x_mont, 8, 4, true},
      {"dispatch", bn_mul_mont, 2, 1, false},
  };
  // Steps of 1 up to 20 try every remainder modulo 4 and 8. After that, steps of 4 visit 24, 28
  // and so on up to 64, so each multiple of 8 in the range also reaches the squaring kernel.
  for (size_t num = 2; num <= 64; num += (num < 20 ? 1 : 4)) {
    Mpz n = ops_.odd_words(static_cast<unsigned>(num));
    mpz_setbit(n.get(), 64 * num - 1);  // exactly num words
    const std::vector<BN_ULONG> nw = mpz_to_words(n, num);
    const BN_ULONG n0[2] = {bn_neg_inv_mod_r_u64(nw[0]), 0};
    Mpz r_bound;
    // This is R, the first value that no longer fits in num words, and so the limit for the
    // operands of round 2.
    mpz_setbit(r_bound.get(), 64 * num);
    for (int round = 0; round < 3; round++) {
      // Round 2: operands below R but not below N.
      const Mpz a = round < 2 ? ops_.below(n) : ops_.below(r_bound);
      const Mpz b = round < 2 ? ops_.below(n) : ops_.below(r_bound);
      const Mpz want = mont_product(a, b, n, num);
      const Mpz want_sq = mont_product(a, a, n, num);
      const std::vector<BN_ULONG> aw = mpz_to_words(a, num), bw = mpz_to_words(b, num);
      for (const Named& k : kernels) {
        if (num < k.min_num || num % k.multiple != 0) continue;
        if (k.needs_adx && !has_mulx_adx()) continue;
        std::vector<BN_ULONG> r(num);
        ASSERT_EQ(k.fn(r.data(), aw.data(), bw.data(), nw.data(), n0, num), 1);
        Mpz got = words_to_mpz(r.data(), num), reduced;
        // Only the residue is compared. With a and b below N the sum before the final subtraction
        // is less than 2N, so one subtraction is enough and the result must lie below N. With
        // operands merely below R it may stay above N, which is why that check is left to rounds 0
        // and 1.
        mpz_mod(reduced.get(), got.get(), n.get());
        EXPECT_EQ(reduced.hex(), want.hex()) << k.name << " num=" << num;
        if (round < 2) {
          EXPECT_LT(mpz_cmp(got.get(), n.get()), 0) << k.name << " num=" << num;
        }
        // In place, squaring through one array.
        std::vector<BN_ULONG> sq = aw;
        // One array serves as both factors and the result, so a kernel that stored result words
        // before it had finished reading its input would fail here.
        k.fn(sq.data(), sq.data(), sq.data(), nw.data(), n0, num);
        got = words_to_mpz(sq.data(), num);
        mpz_mod(reduced.get(), got.get(), n.get());
        EXPECT_EQ(reduced.hex(), want_sq.hex()) << k.name << " squared num=" << num;
      }
      if (num % 8 == 0) {
        // The flag selects the MULX and ADX code inside the squaring kernel, so 1 is passed only
        // if the processor has both extensions. The kernel itself is called only for multiples of
        // 8 words.
        for (BN_ULONG flag : {BN_ULONG{0}, BN_ULONG{1}}) {
          if (flag && !has_mulx_adx()) continue;
          std::vector<BN_ULONG> r(num);
          bn_sqr8x_mont(r.data(), aw.data(), flag, nw.data(), n0, num);
          Mpz got = words_to_mpz(r.data(), num), reduced;
          mpz_mod(reduced.get(), got.get(), n.get());
          EXPECT_EQ(reduced.hex(), want_sq.hex()) << "sqr8x flag=" << flag << " num=" << num;
          if (round < 2) {
            EXPECT_LT(mpz_cmp(got.get(), n.get()), 0);
          }
        }
      }
    }
  }
}

// Power-table kernels: scatter/gather, the gathered product and the fused power step.
TEST_F(BnMontTest, PowerTableKernelsMatchSeparateSteps) {
  // 3 words take the path for odd counts, while 8, 16 and 24 also satisfy bn_power5, which is
  // called for multiples of 8 only.
  for (size_t num : {3, 8, 16, 24}) {
    Mpz n = ops_.odd_words(static_cast<unsigned>(num));
    mpz_setbit(n.get(), 64 * num - 1);
    const std::vector<BN_ULONG> nw = mpz_to_words(n, num);
    const BN_ULONG n0[2] = {bn_neg_inv_mod_r_u64(nw[0]), 0};
    alignas(64) std::vector<BN_ULONG> storage(32 * num + 8);
    // The alignas above applies to the vector object and not to its heap buffer, so the table
    // address is rounded up to 64 bytes by hand. An address ending in 0x10 moves on by 48 bytes to
    // 0x40. The 8 spare words, 64 bytes, leave room for this.
    BN_ULONG* table = reinterpret_cast<BN_ULONG*>(
        (reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63});
    std::vector<std::vector<BN_ULONG>> entries;
    for (size_t k = 0; k < 32; k++) {
      // All 32 entries are stored before the first one is read back, so an entry that spilled over
      // into its neighbours would be noticed.
      entries.push_back(mpz_to_words(ops_.below(n), num));
      bn_scatter5(entries[k].data(), num, table, k);
    }
    for (size_t k : {0, 1, 17, 31}) {
      // The filler value makes a word that the gather left unwritten differ from the stored entry.
      std::vector<BN_ULONG> out(num, 0xdead);
      bn_gather5(out.data(), num, table, k);
      EXPECT_EQ(out, entries[k]) << "gather " << k;
    }
    std::vector<BN_ULONG> out(num, 0xdead);
    // Index 32 is one past the last entry. The gather must then return zeros and not some
    // neighbouring memory.
    bn_gather5(out.data(), num, table, 32);
    EXPECT_EQ(out, std::vector<BN_ULONG>(num, 0));
    bn_scatter5(nullptr, 0, table, 5);  // writes nothing

    const Mpz a = ops_.below(n);
    const std::vector<BN_ULONG> aw = mpz_to_words(a, num);
    for (int k = 0; k < 32; k++) {
      std::vector<BN_ULONG> r(num);
      bn_mul_mont_gather5(r.data(), aw.data(), table, nw.data(), n0, static_cast<int>(num), k);
      // The entry goes into the product straight from the table, and the expected value comes from
      // the separate copy kept in entries.
      Mpz got = words_to_mpz(r.data(), num), reduced;
      mpz_mod(reduced.get(), got.get(), n.get());
      EXPECT_EQ(
          reduced.hex(),
          mont_product(a, words_to_mpz(entries[static_cast<size_t>(k)].data(), num), n, num).hex())
          << "gather5 num=" << num << " k=" << k;
      // For multiples of 8 words only the residue has been checked, because the kernel may leave a
      // result that is not fully reduced. Code that uses it must not count on a value below N.
      if (num % 8 != 0) {
        EXPECT_LT(mpz_cmp(got.get(), n.get()), 0);
      }
    }
    if (num % 8 == 0) {
      for (int k : {0, 7, 31}) {
        // The power step runs in place on a copy of a, so aw stays intact for the next k.
        std::vector<BN_ULONG> r = aw;
        bn_power5(r.data(), r.data(), table, nw.data(), n0, static_cast<int>(num), k);
        Mpz want = a;
        // These are the separate steps that the fused kernel must equal. Five Montgomery squarings
        // turn a into a^32·R^-31, and the product with the table entry e then gives a^32·e·R^-32.
        for (int i = 0; i < 5; i++) want = mont_product(want, want, n, num);
        want =
            mont_product(want, words_to_mpz(entries[static_cast<size_t>(k)].data(), num), n, num);
        Mpz got = words_to_mpz(r.data(), num), reduced;
        mpz_mod(reduced.get(), got.get(), n.get());
        EXPECT_EQ(reduced.hex(), want.hex()) << "power5 num=" << num << " k=" << k;
      }
    }
  }
}

TEST_F(BnMontTest, ExponentiationMatchesGmpOnEveryPath) {
  // Widths: one word (portable table), 3 and 17 (word-serial gather), 8 and 16 (power5,
  // or the AVX2 engine for 1024 bits), 20 (heap power buffer), plus exponent widths
  // that make the first window 1 to 5 bits long.
  for (unsigned w : {1u, 2u, 3u, 8u, 16u, 17u, 19u, 20u, 32u}) {
    // With windows of 5 bits, 64, 128, 192 and 256 exponent bits leave a first window of 4, 3, 2
    // and 1 bits, and 320 bits leave a full one of 5. The last entry makes the exponent as wide as
    // the modulus.
    for (unsigned pw : {1u, 2u, 3u, 4u, 5u, w}) {
      Mpz m = ops_.odd_words(w);
      // The top bit fixes the length at exactly w words, so w = 16 really means a 1024-bit
      // modulus.
      mpz_setbit(m.get(), 64 * w - 1);
      const Mpz a = ops_.below(m);
      const Mpz p = ops_.words(pw);
      BnPtr mb = from_mpz(m), ab = from_mpz(a), pb = from_mpz(p, static_cast<int>(pw));
      Mpz want;
      mpz_powm(want.get(), a.get(), p.get(), m.get());
      BnPtr r = new_bn();
      ASSERT_TRUE(BN_mod_exp_mont(r.get(), ab.get(), pb.get(), mb.get(), ctx_.get(), nullptr));
      EXPECT_BN_EQ_MPZ(r.get(), want) << "vartime w=" << w << " pw=" << pw;
      MontPtr mont(BN_MONT_CTX_new_consttime(mb.get(), ctx_.get()));
      // Odd exponent widths pass the ready context and even ones pass null, so that the function
      // has to build its own.
      ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), ab.get(), pb.get(), mb.get(), ctx_.get(),
                                            pw % 2 ? mont.get() : nullptr));
      EXPECT_BN_EQ_MPZ(r.get(), want) << "consttime w=" << w << " pw=" << pw;
      // Base and result in one record.
      BnPtr inplace = from_mpz(a);
      // The result overwrites the base, so this case works on its own copy of a and leaves ab
      // unchanged.
      ASSERT_TRUE(BN_mod_exp_mont(inplace.get(), inplace.get(), pb.get(), mb.get(), ctx_.get(),
                                  mont.get()));
      EXPECT_BN_EQ_MPZ(inplace.get(), want);
    }
  }
  // The AVX2 engine's inputs: 1024-bit modulus with 16-word base and exponent, including
  // the all-ones exponent, a top window of zero, base 0, 1 and m - 1.
  Mpz m = ops_.odd_words(16);
  mpz_setbit(m.get(), 1023);
  Mpz all_ones, m1;
  mpz_setbit(all_ones.get(), 1024);
  mpz_sub_ui(all_ones.get(), all_ones.get(), 1);
  mpz_sub_ui(m1.get(), m.get(), 1);
  // The first exponent stays below 2^1000, so its top 24 bits are zero. The second has bit 0
  // cleared: m - 1 raised to an even power is 1, while the odd all-ones exponent gives m - 1
  // again.
  Mpz low_exp = ops_.bits(1000), even_exp = ops_.words(16);
  mpz_clrbit(even_exp.get(), 0);
  const std::vector<std::pair<Mpz, Mpz>> cases = {
      {ops_.below(m), all_ones},  {ops_.below(m), low_exp}, {Mpz("0"), all_ones},
      {Mpz("1"), ops_.words(16)}, {m1, even_exp},           {m1, all_ones}};
  BnPtr mb = from_mpz(m);
  for (const auto& [a, p] : cases) {
    // Padding to 16 words keeps the base values 0 and 1 and the shorter exponent at the full size
    // that the engine takes.
    BnPtr ab = from_mpz(a, 16), pb = from_mpz(p, 16), r = new_bn();
    Mpz want;
    mpz_powm(want.get(), a.get(), p.get(), m.get());
    ASSERT_TRUE(
        BN_mod_exp_mont_consttime(r.get(), ab.get(), pb.get(), mb.get(), ctx_.get(), nullptr));
    EXPECT_BN_EQ_MPZ(r.get(), want);
  }
}

TEST_F(BnMontTest, ExponentiationEdgeCases) {
  BnPtr m = from_mpz(Mpz("b")), one_mod = from_mpz(Mpz("1")), a = from_mpz(Mpz("5"));
  BnPtr zero_width = new_bn(), zero_word = from_mpz(Mpz("0"), 1), r = new_bn();
  // Both functions have the same signature, so one loop holds them to the same answers for edge
  // cases and to the same error codes.
  for (auto exp_fn : {BN_mod_exp_mont, BN_mod_exp_mont_consttime}) {
    ASSERT_TRUE(exp_fn(r.get(), a.get(), zero_width.get(), m.get(), ctx_.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    ASSERT_TRUE(exp_fn(r.get(), a.get(), zero_word.get(), m.get(), ctx_.get(), nullptr));
    EXPECT_TRUE(BN_is_one(r.get()));
    BnPtr zero = new_bn();
    // Modulo 1 the only value is 0, so even a zero exponent must give 0 here and not the usual 1.
    ASSERT_TRUE(exp_fn(r.get(), zero.get(), zero_word.get(), one_mod.get(), ctx_.get(), nullptr));
    EXPECT_TRUE(BN_is_zero(r.get()));
    // The checks on m and a come first.
    const std::tuple<const char*, const char*, int> bad[] = {{"b", "b", kBnReasonInputNotReduced},
                                                             {"c", "b", kBnReasonInputNotReduced},
                                                             {"-1", "b", kBnReasonInputNotReduced},
                                                             {"1", "a", kBnReasonEvenModulus},
                                                             {"1", "-7", kBnReasonNegativeNumber}};
    for (const auto& [base, mod, reason] : bad) {
      BnPtr bb = from_mpz(Mpz(base)), mm = from_mpz(Mpz(mod));
      // The exponent is zero, which for valid input would simply give 1. An early return for it
      // must therefore come after the checks on base and modulus, or these calls would succeed.
      EXPECT_FALSE(exp_fn(r.get(), bb.get(), zero_width.get(), mm.get(), ctx_.get(), nullptr));
      EXPECT_EQ(last_error(), std::make_pair(kErrLibBn, reason)) << base << " mod " << mod;
    }
  }
  // a1^p1 · a2^p2, with zero exponents.
  const Mpz mod = ops_.odd_words(4);
  BnPtr mb = from_mpz(mod);
  for (int i = 0; i < 4; i++) {
    const Mpz a1 = ops_.below(mod), a2 = ops_.below(mod);
    // Round 1 sets the first exponent to zero and round 2 the second, so the result is the other
    // power alone. Rounds 0 and 3 use both.
    const Mpz p1 = i == 1 ? Mpz("0") : ops_.words(3), p2 = i == 2 ? Mpz("0") : ops_.words(2);
    BnPtr a1b = from_mpz(a1), a2b = from_mpz(a2), p1b = from_mpz(p1), p2b = from_mpz(p2);
    Mpz t1, t2, want;
    mpz_powm(t1.get(), a1.get(), p1.get(), mod.get());
    mpz_powm(t2.get(), a2.get(), p2.get(), mod.get());
    mpz_mul(want.get(), t1.get(), t2.get());
    mpz_mod(want.get(), want.get(), mod.get());
    ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1b.get(), p1b.get(), a2b.get(), p2b.get(), mb.get(),
                                 ctx_.get(), nullptr));
    EXPECT_BN_EQ_MPZ(r.get(), want);
  }
}

TEST_F(BnMontTest, SmallExponentiationMatchesGmp) {
  for (unsigned w = 1; w <= kBnSmallMaxWords; w++) {
    const Mpz n = ops_.odd_words(w);
    BnPtr nb = from_mpz(n);
    MontPtr mont(BN_MONT_CTX_new_for_modulus(nb.get(), ctx_.get()));
    const size_t num = static_cast<size_t>(mont->N.width);
    // Exponent width 0 stands for the value zero. In that case the expected result is R modulo N,
    // which is one in Montgomery form.
    for (unsigned pw : {0u, 1u, 2u, w}) {
      const Mpz a = ops_.below(n);
      const Mpz p = pw == 0 ? Mpz("0") : ops_.words(pw);
      Mpz r_mod, am, want;
      mpz_setbit(r_mod.get(), 64 * num);
      // The small exponentiation takes its base and returns its result in Montgomery form, so GMP
      // is given a plain a and both ends are multiplied by R: a·R goes in and a^p·R must come out.
      mpz_mul(am.get(), a.get(), r_mod.get());
      mpz_mod(am.get(), am.get(), n.get());
      mpz_powm(want.get(), a.get(), p.get(), n.get());
      mpz_mul(want.get(), want.get(), r_mod.get());
      mpz_mod(want.get(), want.get(), n.get());
      // The exponent gets one zero word above its value, so leading zero bits must not change the
      // result.
      std::vector<BN_ULONG> aw = mpz_to_words(am, num), pw_words = mpz_to_words(p, pw + 1), r(num);
      bn_mod_exp_mont_small(r.data(), aw.data(), num, pw_words.data(), pw_words.size(), mont.get());
      EXPECT_EQ(words_to_mpz(r.data(), num).hex(), want.hex()) << "w=" << w << " pw=" << pw;
    }
  }
}

TEST_F(BnMontTest, TwoExponentiationsAtOnceMatchSeparateOnes) {
  for (unsigned w : {4u, 16u, 24u, 32u}) {
    Mpz m1 = ops_.odd_words(w), m2 = ops_.odd_words(w);
    // With the top bits set both moduli have exactly w words, so the two exponentiations are of
    // equal size. 16, 24 and 32 words are 1024, 1536 and 2048 bits, the sizes the IFMA engine is
    // tested with below; 4 words is not one of them.
    mpz_setbit(m1.get(), 64 * w - 1);
    mpz_setbit(m2.get(), 64 * w - 1);
    BnPtr m1b = from_mpz(m1), m2b = from_mpz(m2);
    MontPtr mont1(BN_MONT_CTX_new_consttime(m1b.get(), ctx_.get()));
    MontPtr mont2(BN_MONT_CTX_new_consttime(m2b.get(), ctx_.get()));
    for (int i = 0; i < 3; i++) {
      const Mpz a1 = ops_.below(m1), a2 = ops_.below(m2);
      // In round 0 only the first exponent is zero, so r1 must be 1 while r2 is an ordinary power,
      // which shows results that were swapped or mixed.
      const Mpz p1 = i == 0 ? Mpz("0") : ops_.words(w), p2 = ops_.words(w);
      BnPtr a1b = from_mpz(a1, static_cast<int>(w)), a2b = from_mpz(a2, static_cast<int>(w));
      BnPtr p1b = from_mpz(p1, static_cast<int>(w)), p2b = from_mpz(p2, static_cast<int>(w));
      BnPtr r1 = new_bn(), r2 = new_bn();
      ASSERT_TRUE(BN_mod_exp_mont_consttime_x2(r1.get(), a1b.get(), p1b.get(), m1b.get(),
                                               mont1.get(), r2.get(), a2b.get(), p2b.get(),
                                               m2b.get(), mont2.get(), ctx_.get()));
      Mpz w1, w2;
      mpz_powm(w1.get(), a1.get(), p1.get(), m1.get());
      mpz_powm(w2.get(), a2.get(), p2.get(), m2.get());
      EXPECT_BN_EQ_MPZ(r1.get(), w1) << "w=" << w;
      EXPECT_BN_EQ_MPZ(r2.get(), w2) << "w=" << w;
    }
  }
  // A failing first exponentiation fails the call; the second still runs.
  BnPtr m = from_mpz(Mpz("b")), bad_base = from_mpz(Mpz("c")), a = from_mpz(Mpz("3"));
  BnPtr p = from_mpz(Mpz("5")), r1 = new_bn(), r2 = new_bn();
  // The first base is 12 modulo 11 and so not reduced. Both contexts are null, which means that
  // each half has to build its own.
  EXPECT_FALSE(BN_mod_exp_mont_consttime_x2(r1.get(), bad_base.get(), p.get(), m.get(), nullptr,
                                            r2.get(), a.get(), p.get(), m.get(), nullptr,
                                            ctx_.get()));
  EXPECT_BN_EQ_MPZ(r2.get(), Mpz("1"));  // 3^5 = 243 = 22·11 + 1
}

// The vector engines called directly (whatever the capability words say), against GMP.
TEST_F(BnMontTest, Avx2EngineMatchesGmpWhereverItsScratchLies) {
  if (!missing_cpu_flag({"avx2"}).empty()) GTEST_SKIP() << "the processor lacks AVX2";
  Mpz m = ops_.odd_words(16);
  mpz_setbit(m.get(), 1023);
  BnPtr mb = from_mpz(m);
  MontPtr mont(BN_MONT_CTX_new_for_modulus(mb.get(), ctx_.get()));
  Mpz all_ones, m1;
  mpz_setbit(all_ones.get(), 1024);
  mpz_sub_ui(all_ones.get(), all_ones.get(), 1);
  mpz_sub_ui(m1.get(), m.get(), 1);
  const std::vector<std::pair<Mpz, Mpz>> cases = {{ops_.below(m), ops_.words(16)},
                                                  {ops_.below(m), all_ones},
                                                  {ops_.below(m), Mpz("0")},
                                                  {Mpz("0"), ops_.words(16)},
                                                  {Mpz("1"), all_ones},
                                                  {m1, Mpz("2")},
                                                  {m1, Mpz("3")}};
  // A 64-byte aligned area at every 64-byte offset of a page, so that both placements of
  // the modulus block are taken.
  std::vector<BN_ULONG> backing((8192 + 5568 + 64) / 8);
  // Rounding up to a page start skips at most 4095 bytes and the offsets add up to 4032. With 5568
  // bytes of scratch that makes 13695, which fits in the 13824 bytes of the vector.
  const uintptr_t base = (reinterpret_cast<uintptr_t>(backing.data()) + 4095) & ~uintptr_t{4095};
  // Four offsets are tried, each a multiple of 64, so the scratch area keeps its alignment while
  // its position within the page changes.
  for (uintptr_t offset : {uintptr_t{0}, uintptr_t{3712}, uintptr_t{3776}, uintptr_t{4032}}) {
    BN_ULONG* storage = reinterpret_cast<BN_ULONG*>(base + offset);
    for (const auto& [a, p] : cases) {
      const std::vector<BN_ULONG> aw = mpz_to_words(a, 16), pw = mpz_to_words(p, 16);
      BN_ULONG r[16];
      // The engine reads bare arrays of 16 words. mb->d and RR.d can be passed directly because
      // the modulus has its top bit set and RR is stored at the same width as N.
      RSAZ_1024_mod_exp_avx2(r, aw.data(), pw.data(), mb->d, mont->RR.d, mont->n0[0], storage);
      Mpz want;
      mpz_powm(want.get(), a.get(), p.get(), m.get());
      EXPECT_EQ(words_to_mpz(r, 16).hex(), want.hex()) << "offset " << offset;
      // 696 words are the 5568 bytes of scratch. All of them must be zero after every call, since
      // they held powers of the base and other values that depend on the exponent.
      for (size_t i = 0; i < 696; i++) ASSERT_EQ(storage[i], 0u) << "scratch left unwiped";
    }
  }
}

TEST_F(BnMontTest, IfmaEngineMatchesGmpForEverySize) {
  if (!missing_cpu_flag({"avx512f", "avx512dq", "avx512ifma", "avx512bw", "avx512vl"}).empty()) {
    GTEST_SKIP() << "the processor lacks AVX-512 IFMA";
  }
  for (int bits : {1024, 1536, 2048}) {
    const unsigned w = static_cast<unsigned>(bits / 64);
    Mpz m1 = ops_.odd_words(w), m2 = ops_.odd_words(w);
    mpz_setbit(m1.get(), static_cast<mp_bitcnt_t>(bits - 1));
    mpz_setbit(m2.get(), static_cast<mp_bitcnt_t>(bits - 1));
    BnPtr m1b = from_mpz(m1), m2b = from_mpz(m2);
    MontPtr mont1(BN_MONT_CTX_new_for_modulus(m1b.get(), ctx_.get()));
    MontPtr mont2(BN_MONT_CTX_new_for_modulus(m2b.get(), ctx_.get()));
    // top_zero has at most bits - 6 bits, so the highest six bits of that exponent are zero while
    // its array keeps the full length.
    Mpz all_ones, top_zero = ops_.bits(static_cast<unsigned>(bits - 6)), mm1;
    mpz_setbit(all_ones.get(), static_cast<mp_bitcnt_t>(bits));
    mpz_sub_ui(all_ones.get(), all_ones.get(), 1);
    mpz_sub_ui(mm1.get(), m1.get(), 1);
    // Each case lists base and exponent for the first modulus, then for the second. Several
    // results are known in advance: a zero exponent gives 1, m1 - 1 squared is 1, and its cube is
    // m1 - 1 again.
    const std::vector<std::array<Mpz, 4>> cases = {
        {ops_.below(m1), ops_.words(w), ops_.below(m2), ops_.words(w)},
        {ops_.below(m1), Mpz("0"), ops_.below(m2), Mpz("0")},
        {Mpz("0"), all_ones, Mpz("1"), top_zero},
        {mm1, Mpz("2"), ops_.below(m2), all_ones},
        {mm1, Mpz("3"), Mpz("0"), Mpz("1")}};
    for (const auto& c : cases) {
      const std::vector<BN_ULONG> a1 = mpz_to_words(c[0], w), p1 = mpz_to_words(c[1], w);
      const std::vector<BN_ULONG> a2 = mpz_to_words(c[2], w), p2 = mpz_to_words(c[3], w);
      std::vector<BN_ULONG> r1(w), r2(w);
      // Both exponentiations run in one call with one bit size, so both moduli must have the same
      // length. A return value of 1 means that the size was accepted.
      ASSERT_EQ(RSAZ_mod_exp_avx512_x2(r1.data(), a1.data(), p1.data(), m1b->d, mont1->RR.d,
                                       mont1->n0[0], r2.data(), a2.data(), p2.data(), m2b->d,
                                       mont2->RR.d, mont2->n0[0], bits),
                1);
      Mpz w1, w2;
      mpz_powm(w1.get(), c[0].get(), c[1].get(), m1.get());
      mpz_powm(w2.get(), c[2].get(), c[3].get(), m2.get());
      EXPECT_EQ(words_to_mpz(r1.data(), w).hex(), w1.hex()) << bits;
      EXPECT_EQ(words_to_mpz(r2.data(), w).hex(), w2.hex()) << bits;
    }
  }
  BN_ULONG dummy[16] = {1};
  // 512 is not a supported size, so the call must return 0. One array stands in for every
  // argument, outputs included, because only the return value matters here.
  EXPECT_EQ(RSAZ_mod_exp_avx512_x2(dummy, dummy, dummy, dummy, dummy, 1, dummy, dummy, dummy, dummy,
                                   dummy, 1, 512),
            0);
}

}  // namespace
}  // namespace tazu_lc
