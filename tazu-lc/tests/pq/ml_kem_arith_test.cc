// The ML-KEM ring arithmetic, samplers, compressions and encodings against the plain
// FIPS 203 definitions (schoolbook products, exact rounding), with the edge values and
// bounds the optimised forms rely on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crypto/fipsmodule/ml_kem/internal.h"
#include "pq_support.h"

namespace tazu_lc {
namespace {

using namespace pq_test;

constexpr int kKemQ = 3329;

// The remainder in C++ takes the sign of the dividend, so q is added before the second remainder:
// -1 gives -1 + 3329 = 3328. Signed representatives from the code under test can then be compared
// as canonical residues. The 64-bit parameter takes unreduced sums of products, which exceed 32
// bits.
int kem_mod_q(int64_t a) { return static_cast<int>(((a % kKemQ) + kKemQ) % kKemQ); }

// Multiplies e times, which is enough for the exponents used here (3327 at most). For b >= 0 the
// running value stays below q, so r * b is far from overflow. An exponent of 0 gives 1.
int64_t kem_pow_mod(int64_t b, int64_t e) {
  int64_t r = 1;
  for (; e > 0; e--) r = r * b % kKemQ;
  return r;
}

// Bit b moves to place 6 - b, so 1 becomes 64, 2 becomes 32 and 3 becomes 96. Applying it twice
// gives i back, for i in 0..127.
int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; b++) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// Takes two filler bytes per coefficient as a little-endian 16-bit number and maps it to
// -bound..bound. With bound 3, the number 10 gives 10 % 7 - 3 = 0. The same seed gives the same
// polynomial.
mlk_poly random_kem_poly(uint64_t seed, int bound) {
  const Bytes b = filler(512, seed);
  mlk_poly p;
  for (int i = 0; i < 256; i++) {
    const int v = (b[2 * i] | (b[2 * i + 1] << 8)) % (2 * bound + 1);
    p.coeffs[i] = static_cast<int16_t>(v - bound);
  }
  return p;
}

// FIPS 203 algorithm 9 on canonical residues.
std::vector<int> reference_ntt(const mlk_poly& in) {
  std::vector<int> f(256);
  for (int i = 0; i < 256; i++) f[i] = kem_mod_q(in.coeffs[i]);
  // One root is used per block, counted across the layers: 1 + 2 + ... + 64 = 127 blocks use
  // indices 1 to 127. The layers stop at len = 2 because q - 1 = 3328 = 13 * 256 allows 256th
  // roots of unity but no 512th, so pairs of coefficients remain.
  int k = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < 256; start += 2 * len) {
      const int64_t zeta = kem_pow_mod(17, bitrev7(k++));
      for (int j = start; j < start + len; j++) {
        const int t = kem_mod_q(zeta * f[j + len]);
        // The difference is stored first because it needs the old f[j], which the next line
        // overwrites.
        f[j + len] = kem_mod_q(f[j] - t);
        f[j] = kem_mod_q(f[j] + t);
      }
    }
  }
  return f;
}

TEST(MlKemArithmetic, ZetasAndReductions) {
  EXPECT_EQ(mlkem_zetas[1], -758);
  EXPECT_EQ(mlkem_zetas[2], -359);
  EXPECT_EQ(mlkem_zetas[3], -1517);
  EXPECT_EQ(mlkem_zetas[125], -1460);
  EXPECT_EQ(mlkem_zetas[126], 1522);
  EXPECT_EQ(mlkem_zetas[127], 1628);
  for (int i = 1; i < 128; i++) {
    // The table holds 17^bitrev7(i) times 2^16, so that a Montgomery multiplication cancels the
    // factor. For i = 1, 17^64 is 1729 mod q, and 1729 * 65536 is 2571 mod q, which is the centred
    // value -758.
    EXPECT_EQ(kem_mod_q(mlkem_zetas[i]), kem_mod_q(kem_pow_mod(17, bitrev7(i)) * 65536)) << i;
  }
  // The counter is an int because an int16_t could not pass 32767 to end the loop.
  for (int a = -32768; a <= 32767; a++) {
    const int16_t r = mlkem_barrett_reduce(static_cast<int16_t>(a));
    ASSERT_GE(r, -1664) << a;
    ASSERT_LE(r, 1664) << a;
    ASSERT_EQ(kem_mod_q(r), kem_mod_q(a)) << a;
  }
  EXPECT_EQ(mlkem_barrett_reduce(-1), -1);
  EXPECT_EQ(mlkem_barrett_reduce(1664), 1664);
  // 1664 = (q - 1) / 2 is the largest centred residue, so the next value changes sign: 1665 - 3329
  // = -1664.
  EXPECT_EQ(mlkem_barrett_reduce(1665), -1664);
  EXPECT_EQ(mlkem_barrett_reduce(3329), 0);
  for (int a = -32768; a <= 32767; a++) {
    const int16_t c = mlkem_canonical(static_cast<int16_t>(a));
    ASSERT_EQ(c, kem_mod_q(a)) << a;
  }
  EXPECT_EQ(mlkem_canonical(-1), 3328);
  EXPECT_EQ(mlkem_canonical(3329), 0);
  // Montgomery reduction: a * 2^-16, below 3329 for |a| < 3329 * 2^15.
  for (int32_t a : {0, 1, -1, 3329 * 32767, -3329 * 32767, 123456789, -98765432}) {
    const int16_t r = mlkem_montgomery_reduce(a);
    EXPECT_LT(std::abs(r), 3329) << a;
    // Multiplying the result by 2^16 undoes the reduction, so the check needs no modular inverse.
    EXPECT_EQ(kem_mod_q(int64_t{r} * 65536), kem_mod_q(a)) << a;
  }
}

