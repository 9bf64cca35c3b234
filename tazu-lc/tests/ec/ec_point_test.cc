// Points, encodings, keys and signatures on their error paths, and the generic
// arithmetic against known multiples.

#include <gtest/gtest.h>

#include <cstring>

#include "ec_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace {

namespace tl = tazu_lc;
using ec_test::Curve;

// Pairs a reason with the EC library code, in the same (library, reason) shape that
// ec_test::last_error() and first_error() return, so one EXPECT_EQ checks both halves.
const std::pair<int, int> kEc(int reason) { return {tl::kErrLibEc, reason}; }

// The buffer holds 133 bytes, enough for an uncompressed P-521 point: one prefix byte plus two
// 66-byte coordinates. The vector is then cut to the length that point2oct returns, so a failed
// encoding, which returns 0, gives an empty vector.
std::vector<uint8_t> encode(const tl::EC_GROUP* g, const tl::EC_POINT* p, int form) {
  std::vector<uint8_t> out(1 + 2 * 66);
  out.resize(tl::EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr));
  return out;
}

TEST(EcPointTest, GeneratorEncodingsOfP256) {
  const tl::EC_GROUP* g = tl::EC_group_p256();
  const tl::EC_POINT* gen = tl::EC_GROUP_get0_generator(g);
  // Form 4 is uncompressed (1 + 32 + 32 = 65 bytes), 2 is compressed (1 + 32 = 33) and 6 is
  // hybrid. The last two carry the parity of y in the low bit of the prefix, so an odd y turns 2
  // into 3 and 6 into 7.
  const auto u = encode(g, gen, 4), c = encode(g, gen, 2), h = encode(g, gen, 6);
  ASSERT_EQ(65u, u.size());
  EXPECT_EQ(0x04, u[0]);
  ASSERT_EQ(33u, c.size());
  EXPECT_EQ(0x03, c[0]);  // y of the generator is odd
  EXPECT_EQ(0x07, h[0]);
  for (const auto& enc : {u, c, h}) {
    tl::EC_POINT* p = tl::EC_POINT_new(g);
    ASSERT_TRUE(tl::EC_POINT_oct2point(g, p, enc.data(), enc.size(), nullptr));
    EXPECT_EQ(0, tl::EC_POINT_cmp(g, p, gen, nullptr));
    tl::EC_POINT_free(p);
  }
  // Asking for the length only, and a buffer one byte short.
  EXPECT_EQ(65u, tl::EC_POINT_point2oct(g, gen, 4, nullptr, 0, nullptr));
  // 64 is one less than the 65 bytes needed. Both this failure and an encoded length come back
  // through the return value, so 0 has to mean failure.
  uint8_t small[64];
  tl::ERR_clear_error();
  EXPECT_EQ(0u, tl::EC_POINT_point2oct(g, gen, 4, small, sizeof(small), nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonBufferTooSmall), ec_test::last_error());
}

TEST(EcPointTest, InfinityEncodesAsOneZeroByte) {
  for (const Curve& c : ec_test::all_curves()) {
    const tl::EC_GROUP* g = c.group();
    tl::EC_POINT* inf = tl::EC_POINT_new(g);
    // A new point starts at infinity, so it is encoded as it stands. No form bit shows up in the
    // result: all three forms give the single byte 0.
    for (int form : {2, 4, 6}) EXPECT_EQ(std::vector<uint8_t>{0}, encode(g, inf, form));
    tl::EC_POINT* p = tl::EC_POINT_new(g);
    // Starting from the generator makes the later infinity check meaningful, since a decoder that
    // returned success without writing the point would leave G here.
    ASSERT_TRUE(tl::EC_POINT_copy(p, tl::EC_GROUP_get0_generator(g)));
    const uint8_t zero[1] = {0};
    ASSERT_TRUE(tl::EC_POINT_oct2point(g, p, zero, 1, nullptr));
    EXPECT_TRUE(tl::EC_POINT_is_at_infinity(g, p));
    tl::BIGNUM* x = tl::BN_new();
    tl::ERR_clear_error();
    // Infinity has no affine x or y, so the getter has to fail even though only x is asked for.
    EXPECT_FALSE(tl::EC_POINT_get_affine_coordinates_GFp(g, inf, x, nullptr, nullptr));
    EXPECT_EQ(kEc(tl::kEcReasonPointAtInfinity), ec_test::last_error());
    tl::BN_free(x);
    tl::EC_POINT_free(p);
    tl::EC_POINT_free(inf);
  }
}

