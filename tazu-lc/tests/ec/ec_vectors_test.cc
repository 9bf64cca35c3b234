// Published vectors: FIPS 186-3 ECDSA signature generation and verification, the CAVP
// ECDH (KAS, ZZ only) file and the secp256k1 signatures.

#include <gtest/gtest.h>

#include "ec_support.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace {

namespace tl = tazu_lc;
using ec_test::CavpRecord;
using ec_test::Curve;

// Section prefixes handed to read_cavp. A section such as "P-256,SHA-384" starts with one of them,
// so its records are kept, and those of other curves are dropped.
const std::vector<std::string> kNistCurves = {"P-224", "P-256", "P-384", "P-521"};

// "P-256,SHA-384" -> curve and hash.
std::pair<const Curve*, std::string> split_section(const std::string& section) {
  // For "P-256,SHA-384" the comma is at index 5, which gives "P-256" and "SHA-384". An unknown
  // curve name shows up as a null first member, which the callers assert on before using it.
  const size_t comma = section.find(',');
  return {ec_test::curve_by_name(section.substr(0, comma)), section.substr(comma + 1)};
}

// The set0 call hands both numbers over to the signature, so callers free only the signature and
// must not free r or s themselves.
tl::ECDSA_SIG* sig_from_hex(const std::string& r, const std::string& s) {
  tl::ECDSA_SIG* sig = tl::ECDSA_SIG_new();
  tl::ECDSA_SIG_set0(sig, ec_test::bn_from_hex(r), ec_test::bn_from_hex(s));
  return sig;
}

TEST(EcdsaVectorsTest, Fips186SignatureVerification) {
  const auto records = ec_test::read_cavp("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp", kNistCurves);
  // A lower bound on the count, since a file that parsed to nothing would let the loop below pass
  // without testing anything.
  ASSERT_GE(records.size(), 300u);
  for (const CavpRecord& r : records) {
    auto [curve, hash] = split_section(r.section);
    ASSERT_NE(curve, nullptr) << r.section;
    SCOPED_TRACE(r.section + " Msg " + r.at("Msg").substr(0, 16));
    // Only the first letter of the result is looked at, so any text after the P or F does not
    // matter.
    const bool expect_ok = r.at("Result")[0] == 'P';
    tl::EC_KEY* key = ec_test::key_from_public_hex(*curve, r.at("Qx"), r.at("Qy"));
    // Stays false when the public key is refused. Such a record then agrees with the file only if
    // a failure is expected.
    bool ok = false;
    if (key != nullptr) {
      const auto dg = ec_test::digest(hash, ec_test::hex(r.at("Msg")));
      tl::ECDSA_SIG* sig = sig_from_hex(r.at("R"), r.at("S"));
      ok = tl::ECDSA_do_verify(dg.data(), dg.size(), sig, key) == 1;
      // The DER form takes the same decision.
      uint8_t* der = nullptr;
      size_t der_len = 0;
      ASSERT_TRUE(tl::ECDSA_SIG_to_bytes(&der, &der_len, sig));
      // Compares the two decisions with each other, not with the file. The comparison with the
      // expected result follows once, after the branch.
      EXPECT_EQ(ok, tl::ECDSA_verify(0, dg.data(), dg.size(), der, der_len, key) == 1);
      (tl::OPENSSL_free)(der);
      tl::ECDSA_SIG_free(sig);
    }
    EXPECT_EQ(expect_ok, ok) << r.at("Result");
    tl::EC_KEY_free(key);
    // Refused keys and signatures may leave entries in the error queue. Clearing them keeps one
    // record's errors from reaching the next.
    tl::ERR_clear_error();
  }
}

