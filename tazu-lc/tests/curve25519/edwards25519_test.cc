// edwards25519 kernels: point encoding and decoding, the point formulas, the fixed-base
// and double scalar multiplications, and the scalars modulo the group order; both forms
// against an affine BIGNUM reference and against each other.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "crypto/curve25519/kernels.h"
#include "crypto/curve25519/mul_alt.h"
#include "crypto/curve25519/mul_bmi2_adx.h"
#include "curve25519_support.h"

namespace tazu_lc {
namespace {

using test::Bn;
using test::RefPoint;
using test::W4;
using test::W8;

// The group order n, least significant word first. The top word is 2^60 at bit position 192, which
// makes the leading term 2^252.
constexpr W4 kOrder = {0x5812631a5cf5d3edull, 0x14def9dea2f79cd6ull, 0, 0x1000000000000000ull};

// The carry out of the top word is dropped, so the sum is taken modulo 2^256. Callers that may
// exceed this range must detect the wrap themselves.
W4 add_words(const W4& a, const W4& b) {
  W4 r;
  unsigned __int128 c = 0;
  for (int i = 0; i < 4; i++) {
    c += static_cast<unsigned __int128>(a[i]) + b[i];
    r[i] = static_cast<uint64_t>(c);
    c >>= 64;
  }
  return r;
}
// When a word goes below zero, the 128-bit difference wraps and its upper half is all ones, so bit
// 64 is the borrow for the next word: 0 - 1 stores ~0 and borrows 1.
W4 sub_words(const W4& a, const W4& b) {
  W4 r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; i++) {
    const unsigned __int128 t = static_cast<unsigned __int128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  return r;
}

RefPoint point_of(const W8& w) { return test::ref_from_words(w.data()); }
// The kernels' affine layout: x in words 0 to 3, y in words 4 to 7, both least significant word
// first.
W8 words_of(const RefPoint& p) {
  W8 w;
  std::memcpy(w.data(), p.x.data(), 32);
  std::memcpy(w.data() + 4, p.y.data(), 32);
  return w;
}
// Takes hex digits with the most significant first, as a number is written, unlike the
// little-endian byte strings that encode points.
W4 w4_of_number(const char* hex) {
  Bn b = test::bn_from_hex(hex);
  return test::w4(b.get());
}

// ---------------------------------------------------------------------------------------
// Encoding and decoding

TEST(Edwards25519Decode, BasePointAndSpecialValues) {
  // The base point has y = 4/5, encoded as 0x58 followed by 31 bytes of 0x66; the top bit is
  // clear, so x is even.
  uint8_t enc[32];
  enc[0] = 0x58;
  std::memset(enc + 1, 0x66, 31);
  for (const test::KernelForm& f : test::runnable_forms()) {
    SCOPED_TRACE(f.name);
    W8 pt;
    // decode gives 0 for success and 1 for a refusal, the reverse of the sign and verify entry
    // points.
    ASSERT_EQ(f.decode(pt.data(), enc), 0u);
    EXPECT_EQ(point_of(pt), test::ref_base());
    uint8_t back[32];
    edwards25519_encode(back, pt.data());
    EXPECT_EQ(std::memcmp(back, enc, 32), 0);

    // y = 1 and y = p - 1 decode to x = 0 with the sign bit clear, fail with it set.
    W4 pm1 = test::kP;
    pm1[0] -= 1;
    for (const W4& y : {W4{1, 0, 0, 0}, pm1}) {
      W4 c = y;
      // The words are stored least significant first on this little-endian platform, so their
      // memory can be passed directly as the 32-byte encoding.
      EXPECT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(c.data())), 0u);
      EXPECT_EQ((W4{pt[0], pt[1], pt[2], pt[3]}), (W4{0, 0, 0, 0}));
      // Bit 255 of the encoding asks for an odd x. With x = 0 the negated root is 0 again, so no
      // odd root exists and the decoding must fail.
      c[3] |= 0x8000000000000000ull;
      EXPECT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(c.data())), 1u);
    }
    // y = 0: x is a square root of -1, its parity chosen by the sign bit.
    W4 c = {0, 0, 0, 0};
    // For y = 0 the curve equation gives x^2 = (0 - 1)/(0 + 1) = -1, which has two roots of
    // opposite parity, so both sign bits are valid.
    ASSERT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(c.data())), 0u);
    EXPECT_EQ(pt[0] & 1, 0u);
    c[3] = 0x8000000000000000ull;
    ASSERT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(c.data())), 0u);
    EXPECT_EQ(pt[0] & 1, 1u);
    // Every y from p to 2^255 - 1 is refused, with either sign; so is all ones.
    for (uint64_t d = 0; d < 19; d++) {
      for (uint64_t sign : {0ull, 0x8000000000000000ull}) {
        W4 y = test::kP;
        y[0] += d;
        y[3] |= sign;
        EXPECT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(y.data())), 1u) << d;
      }
    }
    EXPECT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(test::kOnes.data())), 1u);
  }
}

