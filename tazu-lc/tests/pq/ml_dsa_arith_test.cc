// The ML-DSA arithmetic, samplers, rounding and encodings against the plain FIPS 204
// definitions, with the edge values the algorithms rely on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "pq_support.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

// Compares the optimized ML-DSA arithmetic with slow, direct computations in 64-bit integers.
// Results are brought to 0..q-1 by one helper before comparison where the tested functions may
// return any representative of a residue. Inputs come from seeded filler bytes, so a failure
// repeats exactly. The tests cover transforms and reductions, then the samplers, then rounding
// with hints, and finally the packed encodings.
constexpr int64_t kQ = kMlDsaQ;

// The % operator keeps the sign of its left operand, so q is added before a second reduction: -1
// gives -1, then q - 1.
int64_t mod_q(int64_t a) { return ((a % kQ) + kQ) % kQ; }

// Square-and-multiply over the bits of e, lowest first; e = 0 gives 1. Both factors stay below q,
// which is under 2^23, so each product fits easily in 64 bits.
int64_t pow_mod(int64_t b, int64_t e) {
  int64_t r = 1;
  b = mod_q(b);
  for (; e > 0; e >>= 1) {
    if (e & 1) r = r * b % kQ;
    b = b * b % kQ;
  }
  return r;
}

// Each coefficient takes four bytes, reduced to -bound..bound: with bound 1, v % 3 - 1 is -1, 0 or
// 1. The largest bound used here, q - 1, gives a modulus of 16760833, well inside 32 bits.
ml_dsa_poly random_poly(uint64_t seed, int32_t bound) {
  const Bytes b = filler(1024, seed);
  ml_dsa_poly p;
  for (int i = 0; i < 256; i++) {
    uint32_t v;
    std::memcpy(&v, b.data() + 4 * i, 4);
    p.coeffs[i] = static_cast<int32_t>(v % (2 * uint32_t(bound) + 1)) - bound;
  }
  return p;
}

TEST(MlDsaArithmetic, ZetasAndTransforms) {
  // The table holds signed residues that already include the Montgomery factor 2^32, so negative
  // entries are normal.
  EXPECT_EQ(ml_dsa_zetas[0], 0);
  EXPECT_EQ(ml_dsa_zetas[1], 25847);
  EXPECT_EQ(ml_dsa_zetas[2], -2608894);
  EXPECT_EQ(ml_dsa_zetas[3], -518909);
  EXPECT_EQ(ml_dsa_zetas[4], 237124);
  EXPECT_EQ(ml_dsa_zetas[5], -777960);
  const int64_t r = pow_mod(2, 32);
  // NTT then the inverse gives the input times 2^32.
  const ml_dsa_poly a = random_poly(1, kMlDsaQ - 1);
  ml_dsa_poly t = a;
  ml_dsa_ntt(&t);
  ml_dsa_invntt_tomont(&t);
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(mod_q(t.coeffs[i]), mod_q(mod_q(a.coeffs[i]) * r)) << i;
  }
  // A pointwise product with NTT(1) and the inverse give the input back; with a second
  // polynomial, the product modulo X^256 + 1.
  const ml_dsa_poly b = random_poly(2, 1 << 19);
  ml_dsa_poly one{}, an = a, bn = b, on;
  one.coeffs[0] = 1;
  on = one;
  ml_dsa_ntt(&an);
  ml_dsa_ntt(&bn);
  ml_dsa_ntt(&on);
  ml_dsa_poly back, prod;
  for (int i = 0; i < 256; i++) {
    // Montgomery reduction divides the product by 2^32 and the inverse transform multiplies by
    // 2^32, so the two factors cancel and the result needs no correction.
    back.coeffs[i] = ml_dsa_montgomery_reduce(int64_t{an.coeffs[i]} * on.coeffs[i]);
    prod.coeffs[i] = ml_dsa_montgomery_reduce(int64_t{an.coeffs[i]} * bn.coeffs[i]);
  }
  ml_dsa_invntt_tomont(&back);
  ml_dsa_invntt_tomont(&prod);
  std::vector<int64_t> want(256, 0);
  for (int i = 0; i < 256; i++) {
    for (int j = 0; j < 256; j++) {
      const int64_t v = mod_q(int64_t{a.coeffs[i]} * b.coeffs[j]);
      // X^256 equals -1 in this ring, so a term past degree 255 wraps round with its sign changed:
      // i = 200 and j = 100 subtract from coefficient 44.
      if (i + j < 256) {
        want[i + j] = mod_q(want[i + j] + v);
      } else {
        want[i + j - 256] = mod_q(want[i + j - 256] - v);
      }
    }
  }
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(mod_q(back.coeffs[i]), mod_q(a.coeffs[i])) << i;
    ASSERT_EQ(mod_q(prod.coeffs[i]), want[i]) << i;
  }
  // INT32_MAX - 2^22 is the largest input that still leaves room for adding 2^22 as a rounding
  // term without overflow.
  for (int32_t v : {0, 1, -1, kMlDsaQ - 1, -kMlDsaQ + 1, INT32_MAX - (1 << 22), INT32_MIN}) {
    const int32_t red = ml_dsa_reduce32(v);
    EXPECT_LT(std::abs(int64_t{red}), kQ) << v;
    EXPECT_EQ(mod_q(red), mod_q(v)) << v;
    // The conditional addition adds q at most once, so it gives a canonical value only for inputs
    // strictly between -q and q.
    if (v > -kMlDsaQ && v < kMlDsaQ) {
      EXPECT_EQ(ml_dsa_caddq(v), mod_q(v)) << v;
    }
  }
}