TEST(MlKemArithmetic, NttMatchesTheDefinitionAndStaysInBounds) {
  mlk_poly all_max;
  for (auto& c : all_max.coeffs) c = 3328;
  for (const mlk_poly& in : {all_max, random_kem_poly(1, 3328), random_kem_poly(2, 3)}) {
    mlk_poly p = in;
    mlkem_poly_ntt(&p);
    const std::vector<int> want = reference_ntt(in);
    for (int i = 0; i < 256; i++) {
      // An input below q in absolute value that grows by less than q in each of the seven layers
      // stays below 8q = 26632, which still fits an int16_t.
      ASSERT_LT(std::abs(p.coeffs[i]), 8 * kKemQ) << i;
      ASSERT_EQ(kem_mod_q(p.coeffs[i]), want[i]) << i;
    }
  }
}

// invNTT(NTT(a) o NTT(b)) is the product a * b modulo X^256 + 1.
TEST(MlKemArithmetic, BaseMultiplicationGivesTheRingProduct) {
  for (uint64_t seed = 0; seed < 3; seed++) {
    const mlk_poly a = random_kem_poly(10 + seed, 3328), b = random_kem_poly(20 + seed, 3328);
    // A coefficient sums 256 products of up to 3328^2 each, 2835349504 in absolute value, which is
    // too much for 32 bits.
    std::vector<int64_t> want(256, 0);
    for (int i = 0; i < 256; i++) {
      for (int j = 0; j < 256; j++) {
        const int64_t prod = int64_t{a.coeffs[i]} * b.coeffs[j];
        if (i + j < 256) {
          want[i + j] += prod;
        } else {
          // X^256 is -1 in this ring, so a product of degree 256 or more wraps round with its sign
          // changed: X^200 * X^100 = -X^44.
          want[i + j - 256] -= prod;
        }
      }
    }
    // The left operand of the product is canonical (a matrix entry or a decoded key in
    // the algorithms); the right one an NTT output with its cache.
    mlk_poly an = a, bn = b, r;
    mlkem_poly_ntt(&an);
    mlkem_poly_reduce(&an);
    mlkem_poly_ntt(&bn);
    mlk_poly_mulcache cache;
    // The cache has to come from bn after its NTT, since the multiplication reads both and expects
    // them to belong together.
    mlkem_poly_mulcache_compute(&cache, &bn);
    mlkem_basemul_acc(&r, &an, &bn, &cache, 1);
    // The base multiplication leaves a factor 2^-16, as the accumulation test below shows. The
    // comparison with the plain product therefore also requires the inverse transform to put in
    // 2^16.
    mlkem_poly_invntt(&r);
    for (int i = 0; i < 256; i++) {
      ASSERT_LT(std::abs(r.coeffs[i]), kKemQ);
      ASSERT_EQ(kem_mod_q(r.coeffs[i]), kem_mod_q(want[i])) << i;
    }
  }
}