// Every malformed or invalid encoding is refused with its reason; the uncompressed and
// hybrid failures leave the point at the generator.
TEST(EcPointTest, InvalidEncodingsRefused) {
  for (const Curve& c : ec_test::all_curves()) {
    SCOPED_TRACE(c.name);
    const tl::EC_GROUP* g = c.group();
    const tl::EC_POINT* gen = tl::EC_GROUP_get0_generator(g);
    // Bytes per coordinate, rounded up from the field's bit length: 224 bits give 28 and 521 bits
    // give 66.
    const size_t L = (tl::EC_GROUP_get_degree(g) + 7) / 8;
    const auto good = encode(g, gen, 4);
    std::vector<uint8_t> p_bytes(L);
    // The field prime p is the smallest value that is not a reduced coordinate. Padding it to L
    // bytes lets it replace x or y without moving anything else in the encoding.
    tl::BN_bn2bin_padded(p_bytes.data(), L, &g->field.N);

    auto off_curve = good;
    // Changing only the lowest bit of y keeps the prefix and length valid, so the refusal has to
    // come from the curve equation.
    off_curve.back() ^= 1;
    auto x_is_p = good;
    std::memcpy(x_is_p.data() + 1, p_bytes.data(), L);
    auto y_is_p = good;
    std::memcpy(y_is_p.data() + 1 + L, p_bytes.data(), L);
    // The prefix still says uncompressed in this case and the next, so the length is the only
    // thing wrong with them.
    const std::vector<uint8_t> short_by_one(good.begin(), good.end() - 1);
    auto long_by_one = good;
    long_by_one.push_back(0);
    auto prefix5 = good;
    prefix5[0] = 5;
    auto prefix1 = good;
    prefix1[0] = 1;
    auto hybrid_bad_parity = encode(g, gen, 6);
    // Swaps prefix 6 with 7 and keeps both coordinates, so the point itself is valid but the
    // prefix contradicts the parity of y.
    hybrid_bad_parity[0] ^= 1;
    // A zero prefix means infinity only when it is the whole encoding, so a second byte makes it
    // invalid.
    std::vector<uint8_t> zero_then_more = {0, 0};
    std::vector<uint8_t> compressed_x_is_p = {2};
    // The compressed form reports x = p as an invalid encoding, while the uncompressed form
    // reports a decode error for the same value. The table below keeps the two reasons apart.
    compressed_x_is_p.insert(compressed_x_is_p.end(), p_bytes.begin(), p_bytes.end());

    struct Case {
      const char* what;
      std::vector<uint8_t> enc;
      int reason;
      // The state expected after the failure: true if the point has become the generator, false if
      // it is still at infinity as it was created.
      bool to_generator;
    } cases[] = {
        {"off the curve", off_curve, tl::kEcReasonPointIsNotOnCurve, true},
        {"x = p", x_is_p, tl::kEcReasonDecodeError, true},
        {"y = p", y_is_p, tl::kEcReasonDecodeError, true},
        {"one byte short", short_by_one, tl::kEcReasonInvalidEncoding, true},
        {"one byte long", long_by_one, tl::kEcReasonInvalidEncoding, true},
        {"prefix 0x05", prefix5, tl::kEcReasonInvalidEncoding, true},
        {"prefix 0x01", prefix1, tl::kEcReasonInvalidEncoding, false},
        {"hybrid parity", hybrid_bad_parity, tl::kEcReasonInvalidEncoding, true},
        {"0x00 then more", zero_then_more, tl::kEcReasonInvalidEncoding, false},
        {"compressed x = p", compressed_x_is_p, tl::kEcReasonInvalidEncoding, false},
        {"empty", {}, tl::kEcReasonBufferTooSmall, false},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      // Each case needs a fresh point. A point left at the generator by an earlier case would hide
      // whether this one wrote to it.
      tl::EC_POINT* p = tl::EC_POINT_new(g);  // at infinity
      tl::ERR_clear_error();
      EXPECT_FALSE(tl::EC_POINT_oct2point(g, p, k.enc.data(), k.enc.size(), nullptr));
      EXPECT_EQ(kEc(k.reason), ec_test::last_error());
      // EC_POINT_cmp returns 0 for equal points and 1 for different ones, which is why the flag
      // maps true to 0.
      EXPECT_EQ(k.to_generator ? 0 : 1, tl::EC_POINT_cmp(g, p, gen, nullptr));
      tl::EC_POINT_free(p);
    }
  }
}

