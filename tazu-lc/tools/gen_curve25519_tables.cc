// Build-time generator of the Curve25519 fixed-base tables (GMP arithmetic; the program
// runs during the build and is not part of the library).
//
// Usage: gen_curve25519_tables OUTPUT.cc
//
// Writes the definitions declared in crypto/curve25519/internal.h:
//   kCurve25519BaseTable       64 blocks; block k holds j * 2^(4k) * B for j = 1 ... 8 as
//                              (y - x, y + x, 2*d*x*y)
//   kCurve25519Base2p254       2^254 * B as (x, y, x*y)
//   kCurve25519Base2p254Plus8  (2^254 + 8) * B as (x, y, x*y)
//   kCurve25519Base2p251       2^251 * B as (x, y, x*y)
// Every element is fully reduced modulo p = 2^255 - 19 and written as four little-endian
// 64-bit words. The points are computed in affine coordinates straight from the curve
// equation -x^2 + y^2 = 1 + d*x^2*y^2, with B = (x, 4/5), x even.

#include <gmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

mpz_t p, d;

struct Point {
  mpz_t x, y;
  Point() { mpz_inits(x, y, nullptr); }
  Point(const Point& o) {
    mpz_init_set(x, o.x);
    mpz_init_set(y, o.y);
  }
  Point& operator=(const Point& o) {
    mpz_set(x, o.x);
    mpz_set(y, o.y);
    return *this;
  }
  ~Point() { mpz_clears(x, y, nullptr); }
};

void mod_inverse(mpz_t out, const mpz_t a) {
  if (mpz_invert(out, a, p) == 0) {
    std::fprintf(stderr, "gen_curve25519_tables: no inverse\n");
    std::exit(1);
  }
}

// The complete twisted Edwards addition law (a = -1).
Point add(const Point& a, const Point& b) {
  mpz_t x1y2, y1x2, y1y2, x1x2, dxy, num, den;
  mpz_inits(x1y2, y1x2, y1y2, x1x2, dxy, num, den, nullptr);
  mpz_mul(x1y2, a.x, b.y);
  mpz_mul(y1x2, a.y, b.x);
  mpz_mul(y1y2, a.y, b.y);
  mpz_mul(x1x2, a.x, b.x);
  mpz_mul(dxy, x1x2, y1y2);
  mpz_mul(dxy, dxy, d);
  mpz_mod(dxy, dxy, p);
  Point r;
  mpz_add(num, x1y2, y1x2);
  mpz_add_ui(den, dxy, 1);
  mod_inverse(den, den);
  mpz_mul(r.x, num, den);
  mpz_mod(r.x, r.x, p);
  mpz_add(num, y1y2, x1x2);
  mpz_ui_sub(den, 1, dxy);
  mpz_mod(den, den, p);
  mod_inverse(den, den);
  mpz_mul(r.y, num, den);
  mpz_mod(r.y, r.y, p);
  mpz_clears(x1y2, y1x2, y1y2, x1x2, dxy, num, den, nullptr);
  return r;
}

Point multiple(const Point& base, const mpz_t k) {
  Point acc;  // the neutral element (0, 1)
  mpz_set_ui(acc.y, 1);
  Point run = base;
  for (size_t bit = 0; bit < mpz_sizeinbase(k, 2); bit++) {
    if (mpz_tstbit(k, bit)) acc = add(acc, run);
    run = add(run, run);
  }
  return acc;
}

void words(std::string& out, const mpz_t v) {
  mpz_t t, mask;
  mpz_inits(t, mask, nullptr);
  mpz_set(t, v);
  mpz_mod(t, t, p);
  char buf[40];
  for (int i = 0; i < 4; i++) {
    mpz_fdiv_r_2exp(mask, t, 64);
    std::snprintf(buf, sizeof buf, "0x%016llxull, ",
                  static_cast<unsigned long long>(mpz_get_ui(mask)));
    out += buf;
    mpz_fdiv_q_2exp(t, t, 64);
  }
  mpz_clears(t, mask, nullptr);
}