TEST(EcdsaVectorsTest, Fips186SignatureGenerationWithGivenNonce) {
  const auto records = ec_test::read_cavp("asymmetric/ECDSA/FIPS_186-3/SigGen.txt", kNistCurves);
  ASSERT_GT(records.size(), 200u);
  for (const CavpRecord& r : records) {
    auto [curve, hash] = split_section(r.section);
    ASSERT_NE(curve, nullptr) << r.section;
    SCOPED_TRACE(r.section + " d " + r.at("d"));
    tl::EC_KEY* key = ec_test::key_from_private_hex(*curve, r.at("d"));
    ASSERT_NE(key, nullptr);
    // The public point from d matches the file's.
    tl::BIGNUM *x = tl::BN_new(), *y = tl::BN_new();
    // Recomputing Q = d·G and comparing it with Qx and Qy checks the key setup first, so a later
    // mismatch in R or S points at the signing step.
    ASSERT_TRUE(tl::EC_POINT_get_affine_coordinates_GFp(
        curve->group(), tl::EC_KEY_get0_public_key(key), x, y, nullptr));
    tl::BIGNUM *qx = ec_test::bn_from_hex(r.at("Qx")), *qy = ec_test::bn_from_hex(r.at("Qy"));
    EXPECT_EQ(0, tl::BN_cmp(x, qx));
    EXPECT_EQ(0, tl::BN_cmp(y, qy));
    const tl::EC_GROUP* g = curve->group();
    tl::EC_ORDER_SCALAR k;
    tl::BIGNUM* kb = ec_test::bn_from_hex(r.at("k"));
    // The signing routine takes the nonce as a scalar of the group, not as a big number, hence
    // this conversion.
    ASSERT_TRUE(tl::ec_bignum_to_scalar(g, &k, kb));
    const auto dg = ec_test::digest(hash, ec_test::hex(r.at("Msg")));
    int retry = 0;
    // The inner signing routine is called directly because it accepts the nonce from outside. With
    // k fixed the signature is fully determined, and r and s can be compared with the file's
    // values.
    tl::ECDSA_SIG* sig =
        tl::ecdsa_sign_impl(g, &retry, &key->priv_key->scalar, &k, dg.data(), dg.size());
    ASSERT_NE(sig, nullptr);
    tl::BIGNUM *er = ec_test::bn_from_hex(r.at("R")), *es = ec_test::bn_from_hex(r.at("S"));
    EXPECT_EQ(0, tl::BN_cmp(sig->r, er));
    EXPECT_EQ(0, tl::BN_cmp(sig->s, es));
    EXPECT_EQ(1, tl::ECDSA_do_verify(dg.data(), dg.size(), sig, key));
    // The members r and s of the signature are not in this list, as they belong to sig and go with
    // it.
    for (tl::BIGNUM* b : {x, y, qx, qy, kb, er, es}) tl::BN_free(b);
    tl::ECDSA_SIG_free(sig);
    tl::EC_KEY_free(key);
  }
}

TEST(EcdsaVectorsTest, Secp256k1Signatures) {
  // The file names the curve "K-256" while the curve table knows it as "secp256k1". So
  // split_section cannot be used here, and just the hash is cut from the section.
  const auto records = ec_test::read_cavp("asymmetric/ECDSA/SECP256K1/SigGen.txt", {"K-256"});
  ASSERT_GT(records.size(), 10u);
  const Curve& curve = *ec_test::curve_by_name("secp256k1");
  for (const CavpRecord& r : records) {
    const std::string hash = r.section.substr(r.section.find(',') + 1);
    SCOPED_TRACE(r.section + " d " + r.at("d"));
    tl::EC_KEY* key = ec_test::key_from_private_hex(curve, r.at("d"));
    ASSERT_NE(key, nullptr);
    tl::EC_KEY* pub = ec_test::key_from_public_hex(curve, r.at("Qx"), r.at("Qy"));
    ASSERT_NE(pub, nullptr);
    // EC_POINT_cmp returns 0 for equal points, so this ties the private scalar to the published
    // public point.
    EXPECT_EQ(0, tl::EC_POINT_cmp(curve.group(), tl::EC_KEY_get0_public_key(key),
                                  tl::EC_KEY_get0_public_key(pub), nullptr));
    const auto dg = ec_test::digest(hash, ec_test::hex(r.at("Msg")));
    tl::ECDSA_SIG* sig = sig_from_hex(r.at("R"), r.at("S"));
    EXPECT_EQ(1, tl::ECDSA_do_verify(dg.data(), dg.size(), sig, pub));
    // One changed bit of the digest breaks it.
    auto bad = dg;
    // ECDSA uses the leftmost bits of a digest that is longer than the order, so a change in the
    // first byte counts for whichever hash the section names.
    bad[0] ^= 1;
    EXPECT_EQ(0, tl::ECDSA_do_verify(bad.data(), bad.size(), sig, pub));
    tl::ECDSA_SIG_free(sig);
    tl::EC_KEY_free(pub);
    tl::EC_KEY_free(key);
    tl::ERR_clear_error();
  }
}