TEST(Edwards25519Decode, RandomEncodingsRoundTripOrAreRefusedAlike) {
  // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
  std::mt19937_64 rng(7);
  const auto forms = test::runnable_forms();
  int refused = 0;
  const int kCount = 1500;
  for (int i = 0; i < kCount; i++) {
    W4 c = test::random_words(rng);
    W8 first;
    // The first form sets the expected status and output words; the loop then compares each form
    // with them, the first one included.
    const uint64_t r0 = forms[0].decode(first.data(), reinterpret_cast<const uint8_t*>(c.data()));
    for (const test::KernelForm& f : forms) {
      W8 pt;
      EXPECT_EQ(f.decode(pt.data(), reinterpret_cast<const uint8_t*>(c.data())), r0);
      EXPECT_EQ(pt, first) << f.name;  // all eight words, even on a refusal
      // Decoding over its own input.
      W8 in_place{};
      // The encoding takes the first half of the 64-byte output buffer. A kernel that stored x
      // before it had finished reading y would fail here.
      std::memcpy(in_place.data(), c.data(), 32);
      EXPECT_EQ(f.decode(in_place.data(), reinterpret_cast<const uint8_t*>(in_place.data())), r0);
      EXPECT_EQ(in_place, first);
    }
    if (r0 != 0) {
      refused++;
      continue;
    }
    // An accepted encoding is a curve point and encodes back to itself.
    const RefPoint p = point_of(first);
    EXPECT_EQ(test::ref_add(p, test::ref_neutral()), p);
    uint8_t back[32];
    // Encoding must restore all 256 bits, so it also proves that the decoded x has the parity
    // given by the sign bit.
    edwards25519_encode(back, first.data());
    EXPECT_EQ(std::memcmp(back, c.data(), 32), 0);
    // Encoding over its own input point.
    W8 over = first;
    edwards25519_encode(reinterpret_cast<uint8_t*>(over.data()), over.data());
    EXPECT_EQ(std::memcmp(over.data(), c.data(), 32), 0);
  }
  // About half of all y values have no x.
  EXPECT_GT(refused, kCount * 4 / 10);
  EXPECT_LT(refused, kCount * 6 / 10);
}

// ---------------------------------------------------------------------------------------
// Point formulas

struct PointOps {
  const char* name;
  void (*epdouble)(u64*, const u64*);
  void (*pdouble)(u64*, const u64*);
  void (*epadd)(u64*, const u64*, const u64*);
  // The second operand has another layout: 12 words as built by precomputed_of, not the 16 words
  // of an extended point.
  void (*pepadd)(u64*, const u64*, const u64*);
};
template <class M>
PointOps ops_of(const char* name) {
  // Lambdas without captures convert to plain function pointers, so the instances for different
  // multiplier types fit into the same struct and vector.
  return {name, [](u64* p3, const u64* p1) { ed_epdouble<M>(p3, p1); },
          [](u64* p3, const u64* p1) { ed_pdouble<M>(p3, p1); },
          [](u64* p3, const u64* p1, const u64* p2) { ed_epadd<M>(p3, p1, p2); },
          [](u64* p3, const u64* p1, const u64* p2) { ed_pepadd<M>(p3, p1, p2); }};
}
std::vector<PointOps> point_ops() {
  std::vector<PointOps> ops = {ops_of<MulAdc>("alt")};
  // The MULX/ADX instance is added only after the CPU check, because its instructions would fault
  // on a processor without them.
  if (test::cpu_has_bmi2_adx()) ops.push_back(ops_of<MulxAdx>("bmi2_adx"));
  return ops;
}

using Ext = std::array<u64, 16>;
using Pre = std::array<u64, 12>;

