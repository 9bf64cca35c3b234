// Interoperation with OpenSSL (linked as an oracle): curve parameters, public points in
// every SEC 1 form, DER private keys, ECDSA signatures and ECDH secrets in both
// directions, on random keys and messages.

#include <gtest/gtest.h>

#include "ec_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"
// After our headers: OpenSSL's macros would rewrite their names. The EC_KEY interface is
// deprecated there but is the plainest oracle.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/rand.h>

namespace {

namespace tl = tazu_lc;
using ec_test::Curve;

// Performs the same elliptic-curve operations in this library and in OpenSSL and compares the
// results as bytes or as hex, because the two sides' types cannot be mixed. Names under tl are
// this library's; the unqualified and :: ones are OpenSSL's. to_openssl and from_openssl carry
// private keys across as DER, so both sides hold each key and one can sign or derive what the
// other checks. Objects are raw pointers, and each goes back to the library that made it.
std::vector<uint8_t> our_point_bytes(const tl::EC_GROUP* g, const tl::EC_POINT* p, int form) {
  // Room for the longest form: a prefix byte and two coordinates of 66 bytes, enough for 521 bits,
  // 133 bytes in all.
  std::vector<uint8_t> out(1 + 2 * 66);
  const size_t len = tl::EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr);
  // Trimmed to the length written, so comparing two vectors also compares their lengths.
  out.resize(len);
  return out;
}

std::vector<uint8_t> openssl_point_bytes(const EC_KEY* key, point_conversion_form_t form) {
  std::vector<uint8_t> out(1 + 2 * 66);
  out.resize(EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), form,
                                out.data(), out.size(), nullptr));
  return out;
}

std::vector<uint8_t> random_bytes(size_t n) {
  std::vector<uint8_t> b(n);
  RAND_bytes(b.data(), static_cast<int>(n));
  return b;
}

TEST(EcInteropTest, CurveParametersMatchOpenSsl) {
  for (const Curve& c : ec_test::all_curves()) {
    SCOPED_TRACE(c.name);
    EC_GROUP* theirs = EC_GROUP_new_by_curve_name(c.openssl_nid);
    ::BIGNUM *p = ::BN_new(), *a = ::BN_new(), *b = ::BN_new();
    EC_GROUP_get_curve(theirs, p, a, b, nullptr);
    tl::BIGNUM *op = tl::BN_new(), *oa = tl::BN_new(), *ob = tl::BN_new();
    ASSERT_TRUE(tl::EC_GROUP_get_curve_GFp(c.group(), op, oa, ob, nullptr));
    char *hp = ::BN_bn2hex(p), *ha = ::BN_bn2hex(a), *hb = ::BN_bn2hex(b);
    // Parses their hex into one of our numbers and compares values, so leading zeros or letter
    // case in the text make no difference.
    const auto same = [](const char* their_hex, const tl::BIGNUM* ours) {
      tl::BIGNUM* t = ec_test::bn_from_hex(their_hex);
      const bool eq = tl::BN_cmp(t, ours) == 0;
      tl::BN_free(t);
      return eq;
    };
    EXPECT_TRUE(same(hp, op));
    EXPECT_TRUE(same(ha, oa));
    EXPECT_TRUE(same(hb, ob));
    char* hn = ::BN_bn2hex(EC_GROUP_get0_order(theirs));
    EXPECT_TRUE(same(hn, tl::EC_GROUP_get0_order(c.group())));
    // Pointer equality: looking a curve up by its id must return the same shared group object.
    // OpenSSL's group is a separate allocation, freed at the end of the pass.
    EXPECT_EQ(tl::EC_GROUP_new_by_curve_name(c.nid), c.group());
    EXPECT_EQ(tl::EC_GROUP_get_curve_name(c.group()), c.nid);
    // The generator in uncompressed form.
    std::vector<uint8_t> g_theirs(1 + 2 * 66);
    g_theirs.resize(EC_POINT_point2oct(theirs, EC_GROUP_get0_generator(theirs),
                                       POINT_CONVERSION_UNCOMPRESSED, g_theirs.data(),
                                       g_theirs.size(), nullptr));
    // Form 4 is the uncompressed encoding, the counterpart of POINT_CONVERSION_UNCOMPRESSED above.
    EXPECT_EQ(g_theirs, our_point_bytes(c.group(), tl::EC_GROUP_get0_generator(c.group()), 4));
    OPENSSL_free(hp);
    OPENSSL_free(ha);
    OPENSSL_free(hb);
    OPENSSL_free(hn);
    ::BN_free(p);
    ::BN_free(a);
    ::BN_free(b);
    tl::BN_free(op);
    tl::BN_free(oa);
    tl::BN_free(ob);
    EC_GROUP_free(theirs);
  }
}

// Our key into OpenSSL through its DER ECPrivateKey and back.
EC_KEY* to_openssl(const tl::EC_KEY* ours) {
  tl::CBB cbb;
  EXPECT_TRUE(tl::CBB_init(&cbb, 0));
  EXPECT_TRUE(tl::EC_KEY_marshal_private_key(&cbb, ours, tl::EC_KEY_get_enc_flags(ours)));
  uint8_t* der;
  size_t der_len;
  EXPECT_TRUE(tl::CBB_finish(&cbb, &der, &der_len));
  // d2i_ECPrivateKey advances the pointer it is given, so a copy is passed and der still points to
  // the start of the buffer when it is freed.
  const uint8_t* p = der;
  EC_KEY* theirs = d2i_ECPrivateKey(nullptr, &p, static_cast<long>(der_len));
  (tl::OPENSSL_free)(der);
  // The caller owns the key and must check it for null, which is what a failed decode gives.
  return theirs;
}

