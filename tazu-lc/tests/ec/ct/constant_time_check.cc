// Constant-time check of the P-256 method under valgrind's memcheck: every secret input
// (scalars, field values, the selection index, the point of the secret multiplication) is
// marked undefined, so a branch or memory address that depends on it is reported, and
// ctest runs this program with --error-exitcode. Results are marked defined again and
// compared with a run on plain data.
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

#include "tests/ct_marks.h"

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
void check(const char *what, In in, F f) {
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
  const char *name;
  void (*mul)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
  void (*sqr)(BN_ULONG *, const BN_ULONG *);
  void (*ord_mul)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
  void (*ord_sqr)(BN_ULONG *, const BN_ULONG *, BN_ULONG);
  void (*add_affine)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
  void (*dbl)(BN_ULONG *, const BN_ULONG *);
  void (*scalarmul)(BN_ULONG *, const BN_ULONG *, const BN_ULONG *);
};

// A finite point in Montgomery-Jacobian form (k·G on the generic method, which is not
// under test here).
W12 some_point(uint64_t seed) {
  const EC_GROUP *g = EC_group_p256();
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

void reduce_below_p(W4 &a) { a.w[3] &= 0x7fffffffffffffffull; }

void check_form(const Form &f) {
  std::printf("constant_time_check: %s kernels\n", f.name);
  struct Two {
    W4 a, b;
  };
  Two two;
  fill(two.a.w, 4, 11);
  fill(two.b.w, 4, 12);
  reduce_below_p(two.a);
  reduce_below_p(two.b);
  check<W4>("field product", two, [&](W4 &o, const Two &in) { f.mul(o.w, in.a.w, in.b.w); });
  check<W4>("field square", two.a, [&](W4 &o, const W4 &in) { f.sqr(o.w, in.w); });
  check<W4>("order product", two, [&](W4 &o, const Two &in) { f.ord_mul(o.w, in.a.w, in.b.w); });
  check<W4>("order squares", two.a, [&](W4 &o, const W4 &in) { f.ord_sqr(o.w, in.w, 5); });
  check<W4>("negation", two.a, [&](W4 &o, const W4 &in) { ecp_nistz256_neg(o.w, in.w); });
  check<W4>("field inversion", two.a, [&](W4 &o, const W4 &in) { bignum_montinv_p256(o.w, in.w); });

  struct PointAndAffine {
    W12 p;
    W8 q;
  };
  PointAndAffine pa;
  pa.p = some_point(21);
  const W12 q = some_point(22);
  std::memcpy(pa.q.w, q.w, 64);  // X, Y of a Jacobian point: some affine-shaped input
  check<W12>("mixed addition", pa, [&](W12 &o, const PointAndAffine &in) {
    f.add_affine(o.w, in.p.w, in.q.w);
  });
  check<W12>("doubling", pa.p, [&](W12 &o, const W12 &in) { f.dbl(o.w, in.w); });

  struct ScalarAndPoint {
    W4 k;
    W12 p;
  };
  ScalarAndPoint sp;
  fill(sp.k.w, 4, 31);
  sp.p = some_point(32);
  check<W12>("scalar multiplication", sp, [&](W12 &o, const ScalarAndPoint &in) {
    f.scalarmul(o.w, in.k.w, in.p.w);
  });
}

void check_selection_and_method() {
  static BN_ULONG t7[64][8], t5[16][12];
  fill(&t7[0][0], 64 * 8, 41);
  fill(&t5[0][0], 16 * 12, 42);
  for (int idx : {0, 1, 37, 64}) {
    check<W8>("select_w7", idx, [](W8 &o, const int &i) { ecp_nistz256_select_w7_nohw(o.w, t7, i); });
    check<W8>("avx2 select_w7", idx,
              [](W8 &o, const int &i) { ecp_nistz256_select_w7(o.w, t7, i); });
    const int i5 = idx % 17;
    check<W12>("select_w5", i5, [](W12 &o, const int &i) { ecp_nistz256_select_w5_nohw(o.w, t5, i); });
    check<W12>("dispatched select_w5", i5,
               [](W12 &o, const int &i) { ecp_nistz256_select_w5(o.w, t5, i); });
  }
  // Through the method table: base-point multiplication and the order inversion.
  const EC_GROUP *g = EC_group_p256();
  EC_ORDER_SCALAR k;
  std::memset(&k, 0, sizeof(k));
  fill(k.words, 4, 51);
  k.words[3] >>= 1;
  struct Jac {
    EC_JACOBIAN_POINT p;
  };
  check<Jac>("base-point multiplication", k,
             [g](Jac &o, const EC_ORDER_SCALAR &s) { g->meth->mul_base(g, &o.p, &s); });
  check<Jac>("point multiplication", k, [g](Jac &o, const EC_ORDER_SCALAR &s) {
    g->meth->mul(g, &o.p, &g->generator.raw, &s);
  });
  struct Sc {
    EC_ORDER_SCALAR s;
  };
  check<Sc>("order inversion", k,
            [g](Sc &o, const EC_ORDER_SCALAR &s) { g->meth->scalar_inv0_montgomery(g, &o.s, &s); });
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::string(argv[1]) == "--self-check") {
    // A branch on a marked byte: memcheck must report it.
    volatile uint8_t s = 1;
    uint8_t v = s;
    secret(v);
    if (v & 1) std::puts("branch taken on a secret bit");
    return 0;
  }
  check_form({"plain", ecp_nistz256_mul_montq, ecp_nistz256_sqr_montq,
              ecp_nistz256_ord_mul_montq, ecp_nistz256_ord_sqr_montq,
              ecp_nistz256_point_add_affineq, ecp_nistz256_point_doubleq,
              p256_montjscalarmul_alt});
  // From /proc/cpuinfo: valgrind runs these instructions but hides ADX from CPUID.
  if (missing_cpu_flag({"bmi2", "adx"}).empty()) {
    check_form({"mulx", ecp_nistz256_mul_montx, ecp_nistz256_sqr_montx,
                ecp_nistz256_ord_mul_montx, ecp_nistz256_ord_sqr_montx,
                ecp_nistz256_point_add_affinex, ecp_nistz256_point_doublex,
                p256_montjscalarmul});
  } else {
    std::printf("constant_time_check: no BMI2/ADX here, the MULX forms are not run\n");
  }
  check_selection_and_method();
  return failures == 0 ? 0 : 1;
}
