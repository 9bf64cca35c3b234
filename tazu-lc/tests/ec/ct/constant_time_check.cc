// Constant-time check of the P-256 method and of the P-384 and P-521 kernels under
// valgrind's memcheck: every secret input (scalars, field values, the selection index, the
// point of the secret multiplication) is marked undefined, so a branch or memory address that
// depends on it is reported, and ctest runs this program with --error-exitcode. Results are marked
// defined again and compared with a run on plain data.
//
//   constant_time_check               check every kernel form this processor runs
//   constant_time_check --self-check  branch on a secret on purpose: must be reported
//
// Outside valgrind the marks do nothing and the program only checks the results.

#include <cstdio>
#include <cstring>
#include <string>

#include "crypto/fipsmodule/ec/internal.h"
#include "tests/cpu_flags.h"
#include "tests/ct_control.h"

namespace {

using namespace tazu_lc;

using namespace ct_marks;

struct W4 {
  BN_ULONG w[4];
};
struct W8 {
  BN_ULONG w[8];
};
struct W12 {
  BN_ULONG w[12];
};

// Runs f on plain inputs, then on marked copies, and compares.
template <class Out, class In, class F>
void check(const char* what, In in, F f) {
  Out plain, marked;
  std::memset(&plain, 0, sizeof(plain));
  std::memset(&marked, 0, sizeof(marked));
  f(plain, in);
  secret(in);
  f(marked, in);
  declassify(marked);
  expect_same(what, marked, plain);
}

struct Form {
  const char* name;
  void (*mul)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*sqr)(BN_ULONG*, const BN_ULONG*);
  void (*ord_mul)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*ord_sqr)(BN_ULONG*, const BN_ULONG*, BN_ULONG);
  void (*add_affine)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*dbl)(BN_ULONG*, const BN_ULONG*);
  void (*scalarmul)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
};

// A finite point in Montgomery-Jacobian form (k·G on the generic method, which is not
// under test here).
W12 some_point(uint64_t seed) {
  const EC_GROUP* g = EC_group_p256();
  EC_ORDER_SCALAR k;
  std::memset(&k, 0, sizeof(k));
  fill(k.words, 4, seed);
  k.words[3] >>= 1;
  EC_JACOBIAN_POINT p;
  ec_GFp_mont_mul_base(g, &p, &k);  // the generic routine: public inputs here
  W12 out;
  std::memcpy(out.w, p.X.words, 32);
  std::memcpy(out.w + 4, p.Y.words, 32);
  std::memcpy(out.w + 8, p.Z.words, 32);
  return out;
}

void reduce_below_p(W4& a) { a.w[3] &= 0x7fffffffffffffffull; }

void check_form(const Form& f) {
  std::printf("constant_time_check: %s kernels\n", f.name);
  struct Two {
    W4 a, b;
  };
  Two two;
  fill(two.a.w, 4, 11);
  fill(two.b.w, 4, 12);
  reduce_below_p(two.a);
  reduce_below_p(two.b);
  check<W4>("field product", two, [&](W4& o, const Two& in) { f.mul(o.w, in.a.w, in.b.w); });
  check<W4>("field square", two.a, [&](W4& o, const W4& in) { f.sqr(o.w, in.w); });
  check<W4>("order product", two, [&](W4& o, const Two& in) { f.ord_mul(o.w, in.a.w, in.b.w); });
  check<W4>("order squares", two.a, [&](W4& o, const W4& in) { f.ord_sqr(o.w, in.w, 5); });
  check<W4>("negation", two.a, [&](W4& o, const W4& in) { ecp_nistz256_neg(o.w, in.w); });
  check<W4>("field inversion", two.a, [&](W4& o, const W4& in) { bignum_montinv_p256(o.w, in.w); });

  struct PointAndAffine {
    W12 p;
    W8 q;
  };
  PointAndAffine pa;
  pa.p = some_point(21);
  const W12 q = some_point(22);
  std::memcpy(pa.q.w, q.w, 64);  // X, Y of a Jacobian point: some affine-shaped input
  check<W12>("mixed addition", pa,
             [&](W12& o, const PointAndAffine& in) { f.add_affine(o.w, in.p.w, in.q.w); });
  check<W12>("doubling", pa.p, [&](W12& o, const W12& in) { f.dbl(o.w, in.w); });

  struct ScalarAndPoint {
    W4 k;
    W12 p;
  };
  ScalarAndPoint sp;
  fill(sp.k.w, 4, 31);
  sp.p = some_point(32);
  check<W12>("scalar multiplication", sp,
             [&](W12& o, const ScalarAndPoint& in) { f.scalarmul(o.w, in.k.w, in.p.w); });
}

