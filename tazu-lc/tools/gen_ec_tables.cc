// Build-time generator of the constant tables of the five built-in prime curves (GMP
// arithmetic; the program runs during the build and is not part of the library).
//
// Usage: gen_ec_tables OUTPUT.cc
//
// For each curve C (P224, P256, P384, P521, secp256k1) it writes, as little-endian 64-bit
// words at the curve's word width w:
//   kCField, kCFieldRR, kCOrder, kCOrderRR, kCFieldR (R mod p), kCGX, kCGY, kCB (plain),
//   kCMontGX, kCMontGY, kCMontB (x * R mod p), kCFieldN0, kCOrderN0 (-m^-1 mod 2^64)
// with R = 2^(64 w), and the generator tables of the dedicated methods:
//   kP256BaseTable[37][64][8]  entry j of window i = (j+1) * 2^(7 i) * G, affine, Montgomery
//   kP384GPreComp[20][16][12]  entry k of sub-table t = (2k+1) * 2^(20 t) * G, Montgomery
//   kP521GPreComp[27][16][18]  the same, plain residues
//   kP224CombTable[2][16][12]   P-224 comb entries in 56-bit limbs (see emit_p224_comb)
// Each curve's parameters are checked first: G on the curve and n * G = infinity.

#include <gmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Curve {
  const char* name;
  int words;
  const char *p, *a, *b, *gx, *gy, *n;
};

const Curve kCurves[] = {
    {"P224", 4, "ffffffffffffffffffffffffffffffff000000000000000000000001",
     "fffffffffffffffffffffffffffffffefffffffffffffffffffffffe",
     "b4050a850c04b3abf54132565044b0b7d7bfd8ba270b39432355ffb4",
     "b70e0cbd6bb4bf7f321390b94a03c1d356c21122343280d6115c1d21",
     "bd376388b5f723fb4c22dfe6cd4375a05a07476444d5819985007e34",
     "ffffffffffffffffffffffffffff16a2e0b8f03e13dd29455c5c2a3d"},
    {"P256", 4, "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff",
     "ffffffff00000001000000000000000000000000fffffffffffffffffffffffc",
     "5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b",
     "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296",
     "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"},
    {"P384", 6,
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000"
     "ffffffff",
     "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000"
     "fffffffc",
     "b3312fa7e23ee7e4988e056be3f82d19181d9c6efe8141120314088f5013875ac656398d8a2ed19d2a85c8ed"
     "d3ec2aef",
     "aa87ca22be8b05378eb1c71ef320ad746e1d3b628ba79b9859f741e082542a385502f25dbf55296c3a545e38"
     "72760ab7",
     "3617de4a96262c6f5d9e98bf9292dc29f8f41dbd289a147ce9da3113b5f0b8c00a60b1ce1d7e819d7a431d7c"
     "90ea0e5f",
     "ffffffffffffffffffffffffffffffffffffffffffffffffc7634d81f4372ddf581a0db248b0a77aecec196a"
     "ccc52973"},
    {"P521", 9,
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "ffffffffffffffffffffffffffffffffffffffffffff",
     "01ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
     "fffffffffffffffffffffffffffffffffffffffffffc",
     "0051953eb9618e1c9a1f929a21a0b68540eea2da725b99b315f3b8b489918ef109e156193951ec7e937b1652"
     "c0bd3bb1bf073573df883d2c34f1ef451fd46b503f00",
     "00c6858e06b70404e9cd9e3ecb662395b4429c648139053fb521f828af606b4d3dbaa14b5e77efe75928fe1d"
     "c127a2ffa8de3348b3c1856a429bf97e7e31c2e5bd66",
     "011839296a789a3bc0045c8a5fb42c7d1bd998f54449579b446817afbd17273e662c97ee72995ef42640c550"
     "b9013fad0761353c7086a272c24088be94769fd16650",
     "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc"
     "0148f709a5d03bb5c9b8899c47aebb6fb71e91386409"},
    {"secp256k1", 4, "fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f", "0", "7",
     "79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798",
     "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8",
     "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141"},
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "gen_ec_tables: %s\n", what);
  std::exit(1);
}

mpz_t p, a, b;

struct Point {
  mpz_t x, y;
  bool inf = false;
  Point() { mpz_inits(x, y, nullptr); }
  Point(const Point& o) : inf(o.inf) {
    mpz_init_set(x, o.x);
    mpz_init_set(y, o.y);
  }
  Point& operator=(const Point& o) {
    mpz_set(x, o.x);
    mpz_set(y, o.y);
    inf = o.inf;
    return *this;
  }
  ~Point() { mpz_clears(x, y, nullptr); }
};