void precomputed(std::string& out, const Point& pt) {
  mpz_t a, b, c;
  mpz_inits(a, b, c, nullptr);
  mpz_sub(a, pt.y, pt.x);
  mpz_add(b, pt.y, pt.x);
  mpz_mul(c, pt.x, pt.y);
  mpz_mul(c, c, d);
  mpz_mul_ui(c, c, 2);
  words(out, a);
  words(out, b);
  words(out, c);
  out += "\n";
  mpz_clears(a, b, c, nullptr);
}

void affine_with_product(std::string& out, const Point& pt) {
  mpz_t xy;
  mpz_init(xy);
  mpz_mul(xy, pt.x, pt.y);
  words(out, pt.x);
  words(out, pt.y);
  words(out, xy);
  mpz_clear(xy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_curve25519_tables OUTPUT.cc\n");
    return 2;
  }
  mpz_inits(p, d, nullptr);
  mpz_ui_pow_ui(p, 2, 255);
  mpz_sub_ui(p, p, 19);
  // d = -121665 / 121666
  mpz_t t, u, v, e;
  mpz_inits(t, u, v, e, nullptr);
  mpz_set_ui(t, 121666);
  mod_inverse(t, t);
  mpz_mul_si(d, t, -121665);
  mpz_mod(d, d, p);

  // B: y = 4/5, x^2 = (y^2 - 1) / (d*y^2 + 1), x even.
  Point base;
  mpz_set_ui(t, 5);
  mod_inverse(t, t);
  mpz_mul_ui(base.y, t, 4);
  mpz_mod(base.y, base.y, p);
  mpz_mul(u, base.y, base.y);
  mpz_mul(v, u, d);
  mpz_add_ui(v, v, 1);
  mpz_sub_ui(u, u, 1);
  mod_inverse(v, v);
  mpz_mul(u, u, v);
  mpz_mod(u, u, p);  // x^2
  // Candidate root u^((p+3)/8); times sqrt(-1) = 2^((p-1)/4) when its square is -x^2.
  mpz_add_ui(e, p, 3);
  mpz_fdiv_q_2exp(e, e, 3);
  mpz_powm(base.x, u, e, p);
  mpz_mul(t, base.x, base.x);
  mpz_mod(t, t, p);
  if (mpz_cmp(t, u) != 0) {
    mpz_sub_ui(e, p, 1);
    mpz_fdiv_q_2exp(e, e, 2);
    mpz_set_ui(v, 2);
    mpz_powm(v, v, e, p);
    mpz_mul(base.x, base.x, v);
    mpz_mod(base.x, base.x, p);
    mpz_mul(t, base.x, base.x);
    mpz_mod(t, t, p);
    if (mpz_cmp(t, u) != 0) {
      std::fprintf(stderr, "gen_curve25519_tables: base point has no x\n");
      return 1;
    }
  }
  if (mpz_odd_p(base.x)) mpz_sub(base.x, p, base.x);

  std::string out =
      "// Generated at build time by tools/gen_curve25519_tables.cc; do not edit.\n"
      "#include \"crypto/curve25519/internal.h\"\n\n"
      "namespace tazu_lc {\n\n"
      "alignas(64) const uint64_t kCurve25519BaseTable[kCurve25519TableBlocks * 8 * 12] = {\n";
  Point block_base = base;  // 2^(4k) * B
  for (int k = 0; k < 64; k++) {
    Point m = block_base;
    for (int j = 1; j <= 8; j++) {
      precomputed(out, m);
      m = add(m, block_base);
    }
    for (int i = 0; i < 4; i++) block_base = add(block_base, block_base);
  }
  out += "};\n\n";

  auto emit_multiple = [&](const char* name, unsigned long exp2, unsigned long plus) {
    mpz_ui_pow_ui(t, 2, exp2);
    mpz_add_ui(t, t, plus);
    const Point pt = multiple(base, t);
    out += std::string("alignas(64) const uint64_t ") + name + "[12] = {";
    affine_with_product(out, pt);
    out += "};\n";
  };
  emit_multiple("kCurve25519Base2p254", 254, 0);
  emit_multiple("kCurve25519Base2p254Plus8", 254, 8);
  emit_multiple("kCurve25519Base2p251", 251, 0);
  out += "\n}  // namespace tazu_lc\n";

  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
      std::fclose(f) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  mpz_clears(t, u, v, e, p, d, nullptr);
  return 0;
}