// An extended point with a random Z.
Ext extended_of(const RefPoint& p, std::mt19937_64& rng) {
  W4 z = test::random_words(rng);
  // Clearing the top two bits keeps Z below 2^254 and so below p; setting bit 0 on the next line
  // makes it nonzero. Together they ensure that Z has an inverse.
  z[3] &= 0x3fffffffffffffffull;
  z[0] |= 1;
  Ext e;
  Bn bz = test::bn_from_words(z.data(), 4);
  Bn bx = test::bn_from_words(p.x.data(), 4), by = test::bn_from_words(p.y.data(), 4);
  const BIGNUM* pp = test::bn_p();
  Bn X = test::bn_mod_mul(bx.get(), bz.get(), pp), Y = test::bn_mod_mul(by.get(), bz.get(), pp);
  // T = x*y*Z, which gives X*Y = Z*T, the relation the additions depend on and t_consistent
  // checks.
  Bn T = test::bn_mod_mul(bx.get(), by.get(), pp);
  T = test::bn_mod_mul(T.get(), bz.get(), pp);
  const W4 wx = test::w4(X.get()), wy = test::w4(Y.get()), wt = test::w4(T.get());
  std::memcpy(e.data(), wx.data(), 32);
  std::memcpy(e.data() + 4, wy.data(), 32);
  std::memcpy(e.data() + 8, z.data(), 32);
  std::memcpy(e.data() + 12, wt.data(), 32);
  return e;
}

// Builds the operand of pepadd in the order y - x, y + x, 2*d*x*y modulo p. No Z is stored: the
// point is affine and its Z counts as 1.
Pre precomputed_of(const RefPoint& p) {
  const BIGNUM* pp = test::bn_p();
  Bn bx = test::bn_from_words(p.x.data(), 4), by = test::bn_from_words(p.y.data(), 4);
  Bn a(BN_new()), b(BN_new());
  BN_mod_sub(a.get(), by.get(), bx.get(), pp, test::bn_ctx());
  BN_mod_add(b.get(), by.get(), bx.get(), pp, test::bn_ctx());
  const W4 two_d = {0xebd69b9426b2f159ull, 0x00e0149a8283b156ull, 0x198e80f2eef3d130ull,
                    0x2406d9dc56dffce7ull};
  Bn bd = test::bn_from_words(two_d.data(), 4);
  Bn t = test::bn_mod_mul(bx.get(), by.get(), pp);
  t = test::bn_mod_mul(t.get(), bd.get(), pp);
  Pre out;
  const W4 wa = test::w4(a.get()), wb = test::w4(b.get()), wt = test::w4(t.get());
  std::memcpy(out.data(), wa.data(), 32);
  std::memcpy(out.data() + 4, wb.data(), 32);
  std::memcpy(out.data() + 8, wt.data(), 32);
  return out;
}

// Divides X and Y by Z, reading the first 12 words and leaving T aside, so it also serves the
// projective doubling.
RefPoint affine_of(const u64* xyz) {
  const BIGNUM* pp = test::bn_p();
  Bn z = test::bn_from_words(xyz + 8, 4);
  // Kernel outputs need not be fully reduced, so Z could be zero modulo p with nonzero words; the
  // reduction comes before the test for zero.
  Bn zr = test::bn_mod(z.get(), pp);
  EXPECT_FALSE(BN_is_zero(zr.get())) << "Z = 0";
  Bn zi(BN_new());
  BN_mod_inverse(zi.get(), zr.get(), pp, test::bn_ctx());
  Bn x = test::bn_from_words(xyz, 4), y = test::bn_from_words(xyz + 4, 4);
  return RefPoint{test::w4(test::bn_mod_mul(x.get(), zi.get(), pp).get()),
                  test::w4(test::bn_mod_mul(y.get(), zi.get(), pp).get())};
}

// affine_of does not look at T, so a wrong T would otherwise stay hidden until a later addition
// used it.
bool t_consistent(const Ext& e) {  // X*Y == Z*T mod p
  const BIGNUM* pp = test::bn_p();
  Bn x = test::bn_from_words(e.data(), 4), y = test::bn_from_words(e.data() + 4, 4);
  Bn z = test::bn_from_words(e.data() + 8, 4), t = test::bn_from_words(e.data() + 12, 4);
  return BN_cmp(test::bn_mod_mul(x.get(), y.get(), pp).get(),
                test::bn_mod_mul(z.get(), t.get(), pp).get()) == 0;
}