// Affine chord-and-tangent addition, every case included.
Point add(const Point& P, const Point& Q) {
  if (P.inf) return Q;
  if (Q.inf) return P;
  mpz_t lambda, t, u;
  mpz_inits(lambda, t, u, nullptr);
  Point r;
  if (mpz_cmp(P.x, Q.x) == 0) {
    mpz_add(t, P.y, Q.y);
    mpz_mod(t, t, p);
    if (mpz_sgn(t) == 0) {
      r.inf = true;
      mpz_clears(lambda, t, u, nullptr);
      return r;
    }
    mpz_mul(t, P.x, P.x);
    mpz_mul_ui(t, t, 3);
    mpz_add(t, t, a);
    mpz_mul_ui(u, P.y, 2);
  } else {
    mpz_sub(t, Q.y, P.y);
    mpz_sub(u, Q.x, P.x);
  }
  mpz_mod(u, u, p);
  if (mpz_invert(u, u, p) == 0) fail("no inverse");
  mpz_mul(lambda, t, u);
  mpz_mod(lambda, lambda, p);
  mpz_mul(r.x, lambda, lambda);
  mpz_sub(r.x, r.x, P.x);
  mpz_sub(r.x, r.x, Q.x);
  mpz_mod(r.x, r.x, p);
  mpz_sub(t, P.x, r.x);
  mpz_mul(r.y, lambda, t);
  mpz_sub(r.y, r.y, P.y);
  mpz_mod(r.y, r.y, p);
  mpz_clears(lambda, t, u, nullptr);
  return r;
}

Point mul(const mpz_t k, const Point& P) {
  Point r;
  r.inf = true;
  for (long i = static_cast<long>(mpz_sizeinbase(k, 2)) - 1; i >= 0; i--) {
    r = add(r, r);
    if (mpz_tstbit(k, static_cast<mp_bitcnt_t>(i))) r = add(r, P);
  }
  return r;
}

bool on_curve(const Point& P) {
  mpz_t l, r;
  mpz_inits(l, r, nullptr);
  mpz_mul(l, P.y, P.y);
  mpz_mod(l, l, p);
  mpz_mul(r, P.x, P.x);
  mpz_add(r, r, a);
  mpz_mul(r, r, P.x);
  mpz_add(r, r, b);
  mpz_mod(r, r, p);
  bool ok = mpz_cmp(l, r) == 0;
  mpz_clears(l, r, nullptr);
  return ok;
}

std::string out;

void emit_words(const mpz_t v, int words) {
  mpz_t t;
  mpz_init_set(t, v);
  for (int i = 0; i < words; i++) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%016llxu,", static_cast<unsigned long long>(mpz_get_ui(t)));
    out += buf;
    mpz_tdiv_q_2exp(t, t, 64);
  }
  if (mpz_sgn(t) != 0) fail("value wider than its word count");
  mpz_clear(t);
}

void emit_array(const std::string& name, const mpz_t v, int words) {
  out += "extern const uint64_t " + name + "[" + std::to_string(words) + "];\n";
  out += "const uint64_t " + name + "[" + std::to_string(words) + "] = {";
  emit_words(v, words);
  out += "};\n";
}

// x * R mod p, or x itself when mont is false.
void to_rep(mpz_t r, const mpz_t x, int words, bool mont) {
  if (mont) {
    mpz_mul_2exp(r, x, static_cast<mp_bitcnt_t>(64 * words));
    mpz_mod(r, r, p);
  } else {
    mpz_set(r, x);
  }
}

// sub-tables of `entries` affine points, entry k = mult(k) * 2^(shift t) * G.
void emit_table(const std::string& name, const Point& G, int tables, int entries, int shift,
                bool odd, int words, bool mont) {
  out += "extern const uint64_t " + name + "[" + std::to_string(tables) + "][" +
         std::to_string(entries) + "][" + std::to_string(2 * words) + "];\n";
  out += "alignas(64) const uint64_t " + name + "[" + std::to_string(tables) + "][" +
         std::to_string(entries) + "][" + std::to_string(2 * words) + "] = {\n";
  Point base = G;
  mpz_t t;
  mpz_init(t);
  for (int i = 0; i < tables; i++) {
    out += "{";
    Point step = odd ? add(base, base) : base;
    Point cur = base;
    for (int j = 0; j < entries; j++) {
      if (cur.inf) fail("table entry at infinity");
      out += "{";
      to_rep(t, cur.x, words, mont);
      emit_words(t, words);
      to_rep(t, cur.y, words, mont);
      emit_words(t, words);
      out += "},\n";
      cur = add(cur, step);
    }
    out += "},\n";
    for (int s = 0; s < shift; s++) base = add(base, base);
  }
  mpz_clear(t);
  out += "};\n";
}

