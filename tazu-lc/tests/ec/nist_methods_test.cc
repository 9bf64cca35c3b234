// The P-224, P-384 and P-521 methods and the P-384/P-521 kernels: field arithmetic and the three
// divstep inversions against GMP, point doubling and scalar multiplication in both kernel forms
// against each other and against OpenSSL's point arithmetic, and the method slots (over
// the shared NIST-curve layer) on their edge cases. The plain-named kernel forms are
// called only where the processor has BMI2 and ADX; the slots take whichever form the
// capability mask of the run selects.

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cpu_flags.h"
#include "ec_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
// After our headers: OpenSSL's macros would rewrite their names.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#undef BN_ULONG  // OpenSSL's word macro; ours is the type below

namespace {

namespace tl = tazu_lc;
using tl::BN_ULONG;
using Words = std::vector<BN_ULONG>;

using Binary = void (*)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
using Unary = void (*)(BN_ULONG*, const BN_ULONG*);

// One curve under test with the functions to run on it. The initialisers are positional, so a new
// field has to be added at the same place in each table below. Function pointers may be null for
// curves that are used only through their method slots.
struct NistCase {
  const char* name;
  // Number of 64-bit words in a field element. Scalars and each of the three point coordinates use
  // the same width.
  size_t W;
  int openssl_nid;
  const tl::EC_GROUP* (*group)();
  // True when field elements are stored as a·R mod p with R = 2^(64·W). When false, the fixture
  // sets R = 1 and the same formulas serve for plain residues.
  bool montgomery;
  Binary mul, mul_alt;
  Unary sqr, sqr_alt;
  Binary add, sub;
  Unary neg, inv;
  Unary dbl, dbl_alt;
  Binary smul, smul_alt;  // (res, scalar, point)
};

void p384_tomont(BN_ULONG* z, const BN_ULONG* x) { tl::bignum_tomont_p384(z, x); }

// GoogleTest finds this by argument-dependent lookup and prints the curve name for a parameter
// instead of its raw bytes.
void PrintTo(const NistCase& c, std::ostream* os) { *os << c.name; }

// The order matters: the slot and comb tables below copy entries by index, 0 for P-384 and 1 for
// P-521.
const NistCase kKernelCases[] = {
    {"P384", 6, NID_secp384r1, tl::EC_group_p384, true, tl::bignum_montmul_p384,
     tl::bignum_montmul_p384_alt, tl::bignum_montsqr_p384, tl::bignum_montsqr_p384_alt,
     tl::bignum_add_p384, tl::bignum_sub_p384, tl::bignum_neg_p384, tl::bignum_montinv_p384,
     tl::p384_montjdouble, tl::p384_montjdouble_alt, tl::p384_montjscalarmul,
     tl::p384_montjscalarmul_alt},
    {"P521", 9, NID_secp521r1, tl::EC_group_p521, false, tl::bignum_mul_p521,
     tl::bignum_mul_p521_alt, tl::bignum_sqr_p521, tl::bignum_sqr_p521_alt, tl::bignum_add_p521,
     tl::bignum_sub_p521, tl::bignum_neg_p521, tl::bignum_inv_p521, tl::p521_jdouble,
     tl::p521_jdouble_alt, tl::p521_jscalarmul, tl::p521_jscalarmul_alt},
};
// P-224 has no exported kernels: only its method slots are tested here.
const NistCase kSlotCases[] = {
    {"P224", 4, NID_secp224r1, tl::EC_group_p224, false, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    kKernelCases[0],
    kKernelCases[1],
};

// True when neither flag is reported missing. Tests must ask this before calling a plain-named
// kernel, while the _alt forms run without the check.
bool have_mulx() { return tl::missing_cpu_flag({"bmi2", "adx"}).empty(); }

// The -1 tells GMP that the least significant word comes first, and the 0 after the word size
// means native byte order.
mpz_class from_words(const BN_ULONG* w, size_t n) {
  mpz_class z;
  mpz_import(z.get_mpz_t(), n, -1, sizeof(BN_ULONG), 0, 0, w);
  return z;
}
// The value must be non-negative and fit in n words. mpz_export writes only as many words as the
// value needs, none at all for zero, so the vector is zeroed first to supply the high words.
Words to_words(const mpz_class& v, size_t n) {
  Words w(n, 0);
  size_t count = 0;
  mpz_export(w.data(), &count, -1, sizeof(BN_ULONG), 0, 0, v.get_mpz_t());
  EXPECT_LE(count, n);
  return w;
}
// BN_bn2hex allocates the string, which is released here once GMP has parsed it.
mpz_class from_bn(const BIGNUM* bn) {
  char* hex = BN_bn2hex(bn);
  mpz_class z(hex[0] == '0' && hex[1] == 0 ? "0" : hex, 16);
  OPENSSL_free(hex);
  return z;
}
// Starting from a null pointer makes BN_hex2bn allocate the number. The caller frees it with
// BN_free.
BIGNUM* to_bn(const mpz_class& v) {
  BIGNUM* bn = nullptr;
  BN_hex2bn(&bn, v.get_str(16).c_str());
  return bn;
}

using Affine = std::optional<std::pair<mpz_class, mpz_class>>;

// Shared fixture: GMP is the reference for field arithmetic and OpenSSL for point arithmetic.
// Members are initialised in declaration order and several depend on earlier ones (g on c, p and n
// on g and W, og on c), so they must not be reordered.
class NistMethodTest : public ::testing::TestWithParam<NistCase> {
 protected:
  const NistCase& c = GetParam();
  const tl::EC_GROUP* g = c.group();
  const size_t W = c.W;
  mpz_class p = from_words(g->field.N.d, W), n = from_words(g->order.N.d, W);
  mpz_class R = c.montgomery ? mpz_class(1) << (64 * W) : mpz_class(1);
  gmp_randclass rng{gmp_randinit_default};
  ::EC_GROUP* og = EC_GROUP_new_by_curve_name(c.openssl_nid);
  BN_CTX* octx = BN_CTX_new();

  // A fixed seed gives each test the same sequence of values on every run, so a failure can be
  // reproduced.
  void SetUp() override { rng.seed(0x384521); }
  void TearDown() override {
    EC_GROUP_free(og);
    BN_CTX_free(octx);
  }

  // GMP's remainder takes the sign of the dividend: -1 % p is -1, which the correction turns into
  // p - 1. Subtractions and negations rely on this.
  mpz_class mod(const mpz_class& v) {
    mpz_class r = v % p;
    if (r < 0) r += p;
    return r;
  }
  // The result of mpz_invert is not checked, so v must be invertible modulo m. Callers sort out
  // zero beforehand.
  mpz_class inverse(const mpz_class& v, const mpz_class& m) {
    mpz_class r;
    mpz_invert(r.get_mpz_t(), v.get_mpz_t(), m.get_mpz_t());
    return r;
  }
  // Into the curve's stored form. With R = 1 this is a plain reduction, and for a Montgomery curve
  // the value 1 becomes R mod p.
  mpz_class to_rep(const mpz_class& v) { return mod(v * R); }
  mpz_class from_rep(const mpz_class& v) { return mod(v * inverse(R, p)); }
  mpz_class random_below(const mpz_class& bound) { return rng.get_z_range(bound); }

  // A random point of the curve, affine, from OpenSSL: k·G.
  std::pair<mpz_class, mpz_class> random_affine() {
    // The scalar lies in 1..n - 1, so k·G is never infinity and the optional can be dereferenced.
    const Affine a = openssl_mul(random_below(n - 1) + 1, std::nullopt);
    return *a;
  }
  // k·P by OpenSSL (P = G when absent); nullopt for the point at infinity.
  Affine openssl_mul(const mpz_class& k, const Affine& point) {
    // Scalars of n and above are reduced first. That does not change the result, because the group
    // has prime order n and n·P is infinity.
    BIGNUM* kb = to_bn(mod_n(k));
    ::EC_POINT* r = EC_POINT_new(og);
    if (point) {
      ::EC_POINT* pt = EC_POINT_new(og);
      BIGNUM *px = to_bn(point->first), *py = to_bn(point->second);
      EXPECT_EQ(1, EC_POINT_set_affine_coordinates(og, pt, px, py, octx));
      // The third argument is the scalar for the generator. Left null here, only k·P is computed;
      // the branch below does the opposite and computes k·G.
      EXPECT_EQ(1, EC_POINT_mul(og, r, nullptr, pt, kb, octx));
      EC_POINT_free(pt);
      BN_free(px);
      BN_free(py);
    } else {
      EXPECT_EQ(1, EC_POINT_mul(og, r, kb, nullptr, nullptr, octx));
    }
    const Affine out = openssl_affine(r);
    EC_POINT_free(r);
    BN_free(kb);
    return out;
  }
  // An OpenSSL point's affine coordinates; nullopt at infinity.
  Affine openssl_affine(const ::EC_POINT* pt) {
    if (EC_POINT_is_at_infinity(og, pt)) return std::nullopt;
    BIGNUM *x = BN_new(), *y = BN_new();
    EXPECT_EQ(1, EC_POINT_get_affine_coordinates(og, pt, x, y, octx));
    const Affine out = std::make_pair(from_bn(x), from_bn(y));
    BN_free(x);
    BN_free(y);
    return out;
  }
  // Unlike mod, this has no correction for negative input, so k must not be negative.
  mpz_class mod_n(const mpz_class& k) { return k % n; }

  // The kernel point of (x, y) with Z = λ: (x·λ², y·λ³, λ) in the curve's representation.
  Words kernel_point(const std::pair<mpz_class, mpz_class>& a, const mpz_class& lambda) {
    // λ must not be zero modulo p, or the triple would stand for infinity. Varying λ gives many
    // triples for one affine point, so results are compared after conversion to affine unless
    // exact words are expected. The layout is X, Y, Z with W words each.
    Words out;
    for (const mpz_class& v : {mpz_class(a.first * lambda * lambda),
                               mpz_class(a.second * lambda * lambda * lambda), lambda}) {
      const Words w = to_words(to_rep(v), W);
      out.insert(out.end(), w.begin(), w.end());
    }
    return out;
  }
  Words random_kernel_point() { return kernel_point(random_affine(), random_below(p - 1) + 1); }
  // The affine point a kernel point stands for (computed with GMP).
  Affine affine_of(const Words& pt) {
    const mpz_class x = from_rep(from_words(pt.data(), W));
    const mpz_class y = from_rep(from_words(pt.data() + W, W));
    const mpz_class z = from_rep(from_words(pt.data() + 2 * W, W));
    // Tested after reduction modulo p, so Z = p counts as infinity just as Z = 0 does. It also
    // keeps zero away from the inversion.
    if (z == 0) return std::nullopt;
    const mpz_class zi = inverse(z, p);
    return std::make_pair(mod(x * zi * zi), mod(y * zi * zi * zi));
  }
  // affine_of reduces its input and would hide a coordinate of p or more. This check is what shows
  // that outputs are fully reduced.
  bool all_reduced(const Words& pt) {
    for (size_t i = 0; i < pt.size(); i += W) {
      if (from_words(pt.data() + i, W) >= p) return false;
    }
    return true;
  }
  tl::EC_JACOBIAN_POINT to_point(const Words& pt) {
    tl::EC_JACOBIAN_POINT r;
    // The coordinate arrays also have room for the nine words of P-521, so for narrower curves the
    // words above W are cleared rather than left undefined.
    std::memset(&r, 0, sizeof(r));
    std::memcpy(r.X.words, pt.data(), W * 8);
    std::memcpy(r.Y.words, pt.data() + W, W * 8);
    std::memcpy(r.Z.words, pt.data() + 2 * W, W * 8);
    return r;
  }
  Words from_point(const tl::EC_JACOBIAN_POINT& r) {
    Words out(3 * W);
    std::memcpy(out.data(), r.X.words, W * 8);
    std::memcpy(out.data() + W, r.Y.words, W * 8);
    std::memcpy(out.data() + 2 * W, r.Z.words, W * 8);
    return out;
  }
  // The value is stored as given, without reduction modulo n. Keeping it in the range that a slot
  // expects is up to the caller.
  tl::EC_ORDER_SCALAR scalar(const mpz_class& k) {
    tl::EC_ORDER_SCALAR s;
    std::memset(&s, 0, sizeof(s));
    const Words w = to_words(k, W);
    std::memcpy(s.words, w.data(), W * 8);
    return s;
  }
  // Edge scalars (reduced below n) of the fixed-base and public multiplications.
  std::vector<mpz_class> edge_scalars() {
    // The small values straddle 2^4 and 2^5, and n - 1 gives the negated point. (n - 1) / 2 and (n
    // + 1) / 2 add up to n and so give opposite points. The last entry is the top bit of the order
    // alone, which is still below n.
    std::vector<mpz_class> v = {
        0,     1,           2,           3,
        4,     15,          16,          17,
        31,    32,          33,          n - 1,
        n - 2, (n - 1) / 2, (n + 1) / 2, mpz_class(1) << (mpz_sizeinbase(n.get_mpz_t(), 2) - 1)};
    for (int i = 0; i < 6; i++) v.push_back(random_below(n));
    return v;
  }
};

// The kernels of P-384 and P-521.
class NistKernelTest : public NistMethodTest {};

TEST_P(NistKernelTest, FieldKernelsMatchGmp) {
  // The input bound for products: 2^384 for P-384, which is the full six words, but 2^521 for
  // P-521, which is less than its nine words can hold.
  const mpz_class top = mpz_class(1) << (c.montgomery ? 64 * W : 521);
  // Products accept any value of the width (P-384) or below 2^521 (P-521), reduced or not.
  std::vector<mpz_class> wide = {0, 1, p - 1, p, p + 1, top - 1, top / 2, mpz_class(1) << 64};
  for (int i = 0; i < 40; i++) wide.push_back(random_below(top));
  const bool mulx = have_mulx();
  // A Montgomery product is a·b·R^-1 mod p. For P-521 R is 1, so rinv is 1 and the expected values
  // below need no separate case.
  const mpz_class rinv = inverse(R, p);
  for (size_t i = 0; i < wide.size(); i++) {
    // There are 48 values and 5 is coprime to 48, so each one appears exactly once as the second
    // operand. The first pair is 0 with p, the entry at index 3.
    const mpz_class &a = wide[i], &b = wide[(i * 5 + 3) % wide.size()];
    const Words wa = to_words(a, W), wb = to_words(b, W);
    Words got(W);
    const Words want_mul = to_words(mod(a * b * rinv), W),
                want_sqr = to_words(mod(a * a * rinv), W);
    c.mul_alt(got.data(), wa.data(), wb.data());
    ASSERT_EQ(want_mul, got) << "mul_alt " << a.get_str(16) << " " << b.get_str(16);
    c.sqr_alt(got.data(), wa.data());
    ASSERT_EQ(want_sqr, got) << "sqr_alt " << a.get_str(16);
    if (mulx) {
      c.mul(got.data(), wa.data(), wb.data());
      ASSERT_EQ(want_mul, got) << "mul " << a.get_str(16);
      got = wa;  // in place
      c.sqr(got.data(), got.data());
      ASSERT_EQ(want_sqr, got) << "sqr " << a.get_str(16);
    }
    if (c.montgomery) {
      // Conversion into Montgomery form multiplies by R and conversion out multiplies by R^-1.
      // Both are fed the unreduced inputs as well and must still return reduced results.
      const Words want_to = to_words(mod(a * R), W), want_from = to_words(mod(a * rinv), W);
      tl::bignum_tomont_p384_alt(got.data(), wa.data());
      ASSERT_EQ(want_to, got);
      tl::bignum_deamont_p384_alt(got.data(), wa.data());
      ASSERT_EQ(want_from, got);
      if (mulx) {
        got = wa;
        p384_tomont(got.data(), got.data());
        ASSERT_EQ(want_to, got);
        tl::bignum_deamont_p384(got.data(), wa.data());
        ASSERT_EQ(want_from, got);
      }
    }
  }
  // Additions, subtractions and negations on reduced values.
  std::vector<mpz_class> reduced = {0, 1, 2, p - 1, p - 2, (p - 1) / 2, (p + 1) / 2};
  for (int i = 0; i < 40; i++) reduced.push_back(random_below(p));
  for (size_t i = 0; i < reduced.size(); i++) {
    // Index 1 pairs a = 1 with b = p - 2, the entry at index 4. The sum is p - 1, just short of a
    // reduction, and the difference 3 - p has to wrap round to 3.
    const mpz_class &a = reduced[i], &b = reduced[(i * 3 + 1) % reduced.size()];
    const Words wa = to_words(a, W), wb = to_words(b, W);
    Words got = wa;
    // The sum is written over its first operand, which covers aliasing of output and input.
    c.add(got.data(), got.data(), wb.data());
    ASSERT_EQ(to_words(mod(a + b), W), got) << "add " << a.get_str(16) << " " << b.get_str(16);
    c.sub(got.data(), wa.data(), wb.data());
    ASSERT_EQ(to_words(mod(a - b), W), got) << "sub " << a.get_str(16) << " " << b.get_str(16);
    c.neg(got.data(), wa.data());
    // For a = 0 the expected result is 0. A kernel that simply returned p - a would give p and
    // fail here.
    ASSERT_EQ(to_words(mod(-a), W), got) << "neg " << a.get_str(16);
  }
}

TEST_P(NistKernelTest, DivstepInversionMatchesGmp) {
  // Inversion takes any value of the full width. For P-521 that is all nine words, 576 bits, wider
  // than the 2^521 bound used for products.
  const size_t width = c.montgomery ? 64 * W : 576;
  const mpz_class top = mpz_class(1) << width;
  // With x = a·R the Montgomery form of the inverse is a^-1·R, which equals x^-1·R². P-521 uses
  // plain residues and needs no scaling.
  const mpz_class want_scale = c.montgomery ? mod(R * R) : mpz_class(1);
  // The last entry is the largest multiple of p that fits the width. Like 0 and p it has no
  // inverse and must give 0.
  std::vector<mpz_class> xs = {0, p, 1, p + 1, 2, p - 1, top - 1, (top - 1) / p * p};
  if (!c.montgomery) {
    xs.push_back(2 * p);
    // For P-521 p is 2^521 - 1, so 2^521 leaves 1 and its inverse is 1, although the input has a
    // bit above the field's width.
    xs.push_back(mpz_class(1) << 521);
  }
  for (int i = 0; i < 60; i++) xs.push_back(random_below(top));
  for (const mpz_class& x : xs) {
    Words wx = to_words(x, W), got(W);
    c.inv(got.data(), wx.data());
    const mpz_class r = mod(x);
    const Words want = to_words(r == 0 ? mpz_class(0) : mod(inverse(r, p) * want_scale), W);
    ASSERT_EQ(want, got) << x.get_str(16);
    // Again with the output over the input. This overwrites wx, so it has to come after the
    // separate-buffer call.
    c.inv(wx.data(), wx.data());
    ASSERT_EQ(want, wx) << "in place " << x.get_str(16);
  }
  // P-256's inversion, the same algorithm at four words: x·z ≡ R² (R = 2^256).
  const mpz_class p256 = from_words(tl::EC_group_p256()->field.N.d, 4);
  const mpz_class top256 = mpz_class(1) << 256;
  std::vector<mpz_class> xs256 = {0, p256, 1, p256 + 1, top256 - 1};
  for (int i = 0; i < 40; i++) xs256.push_back(random_below(top256));
  for (const mpz_class& x : xs256) {
    const Words wx = to_words(x, 4);
    Words got(4);
    tl::bignum_montinv_p256(got.data(), wx.data());
    const mpz_class r = x % p256;
    // Stays zero for 0 and p256, the two listed inputs that are multiples of the modulus.
    mpz_class want = 0;
    if (r != 0) {
      mpz_class inv;
      mpz_invert(inv.get_mpz_t(), r.get_mpz_t(), p256.get_mpz_t());
      // Multiplied by R twice with a reduction after each step, giving x^-1·R² mod p256.
      want = (inv * top256 % p256) * top256 % p256;
    }
    ASSERT_EQ(to_words(want, 4), got) << x.get_str(16);
  }
}

TEST_P(NistKernelTest, DoublingFormsAgreeAndMatchOpenssl) {
  const bool mulx = have_mulx();
  for (int i = 0; i < 20; i++) {
    const auto a = random_affine();
    const Words pt = kernel_point(a, random_below(p - 1) + 1);
    Words alt(3 * W), plain(3 * W);
    c.dbl_alt(alt.data(), pt.data());
    // Each form may choose its own Z, so the comparison with OpenSSL is made on affine
    // coordinates.
    ASSERT_EQ(openssl_mul(2, a), affine_of(alt));
    ASSERT_TRUE(all_reduced(alt));
    Words in_place = pt;
    c.dbl_alt(in_place.data(), in_place.data());
    ASSERT_EQ(alt, in_place);
    if (mulx) {
      c.dbl(plain.data(), pt.data());
      // The two forms are held to identical words, which is stricter than standing for the same
      // point: X, Y and Z must all agree.
      ASSERT_EQ(alt, plain);
    }
  }
  // Z = 0 stays at infinity; the all-zero triple stays all zero; Y = 0 gives infinity.
  Words inf = random_kernel_point();
  // Only Z is cleared. X and Y keep their random values, so the kernel has to recognise infinity
  // by Z alone.
  std::fill(inf.begin() + 2 * W, inf.end(), 0);
  Words out(3 * W);
  c.dbl_alt(out.data(), inf.data());
  EXPECT_FALSE(affine_of(out).has_value());
  const Words zeros(3 * W, 0);
  c.dbl_alt(out.data(), zeros.data());
  EXPECT_EQ(zeros, out);
  Words y0 = random_kernel_point();
  // Doubling yields Z3 = 2·Y·Z, so Y = 0 must lead to Z = 0. The altered triple need not lie on
  // the curve.
  std::fill(y0.begin() + W, y0.begin() + 2 * W, 0);
  c.dbl_alt(out.data(), y0.data());
  EXPECT_FALSE(affine_of(out).has_value());
  // Coordinates at p - 1 everywhere: reduced outputs, equal in both forms.
  Words edge;
  // This triple need not lie on the curve either, so OpenSSL is not consulted. It only drives the
  // carries and final reductions near their limit.
  for (int k = 0; k < 3; k++) {
    const Words w = to_words(p - 1, W);
    edge.insert(edge.end(), w.begin(), w.end());
  }
  c.dbl_alt(out.data(), edge.data());
  EXPECT_TRUE(all_reduced(out));
  if (mulx) {
    Words plain(3 * W);
    c.dbl(plain.data(), edge.data());
    EXPECT_EQ(out, plain);
  }
}

TEST_P(NistKernelTest, ScalarMultiplicationFormsAgreeAndMatchOpenssl) {
  const bool mulx = have_mulx();
  const size_t width = c.montgomery ? 64 * W : 576;
  const mpz_class top = mpz_class(1) << width;
  // The kernels accept scalars of the full width, not just those below n. So n must give infinity,
  // n + 1 the point itself and top - 1 its reduced multiple.
  std::vector<mpz_class> ks = {0, 1, 2, 15, 16, 17, 31, 32, 33, n - 1, n, n + 1, n + 2, top - 1};
  if (c.montgomery) {
    ks.push_back(n - 16);
  } else {
    // Bit 520 set after the reduction (the negation path), 2n, the top digit's boundary
    // (2^520 - 16·(2^520 - 1)/31 is the least k whose recoding carries into bit 520).
    const mpz_class k_top = (mpz_class(1) << 520) - 16 * ((mpz_class(1) << 520) - 1) / 31;
    for (const mpz_class& k :
         std::vector<mpz_class>{n - 5, 2 * n, k_top - 1, k_top, (mpz_class(1) << 520) - 1}) {
      ks.push_back(k);
    }
  }
  // Four of the twelve (i = 0, 3, 6, 9) are drawn from the full width, so that random scalars also
  // go through the reduction modulo n.
  for (int i = 0; i < 12; i++) ks.push_back(random_below(i % 3 == 0 ? top : n));
  for (size_t i = 0; i < ks.size(); i++) {
    const auto a = random_affine();
    const Words pt = kernel_point(a, random_below(p - 1) + 1);
    const Words k = to_words(ks[i], W);
    Words alt(3 * W);
    c.smul_alt(alt.data(), k.data(), pt.data());
    ASSERT_EQ(openssl_mul(ks[i], a), affine_of(alt)) << ks[i].get_str(16);
    ASSERT_TRUE(all_reduced(alt));
    if (mod_n(ks[i]) == 0) {
      // Stricter than the affine comparison above, which needs only Z = 0: for multiples of n, X
      // and Y must be zero too.
      ASSERT_EQ(Words(3 * W, 0), alt);
    }
    if (ks[i] == 1) {
      // For k = 1 the very words of the input are expected, including its random Z, not another
      // triple for the same point.
      ASSERT_EQ(pt, alt);
    }
    if (mulx) {
      Words plain = pt;  // result over the point itself
      c.smul(plain.data(), k.data(), plain.data());
      ASSERT_EQ(alt, plain) << ks[i].get_str(16);
    }
  }
  // k = 2 gives the doubling's words.
  const Words pt = random_kernel_point();
  const Words two = to_words(2, W);
  Words got(3 * W), want(3 * W);
  c.smul_alt(got.data(), two.data(), pt.data());
  c.dbl_alt(want.data(), pt.data());
  EXPECT_EQ(want, got);
  // A point at infinity gives Z = 0 for any scalar.
  Words inf = pt;
  std::fill(inf.begin() + 2 * W, inf.end(), 0);
  const Words k = to_words(random_below(n), W);
  c.smul_alt(got.data(), k.data(), inf.data());
  EXPECT_FALSE(affine_of(got).has_value());
  if (!c.montgomery) {
    // Unreduced coordinates (X + p, Z + p) and Z = p (infinity) are reduced first.
    Words loose = pt;
    // The offsets are those of X and Z, and Y stays as it is. Adding p to a reduced P-521 value
    // stays below 2^522 and fits nine words. In six words a P-384 value could overflow, so this
    // part is for P-521 only.
    for (size_t off : {size_t{0}, 2 * W}) {
      const Words w = to_words(from_words(pt.data() + off, W) + p, W);
      std::copy(w.begin(), w.end(), loose.begin() + static_cast<std::ptrdiff_t>(off));
    }
    Words a(3 * W), b(3 * W);
    c.smul_alt(a.data(), k.data(), pt.data());
    c.smul_alt(b.data(), k.data(), loose.data());
    EXPECT_EQ(affine_of(a), affine_of(b));
    const Words wp = to_words(p, W);
    // Z = p is zero in unreduced form, so a test for all-zero words without a prior reduction
    // would miss it.
    std::copy(wp.begin(), wp.end(), loose.begin() + static_cast<std::ptrdiff_t>(2 * W));
    c.smul_alt(b.data(), k.data(), loose.data());
    EXPECT_FALSE(affine_of(b).has_value());
  }
}

TEST_P(NistMethodTest, BaseAndPublicMultiplicationSlotsMatchOpenssl) {
  for (const mpz_class& k : edge_scalars()) {
    const tl::EC_ORDER_SCALAR s = scalar(k);
    tl::EC_JACOBIAN_POINT r;
    // The slots are called through the group's method table, so the test covers whichever
    // implementation the run has installed.
    g->meth->mul_base(g, &r, &s);
    const Words w = from_point(r);
    ASSERT_EQ(openssl_mul(k, std::nullopt), affine_of(w)) << k.get_str(16);
    ASSERT_TRUE(all_reduced(w));
    // g·G + h·P with P = k·G, against OpenSSL's (g + h·k)·G; h = k makes P = G when k = 1.
    const mpz_class h = random_below(n);
    // For k = 0 the point would be infinity, which has no affine coordinates to build P from. G is
    // used instead, and the expected values below repeat the same substitution.
    const auto pa = openssl_mul(k == 0 ? 1 : k, std::nullopt);
    const tl::EC_JACOBIAN_POINT P = to_point(kernel_point(*pa, random_below(p - 1) + 1));
    const tl::EC_ORDER_SCALAR hs = scalar(h);
    tl::EC_JACOBIAN_POINT q;
    // Argument order: the first scalar belongs to the generator and the last one to P. The result
    // is k·G + h·P.
    g->meth->mul_public(g, &q, &s, &P, &hs);
    ASSERT_EQ(openssl_mul(k + h * (k == 0 ? 1 : k), std::nullopt), affine_of(from_point(q)))
        << k.get_str(16);
    // Constant-time mul on the same point agrees.
    g->meth->mul(g, &q, &P, &hs);
    ASSERT_EQ(openssl_mul(h * (k == 0 ? 1 : k), std::nullopt), affine_of(from_point(q)));
  }
  // P = G and equal scalars: the additions meet equal points and double.
  const mpz_class k = random_below(n);
  const tl::EC_ORDER_SCALAR s = scalar(k), zero = scalar(0);
  tl::EC_JACOBIAN_POINT r;
  // Both halves compute k·G, so the running sum can meet an equal point, a case where the ordinary
  // addition formula breaks down.
  g->meth->mul_public(g, &r, &s, &g->generator.raw, &s);
  EXPECT_EQ(openssl_mul(2 * k, std::nullopt), affine_of(from_point(r)));
  // One scalar zero, then both: the latter gives Z = 0.
  g->meth->mul_public(g, &r, &zero, &g->generator.raw, &s);
  EXPECT_EQ(openssl_mul(k, std::nullopt), affine_of(from_point(r)));
  g->meth->mul_public(g, &r, &s, &g->generator.raw, &zero);
  EXPECT_EQ(openssl_mul(k, std::nullopt), affine_of(from_point(r)));
  g->meth->mul_public(g, &r, &zero, &g->generator.raw, &zero);
  EXPECT_FALSE(affine_of(from_point(r)).has_value());
}

TEST_P(NistMethodTest, AdditionDoublingAndAffineSlots) {
  const auto a = random_affine(), b = random_affine();
  const Words wa = kernel_point(a, random_below(p - 1) + 1);
  const Words wb = kernel_point(b, random_below(p - 1) + 1);
  const tl::EC_JACOBIAN_POINT A = to_point(wa), B = to_point(wb);
  tl::EC_JACOBIAN_POINT inf;
  std::memset(&inf, 0, sizeof(inf));
  tl::EC_JACOBIAN_POINT r;
  // a + b against OpenSSL: a = s·G, b = t·G are random so compare through the sum's x.
  g->meth->add(g, &r, &A, &B);
  ::EC_POINT *oa = EC_POINT_new(og), *ob = EC_POINT_new(og);
  BIGNUM *ax = to_bn(a.first), *ay = to_bn(a.second), *bx = to_bn(b.first), *by = to_bn(b.second);
  ASSERT_EQ(1, EC_POINT_set_affine_coordinates(og, oa, ax, ay, octx));
  ASSERT_EQ(1, EC_POINT_set_affine_coordinates(og, ob, bx, by, octx));
  // The sum is written over the first operand, so from here on oa holds a + b.
  ASSERT_EQ(1, EC_POINT_add(og, oa, oa, ob, octx));
  EXPECT_EQ(openssl_affine(oa), affine_of(from_point(r)));
  for (BIGNUM* bn : {ax, ay, bx, by}) BN_free(bn);
  EC_POINT_free(oa);
  EC_POINT_free(ob);
  // Infinity on either side returns the other; a + (-a) is infinity; a + a doubles.
  g->meth->add(g, &r, &inf, &B);
  // Exact words are expected: adding infinity must hand back the other operand unchanged, with its
  // Z.
  EXPECT_EQ(wb, from_point(r));
  g->meth->add(g, &r, &A, &inf);
  EXPECT_EQ(wa, from_point(r));
  tl::EC_JACOBIAN_POINT negA = A;
  // Negation keeps X and Z and replaces Y by p - Y. It works directly on the stored form because
  // -(y·R) = (-y)·R.
  const Words ny = to_words(mod(-from_words(A.Y.words, W)), W);
  std::memcpy(negA.Y.words, ny.data(), W * 8);
  g->meth->add(g, &r, &A, &negA);
  EXPECT_FALSE(affine_of(from_point(r)).has_value());
  // The same affine point as A under another Z. The words differ, so the slot has to compare the
  // points across their Z values to see that it must double.
  const tl::EC_JACOBIAN_POINT A2 = to_point(kernel_point(a, random_below(p - 1) + 1));
  g->meth->add(g, &r, &A, &A2);
  EXPECT_EQ(openssl_mul(2, a), affine_of(from_point(r)));
  g->meth->dbl(g, &r, &A);
  EXPECT_EQ(openssl_mul(2, a), affine_of(from_point(r)));
  r = A;
  g->meth->dbl(g, &r, &r);
  EXPECT_EQ(openssl_mul(2, a), affine_of(from_point(r)));

  // Affine coordinates, in the curve's representation; one coordinate alone; Z = 1 gives
  // X and Y back; infinity refused.
  tl::EC_FIELD_ELEMENT x, y, only;
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &A, &x, &y));
  EXPECT_EQ(to_words(to_rep(a.first), W), Words(x.words, x.words + W));
  EXPECT_EQ(to_words(to_rep(a.second), W), Words(y.words, y.words + W));
  // Either output may be null. Asking for y alone must give the same words as asking for both.
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &A, nullptr, &only));
  EXPECT_EQ(0, std::memcmp(only.words, y.words, W * 8));
  const tl::EC_JACOBIAN_POINT one = to_point(kernel_point(a, 1));
  ASSERT_TRUE(g->meth->point_get_affine_coordinates(g, &one, &x, &y));
  EXPECT_EQ(0, std::memcmp(x.words, one.X.words, W * 8));
  EXPECT_EQ(0, std::memcmp(y.words, one.Y.words, W * 8));
  // 521 - 8·64 = 9, so only nine bits of the top word are in use, and 0x1ff is the largest value
  // it can take.
  if (W == 9) {  // P-521 elements keep the high bits of word 8 zero
    EXPECT_LE(x.words[8], 0x1ffu);
  }
  // The queue is emptied first, so the entry read below can come only from the refused call.
  tl::ERR_clear_error();
  EXPECT_FALSE(g->meth->point_get_affine_coordinates(g, &inf, &x, nullptr));
  EXPECT_EQ(std::make_pair(tl::kErrLibEc, tl::kEcReasonPointAtInfinity), ec_test::last_error());
  // Recorded for the curve's unit, as the shared slots run on its behalf.
  const char* file = nullptr;
  // Peeking leaves the entry in the queue. The file string is the one recorded when the error was
  // raised.
  tl::ERR_peek_last_error_line_data(&file, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  const std::string unit = std::string(c.name) == "P224"   ? "crypto/fipsmodule/ec/p224-64"
                           : std::string(c.name) == "P384" ? "crypto/fipsmodule/ec/p384"
                                                           : "crypto/fipsmodule/ec/p521";
  EXPECT_EQ(std::string(file), unit) << c.name;

  // Field bytes: always the full width, leading zeros included.
  tl::EC_FIELD_ELEMENT small;
  std::memset(&small, 0, sizeof(small));
  // Five in the curve's stored form. The bytes must show the plain number 5, so the slot has to
  // undo the Montgomery form where there is one.
  const Words w5 = to_words(to_rep(5), W);
  std::memcpy(small.words, w5.data(), W * 8);
  uint8_t bytes[66];
  size_t len = 0;
  g->meth->felem_to_bytes(g, bytes, &len, &small);
  // The length is the field size rounded up to bytes: 28 for P-224, 48 for P-384 and 66 for P-521.
  ASSERT_EQ((mpz_sizeinbase(p.get_mpz_t(), 2) + 7) / 8, len);
  for (size_t i = 0; i + 1 < len; i++) ASSERT_EQ(0, bytes[i]);
  // The bytes are big-endian, so the value stands in the last one after a run of zeros.
  EXPECT_EQ(5, bytes[len - 1]);
  tl::EC_FIELD_ELEMENT back;
  ASSERT_TRUE(g->meth->felem_from_bytes(g, &back, bytes, len));
  EXPECT_EQ(0, std::memcmp(back.words, small.words, W * 8));
}