// RejNTTPoly straight from the definition over one long SHAKE128 stream.
TEST(MlDsaSampling, UniformAndBounded) {
  const Bytes seed = filler(32, 3);
  for (uint16_t nonce : {0, 0x0102, 0x0706}) {
    ml_dsa_poly got;
    ml_dsa_poly_uniform(&got, seed.data(), nonce);
    Bytes in = seed;
    // The nonce is appended low byte first, so 0x0102 adds 02 and then 01. Unequal bytes make a
    // swapped order visible.
    in.push_back(static_cast<uint8_t>(nonce));
    in.push_back(static_cast<uint8_t>(nonce >> 8));
    // Ten blocks are 1680 bytes, or 560 candidates of three bytes. About one candidate in a
    // thousand is rejected, so 256 accepted values come well before the end.
    const Bytes stream = oracle_digest(EVP_shake128(), in.data(), in.size(), 168 * 10);
    int n = 0;
    for (size_t pos = 0; n < 256; pos += 3) {
      // A candidate is 23 bits, little-endian, with the top bit of the third byte dropped: 01 02
      // 83 becomes 0x030201 = 197121.
      const int64_t v = stream[pos] | (stream[pos + 1] << 8) | ((stream[pos + 2] & 0x7F) << 16);
      if (v < kQ) {
        ASSERT_EQ(got.coeffs[n++], v) << nonce;
      }
    }
  }
  // rej_eta: low half first; eta 2 maps t < 15 to 2 - t mod 5, eta 4 maps t < 9 to 4 - t.
  int32_t out[4];
  // In 0xF5 the low half 5 gives 2 - 0 = 2 and the high half 15 is rejected. In 0x98 the low half
  // 8 gives 4 - 8 = -4 and the high half 9 is rejected.
  const uint8_t f5 = 0xF5, x98 = 0x98;
  EXPECT_EQ(rej_eta(2, out, 4, &f5, 1), 1u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(rej_eta(4, out, 4, &x98, 1), 1u);
  EXPECT_EQ(out[0], -4);
  // The halves come out as 1, 2, 3, giving 3, 2, 1; the last half, 4, is left unread because three
  // values were asked for.
  const uint8_t two[2] = {0x21, 0x43};
  EXPECT_EQ(rej_eta(4, out, 3, two, 2), 3u);  // stops between the halves of a byte
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 1);
  for (const ml_dsa_param_set* p : {&ml_dsa_44_params(), &ml_dsa_65_params()}) {
    ml_dsa_poly s;
    ml_dsa_poly_uniform_eta(p, &s, filler(64, 4).data(), 5);
    for (int32_t c : s.coeffs) {
      ASSERT_LE(std::abs(c), static_cast<int32_t>(p->eta));
    }
  }
}

TEST(MlDsaSampling, ChallengeHasTauSigns) {
  for (const ml_dsa_param_set* p :
       {&ml_dsa_44_params(), &ml_dsa_65_params(), &ml_dsa_87_params()}) {
    for (uint64_t seed = 0; seed < 5; seed++) {
      ml_dsa_poly c;
      ml_dsa_poly_challenge(p, &c, filler(p->challenge_bytes, seed).data());
      size_t nonzero = 0;
      for (int32_t v : c.coeffs) {
        ASSERT_TRUE(v == 0 || v == 1 || v == -1);
        nonzero += v != 0;
      }
      // The nonzero count must be exactly tau, so no sampled position may overwrite another.
      EXPECT_EQ(nonzero, p->tau);
    }
  }
}