// The P-224 comb tables: 2 tables of 16 points, entry k = k0 + 2k1 + 4k2 + 8k3 of table t
// being sum_j k_j * 2^(56 j + 28 t) * G with Z = 1, as X, Y, Z of four 56-bit limbs each;
// entry 0 all zeros.
void emit_p224_comb(const Point& G) {
  out += "extern const uint64_t kP224CombTable[2][16][12];\n";
  out += "alignas(64) const uint64_t kP224CombTable[2][16][12] = {\n";
  mpz_t t, e;
  mpz_inits(t, e, nullptr);
  for (int table = 0; table < 2; table++) {
    out += "{";
    for (int k = 0; k < 16; k++) {
      mpz_set_ui(e, 0);
      for (int j = 0; j < 4; j++) {
        if ((k >> j) & 1) {
          mpz_set_ui(t, 1);
          mpz_mul_2exp(t, t, static_cast<mp_bitcnt_t>(56 * j + 28 * table));
          mpz_add(e, e, t);
        }
      }
      out += "{";
      if (k == 0) {
        out += "0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0";
      } else {
        const Point P = mul(e, G);
        if (P.inf) fail("comb entry at infinity");
        mpz_t one;
        mpz_init_set_ui(one, 1);
        for (const mpz_srcptr v : {static_cast<mpz_srcptr>(P.x), static_cast<mpz_srcptr>(P.y),
                                   static_cast<mpz_srcptr>(one)}) {
          char buf[40];
          for (int l = 0; l < 4; l++) {
            mpz_tdiv_q_2exp(t, v, static_cast<mp_bitcnt_t>(56 * l));
            mpz_fdiv_r_2exp(t, t, 56);
            std::snprintf(buf, sizeof(buf), "0x%014llxu,",
                          static_cast<unsigned long long>(mpz_get_ui(t)));
            out += buf;
          }
        }
        mpz_clear(one);
      }
      out += "},\n";
    }
    out += "},\n";
  }
  mpz_clears(t, e, nullptr);
  out += "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: gen_ec_tables OUTPUT.cc");
  mpz_inits(p, a, b, nullptr);
  out =
      "// Generated by tools/gen_ec_tables.cc. Do not edit.\n#include <cstdint>\n"
      "namespace tazu_lc {\n";
  for (const Curve& c : kCurves) {
    const std::string n = std::string("k") + c.name;
    mpz_t order, r, rr, t, two64;
    mpz_inits(order, r, rr, t, two64, nullptr);
    mpz_set_str(p, c.p, 16);
    mpz_set_str(a, c.a, 16);
    mpz_set_str(b, c.b, 16);
    mpz_set_str(order, c.n, 16);
    Point G;
    mpz_set_str(G.x, c.gx, 16);
    mpz_set_str(G.y, c.gy, 16);
    if (!on_curve(G)) fail((std::string(c.name) + ": generator not on the curve").c_str());
    if (!mul(order, G).inf) fail("order times the generator is not infinity");
    const int w = c.words;
    mpz_set_ui(r, 1);
    mpz_mul_2exp(r, r, static_cast<mp_bitcnt_t>(64 * w));
    mpz_ui_pow_ui(two64, 2, 64);
    emit_array(n + "Field", p, w);
    emit_array(n + "Order", order, w);
    mpz_mul(rr, r, r);
    mpz_mod(t, rr, p);
    emit_array(n + "FieldRR", t, w);
    mpz_mod(t, rr, order);
    emit_array(n + "OrderRR", t, w);
    mpz_mod(t, r, p);
    emit_array(n + "FieldR", t, w);
    emit_array(n + "GX", G.x, w);
    emit_array(n + "GY", G.y, w);
    emit_array(n + "B", b, w);
    to_rep(t, G.x, w, true);
    emit_array(n + "MontGX", t, w);
    to_rep(t, G.y, w, true);
    emit_array(n + "MontGY", t, w);
    to_rep(t, b, w, true);
    emit_array(n + "MontB", t, w);
    for (int which = 0; which < 2; which++) {
      // -m^-1 mod 2^64
      if (mpz_invert(t, which == 0 ? p : order, two64) == 0) fail("even modulus");
      mpz_sub(t, two64, t);
      mpz_mod(t, t, two64);
      emit_array(n + (which == 0 ? "FieldN0" : "OrderN0"), t, 1);
    }
    if (std::string(c.name) == "P224") emit_p224_comb(G);
    if (std::string(c.name) == "P256") emit_table("kP256BaseTable", G, 37, 64, 7, false, 4, true);
    if (std::string(c.name) == "P384") emit_table("kP384GPreComp", G, 20, 16, 20, true, 6, true);
    if (std::string(c.name) == "P521") emit_table("kP521GPreComp", G, 27, 16, 20, true, 9, false);
    mpz_clears(order, r, rr, t, two64, nullptr);
  }
  out += "}  // namespace tazu_lc\n";
  FILE* f = std::fopen(argv[1], "w");
  if (f == nullptr || std::fwrite(out.data(), 1, out.size(), f) != out.size() ||
      std::fclose(f) != 0) {
    fail("cannot write the output");
  }
  return 0;
}