TEST_P(NistMethodTest, FieldSlotsGiveCanonicalProducts) {
  std::vector<mpz_class> v = {0, 1, 2, p - 1, p - 2, (p - 1) / 2, (p + 1) / 2};
  for (int i = 0; i < 40; i++) v.push_back(random_below(p));
  // For the curves without Montgomery form rinv is 1, and the expected product is simply a·b mod
  // p.
  const mpz_class rinv = inverse(R, p);
  for (size_t i = 0; i < v.size(); i++) {
    const mpz_class &a = v[i], &b = v[(i * 3 + 2) % v.size()];
    tl::EC_FIELD_ELEMENT fa, fb, r;
    std::memset(&fa, 0, sizeof(fa));
    std::memset(&fb, 0, sizeof(fb));
    const Words wa = to_words(a, W), wb = to_words(b, W);
    std::memcpy(fa.words, wa.data(), W * 8);
    std::memcpy(fb.words, wb.data(), W * 8);
    g->meth->felem_mul(g, &r, &fa, &fb);
    // The words are compared without reducing them first, so a result that is correct modulo p but
    // not below p fails.
    ASSERT_EQ(to_words(mod(a * b * rinv), W), Words(r.words, r.words + W)) << a.get_str(16);
    g->meth->felem_sqr(g, &r, &fa);
    ASSERT_EQ(to_words(mod(a * a * rinv), W), Words(r.words, r.words + W)) << a.get_str(16);
  }
}