tl::EC_KEY* from_openssl(const EC_KEY* theirs) {
  uint8_t* der = nullptr;
  // With der null, OpenSSL allocates the buffer itself, so its own OPENSSL_free has to release it.
  const int len = i2d_ECPrivateKey(const_cast<EC_KEY*>(theirs), &der);
  tl::CBS cbs;
  tl::CBS_init(&cbs, der, static_cast<size_t>(len));
  // No group is passed, so the curve has to come from the encoding itself.
  tl::EC_KEY* ours = tl::EC_KEY_parse_private_key(&cbs, nullptr);
  // The parser must use up the whole encoding, with no bytes left over.
  EXPECT_EQ(0u, tl::CBS_len(&cbs));
  OPENSSL_free(der);
  return ours;
}

TEST(EcInteropTest, KeysSignaturesAndSharedSecretsBothWays) {
  for (const Curve& c : ec_test::all_curves()) {
    SCOPED_TRACE(c.name);
    const tl::EC_GROUP* g = c.group();
    for (int round = 0; round < 4; round++) {
      tl::EC_KEY* ours = tl::EC_KEY_new_by_curve_name(c.nid);
      ASSERT_TRUE(tl::EC_KEY_generate_key(ours));
      ASSERT_TRUE(tl::EC_KEY_check_fips(ours));
      EC_KEY* theirs = EC_KEY_new_by_curve_name(c.openssl_nid);
      ASSERT_TRUE(EC_KEY_generate_key(theirs));

      // Keys cross in DER and keep their points.
      EC_KEY* ours_there = to_openssl(ours);
      // Stops here on a failed transfer, as the comparisons below would use the null key.
      ASSERT_NE(ours_there, nullptr);
      tl::EC_KEY* theirs_here = from_openssl(theirs);
      ASSERT_NE(theirs_here, nullptr);
      // 2 is compressed, 4 uncompressed and 6 hybrid; OpenSSL's enum uses the same values, so the
      // cast is enough.
      for (int form : {2, 4, 6}) {
        const auto their_form = static_cast<point_conversion_form_t>(form);
        EXPECT_EQ(our_point_bytes(g, tl::EC_KEY_get0_public_key(ours), form),
                  openssl_point_bytes(ours_there, their_form));
        EXPECT_EQ(our_point_bytes(g, tl::EC_KEY_get0_public_key(theirs_here), form),
                  openssl_point_bytes(theirs, their_form));
        // Their encoding decodes here to their point.
        const auto enc = openssl_point_bytes(theirs, their_form);
        tl::EC_POINT* pt = tl::EC_POINT_new(g);
        ASSERT_TRUE(tl::EC_POINT_oct2point(g, pt, enc.data(), enc.size(), nullptr)) << form;
        // EC_POINT_cmp returns 0 for equal points.
        EXPECT_EQ(0, tl::EC_POINT_cmp(g, pt, tl::EC_KEY_get0_public_key(theirs_here), nullptr));
        tl::EC_POINT_free(pt);
      }

      // Signatures, both ways, on a random message digest of a random length.
      const auto dg = random_bytes(16 + round * 16);
      // Enough for 521 bits: two integers of 66 + 2 bytes and a 3-byte sequence header make 139.
      uint8_t sig[160];
      unsigned sig_len = 0;
      ASSERT_TRUE(tl::ECDSA_sign(0, dg.data(), dg.size(), sig, &sig_len, ours));
      EXPECT_LE(sig_len, tl::ECDSA_size(ours));
      EXPECT_EQ(1, ::ECDSA_verify(0, dg.data(), static_cast<int>(dg.size()), sig,
                                  static_cast<int>(sig_len), ours_there));
      unsigned their_len = sizeof(sig);
      ASSERT_TRUE(::ECDSA_sign(0, dg.data(), static_cast<int>(dg.size()), sig, &their_len, theirs));
      EXPECT_EQ(1, tl::ECDSA_verify(0, dg.data(), dg.size(), sig, their_len, theirs_here));
      // The last byte belongs to s, so the flip changes its value while the DER structure stays
      // well formed. The answer must be a plain 0.
      sig[their_len - 1] ^= 1;
      EXPECT_EQ(0, tl::ECDSA_verify(0, dg.data(), dg.size(), sig, their_len, theirs_here));
      // Clears whatever the rejected signature left, so it does not carry over into later steps.
      tl::ERR_clear_error();

      // Shared secrets agree.
      uint8_t z1[66], z2[66];
      // Goes in as the buffer's capacity and comes back as the secret's length.
      size_t z1_len = sizeof(z1);
      ASSERT_TRUE(tl::ECDH_compute_shared_secret(z1, &z1_len,
                                                 tl::EC_KEY_get0_public_key(theirs_here), ours));
      // With no derivation function, OpenSSL returns the raw x-coordinate, which is directly
      // comparable with ours.
      const int z2_len =
          ECDH_compute_key(z2, sizeof(z2), EC_KEY_get0_public_key(ours_there), theirs, nullptr);
      ASSERT_EQ(static_cast<int>(z1_len), z2_len);
      EXPECT_EQ(0, memcmp(z1, z2, z1_len));
      // The secret has the full field width, rounded up to bytes: 256 bits give 32 and 521 give
      // 66. Leading zeros are therefore kept.
      EXPECT_EQ(z1_len, (tl::EC_GROUP_get_degree(g) + 7) / 8);

      EC_KEY_free(ours_there);
      EC_KEY_free(theirs);
      tl::EC_KEY_free(theirs_here);
      tl::EC_KEY_free(ours);
    }
  }
}

}  // namespace