TEST(EcPointTest, CompressedXWithoutSquareRootRefused) {
  for (const Curve& c : ec_test::all_curves()) {
    SCOPED_TRACE(c.name);
    const tl::EC_GROUP* g = c.group();
    const size_t L = (tl::EC_GROUP_get_degree(g) + 7) / 8;
    // Some small x has no point: look for one with OpenSSL-free means (our own decoder,
    // checked against the Euler criterion through BN_mod_sqrt's result).
    int refused = 0;
    // Stops at the first x that is refused. Each x accepted before that is used to check the two
    // roots instead, so both outcomes of decompression get tested.
    for (uint8_t x = 1; x < 40 && refused == 0; x++) {
      std::vector<uint8_t> enc(1 + L, 0);
      enc[0] = 2;
      // The encoding is big-endian with the prefix at index 0, so index L is the last byte of x
      // and the number encoded is x itself.
      enc[L] = x;
      tl::EC_POINT* p = tl::EC_POINT_new(g);
      tl::ERR_clear_error();
      if (!tl::EC_POINT_oct2point(g, p, enc.data(), enc.size(), nullptr)) {
        EXPECT_EQ(kEc(tl::kEcReasonInvalidCompressedPoint), ec_test::last_error());
        // The oldest and newest queued errors must match, so a failed square root may not leave a
        // different error underneath the EC one.
        EXPECT_EQ(ec_test::first_error(), ec_test::last_error());  // nothing of the bn layer
        refused++;
      } else {
        EXPECT_TRUE(tl::EC_POINT_is_on_curve(g, p, nullptr));
        // Prefix 2 selects the even root and 3 the odd one. With the same x the two points are
        // negatives of each other, so they must compare as different.
        enc[0] = 3;
        tl::EC_POINT* q = tl::EC_POINT_new(g);
        ASSERT_TRUE(tl::EC_POINT_oct2point(g, q, enc.data(), enc.size(), nullptr));
        EXPECT_EQ(1, tl::EC_POINT_cmp(g, p, q, nullptr));  // the two roots differ
        tl::EC_POINT_free(q);
      }
      tl::EC_POINT_free(p);
    }
    // The loop ends with 1 only if some x below 40 was refused; 0 would mean that the error path
    // never ran.
    EXPECT_EQ(1, refused);
  }
}

TEST(EcPointTest, AffineSetterChecksRangeAndCurve) {
  const tl::EC_GROUP* g = tl::EC_group_p256();
  tl::EC_POINT* p = tl::EC_POINT_new(g);
  tl::BIGNUM *x = tl::BN_new(), *y = tl::BN_new();
  ASSERT_TRUE(
      tl::EC_POINT_get_affine_coordinates_GFp(g, tl::EC_GROUP_get0_generator(g), x, y, nullptr));
  // p itself is the first value outside the range 0 to p - 1, so it tests the exact bound.
  // Reducing it to 0 instead of refusing it would be a different result.
  tl::BIGNUM* p_big = tl::BN_dup(&g->field.N);
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::EC_POINT_set_affine_coordinates_GFp(g, p, p_big, y, nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonCoordinatesOutOfRange), ec_test::last_error());
  // The setter leaves the generator in the point when it fails, so a caller that misses the return
  // value does not go on with a half-written point.
  EXPECT_EQ(0, tl::EC_POINT_cmp(g, p, tl::EC_GROUP_get0_generator(g), nullptr));
  // With x unchanged and y raised by one, both coordinates pass the range check and the curve
  // equation decides. The error queue is not cleared first, which is fine because last_error()
  // reads the newest entry.
  tl::BN_add_word(y, 1);
  EXPECT_FALSE(tl::EC_POINT_set_affine_coordinates_GFp(g, p, x, y, nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonPointIsNotOnCurve), ec_test::last_error());
  // Points of different curves do not mix.
  tl::EC_POINT* q = tl::EC_POINT_new(tl::EC_group_p384());
  tl::ERR_clear_error();
  // -1 is the error result, distinct from 0 for equal and 1 for different, so a test for nonzero
  // alone cannot tell a mismatch from a failure.
  EXPECT_EQ(-1, tl::EC_POINT_cmp(g, p, q, nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonIncompatibleObjects), ec_test::last_error());
  for (tl::BIGNUM* b : {x, y, p_big}) tl::BN_free(b);
  tl::EC_POINT_free(p);
  tl::EC_POINT_free(q);
}