void check_selection_and_method() {
  static BN_ULONG t7[64][8], t5[16][12];
  fill(&t7[0][0], 64 * 8, 41);
  fill(&t5[0][0], 16 * 12, 42);
  for (int idx : {0, 1, 37, 64}) {
    check<W8>("select_w7", idx,
              [](W8& o, const int& i) { ecp_nistz256_select_w7_nohw(o.w, t7, i); });
    check<W8>("avx2 select_w7", idx,
              [](W8& o, const int& i) { ecp_nistz256_select_w7(o.w, t7, i); });
    const int i5 = idx % 17;
    check<W12>("select_w5", i5,
               [](W12& o, const int& i) { ecp_nistz256_select_w5_nohw(o.w, t5, i); });
    check<W12>("dispatched select_w5", i5,
               [](W12& o, const int& i) { ecp_nistz256_select_w5(o.w, t5, i); });
  }
  // Through the method table: base-point multiplication and the order inversion.
  const EC_GROUP* g = EC_group_p256();
  EC_ORDER_SCALAR k;
  std::memset(&k, 0, sizeof(k));
  fill(k.words, 4, 51);
  k.words[3] >>= 1;
  struct Jac {
    EC_JACOBIAN_POINT p;
  };
  check<Jac>("base-point multiplication", k,
             [g](Jac& o, const EC_ORDER_SCALAR& s) { g->meth->mul_base(g, &o.p, &s); });
  check<Jac>("point multiplication", k, [g](Jac& o, const EC_ORDER_SCALAR& s) {
    g->meth->mul(g, &o.p, &g->generator.raw, &s);
  });
  struct Sc {
    EC_ORDER_SCALAR s;
  };
  check<Sc>("order inversion", k,
            [g](Sc& o, const EC_ORDER_SCALAR& s) { g->meth->scalar_inv0_montgomery(g, &o.s, &s); });
}

// The P-384 and P-521 kernels, one form at a time: field products and squares, additions,
// negation, the divstep inversion, the doubling, the scalar multiplication, and the
// method's multiplication of an arbitrary point. (The fixed-base multiplication of these
// curves goes through the shared layer's addition, whose one branch, on equal inputs, is
// taken on derived values by design; it is not under this check.)
struct W9 {
  BN_ULONG w[9];
};
struct W27 {
  BN_ULONG w[27];
};
struct NistForm {
  const char* name;
  size_t words;
  const EC_GROUP* (*group)();
  void (*mul)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*sqr)(BN_ULONG*, const BN_ULONG*);
  void (*add)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*sub)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  void (*neg)(BN_ULONG*, const BN_ULONG*);
  void (*inv)(BN_ULONG*, const BN_ULONG*);
  void (*dbl)(BN_ULONG*, const BN_ULONG*);
  void (*scalarmul)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
};

W27 nist_point(const NistForm& f, uint64_t seed) {
  const EC_GROUP* g = f.group();
  EC_ORDER_SCALAR k;
  std::memset(&k, 0, sizeof(k));
  fill(k.words, f.words, seed);
  k.words[f.words - 1] >>= 12;
  EC_JACOBIAN_POINT p;
  g->meth->mul_base(g, &p, &k);  // public inputs here
  W27 out;
  std::memset(&out, 0, sizeof(out));
  std::memcpy(out.w, p.X.words, 8 * f.words);
  std::memcpy(out.w + f.words, p.Y.words, 8 * f.words);
  std::memcpy(out.w + 2 * f.words, p.Z.words, 8 * f.words);
  return out;
}