TEST(Edwards25519Formulas, AgreeWithTheGroupLawIncludingSpecialInputs) {
  std::mt19937_64 rng(8);
  const RefPoint B = test::ref_base();
  // The order of insertion matters, as the loop below picks entries by index: 1 is B, 3 the point
  // of order 2, 4 the point of order 4, and 5 the first random multiple.
  std::vector<RefPoint> points = {test::ref_neutral(), B, test::ref_neg(B)};
  // Points of order 2 and 4.
  W4 pm1 = test::kP;
  pm1[0] -= 1;
  points.push_back(RefPoint{{0, 0, 0, 0}, pm1});
  {
    W8 pt;
    const W4 zero{};
    ASSERT_EQ(edwards25519_decode_alt(pt.data(), reinterpret_cast<const uint8_t*>(zero.data())),
              0u);
    points.push_back(point_of(pt));
  }
  for (int i = 0; i < 4; i++) {
    const W4 k = test::random_words(rng);
    // The count 1 uses just the lowest word of k, which keeps the slow reference multiplication to
    // 64 bits.
    points.push_back(test::ref_mul(k.data(), 1, B));
  }
  for (const PointOps& ops : point_ops()) {
    SCOPED_TRACE(ops.name);
    for (const RefPoint& p : points) {
      // q = p checks that an addition can double, and q = -p that it can give the neutral element;
      // incomplete formulas break on such pairs.
      for (const RefPoint& q : {points[1], p, test::ref_neg(p), points[3], points[5]}) {
        const RefPoint sum = test::ref_add(p, q), twice = test::ref_add(p, p);
        // Each operand gets its own random Z, so a formula that assumed Z = 1 or equal Z values
        // would give a wrong point.
        const Ext ep = extended_of(p, rng), eq = extended_of(q, rng);
        Ext out;
        ops.epadd(out.data(), ep.data(), eq.data());
        EXPECT_EQ(affine_of(out.data()), sum);
        EXPECT_TRUE(t_consistent(out));
        const Pre pq = precomputed_of(q);
        ops.pepadd(out.data(), ep.data(), pq.data());
        EXPECT_EQ(affine_of(out.data()), sum);
        EXPECT_TRUE(t_consistent(out));
        // In place over either input.
        Ext alias = ep;
        ops.epadd(alias.data(), alias.data(), eq.data());
        EXPECT_EQ(affine_of(alias.data()), sum);
        alias = eq;
        // Here the output overlaps the second operand, so its words must all be read before they
        // are overwritten.
        ops.epadd(alias.data(), ep.data(), alias.data());
        EXPECT_EQ(affine_of(alias.data()), sum);
        alias = ep;
        ops.pepadd(alias.data(), alias.data(), pq.data());
        EXPECT_EQ(affine_of(alias.data()), sum);

        // Doublings ignore the T words of their input.
        Ext junk_t = ep;
        // This breaks X*Y = Z*T. A doubling that used T would therefore give a wrong point.
        junk_t[12] ^= 0x1234;
        ops.epdouble(out.data(), junk_t.data());
        EXPECT_EQ(affine_of(out.data()), twice);
        EXPECT_TRUE(t_consistent(out));
        // The projective doubling leaves the output's T words as they were.
        Ext proj;
        proj.fill(0x5555555555555555ull);
        ops.pdouble(proj.data(), junk_t.data());
        EXPECT_EQ(affine_of(proj.data()), twice);
        // The filler must survive: pdouble produces no T, so its result may go into another
        // doubling but not into an addition, which needs a valid T.
        for (int w = 12; w < 16; w++) EXPECT_EQ(proj[w], 0x5555555555555555ull);
        alias = ep;
        ops.pdouble(alias.data(), alias.data());
        EXPECT_EQ(affine_of(alias.data()), twice);
      }
    }
  }
}