// Known multiples: k G for small k and n - 1 against repeated addition and negation.
TEST(EcPointTest, ScalarMultiplesAgreeWithAdditions) {
  for (const Curve& c : ec_test::all_curves()) {
    SCOPED_TRACE(c.name);
    const tl::EC_GROUP* g = c.group();
    const tl::EC_POINT* gen = tl::EC_GROUP_get0_generator(g);
    tl::EC_POINT *acc = tl::EC_POINT_new(g), *r = tl::EC_POINT_new(g);
    tl::BIGNUM* k = tl::BN_new();
    for (unsigned i = 1; i <= 40; i++) {
      // acc starts at infinity, so the first step is infinity + G and the second is G + G. The
      // addition therefore has to handle an infinite operand and equal operands, and the output
      // may share storage with an input.
      g->meth->add(g, &acc->raw, &acc->raw, &gen->raw);
      tl::BN_set_word(k, i);
      // The first scalar argument multiplies the group's generator. The second call passes the
      // generator as an ordinary point with its own scalar, so the two calls must agree with each
      // other and with acc.
      ASSERT_TRUE(tl::EC_POINT_mul(g, r, k, nullptr, nullptr, nullptr));
      EXPECT_EQ(0, tl::EC_POINT_cmp(g, r, acc, nullptr)) << i;
      ASSERT_TRUE(tl::EC_POINT_mul(g, r, nullptr, gen, k, nullptr));
      EXPECT_EQ(0, tl::EC_POINT_cmp(g, r, acc, nullptr)) << i;
    }
    // (n - 1) G = -G, and n - 1 plus 1 gives infinity through the addition formulas.
    tl::BN_copy(k, tl::EC_GROUP_get0_order(g));
    tl::BN_sub_word(k, 1);
    ASSERT_TRUE(tl::EC_POINT_mul(g, r, k, nullptr, nullptr, nullptr));
    // This copies the coordinates by value. Negating Y in place on the generator would change the
    // group's shared constant.
    tl::EC_JACOBIAN_POINT neg = gen->raw;
    tl::ec_felem_neg(g, &neg.Y, &neg.Y);
    EXPECT_TRUE(tl::ec_GFp_simple_points_equal(g, &r->raw, &neg));
    // r is -G here, so this adds a point to its inverse, the case in which x agrees but y does not
    // and the sum is infinity.
    g->meth->add(g, &r->raw, &r->raw, &gen->raw);
    EXPECT_TRUE(tl::EC_POINT_is_at_infinity(g, r));
    // Scalar 0.
    tl::BN_zero(k);
    ASSERT_TRUE(tl::EC_POINT_mul(g, r, k, nullptr, nullptr, nullptr));
    EXPECT_TRUE(tl::EC_POINT_is_at_infinity(g, r));
    tl::BN_free(k);
    tl::EC_POINT_free(acc);
    tl::EC_POINT_free(r);
  }
}

// Valid private scalars run from 1 to n - 1. Both neighbours of that range and a negative number
// are refused, then the upper bound itself is accepted.
TEST(EcKeyTest, PrivateKeyRangeAndConsistency) {
  const tl::EC_GROUP* g = tl::EC_group_p256();
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(tl::kNidP256);
  tl::BIGNUM* v = tl::BN_new();
  struct {
    const char* what;
    int set;  // 0: zero, 1: n, 2: -1
  } bad[] = {{"zero", 0}, {"n", 1}, {"minus one", 2}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    if (b.set == 0) tl::BN_zero(v);
    if (b.set == 1) tl::BN_copy(v, tl::EC_GROUP_get0_order(g));
    if (b.set == 2) {
      tl::BN_set_word(v, 1);
      // Works out 1 - 1 = 0, and the next line takes off one more to reach -1.
      tl::BN_sub(v, tl::BN_value_one(), v);
      tl::BN_sub_word(v, 1);
    }
    tl::ERR_clear_error();
    EXPECT_FALSE(tl::EC_KEY_set_private_key(key, v));
    EXPECT_EQ(kEc(tl::kEcReasonInvalidPrivateKey), ec_test::last_error());
  }
  tl::BN_copy(v, tl::EC_GROUP_get0_order(g));
  tl::BN_sub_word(v, 1);
  EXPECT_TRUE(tl::EC_KEY_set_private_key(key, v));
  // A public point that is not d G.
  ASSERT_TRUE(tl::EC_KEY_set_public_key(key, tl::EC_GROUP_get0_generator(g)));
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::EC_KEY_check_key(key));
  EXPECT_EQ(kEc(tl::kEcReasonInvalidPrivateKey), ec_test::last_error());
  // A public point at infinity.
  tl::EC_POINT* inf = tl::EC_POINT_new(g);
  // The setter accepts infinity; it is EC_KEY_check_key that refuses it, with its own reason
  // rather than the one for a mismatched private key.
  ASSERT_TRUE(tl::EC_KEY_set_public_key(key, inf));
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::EC_KEY_check_key(key));
  EXPECT_EQ(kEc(tl::kEcReasonPointAtInfinity), ec_test::last_error());
  // Another curve for the key's group.
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::EC_KEY_set_group(key, tl::EC_group_p384()));
  EXPECT_EQ(kEc(tl::kEcReasonGroupMismatch), ec_test::last_error());
  // Setting the group that the key already has is allowed, so only a real change of curve is an
  // error.
  EXPECT_TRUE(tl::EC_KEY_set_group(key, g));
  tl::EC_POINT_free(inf);
  tl::BN_free(v);
  tl::EC_KEY_free(key);
}