TEST(MlDsaRounding, DecomposeAndHints) {
  for (const ml_dsa_param_set* p : {&ml_dsa_44_params(), &ml_dsa_65_params()}) {
    SCOPED_TRACE(p->gamma2);
    int32_t a0;
    // The top value would have a high part one past the end, so it wraps to 0 and the low part
    // drops from 0 to -1.
    EXPECT_EQ(ml_dsa_decompose(p, &a0, kMlDsaQ - 1), 0);
    EXPECT_EQ(a0, -1);
    // The number of possible high parts, 44 for ML-DSA-44 and 16 for ML-DSA-65; a1 lies in 0..top
    // - 1.
    const int32_t top = (kMlDsaQ - 1) / (2 * p->gamma2);
    // Against the definition: a = a1 * 2 gamma2 + a0 with a0 in (-gamma2, gamma2], and the
    // wrap at q - 1 - gamma2.
    for (int32_t a = 0; a < kMlDsaQ; a += 997) {
      const int32_t a1 = ml_dsa_decompose(p, &a0, a);
      int32_t r0 = a % (2 * p->gamma2);
      if (r0 > p->gamma2) r0 -= 2 * p->gamma2;
      int32_t want1 = (a - r0) / (2 * p->gamma2);
      // Here the rounded-down part reaches q - 1. For a = q - 2, r0 is first -1, then becomes -2
      // with a high part of 0.
      if (a - r0 == kMlDsaQ - 1) {
        want1 = 0;
        r0 -= 1;
      }
      ASSERT_EQ(a1, want1) << a;
      ASSERT_EQ(a0, r0) << a;
      ASSERT_LT(a1, top);
      // UseHint with a hint of 1 moves a1 by one towards a0's side, cyclically.
      const int32_t moved = ml_dsa_use_hint(p, a, 1);
      // With top = 44, a high part of 43 and a positive a0 move to 0, while 0 and a non-positive
      // a0 move to 43. Adding top keeps the left operand of % from going negative.
      const int32_t want_moved = a0 > 0 ? (a1 + 1) % top : (a1 - 1 + top) % top;
      ASSERT_EQ(moved, want_moved) << a;
      ASSERT_EQ(ml_dsa_use_hint(p, a, 0), a1);
    }
  }
}

TEST(MlDsaEncodings, RoundTripsAtTheLimits) {
  const ml_dsa_param_set* sets[] = {&ml_dsa_44_params(), &ml_dsa_65_params()};
  for (const ml_dsa_param_set* p : sets) {
    // 640 bytes hold 256 coefficients of 20 bits, the larger of the two z encodings used here.
    uint8_t buf[640];
    ml_dsa_poly in, out;
    const int32_t eta = static_cast<int32_t>(p->eta);
    for (int i = 0; i < 256; i++) in.coeffs[i] = (i % (2 * eta + 1)) - eta;
    ml_dsa_polyeta_pack(p, buf, &in);
    ml_dsa_polyeta_unpack(p, &out, buf);
    EXPECT_EQ(std::memcmp(in.coeffs, out.coeffs, sizeof(in.coeffs)), 0);
    const int32_t g1 = static_cast<int32_t>(p->gamma1);
    // The first half runs down from the upper limit gamma1 itself; the second half holds values
    // near the negative end.
    for (int i = 0; i < 256; i++) in.coeffs[i] = i < 128 ? g1 - i : -g1 + 1 + i;
    ml_dsa_polyz_pack(p, buf, &in);
    ml_dsa_polyz_unpack(p, &out, buf);
    EXPECT_EQ(std::memcmp(in.coeffs, out.coeffs, sizeof(in.coeffs)), 0);
  }
  // The t0 encoding uses 13 bits per coefficient, so 256 of them take 416 bytes. The input starts
  // at the upper limit, 4096.
  uint8_t buf[416];
  ml_dsa_poly in, out;
  for (int i = 0; i < 256; i++) in.coeffs[i] = i < 128 ? 4096 - i : -4095 + i;
  ml_dsa_polyt0_pack(buf, &in);
  ml_dsa_polyt0_unpack(&out, buf);
  EXPECT_EQ(std::memcmp(in.coeffs, out.coeffs, sizeof(in.coeffs)), 0);

  ml_dsa_poly zero{};
  EXPECT_EQ(ml_dsa_poly_chknorm(&zero, (kMlDsaQ - 1) / 8), 0);
  // A bound above (q - 1) / 8 is reported as exceeded even for the zero polynomial, so a result of
  // 1 does not always mean a large coefficient.
  EXPECT_EQ(ml_dsa_poly_chknorm(&zero, (kMlDsaQ - 1) / 8 + 1), 1);
}

}  // namespace
}  // namespace tazu_lc