TEST(EcdhVectorsTest, KasStaticUnifiedZOnly) {
  const auto records =
      ec_test::read_cavp("asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax",
                         {"EB", "EC", "ED", "EE"});
  ASSERT_GT(records.size(), 50u);
  const char* curve_of[] = {"P-224", "P-256", "P-384", "P-521"};
  for (const CavpRecord& r : records) {
    // The second letter of the section picks the curve: "EB" gives 'B' - 'B' = 0, P-224, and "EE"
    // gives 3, P-521. The prefix filter above keeps this index within the four entries.
    const Curve& curve = *ec_test::curve_by_name(curve_of[r.section[1] - 'B']);
    SCOPED_TRACE(r.section + " " + r.at("COUNT") + " " + r.at("Result"));
    const bool expect_ok = r.at("Result")[0] == 'P';
    tl::EC_KEY* iut = ec_test::key_from_private_hex(curve, r.at("dsIUT"));
    tl::EC_KEY* cavs_pub = ec_test::key_from_public_hex(curve, r.at("QsCAVSx"), r.at("QsCAVSy"));
    tl::EC_KEY* iut_pub = ec_test::key_from_public_hex(curve, r.at("QsIUTx"), r.at("QsIUTy"));
    // The null checks come first and short-circuit, since the later calls use the keys. The last
    // comparison catches records whose public point does not belong to the private scalar.
    bool ok = iut != nullptr && cavs_pub != nullptr && iut_pub != nullptr &&
              tl::EC_KEY_check_key(iut) &&
              tl::EC_POINT_cmp(curve.group(), tl::EC_KEY_get0_public_key(iut),
                               tl::EC_KEY_get0_public_key(iut_pub), nullptr) == 0;
    if (ok) {
      // 66 bytes hold the largest shared x coordinate, that of P-521: (521 + 7) / 8 = 66. z_len
      // goes in as the capacity and comes back as the length written.
      uint8_t z[66];
      size_t z_len = sizeof(z);
      ok = tl::ECDH_compute_shared_secret(z, &z_len, tl::EC_KEY_get0_public_key(cavs_pub), iut) &&
           ec_test::hex(r.at("Z")) == std::vector<uint8_t>(z, z + z_len);
      // Both sides must reach the same Z, as dsIUT·QsCAVS = dsCAVS·QsIUT. This is asked only of
      // records expected to pass, where the two key pairs are consistent.
      if (expect_ok) {
        // And from the other side.
        tl::EC_KEY* cavs = ec_test::key_from_private_hex(curve, r.at("dsCAVS"));
        uint8_t z2[66];
        size_t z2_len = sizeof(z2);
        ASSERT_TRUE(
            tl::ECDH_compute_shared_secret(z2, &z2_len, tl::EC_KEY_get0_public_key(iut), cavs));
        EXPECT_EQ(ec_test::hex(r.at("Z")), std::vector<uint8_t>(z2, z2 + z2_len));
        tl::EC_KEY_free(cavs);
      }
    }
    EXPECT_EQ(expect_ok, ok);
    tl::EC_KEY_free(iut);
    tl::EC_KEY_free(cavs_pub);
    tl::EC_KEY_free(iut_pub);
    tl::ERR_clear_error();
  }
}

}  // namespace