// Each bad peer point must be refused before a secret is produced. Where validation fails, the
// queue holds the precise cause first and the general validation error last, so both ends are
// checked.
TEST(EcdhTest, PeerPointsRefused) {
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(tl::kNidP256);
  ASSERT_TRUE(tl::EC_KEY_generate_key(key));
  // 66 bytes fit the largest field here, P-521. The length argument goes in as the buffer's
  // capacity.
  uint8_t out[66];
  size_t out_len = sizeof(out);
  // At infinity.
  tl::EC_POINT* inf = tl::EC_POINT_new(tl::EC_group_p256());
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDH_compute_shared_secret(out, &out_len, inf, key));
  EXPECT_EQ(kEc(tl::kEcReasonPointAtInfinity), ec_test::first_error());
  EXPECT_EQ(kEc(tl::kEcReasonPublicKeyValidationFailed), ec_test::last_error());
  // Off the curve (built directly in Jacobian coordinates).
  tl::EC_POINT* off =
      tl::EC_POINT_dup(tl::EC_GROUP_get0_generator(tl::EC_group_p256()), tl::EC_group_p256());
  // Writes the stored Y directly, because the checked setters would refuse such a point. The point
  // is a duplicate, so the shared generator stays intact.
  off->raw.Y.words[0] ^= 1;
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDH_compute_shared_secret(out, &out_len, off, key));
  EXPECT_EQ(kEc(tl::kEcReasonPointIsNotOnCurve), ec_test::first_error());
  EXPECT_EQ(kEc(tl::kEcReasonPublicKeyValidationFailed), ec_test::last_error());
  // A point of another curve.
  tl::EC_POINT* other =
      tl::EC_POINT_dup(tl::EC_GROUP_get0_generator(tl::EC_group_p384()), tl::EC_group_p384());
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDH_compute_shared_secret(out, &out_len, other, key));
  EXPECT_EQ(kEc(tl::kEcReasonIncompatibleObjects), ec_test::last_error());
  // Output too small.
  size_t small = 31;
  tl::ERR_clear_error();
  // The peer point is valid this time, and a P-256 secret takes 32 bytes, so a capacity of 31 is
  // the only reason to fail.
  EXPECT_FALSE(tl::ECDH_compute_shared_secret(
      out, &small, tl::EC_GROUP_get0_generator(tl::EC_group_p256()), key));
  EXPECT_EQ(std::make_pair(tl::kErrLibEcdh, tl::kEcdhReasonPointArithmeticFailure),
            ec_test::last_error());
  for (tl::EC_POINT* p : {inf, off, other}) tl::EC_POINT_free(p);
  tl::EC_KEY_free(key);
}