TEST(MlKemArithmetic, MulcacheAndAccumulationBounds) {
  mlk_poly odd_ones{};
  for (int i = 1; i < 256; i += 2) odd_ones.coeffs[i] = 1;
  mlk_poly_mulcache cache;
  mlkem_poly_mulcache_compute(&cache, &odd_ones);
  for (int i = 0; i < 128; i++) {
    // The cache holds each pair's odd coefficient times that pair's root, so coefficients of one
    // expose the roots themselves: 17 for i = 0, and 17^129 = -17 for i = 1.
    EXPECT_EQ(kem_mod_q(cache.coeffs[i]), kem_mod_q(kem_pow_mod(17, 2 * bitrev7(i) + 1))) << i;
  }
  // k = 4 pairs with the largest operands the algorithms produce.
  mlk_poly a[4], b[4], r;
  mlk_poly_mulcache c[4];
  for (int j = 0; j < 4; j++) {
    // 4095 is the largest 12-bit value a decoded key can hold, 26631 is 8q - 1 from the NTT bound,
    // and 3328 is q - 1 for the cache. The cache is set by hand here and is not derived from b.
    for (auto& v : a[j].coeffs) v = 4095;
    for (auto& v : b[j].coeffs) v = 26631;
    for (auto& v : c[j].coeffs) v = 3328;
  }
  mlkem_basemul_acc(&r, a, b, c, 4);
  // An even coefficient sums a0 * b0 + a1 * cache, and an odd one a0 * b1 + a1 * b0, over four
  // pairs. That makes x = 490728420 and y = 872431560, both below 2^31, so the sums can be
  // gathered in 32 bits and reduced once.
  const int64_t x = 4 * (int64_t{4095} * 26631 + int64_t{4095} * 3328);
  const int64_t y = 4 * (2 * int64_t{4095} * 26631);
  // q is prime, so by Fermat the power q - 2 is the inverse.
  const int64_t r_inv = kem_pow_mod(65536, kKemQ - 2);  // 2^-16 mod q
  for (int i = 0; i < 128; i++) {
    ASSERT_LT(std::abs(r.coeffs[2 * i]), 1 << 15);
    ASSERT_EQ(kem_mod_q(r.coeffs[2 * i]), kem_mod_q(kem_mod_q(x) * r_inv));
    ASSERT_EQ(kem_mod_q(r.coeffs[2 * i + 1]), kem_mod_q(kem_mod_q(y) * r_inv));
  }
}

// round(2^d x / q) mod 2^d, exactly.
uint32_t exact_compress(int d, uint32_t x) {
  // Adding q before dividing by 2q rounds to the nearest integer. For d = 4, x = 104 gives 6657 /
  // 6658 = 0 and x = 105 gives 6689 / 6658 = 1. The mask wraps the top: x = 3225 gives 16, which
  // becomes 0.
  return static_cast<uint32_t>(((uint64_t{x} << (d + 1)) + kKemQ) / (2 * kKemQ)) & ((1u << d) - 1);
}

TEST(MlKemCompression, EdgeValuesAndExhaustiveWidths) {
  const struct {
    int d;
    uint32_t x, want;
  } cases[] = {{4, 0, 0},     {4, 104, 0},      {4, 105, 1}, {4, 3224, 15}, {4, 3225, 0},
               {4, 3328, 0},  {1, 832, 0},      {1, 833, 1}, {1, 2496, 1},  {1, 2497, 0},
               {10, 3328, 0}, {11, 3328, 2047}, {5, 0, 0}};
  // Pairs such as 832 and 833 lie on either side of a rounding step. The residue 3328 wraps to 0
  // at d = 10, where it rounds to 1024, but not at d = 11, where 2047.4 rounds down to 2047.
  for (const auto& c : cases) {
    EXPECT_EQ(mlkem_compress(c.d, c.x), c.want) << c.d << " " << c.x;
  }
  for (int d : {1, 4, 5, 10, 11}) {
    for (uint32_t x = 0; x < kKemQ; x++) {
      ASSERT_EQ(mlkem_compress(d, x), exact_compress(d, x)) << d << " " << x;
    }
    // The expected value adds half the divisor, so a tie rounds up: for d = 1 and y = 1, 1664.5
    // becomes 1665.
    for (uint32_t y = 0; y < (1u << d); y++) {
      // Decompress_d(y) = round(q y / 2^d).
      ASSERT_EQ(mlkem_decompress(d, y), (uint32_t{kKemQ} * y * 2 + (1u << d)) / (2u << d));
    }
  }
  EXPECT_EQ(mlkem_decompress(10, 1023), 3326u);
  EXPECT_EQ(mlkem_decompress(11, 2047), 3327u);
  EXPECT_EQ(mlkem_decompress(4, 15), 3121u);
  EXPECT_EQ(mlkem_decompress(5, 31), 3225u);
}

