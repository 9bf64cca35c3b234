// Agreement with OpenSSL: its DH over the same parameters computes the same secret both
// ways, and the DHParameter bytes of both sides are the same.

#include "dh_test_util.h"

// Has to come before the OpenSSL headers, which read it when they declare the low-level DH
// functions; without it OpenSSL 3 marks those as deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <openssl/bn.h>
#include <openssl/dh.h>

namespace tazu_lc {
namespace {

TEST(DhOpenSslTest, AgreesWithOpenSsl) {
  DhPtr ours = rfc5114_group(false);
  ASSERT_TRUE(DH_generate_key(ours.get()));
  ::DH* theirs = ::DH_new();
  ::BIGNUM* p =
      ::BN_bin2bn(bn_bytes(DH_get0_p(ours.get())).data(),
                  static_cast<int>((tazu_lc::BN_num_bytes)(DH_get0_p(ours.get()))), nullptr);
  ::BIGNUM* g =
      ::BN_bin2bn(bn_bytes(DH_get0_g(ours.get())).data(),
                  static_cast<int>((tazu_lc::BN_num_bytes)(DH_get0_g(ours.get()))), nullptr);
  // On success theirs takes ownership of p and g, so neither is freed separately. p stays usable
  // in the comparison below because theirs is freed last.
  ASSERT_EQ(::DH_set0_pqg(theirs, p, nullptr, g), 1);
  ASSERT_EQ(::DH_generate_key(theirs), 1);
  const ::BIGNUM* their_pub = ::DH_get0_pub_key(theirs);
  Bytes their_pub_bytes(static_cast<size_t>((::BN_num_bits(their_pub) + 7) / 8));
  ::BN_bn2bin(their_pub, their_pub_bytes.data());
  // The two libraries have separate BIGNUM types, so public values cross over as big-endian bytes
  // in both directions.
  UniqueBignum their_pub_here(BN_bin2bn(their_pub_bytes.data(), their_pub_bytes.size(), nullptr));
  const Bytes our_pub = bn_bytes(DH_get0_pub_key(ours.get()));
  ::BIGNUM* our_pub_there = ::BN_bin2bn(our_pub.data(), static_cast<int>(our_pub.size()), nullptr);

  const size_t size = static_cast<size_t>(DH_size(ours.get()));
  Bytes mine(size), theirs_secret(size);
  // The padded variants keep leading zero bytes, so both secrets are exactly DH_size long.
  // Unpadded output would be shorter whenever the top byte is 0.
  ASSERT_EQ(DH_compute_key_padded(mine.data(), their_pub_here.get(), ours.get()),
            static_cast<int>(size));
  ASSERT_EQ(::DH_compute_key_padded(theirs_secret.data(), our_pub_there, theirs),
            static_cast<int>(size));
  EXPECT_EQ(mine, theirs_secret);

  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0) && DH_marshal_parameters(&cbb, ours.get()) &&
              CBB_finish(&cbb, &der, &der_len));
  // d2i_DHparams advances the pointer it is given, so it gets a copy and der stays valid for the
  // comparison and the free.
  const unsigned char* cursor = der;
  ::DH* read_there = ::d2i_DHparams(nullptr, &cursor, static_cast<long>(der_len));
  ASSERT_NE(read_there, nullptr);
  EXPECT_EQ(::BN_cmp(::DH_get0_p(read_there), p), 0);
  unsigned char* their_der = nullptr;
  // Given a null pointer, i2d_DHparams allocates the buffer itself, and OpenSSL's own free must
  // release it.
  const int their_len = ::i2d_DHparams(theirs, &their_der);
  EXPECT_EQ(Bytes(their_der, their_der + their_len), Bytes(der, der + der_len));
  ::OPENSSL_free(their_der);
  (tazu_lc::OPENSSL_free)(der);
  ::DH_free(read_there);
  ::BN_free(our_pub_there);
  ::DH_free(theirs);
}

}  // namespace
}  // namespace tazu_lc