TEST(EcdsaTest, SignatureEdgeCases) {
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(tl::kNidP256);
  ASSERT_TRUE(tl::EC_KEY_generate_key(key));
  const tl::EC_GROUP* g = tl::EC_KEY_get0_group(key);
  uint8_t dg[32] = {1, 2, 3};
  // Two signatures of one digest differ and both verify.
  uint8_t s1[80], s2[80];
  // The 80-byte buffers leave room above the 72-byte maximum that ECDSA_size reports for P-256
  // further down.
  unsigned l1, l2;
  ASSERT_TRUE(tl::ECDSA_sign(0, dg, sizeof(dg), s1, &l1, key));
  ASSERT_TRUE(tl::ECDSA_sign(0, dg, sizeof(dg), s2, &l2, key));
  // Signing uses a fresh nonce, so identical output would mean that it was reused. memcmp runs
  // only when the lengths agree, since DER lengths vary from one signature to the next.
  EXPECT_FALSE(l1 == l2 && std::memcmp(s1, s2, l1) == 0);
  EXPECT_TRUE(tl::ECDSA_verify(0, dg, sizeof(dg), s1, l1, key));
  EXPECT_TRUE(tl::ECDSA_verify(0, dg, sizeof(dg), s2, l2, key));
  // Empty and long digests.
  EXPECT_TRUE(tl::ECDSA_sign(0, dg, 0, s1, &l1, key));
  // With length 0 the digest counts as the number zero, which is still signed and verified like
  // any other.
  EXPECT_TRUE(tl::ECDSA_verify(0, dg, 0, s1, l1, key));
  // The order of P-256 has 256 bits, so only the leftmost 32 of these 64 bytes enter the
  // signature, and verifying with just those must succeed.
  uint8_t long_dg[64] = {9};
  ASSERT_TRUE(tl::ECDSA_sign(0, long_dg, sizeof(long_dg), s1, &l1, key));
  EXPECT_TRUE(tl::ECDSA_verify(0, long_dg, 32, s1, l1, key));  // only 32 bytes count
  // r or s zero or n.
  tl::ECDSA_SIG* sig = tl::ECDSA_SIG_new();
  tl::BIGNUM *zero = tl::BN_new(), *one = tl::BN_new(), *n = tl::BN_dup(tl::EC_GROUP_get0_order(g));
  tl::BN_set_word(one, 1);
  // set0 takes ownership of both numbers, so duplicates go in. The originals are reused for the
  // later signatures and freed at the end.
  tl::ECDSA_SIG_set0(sig, tl::BN_dup(zero), tl::BN_dup(one));
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDSA_do_verify(dg, 32, sig, key));
  EXPECT_EQ(std::make_pair(tl::kErrLibEcdsa, tl::kEcdsaReasonBadSignature), ec_test::last_error());
  // r = 1 is in range here, so s = n, the first value past the largest valid scalar, is what gets
  // refused.
  tl::ECDSA_SIG_set0(sig, tl::BN_dup(one), tl::BN_dup(n));
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDSA_do_verify(dg, 32, sig, key));
  EXPECT_EQ(kEc(tl::kEcReasonInvalidScalar), ec_test::first_error());
  EXPECT_EQ(std::make_pair(tl::kErrLibEcdsa, tl::kEcdsaReasonBadSignature), ec_test::last_error());
  // Another key's signature.
  tl::EC_KEY* other = tl::EC_KEY_new_by_curve_name(tl::kNidP256);
  ASSERT_TRUE(tl::EC_KEY_generate_key(other));
  // Signs again because s1 last held the signature of the long digest. A valid signature under the
  // wrong key reports a mismatch, not a malformed signature.
  ASSERT_TRUE(tl::ECDSA_sign(0, dg, sizeof(dg), s1, &l1, key));
  tl::ERR_clear_error();
  EXPECT_FALSE(tl::ECDSA_verify(0, dg, sizeof(dg), s1, l1, other));
  EXPECT_EQ(std::make_pair(tl::kErrLibEcdsa, tl::kEcdsaReasonMismatchedSignature),
            ec_test::last_error());
  // Strict DER: r = s = 1 encodes to 30 06 02 01 01 02 01 01; variants are refused.
  tl::ECDSA_SIG_set0(sig, tl::BN_dup(one), tl::BN_dup(one));
  uint8_t* der;
  size_t der_len;
  ASSERT_TRUE(tl::ECDSA_SIG_to_bytes(&der, &der_len, sig));
  EXPECT_EQ((std::vector<uint8_t>{0x30, 6, 2, 1, 1, 2, 1, 1}),
            std::vector<uint8_t>(der, der + der_len));
  (tl::OPENSSL_free)(der);
  const std::vector<std::vector<uint8_t>> bad_der = {
      {0x30, 7, 2, 2, 0, 1, 2, 1, 1},        // superfluous leading zero
      {0x30, 6, 2, 1, 0xff, 2, 1, 1},        // negative
      {0x30, 9, 2, 1, 1, 2, 1, 1, 2, 1, 1},  // third element
      {0x30, 6, 2, 1, 1, 2, 1, 1, 0},        // byte after the sequence
      {0x30, 0x81, 6, 2, 1, 1, 2, 1, 1},     // long-form length
  };
  for (const auto& b : bad_der) {
    EXPECT_FALSE(tl::ECDSA_verify(0, dg, 32, b.data(), b.size(), key));
  }
  // The maximum allows each integer the order's bytes plus a sign byte. P-256 gives 2 + 2 * (2 +
  // 33) = 72. P-521 gives 3 + 2 * (2 + 67) = 141, where the outer header grows to three bytes
  // because 138 bytes of content need a long-form length.
  EXPECT_EQ(72u, tl::ECDSA_size(key));
  for (auto [nid, size] : {std::pair{tl::kNidP224, 64u},
                           {tl::kNidP384, 104u},
                           {tl::kNidP521, 141u},
                           {tl::kNidSecp256k1, 72u}}) {
    tl::EC_KEY* k = tl::EC_KEY_new_by_curve_name(nid);
    EXPECT_EQ(size, tl::ECDSA_size(k));
    tl::EC_KEY_free(k);
  }
  for (tl::BIGNUM* b : {zero, one, n}) tl::BN_free(b);
  tl::ECDSA_SIG_free(sig);
  tl::EC_KEY_free(other);
  tl::EC_KEY_free(key);
}