// Packing round trips, bit order (value i at bits d*i.. of the string) and the message
// and 12-bit encodings.
TEST(MlKemCompression, PackingsFollowByteEncode) {
  for (int d : {4, 5, 10, 11}) {
    SCOPED_TRACE(d);
    mlk_poly p;
    for (int i = 0; i < 256; i++) p.coeffs[i] = static_cast<int16_t>((i * 977 + 13) % kKemQ);
    Bytes packed(32 * d);
    mlkem_poly_compress(d, packed.data(), &p);
    for (int i = 0; i < 256; i++) {
      uint32_t v = 0;
      for (int b = 0; b < d; b++) {
        const int bit = d * i + b;
        // For d = 10, value 1 starts at bit 10, which is bit 2 of byte 1, so values cross byte
        // boundaries.
        v |= uint32_t{(packed[bit / 8] >> (bit % 8)) & 1u} << b;
      }
      ASSERT_EQ(v, exact_compress(d, p.coeffs[i])) << i;
    }
    mlk_poly back;
    mlkem_poly_decompress(d, &back, packed.data());
    for (int i = 0; i < 256; i++) {
      // Compression loses information, so the result is compared with the decompressed value and
      // not with the original coefficient.
      ASSERT_EQ(static_cast<uint32_t>(back.coeffs[i]),
                mlkem_decompress(d, exact_compress(d, p.coeffs[i])));
    }
  }
  const Bytes msg = filler(32, 5);
  mlk_poly m;
  mlkem_poly_frommsg(&m, msg.data());
  for (int i = 0; i < 256; i++) {
    // A set message bit becomes 1665, which is q / 2 rounded up and kept non-negative, not the
    // centred -1664.
    ASSERT_EQ(m.coeffs[i], ((msg[i / 8] >> (i % 8)) & 1) ? 1665 : 0);
  }
  uint8_t again[32];
  mlkem_poly_tomsg(again, &m);
  EXPECT_EQ(Bytes(again, again + 32), msg);

  uint8_t ff[384];
  std::memset(ff, 0xFF, sizeof(ff));
  mlk_poly decoded;
  mlkem_poly_frombytes(&decoded, ff);
  // Decoding keeps 12-bit values of q and above as they are, so a caller that needs them below q
  // has to check or reduce them.
  EXPECT_EQ(decoded.coeffs[0], 4095);
  EXPECT_EQ(decoded.coeffs[1], 4095);
  mlk_poly canon = random_kem_poly(9, 1664);
  // The random coefficients may be negative, which 12 unsigned bits cannot hold. The reduction
  // makes them canonical, so the bytes decode to exactly the same array.
  mlkem_poly_reduce(&canon);
  uint8_t enc[384];
  mlkem_poly_tobytes(enc, &canon);
  mlkem_poly_frombytes(&decoded, enc);
  EXPECT_EQ(std::memcmp(decoded.coeffs, canon.coeffs, sizeof(canon.coeffs)), 0);
}

TEST(MlKemSampling, CenteredBinomial) {
  uint8_t buf[192];
  mlk_poly p;
  std::memset(buf, 0xFF, sizeof(buf));
  // With each bit set, both sums equal eta and cancel to 0.
  mlkem_poly_cbd2(&p, buf);
  for (int16_t c : p.coeffs) ASSERT_EQ(c, 0);
  mlkem_poly_cbd3(&p, buf);
  for (int16_t c : p.coeffs) ASSERT_EQ(c, 0);
  std::memset(buf, 0x03, sizeof(buf));
  mlkem_poly_cbd2(&p, buf);
  // The low nibble of 0x03 has both bits of the first sum set and none of the second, giving 2 for
  // even indices. The high nibble is zero and gives 0.
  for (int i = 0; i < 256; i++) ASSERT_EQ(p.coeffs[i], i % 2 == 0 ? 2 : 0) << i;
  // Against the definition: sum of eta bits minus sum of the next eta bits.
  for (int eta : {2, 3}) {
    const Bytes b = filler(64 * eta, eta);
    if (eta == 2)
      mlkem_poly_cbd2(&p, b.data());
    else
      mlkem_poly_cbd3(&p, b.data());
    for (int i = 0; i < 256; i++) {
      int x = 0, y = 0;
      for (int j = 0; j < eta; j++) {
        // A coefficient uses 2 * eta bits. For eta = 3, coefficient 1 takes bits 6 to 8 less bits
        // 9 to 11, so its first sum spans two bytes.
        const int bx = 2 * i * eta + j, by = 2 * i * eta + eta + j;
        x += (b[bx / 8] >> (bx % 8)) & 1;
        y += (b[by / 8] >> (by % 8)) & 1;
      }
      ASSERT_EQ(p.coeffs[i], x - y) << eta << " " << i;
    }
  }
}

