// Agreement with OpenSSL: signatures made on either side verify on the other, and each
// side reads the other's Dss-Parms.

#include "dsa_test_util.h"

// Must come before the OpenSSL headers, which otherwise mark the low-level DSA calls used here as
// deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/bn.h>
#include <openssl/dsa.h>

namespace tazu_lc {
namespace {

::BIGNUM* to_openssl(const BIGNUM* bn) {
  // The two libraries have separate BIGNUM types, so the value crosses as big-endian bytes. The
  // parentheses around the name stop OpenSSL's function-like macro BN_num_bytes from expanding
  // here.
  Bytes bytes((tazu_lc::BN_num_bytes)(bn));
  BN_bn2bin(bn, bytes.data());
  return ::BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

TEST(DsaOpenSslTest, SignaturesAndParametersCrossOver) {
  DsaPtr ours(DSA_new());
  ASSERT_TRUE(
      dsa_internal_paramgen(ours.get(), 1024, EVP_sha256(), nullptr, 0, nullptr, nullptr, nullptr));
  ASSERT_TRUE(DSA_generate_key(ours.get()));
  ::DSA* theirs = ::DSA_new();
  // The set0 calls take ownership of the converted numbers on success, so they are released with
  // theirs and not one by one.
  ASSERT_EQ(::DSA_set0_pqg(theirs, to_openssl(DSA_get0_p(ours.get())),
                           to_openssl(DSA_get0_q(ours.get())), to_openssl(DSA_get0_g(ours.get()))),
            1);
  ASSERT_EQ(::DSA_set0_key(theirs, to_openssl(DSA_get0_pub_key(ours.get())),
                           to_openssl(DSA_get0_priv_key(ours.get()))),
            1);
  uint8_t digest[32];
  for (size_t i = 0; i < sizeof(digest); i++) digest[i] = static_cast<uint8_t>(3 * i + 11);

  // Ours → theirs: our DER signature verifies with OpenSSL.
  DsaSigPtr sig(DSA_do_sign(digest, sizeof(digest), ours.get()));
  ASSERT_TRUE(sig);
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_SIG_marshal(&cbb, sig.get()) &&
              CBB_finish(&cbb, &der, &der_len));
  // OpenSSL ignores the first argument, the digest type.
  EXPECT_EQ(::DSA_verify(0, digest, sizeof(digest), der, static_cast<int>(der_len), theirs), 1);
  (tazu_lc::OPENSSL_free)(der);

  // Theirs → ours.
  std::vector<uint8_t> their_sig(static_cast<size_t>(::DSA_size(theirs)));
  // DSA_size is only the upper bound for a DER signature. The real length arrives here and limits
  // what is parsed below.
  unsigned their_len = 0;
  ASSERT_EQ(::DSA_sign(0, digest, sizeof(digest), their_sig.data(), &their_len, theirs), 1);
  CBS cbs;
  CBS_init(&cbs, their_sig.data(), their_len);
  DsaSigPtr parsed(DSA_SIG_parse(&cbs));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(DSA_do_verify(digest, sizeof(digest), parsed.get(), ours.get()), 1);

  // Dss-Parms: the same bytes on both sides.
  ASSERT_TRUE(CBB_init(&cbb, 0) && DSA_marshal_parameters(&cbb, ours.get()) &&
              CBB_finish(&cbb, &der, &der_len));
  // Starting from null makes i2d_DSAparams allocate the buffer itself, so it goes back to
  // OpenSSL's own free while der goes to ours.
  unsigned char* their_der = nullptr;
  const int their_der_len = ::i2d_DSAparams(theirs, &their_der);
  // Comparing whole encodings checks p, q and g and their DER form at once.
  EXPECT_EQ(Bytes(der, der + der_len), Bytes(their_der, their_der + their_der_len));
  ::OPENSSL_free(their_der);
  (tazu_lc::OPENSSL_free)(der);
  ::DSA_free(theirs);
}

}  // namespace
}  // namespace tazu_lc