TEST_P(NistMethodTest, XCoordinateCheck) {
  // A point whose x lies in [n, p): r = x - n must be accepted, r + n >= p refused.
  mpz_class x = n, y;
  const mpz_class b = from_rep(from_words(g->b.words, W));
  for (;;) {
    x += 1;
    // The right-hand side of the curve equation with a = -3, in plain residues; b was taken out of
    // the stored form above.
    const mpz_class rhs = mod(x * x * x - 3 * x + b);
    // A Legendre symbol of 1 means a non-zero square, so a y exists for this x. About half of all
    // x qualify, so the loop ends after a few steps.
    if (mpz_legendre(rhs.get_mpz_t(), p.get_mpz_t()) == 1) {
      BIGNUM *r = to_bn(rhs), *pb = to_bn(p), *root = BN_new();
      // Either root will do, as y and -y share the same x and only x matters here.
      ASSERT_NE(nullptr, BN_mod_sqrt(root, r, pb, octx));
      y = from_bn(root);
      BN_free(r);
      BN_free(pb);
      BN_free(root);
      break;
    }
  }
  const tl::EC_JACOBIAN_POINT P = to_point(kernel_point({x, y}, random_below(p - 1) + 1));
  // The check compares x mod n with r. If the search stopped at x = n + 3, r is 3, and the match
  // is found only by trying r + n as well.
  tl::EC_ORDER_SCALAR r = scalar(x - n);
  EXPECT_EQ(1, g->meth->cmp_x_coordinate(g, &P, &r));
  // Flipping the lowest bit moves r by one, so neither r nor r + n equals x any longer.
  r.words[0] ^= 1;
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &P, &r));
  // Here r + n is exactly p, which is no longer a field element. Had the bound been left out, the
  // candidate would wrap round to x = 0.
  r = scalar(p - n);
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &P, &r));
  for (int i = 0; i < 10; i++) {
    const auto a = random_affine();
    const tl::EC_JACOBIAN_POINT Q = to_point(kernel_point(a, random_below(p - 1) + 1));
    // For an x below n this is x itself; otherwise it is x - n, so both cases are accepted.
    tl::EC_ORDER_SCALAR xr = scalar(a.first % n);
    EXPECT_EQ(1, g->meth->cmp_x_coordinate(g, &Q, &xr));
    xr.words[1] ^= 0x10;
    EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &Q, &xr));
  }
  tl::EC_JACOBIAN_POINT inf;
  // With Z = 0 there is no x coordinate, and a comparison that multiplies through by Z² must not
  // mistake infinity for a match.
  std::memset(&inf, 0, sizeof(inf));
  r = scalar(1);
  EXPECT_EQ(0, g->meth->cmp_x_coordinate(g, &inf, &r));
}