void check_nist_form(const NistForm& f) {
  std::printf("constant_time_check: %s kernels\n", f.name);
  struct Two {
    W9 a, b;
  };
  Two two;
  std::memset(&two, 0, sizeof(two));
  fill(two.a.w, f.words, 61);
  fill(two.b.w, f.words, 62);
  // Below p on both curves: clear the top bits.
  const BN_ULONG top = f.words == 9 ? 0xff : 0x7fffffffffffffffull;
  two.a.w[f.words - 1] &= top;
  two.b.w[f.words - 1] &= top;
  check<W9>("field product", two, [&](W9& o, const Two& in) { f.mul(o.w, in.a.w, in.b.w); });
  check<W9>("field square", two.a, [&](W9& o, const W9& in) { f.sqr(o.w, in.w); });
  check<W9>("field sum", two, [&](W9& o, const Two& in) { f.add(o.w, in.a.w, in.b.w); });
  check<W9>("field difference", two, [&](W9& o, const Two& in) { f.sub(o.w, in.a.w, in.b.w); });
  check<W9>("field negation", two.a, [&](W9& o, const W9& in) { f.neg(o.w, in.w); });
  check<W9>("field inversion", two.a, [&](W9& o, const W9& in) { f.inv(o.w, in.w); });
  const W27 p = nist_point(f, 63);
  check<W27>("doubling", p, [&](W27& o, const W27& in) { f.dbl(o.w, in.w); });
  struct ScalarAndPoint {
    W9 k;
    W27 p;
  };
  ScalarAndPoint sp;
  std::memset(&sp, 0, sizeof(sp));
  fill(sp.k.w, f.words, 64);
  sp.p = nist_point(f, 65);
  check<W27>("scalar multiplication", sp,
             [&](W27& o, const ScalarAndPoint& in) { f.scalarmul(o.w, in.k.w, in.p.w); });
  const EC_GROUP* g = f.group();
  EC_ORDER_SCALAR k;
  std::memset(&k, 0, sizeof(k));
  fill(k.words, f.words, 66);
  k.words[f.words - 1] >>= 12;
  struct Jac {
    EC_JACOBIAN_POINT p;
  };
  check<Jac>("point multiplication", k, [g](Jac& o, const EC_ORDER_SCALAR& s) {
    g->meth->mul(g, &o.p, &g->generator.raw, &s);
  });
}

void check_nist_kernels() {
  const bool mulx = missing_cpu_flag({"bmi2", "adx"}).empty();
  check_nist_form({"P-384 alt", 6, EC_group_p384, bignum_montmul_p384_alt, bignum_montsqr_p384_alt,
                   bignum_add_p384, bignum_sub_p384, bignum_neg_p384, bignum_montinv_p384,
                   p384_montjdouble_alt, p384_montjscalarmul_alt});
  check_nist_form({"P-521 alt", 9, EC_group_p521, bignum_mul_p521_alt, bignum_sqr_p521_alt,
                   bignum_add_p521, bignum_sub_p521, bignum_neg_p521, bignum_inv_p521,
                   p521_jdouble_alt, p521_jscalarmul_alt});
  if (mulx) {
    check_nist_form({"P-384 mulx", 6, EC_group_p384, bignum_montmul_p384, bignum_montsqr_p384,
                     bignum_add_p384, bignum_sub_p384, bignum_neg_p384, bignum_montinv_p384,
                     p384_montjdouble, p384_montjscalarmul});
    check_nist_form({"P-521 mulx", 9, EC_group_p521, bignum_mul_p521, bignum_sqr_p521,
                     bignum_add_p521, bignum_sub_p521, bignum_neg_p521, bignum_inv_p521,
                     p521_jdouble, p521_jscalarmul});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--self-check") {
    return branch_on_secret();
  }
  check_form({"plain", ecp_nistz256_mul_montq, ecp_nistz256_sqr_montq, ecp_nistz256_ord_mul_montq,
              ecp_nistz256_ord_sqr_montq, ecp_nistz256_point_add_affineq,
              ecp_nistz256_point_doubleq, p256_montjscalarmul_alt});
  // From /proc/cpuinfo: valgrind runs these instructions but hides ADX from CPUID.
  if (missing_cpu_flag({"bmi2", "adx"}).empty()) {
    check_form({"mulx", ecp_nistz256_mul_montx, ecp_nistz256_sqr_montx, ecp_nistz256_ord_mul_montx,
                ecp_nistz256_ord_sqr_montx, ecp_nistz256_point_add_affinex,
                ecp_nistz256_point_doublex, p256_montjscalarmul});
  } else {
    std::printf("constant_time_check: no BMI2/ADX here, the MULX forms are not run\n");
  }
  check_selection_and_method();
  check_nist_kernels();
  return failures == 0 ? 0 : 1;
}