// SampleNTT straight from the definition: one long SHAKE128 stream, parsed in order.
mlk_poly reference_sample_ntt(const uint8_t seed[34], bool* needed_more) {
  // Twelve blocks give 1344 candidates, of which about 81 percent are below q. The loop stops at
  // 256 accepted values and not at the end of the stream, so the stream has to be this generous.
  const Bytes stream = oracle_digest(EVP_shake128(), seed, 34, 168 * 12);
  mlk_poly p;
  int n = 0;
  size_t pos = 0;
  for (; n < 256; pos += 3) {
    const int d1 = stream[pos] | ((stream[pos + 1] & 15) << 8);
    const int d2 = (stream[pos + 1] >> 4) | (stream[pos + 2] << 4);
    if (d1 < kKemQ) p.coeffs[n++] = static_cast<int16_t>(d1);
    // The first candidate of the triple may have filled the last slot, so the count is tested
    // again before the second is stored.
    if (d2 < kKemQ && n < 256) p.coeffs[n++] = static_cast<int16_t>(d2);
  }
  *needed_more = pos > 504;
  return p;
}

TEST(MlKemSampling, UniformSamplingInFourLanesAndOne) {
  int continued = 0;
  for (int round = 0; round < 150; round++) {
    // The slots are 64 bytes wide but only 34 are filled and hashed by the reference, so the zero
    // tail must not affect the samples.
    uint8_t seeds[4][64] = {};
    mlk_poly want[4], got[4];
    for (int l = 0; l < 4; l++) {
      const Bytes s = filler(34, 1000 + 4 * round + l);
      std::memcpy(seeds[l], s.data(), 34);
      bool more = false;
      want[l] = reference_sample_ntt(seeds[l], &more);
      continued += more;
    }
    mlkem_poly_rej_uniform_x4(got, seeds);
    for (int l = 0; l < 4; l++) {
      ASSERT_EQ(std::memcmp(got[l].coeffs, want[l].coeffs, sizeof(want[l].coeffs)), 0) << round;
    }
    mlk_poly single;
    // The lane changes with the round, so the single sampler is compared with results from all
    // four lanes.
    mlkem_poly_rej_uniform(&single, seeds[round % 4]);
    ASSERT_EQ(std::memcmp(single.coeffs, want[round % 4].coeffs, sizeof(single.coeffs)), 0);
  }
  // About one seed in a hundred needs more than the first 504 bytes: the continuation
  // blocks have run.
  EXPECT_GT(continued, 0);
}

TEST(MlKemSampling, FourLaneShakeAndByteHelpers) {
  uint8_t in[4][33];
  for (int l = 0; l < 4; l++) {
    const Bytes b = filler(33, 50 + l);
    std::memcpy(in[l], b.data(), 33);
  }
  uint8_t long_out[4][192], short_out[4][128];
  mlk_shake256x4(long_out[0], long_out[1], long_out[2], long_out[3], 192, in);
  mlk_shake256x4(short_out[0], short_out[1], short_out[2], short_out[3], 128, in);
  for (int l = 0; l < 4; l++) {
    // SHAKE output of a shorter length is a prefix of the longer one. The two lengths are 64 * 3
    // and 64 * 2, the inputs of the two binomial samplers.
    EXPECT_EQ(std::memcmp(long_out[l], short_out[l], 128), 0);
    EXPECT_EQ(Bytes(long_out[l], long_out[l] + 192), oracle_digest(EVP_shake256(), in[l], 33, 192));
  }

  const Bytes src = filler(32, 60), dst0 = filler(32, 61);
  for (uint8_t fail : {0, 1, 0x80, 0xFF}) {
    Bytes dst = dst0;
    mlk_ct_cmov_zero(dst.data(), src.data(), fail);
    // Only a zero flag copies src. The values 1, 0x80 and 0xFF make sure that a flag with just a
    // low or just a high bit set also counts as non-zero.
    EXPECT_EQ(dst, fail == 0 ? src : dst0) << int{fail};
  }
  Bytes a = filler(100, 62), b = a;
  EXPECT_EQ(mlk_ct_memcmp(a.data(), b.data(), a.size()), 0);
  for (size_t i : {size_t{0}, size_t{50}, size_t{99}}) {
    for (uint8_t bit : {1, 0x80}) {
      b = a;
      b[i] ^= bit;
      // The result is the full mask 0xFF and not the differing bits, whether the low or the high
      // bit of a byte differs.
      EXPECT_EQ(mlk_ct_memcmp(a.data(), b.data(), a.size()), 0xFF);
    }
  }
}

}  // namespace
}  // namespace tazu_lc