// The comb slots, on the two methods that carry them (secp256k1's generic method and
// P-384).
class CombTest : public NistMethodTest {
 protected:
  // Σ 2^(t s)·P over the bits t of j, by OpenSSL.
  Affine comb_entry(const Affine& P, unsigned j, size_t spacing) {
    // For j = 21, binary 10101, bits 0, 2 and 4 are set and e = 1 + 2^(2s) + 2^(4s). Five bits
    // give 31 non-zero combinations, the size of a table.
    mpz_class e = 0;
    for (unsigned t = 0; t < 5; t++) {
      if ((j >> t) & 1) e += mpz_class(1) << (t * spacing);
    }
    return openssl_mul(e, P);
  }
};

TEST_P(CombTest, TablesAndCombMultiplicationMatchOpenssl) {
  // Both slots are optional in a method, so they are checked before they are called.
  ASSERT_NE(nullptr, g->meth->init_precomp);
  ASSERT_NE(nullptr, g->meth->mul_precomp);
  // The distance between comb teeth is the field's bit length over 5, rounded up: 52 for 256 bits
  // and 77 for 384.
  const size_t spacing = (mpz_sizeinbase(p.get_mpz_t(), 2) + 4) / 5;
  std::vector<std::pair<mpz_class, mpz_class>> points;
  std::vector<tl::EC_COMB_TABLE> tables(3);
  for (int i = 0; i < 3; i++) {
    points.push_back(random_affine());
    const tl::EC_JACOBIAN_POINT P = to_point(kernel_point(points[i], random_below(p - 1) + 1));
    ASSERT_EQ(1, g->meth->init_precomp(g, &tables[i], &P));
  }
  for (unsigned j : {1u, 2u, 3u, 16u, 21u, 31u}) {
    // The table starts at j = 1, because j = 0 would be infinity, so entry j sits at index j - 1.
    // The chosen j cover single teeth (1, 2, 16), mixtures (3, 21) and all five (31).
    const tl::EC_AFFINE_POINT& e = tables[0].points[j - 1];
    const Affine want = comb_entry(points[0], j, spacing);
    ASSERT_TRUE(want.has_value());
    // Table entries are affine and so have a single representation. Words can be compared
    // directly, although the table was built from a point with a random Z.
    EXPECT_EQ(to_words(to_rep(want->first), W), Words(e.X.words, e.X.words + W)) << j;
    EXPECT_EQ(to_words(to_rep(want->second), W), Words(e.Y.words, e.Y.words + W)) << j;
  }
  std::vector<mpz_class> ks = {0, 1, 2, n - 1,
                               mpz_class(1) << (mpz_sizeinbase(n.get_mpz_t(), 2) - 1)};
  for (int i = 0; i < 6; i++) ks.push_back(random_below(n));
  for (size_t i = 0; i < ks.size(); i++) {
    // The list has 11 scalars and the offsets 0, 3 and 7 pick three different entries. At i = 0
    // they are 0, n - 1 and a random one, so a zero scalar is also tried next to non-zero ones.
    const mpz_class k0 = ks[i], k1 = ks[(i + 3) % ks.size()], k2 = ks[(i + 7) % ks.size()];
    const tl::EC_ORDER_SCALAR s0 = scalar(k0), s1 = scalar(k1), s2 = scalar(k2);
    tl::EC_JACOBIAN_POINT r;
    // The second and third table and scalar pairs are optional and are passed as null when unused.
    g->meth->mul_precomp(g, &r, &tables[0], &s0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(openssl_mul(k0, points[0]), affine_of(from_point(r))) << k0.get_str(16);
    // Three tables: Σ k_i·P_i, compared through OpenSSL's sum.
    g->meth->mul_precomp(g, &r, &tables[0], &s0, &tables[1], &s1, &tables[2], &s2);
    ::EC_POINT *sum = EC_POINT_new(og), *term = EC_POINT_new(og);
    ASSERT_EQ(1, EC_POINT_set_to_infinity(og, sum));
    const mpz_class kk[3] = {k0, k1, k2};
    for (int t = 0; t < 3; t++) {
      const Affine a = openssl_mul(kk[t], points[t]);
      // A zero scalar gives infinity, which has no affine coordinates to set. Skipping the term
      // leaves the sum as it should be.
      if (!a) continue;
      BIGNUM *x = to_bn(a->first), *y = to_bn(a->second);
      ASSERT_EQ(1, EC_POINT_set_affine_coordinates(og, term, x, y, octx));
      ASSERT_EQ(1, EC_POINT_add(og, sum, sum, term, octx));
      BN_free(x);
      BN_free(y);
    }
    const Affine want = openssl_affine(sum);
    EC_POINT_free(sum);
    EC_POINT_free(term);
    ASSERT_EQ(want, affine_of(from_point(r))) << k0.get_str(16);
  }
  // The point at infinity has no table; a method without batch affine conversion refuses.
  tl::EC_JACOBIAN_POINT inf;
  std::memset(&inf, 0, sizeof(inf));
  tl::ERR_clear_error();
  EXPECT_EQ(0, g->meth->init_precomp(g, &tables[0], &inf));
  EXPECT_EQ(std::make_pair(tl::kErrLibEc, tl::kEcReasonPointAtInfinity), ec_test::last_error());
  const tl::EC_GROUP* p521 = tl::EC_group_p521();
  EXPECT_EQ(nullptr, p521->meth->init_precomp);
  tl::ERR_clear_error();
  // Called directly because the P-521 method leaves the slot null. The generic routine must return
  // 0 and record its error.
  EXPECT_EQ(0, tl::ec_GFp_mont_init_precomp(p521, &tables[0], &p521->generator.raw));
  EXPECT_EQ(std::make_pair(tl::kErrLibEc, tl::kErrReasonShouldNotHaveBeenCalled),
            ec_test::last_error());
}

// The kernel pointers of secp256k1 are null, which is fine because CombTest reaches the curve only
// through its method slots.
const NistCase kCombCases[] = {
    {"secp256k1", 4, NID_secp256k1, tl::EC_group_secp256k1, true, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    kKernelCases[0],
};

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// within a suite. The curve names meet both rules.
std::string case_name(const ::testing::TestParamInfo<NistCase>& info) { return info.param.name; }
// Tests are registered under the fixture named in TEST_P, so a derived fixture does not repeat
// those of NistMethodTest. This keeps the tests that assume a = -3 away from secp256k1, which is
// in the comb list only.
INSTANTIATE_TEST_SUITE_P(Curves, NistKernelTest, ::testing::ValuesIn(kKernelCases), case_name);
INSTANTIATE_TEST_SUITE_P(Curves, NistMethodTest, ::testing::ValuesIn(kSlotCases), case_name);
INSTANTIATE_TEST_SUITE_P(Curves, CombTest, ::testing::ValuesIn(kCombCases), case_name);

}  // namespace