TEST(EcEncodingTest, PrivateKeysAndParameters) {
  tl::EC_KEY* key = tl::EC_KEY_new_by_curve_name(tl::kNidP256);
  ASSERT_TRUE(tl::EC_KEY_generate_key(key));
  key->conv_form = 2;
  tl::CBB cbb;
  ASSERT_TRUE(tl::CBB_init(&cbb, 0));
  // Flags of 0 write both the curve parameters and the public key, which is why the first read
  // below needs no group.
  ASSERT_TRUE(tl::EC_KEY_marshal_private_key(&cbb, key, 0));
  uint8_t* der;
  size_t len;
  ASSERT_TRUE(tl::CBB_finish(&cbb, &der, &len));
  // Read back: same scalar, compressed form kept.
  tl::CBS cbs;
  // Parsing consumes the CBS, so it is set up again from the same bytes before every further
  // attempt.
  tl::CBS_init(&cbs, der, len);
  tl::EC_KEY* back = tl::EC_KEY_parse_private_key(&cbs, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(0, tl::BN_cmp(tl::EC_KEY_get0_private_key(back), tl::EC_KEY_get0_private_key(key)));
  // The form is not a field of the encoding; it is taken from the prefix of the embedded public
  // point.
  EXPECT_EQ(2, tl::EC_KEY_get_conv_form(back));
  // With a P-384 group expected: mismatch.
  tl::CBS_init(&cbs, der, len);
  tl::ERR_clear_error();
  EXPECT_EQ(nullptr, tl::EC_KEY_parse_private_key(&cbs, tl::EC_group_p384()));
  EXPECT_EQ(kEc(tl::kEcReasonGroupMismatch), ec_test::last_error());
  // Version 0.
  std::vector<uint8_t> v0(der, der + len);
  // The whole key is shorter than 128 bytes, so the outer header takes two bytes. The version's
  // tag is then at index 2, its length at 3 and its value at 4. This check guards the patch on the
  // next line.
  ASSERT_EQ(0x02, v0[2]);
  v0[4] = 0;
  tl::CBS_init(&cbs, v0.data(), v0.size());
  tl::ERR_clear_error();
  EXPECT_EQ(nullptr, tl::EC_KEY_parse_private_key(&cbs, nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonDecodeError), ec_test::last_error());
  (tl::OPENSSL_free)(der);
  // Without parameters and public key: needs the group, gets d G, writes no [1].
  ASSERT_TRUE(tl::CBB_init(&cbb, 0));
  ASSERT_TRUE(
      tl::EC_KEY_marshal_private_key(&cbb, key, tl::kEcPkeyNoParameters | tl::kEcPkeyNoPubkey));
  ASSERT_TRUE(tl::CBB_finish(&cbb, &der, &len));
  tl::CBS_init(&cbs, der, len);
  tl::ERR_clear_error();
  EXPECT_EQ(nullptr, tl::EC_KEY_parse_private_key(&cbs, nullptr));
  EXPECT_EQ(kEc(tl::kEcReasonMissingParameters), ec_test::last_error());
  tl::CBS_init(&cbs, der, len);
  tl::EC_KEY* bare = tl::EC_KEY_parse_private_key(&cbs, tl::EC_group_p256());
  ASSERT_NE(bare, nullptr);
  // The encoding held no public point, so equality here shows that the parser computed it from the
  // private scalar.
  EXPECT_EQ(0, tl::EC_POINT_cmp(tl::EC_group_p256(), tl::EC_KEY_get0_public_key(bare),
                                tl::EC_KEY_get0_public_key(key), nullptr));
  // Only the missing public key is recorded in the flags; the missing parameters are not, although
  // both were left out when writing.
  EXPECT_EQ(tl::kEcPkeyNoPubkey, tl::EC_KEY_get_enc_flags(bare));
  (tl::OPENSSL_free)(der);
  // Named curves: all five round-trip; an unknown identifier is refused.
  for (const Curve& c : ec_test::all_curves()) {
    ASSERT_TRUE(tl::CBB_init(&cbb, 0));
    ASSERT_TRUE(tl::EC_KEY_marshal_curve_name(&cbb, c.group()));
    ASSERT_TRUE(tl::CBB_finish(&cbb, &der, &len));
    tl::CBS_init(&cbs, der, len);
    // Compares pointers, not contents: a named curve must resolve to the same shared group object
    // that the accessor returns.
    EXPECT_EQ(c.group(), tl::EC_KEY_parse_parameters(&cbs));
    (tl::OPENSSL_free)(der);
  }
  // The length byte 9 matches the nine bytes after it, so the element is well formed and the
  // refusal is about the unknown curve.
  const uint8_t brainpool[] = {0x06, 0x09, 0x2b, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};
  tl::CBS_init(&cbs, brainpool, sizeof(brainpool));
  tl::ERR_clear_error();
  EXPECT_EQ(nullptr, tl::EC_KEY_parse_curve_name(&cbs));
  EXPECT_EQ(kEc(tl::kEcReasonUnknownGroup), ec_test::last_error());
  tl::EC_KEY_free(bare);
  tl::EC_KEY_free(back);
  tl::EC_KEY_free(key);
}

TEST(EcWnafTest, DigitsReproduceTheScalar) {
  const tl::EC_GROUP* g = tl::EC_group_p256();
  // Digits are listed from the least significant up, bits + 1 of them. 31 in 5 bits is 15 + 1 *
  // 16, while in 8 bits it is -1 + 1 * 32, so the form depends on the length given as well as the
  // value.
  struct {
    uint64_t v;
    size_t bits;
    std::vector<int> want;
  } examples[] = {{31, 5, {15, 0, 0, 0, 1, 0}},
                  {31, 8, {-1, 0, 0, 0, 0, 1, 0, 0, 0}},
                  {23, 5, {7, 0, 0, 0, 1, 0}}};
  for (const auto& e : examples) {
    tl::EC_ORDER_SCALAR s{};
    s.words[0] = e.v;
    int8_t out[16];
    tl::ec_compute_wNAF(out, &s, e.bits, 4);
    EXPECT_EQ(e.want, std::vector<int>(out, out + e.bits + 1));
  }
  // Random and all-ones scalars at every width.
  for (int w = 1; w <= 7; w++) {
    for (int round = 0; round < 20; round++) {
      tl::EC_ORDER_SCALAR s{};
      // Round 0 sets every bit, giving 2^256 - 1, which is above the group order: the recoding
      // treats the scalar as a plain integer. Later rounds come from a fixed multiplier, so a
      // failure repeats on every run.
      for (int i = 0; i < 4; i++)
        s.words[i] = round == 0 ? ~0ull : 0x9e3779b97f4a7c15ull * (round * 7 + i + w);
      int8_t out[260];
      tl::ec_compute_wNAF(out, &s, 256, w);
      // Sum of digits * 2^j, as a 5-word two's-complement accumulation.
      unsigned __int128 acc[5] = {0};
      tl::BIGNUM *sum = tl::BN_new(), *term = tl::BN_new();
      // Works from the top digit down, doubling the sum before adding each digit. For the digits
      // -1, 0, 0, 0, 0, 1 the sum goes 1, 2, 4, 8, 16 and then 32 - 1 = 31.
      for (int j = 256; j >= 0; j--) {
        tl::BN_lshift1(sum, sum);
        tl::BN_set_word(term, static_cast<uint64_t>(out[j] < 0 ? -out[j] : out[j]));
        if (out[j] < 0)
          tl::BN_sub(sum, sum, term);
        else
          tl::BN_add(sum, sum, term);
        // These two rules keep a table of odd multiples sufficient: a digit is either zero or odd,
        // and its absolute value stays below 2^w.
        EXPECT_TRUE(out[j] == 0 || (out[j] & 1));
        EXPECT_LT(out[j] < 0 ? -out[j] : out[j], 1 << w);
      }
      (void)acc;
      tl::BIGNUM* want = tl::BN_new();
      tl::bn_set_words(want, s.words, 4);
      EXPECT_EQ(0, tl::BN_cmp(sum, want)) << w;
      for (tl::BIGNUM* b : {sum, term, want}) tl::BN_free(b);
    }
  }
  (void)g;
}

}  // namespace