TEST(Edwards25519Formulas, TwoPCoordinatesActAsZeroAndBothFormsAgreeBitForBit) {
  const auto ops = point_ops();
  // The neutral element with X = 2p and T = 2p (the negations of zero).
  Ext neutral = {0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull, 1, 0, 0, 0, 1, 0, 0, 0,
                 0xffffffffffffffdaull, ~0ull, ~0ull, ~0ull};
  std::mt19937_64 rng(9);
  const W4 k = test::random_words(rng);
  const RefPoint p = test::ref_mul(k.data(), 1, test::ref_base());
  const Ext ep = extended_of(p, rng);
  for (const PointOps& o : ops) {
    Ext out;
    // 2p is 2^256 - 38, hence the low word ending in 0xda. It fills all four words, so a kernel
    // that assumed inputs below p or below 2^255 would fail.
    o.epadd(out.data(), ep.data(), neutral.data());
    EXPECT_EQ(affine_of(out.data()), p) << o.name;
    o.epdouble(out.data(), neutral.data());
    EXPECT_EQ(affine_of(out.data()), test::ref_neutral()) << o.name;
    // Doubling the neutral element: X = 0, Y = Z, T = 0 modulo p.
    EXPECT_TRUE(
        BN_is_zero(test::bn_mod(test::bn_from_words(out.data(), 4).get(), test::bn_p()).get()));
    EXPECT_TRUE(BN_is_zero(
        test::bn_mod(test::bn_from_words(out.data() + 12, 4).get(), test::bn_p()).get()));
  }
  if (ops.size() < 2) return;
  // These random words are in general no curve points, and that does not matter: the two forms are
  // compared with each other, not with the group law.
  for (int i = 0; i < 200; i++) {
    Ext a, b;
    Pre c;
    for (auto& w : a) w = rng();
    for (auto& w : b) w = rng();
    for (auto& w : c) w = rng();
    for (Ext* e : {&a, &b}) {
      // Indices 3, 7, 11 and 15 are the top words of X, Y, Z and T. Clearing their highest bit
      // keeps each value below 2^255, and 2p is close to 2^256.
      for (int j = 3; j < 16; j += 4) (*e)[j] &= 0x7fffffffffffffffull;  // keep below 2p
    }
    for (int j = 3; j < 12; j += 4) c[j] &= 0x7fffffffffffffffull;
    Ext r[2][4];
    for (int f = 0; f < 2; f++) {
      // pdouble leaves words 12 to 15 alone, so they need the same start value in both forms for
      // the comparison of whole arrays to hold.
      r[f][0].fill(0), r[f][1].fill(0), r[f][2].fill(0), r[f][3].fill(0);
      ops[f].epdouble(r[f][0].data(), a.data());
      ops[f].pdouble(r[f][1].data(), a.data());
      ops[f].epadd(r[f][2].data(), a.data(), b.data());
      ops[f].pepadd(r[f][3].data(), a.data(), c.data());
    }
    for (int k2 = 0; k2 < 4; k2++) EXPECT_EQ(r[0][k2], r[1][k2]) << k2;
  }
}

// ---------------------------------------------------------------------------------------
// Scalar multiplications

TEST(Edwards25519ScalarMulBase, MatchesTheReference) {
  std::mt19937_64 rng(10);
  const RefPoint B = test::ref_base();
  const W4 two_n = add_words(kOrder, kOrder);
  const W4 nm1 = sub_words(kOrder, W4{1, 0, 0, 0});
  struct Case {
    W4 k;
    RefPoint expect;
  };
  // The expected points of these cases follow from the group order alone and do not depend on the
  // reference multiplication.
  std::vector<Case> cases = {{{0, 0, 0, 0}, test::ref_neutral()},
                             {kOrder, test::ref_neutral()},
                             {two_n, test::ref_neutral()},
                             {{1, 0, 0, 0}, B},
                             {nm1, test::ref_neg(B)}};
  std::vector<W4> scalars = {
      test::kOnes,
      // top bits set and small low part: the reduction borrows
      {5, 0, 0, 0xf000000000000000ull},
      // bit 251 of the reduced scalar set and clear
      {0, 0, 0, 0x0800000000000000ull},
      {~0ull, ~0ull, ~0ull, 0x07ffffffffffffffull},
      // windows giving digits -7, 0 with a carry, and 8
      {0x0f0f9f8f0f9f8f08ull, 0x89abcdef01234567ull, 0xf0f0f0f0f0f0f0f0ull, 0x0788888888888888ull}};
  for (int i = 0; i < 8; i++) scalars.push_back(test::random_words(rng));
  for (const W4& k : scalars) {
    // B has order n, so k and k mod n give the same multiple. The reference may use the reduced
    // scalar, while the kernel receives the full one.
    Bn reduced = test::bn_mod(test::bn_from_words(k.data(), 4).get(), test::bn_order());
    const W4 r = test::w4(reduced.get());
    cases.push_back({k, test::ref_mul(r.data(), 4, B)});
  }
  for (const Case& c : cases) {
    for (const test::KernelForm& f : test::runnable_forms()) {
      W8 out;
      f.scalarmulbase(out.data(), c.k.data());
      EXPECT_EQ(point_of(out), c.expect) << f.name << " k=" << test::hex_of(c.k);
      // n + order gives the same point when it fits in 256 bits.
      const W4 shifted = add_words(c.k, kOrder);
      // A wrapped sum has a smaller top word than k. For k of all ones the sum wraps to n - 1 with
      // top word 0x1000000000000000, so the case is skipped; it would be another multiple.
      if (shifted[3] >= c.k[3]) {
        W8 again;
        f.scalarmulbase(again.data(), shifted.data());
        // The raw words must match, not just the points, so the output has to be the same unique
        // representation for both scalars.
        EXPECT_EQ(again, out) << f.name;
      }
      // The output over the scalar's own memory.
      W8 alias{};
      std::memcpy(alias.data(), c.k.data(), 32);
      f.scalarmulbase(alias.data(), alias.data());
      EXPECT_EQ(alias, out) << f.name;
    }
  }
}

TEST(Edwards25519ScalarMulBase, GivesThePublicKeysOfTheRfcVectors) {
  // RFC 8032 section 7.1, test 1: the clamped first half of SHA-512(secret) as a number.
  const W4 a = w4_of_number("4fe94d9006f020a5a3c080d96827fffd3c010ac0f12e7a42cb33284f86837c30");
  for (const test::KernelForm& f : test::runnable_forms()) {
    W8 out;
    // Clamping sets bit 254, so this scalar is larger than n and the kernel has to reduce it on
    // the way to the public key.
    f.scalarmulbase(out.data(), a.data());
    uint8_t enc[32];
    edwards25519_encode(enc, out.data());
    EXPECT_EQ(test::hex_of(enc, 32),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
        << f.name;
  }
}

TEST(Edwards25519ScalarMulDouble, MatchesTheReference) {
  std::mt19937_64 rng(11);
  const RefPoint B = test::ref_base();
  W4 pm1 = test::kP;
  pm1[0] -= 1;
  W8 order4;
  {
    const W4 zero{};
    ASSERT_EQ(edwards25519_decode_alt(order4.data(), reinterpret_cast<const uint8_t*>(zero.data())),
              0u);
  }
  const W4 rk = test::random_words(rng);
  const RefPoint P = test::ref_mul(rk.data(), 4, B);
  // In the entry of sevens, recoding starts at the lowest digit: 8 becomes -8 with a carry, the
  // next 7 + 1 = 8 becomes -8 again, and so on until the top 0 + 1 leaves 1.
  const std::vector<W4> special = {
      {0, 0, 0, 0},
      test::kOnes,
      {0, 0, 0, 0x8000000000000000ull},          // no subtraction of 8n, top digit 8
      {~0ull, ~0ull, 0, 0x8000000000000000ull},  // the last value not reduced
      {0, 0, 1, 0x8000000000000000ull},          // 2^255 + 2^192: the first value reduced by 8n
      {0x7777777777777778ull, 0x7777777777777777ull, 0x7777777777777777ull,
       0x0777777777777777ull},  // top digit 1, every other digit -8
      kOrder,
  };
  // The kernel computes n * point + m * B, so m has no point of its own here.
  struct Case {
    W4 n;
    W8 point;
    W4 m;
  };
  std::vector<Case> cases;
  const W8 wB = words_of(B), wP = words_of(P), wNegB = words_of(test::ref_neg(B));
  const W8 neutral = words_of(test::ref_neutral());
  const W8 order2 = words_of(RefPoint{{0, 0, 0, 0}, pm1});
  for (const W4& n : special) {
    // Seven special scalars on each side give 49 pairs, so edge cases in the two recodings also
    // meet each other.
    for (const W4& m : special) cases.push_back({n, wP, m});
  }
  cases.push_back({kOrder, wB, kOrder});
  // The reference multiplies by the full 256-bit scalars (no reduction modulo n: P may
  // have a small-order part); the multiples of the special scalars are computed once.
  std::map<std::pair<W4, W8>, RefPoint> multiples;
  auto multiple = [&](const W4& k, const W8& pt) {
    // try_emplace inserts an empty entry for a new key and says so through fresh; the slow
    // multiplication runs just then. The 49 special pairs need 14 multiples instead of 98.
    auto [it, fresh] = multiples.try_emplace({k, pt});
    if (fresh) it->second = test::ref_mul(k.data(), 4, point_of(pt));
    return it->second;
  };
  for (int i = 0; i < 6; i++) {
    const W4 n = test::random_words(rng), m = test::random_words(rng);
    // n * (-B) + n * B cancels, so the final result must be the neutral element even though both
    // halves are large multiples.
    cases.push_back({n, wNegB, n});
    cases.push_back({n, neutral, m});
    cases.push_back({n, order2, m});
    // For a point of order 4 just n mod 4 counts. Subtracting 8 times the group order keeps that
    // value, but subtracting the order itself, which is 1 modulo 4, would change it.
    cases.push_back({n, order4, m});
    cases.push_back({n, wP, m});
  }
  for (const Case& c : cases) {
    const RefPoint expect = test::ref_add(multiple(c.n, c.point), multiple(c.m, wB));
    for (const test::KernelForm& f : test::runnable_forms()) {
      W8 out;
      f.scalarmuldouble(out.data(), c.n.data(), c.point.data(), c.m.data());
      EXPECT_EQ(point_of(out), expect)
          << f.name << " n=" << test::hex_of(c.n) << " m=" << test::hex_of(c.m);
    }
  }
}

TEST(Edwards25519ScalarMulDouble, UnreducedCoordinatesAndAliasing) {
  std::mt19937_64 rng(12);
  W8 order4;
  {
    const W4 zero{};
    ASSERT_EQ(edwards25519_decode_alt(order4.data(), reinterpret_cast<const uint8_t*>(zero.data())),
              0u);
  }
  const W4 n = test::random_words(rng), m = test::random_words(rng);
  for (const test::KernelForm& f : test::runnable_forms()) {
    SCOPED_TRACE(f.name);
    W8 expect;
    // The result for reduced coordinates and separate buffers is the yardstick for the variants
    // that follow.
    f.scalarmuldouble(expect.data(), n.data(), order4.data(), m.data());
    // x + p for x, and 2p for y = 0.
    W8 unreduced = order4;
    // x is below p, so x + p is below 2p and fits into four words without a carry out.
    const W4 xp = add_words(W4{order4[0], order4[1], order4[2], order4[3]}, test::kP);
    std::memcpy(unreduced.data(), xp.data(), 32);
    const W4 two_p = add_words(test::kP, test::kP);
    std::memcpy(unreduced.data() + 4, two_p.data(), 32);
    W8 out;
    f.scalarmuldouble(out.data(), n.data(), unreduced.data(), m.data());
    // Comparing the words shows that the output is the same representation whichever multiple of p
    // was in the input.
    EXPECT_EQ(out, expect);
    // The result over the point, and over a buffer that starts with a scalar.
    W8 alias = order4;
    f.scalarmuldouble(alias.data(), n.data(), alias.data(), m.data());
    EXPECT_EQ(alias, expect);
    alias = {};
    // The output is 64 bytes and the scalar 32, so the scalar fills the first half and is
    // overwritten by the result's x.
    std::memcpy(alias.data(), n.data(), 32);
    f.scalarmuldouble(alias.data(), alias.data(), order4.data(), m.data());
    EXPECT_EQ(alias, expect);
    // The buffer holds the previous result, so m has to be copied in before each call that reads
    // it from there.
    std::memcpy(alias.data(), m.data(), 32);
    f.scalarmuldouble(alias.data(), n.data(), order4.data(), alias.data());
    EXPECT_EQ(alias, expect);
  }
}

// ---------------------------------------------------------------------------------------
// Scalars modulo the group order

W4 mod_order_of_words(const uint64_t* w, size_t k) {
  Bn b = test::bn_from_words(w, k);
  return test::w4(test::bn_mod(b.get(), test::bn_order()).get());
}

TEST(Edwards25519Scalars, ReductionOfAnyLength) {
  const uint64_t in[3] = {11, 22, 33};
  for (uint64_t k = 0; k < 4; k++) {
    // The nonzero start values reveal words that the function fails to write, above all for k = 0,
    // where the result must be four zeros.
    W4 z = {9, 9, 9, 9};
    bignum_mod_n25519(z.data(), k, in);
    W4 expect = {0, 0, 0, 0};
    // Fewer than four words give a value below 2^192 and so below n, which must come back
    // unchanged with the upper words set to zero.
    for (uint64_t i = 0; i < k; i++) expect[i] = in[i];
    EXPECT_EQ(z, expect) << k;
  }
  std::vector<std::vector<uint64_t>> inputs = {
      std::vector<uint64_t>(8, ~0ull),
      {kOrder[0], kOrder[1], kOrder[2], kOrder[3]},
      // A remainder between 2^252 and n followed by more words (the estimate cap).
      {~0ull, ~0ull, kOrder[0] - 1, kOrder[1], 0, 0x1000000000000000ull},
      {0, 0, 0, 0, 0, 0x1000000000000000ull},
  };
  std::mt19937_64 rng(13);
  for (int i = 0; i < 300; i++) {
    // Lengths run from 4 to 12 words. The minimum of 4 also gives the in-place call below room for
    // its four-word result.
    std::vector<uint64_t> v(4 + rng() % 9);
    // About a third of the words are all zeros or all ones, which makes long carry and borrow
    // chains far more frequent than uniform words would.
    for (auto& w : v) w = (rng() % 3 == 0) ? ((rng() & 1) ? ~0ull : 0) : rng();
    inputs.push_back(v);
  }
  for (const auto& v : inputs) {
    W4 z;
    bignum_mod_n25519(z.data(), v.size(), v.data());
    EXPECT_EQ(z, mod_order_of_words(v.data(), v.size()));
    std::vector<uint64_t> in_place = v;
    // The remainder goes into the lowest words of the input, so the kernel must not store it
    // before it has finished reading them.
    bignum_mod_n25519(in_place.data(), in_place.size(), in_place.data());
    EXPECT_EQ((W4{in_place[0], in_place[1], in_place[2], in_place[3]}), z);
  }
}

TEST(Edwards25519Scalars, MultiplyAddInBothForms) {
  const W4 nm1 = sub_words(kOrder, W4{1, 0, 0, 0});
  // With all three inputs at 2^256 - 1 the sum x*y + c is (2^256 - 1) * 2^256, the largest
  // possible value, and it still fits into 512 bits.
  std::vector<std::array<W4, 3>> inputs = {{test::kOnes, test::kOnes, test::kOnes},
                                           {nm1, nm1, nm1}};
  std::mt19937_64 rng(14);
  for (int i = 0; i < 500; i++) {
    inputs.push_back({test::edgy_words(rng), test::edgy_words(rng), test::edgy_words(rng)});
  }
  for (const auto& [x, y, c] : inputs) {
    Bn bx = test::bn_from_words(x.data(), 4), by = test::bn_from_words(y.data(), 4);
    Bn bc = test::bn_from_words(c.data(), 4);
    Bn e(BN_new());
    BN_mul(e.get(), bx.get(), by.get(), test::bn_ctx());
    BN_add(e.get(), e.get(), bc.get());
    const W4 expect = test::w4(test::bn_mod(e.get(), test::bn_order()).get());
    for (const test::KernelForm& f : test::runnable_forms()) {
      W4 z;
      f.madd_n25519(z.data(), x.data(), y.data(), c.data());
      EXPECT_EQ(z, expect) << f.name;
      W4 alias = y;
      // The output overlaps y, so y has to be read completely before the first result word is
      // stored.
      f.madd_n25519(alias.data(), x.data(), alias.data(), c.data());
      EXPECT_EQ(alias, expect) << f.name;
    }
  }
  // ((n - 1)^2 + n - 1) mod n = 0.
  W4 z;
  // n - 1 is -1 modulo n, so its square is 1 and the sum is 1 + (n - 1) = n. This must come out as
  // 0, not as n, which shows that the final reduction is complete.
  bignum_madd_n25519_alt(z.data(), nm1.data(), nm1.data(), nm1.data());
  EXPECT_EQ(z, (W4{0, 0, 0, 0}));
}

}  // namespace
}  // namespace tazu_lc
