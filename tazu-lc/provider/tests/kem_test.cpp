// The hybrid X25519MLKEM768 on the provider, its bytes checked piece by piece: the
// ML-KEM-768 half against the library's ML-KEM (checked against the published vectors in
// its own tests), the X25519 half against OpenSSL, the secret as their concatenation.

#include "tazu_lc_rs/kem.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "provider_test_util.hpp"

namespace tazu_lc_provider_tests {
namespace {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes encoded_public(EVP_PKEY* key) {
  unsigned char* bytes = nullptr;
  const size_t len = EVP_PKEY_get1_encoded_public_key(key, &bytes);
  Bytes out(bytes, bytes + len);
  OPENSSL_free(bytes);
  return out;
}

// An own key share, as libssl makes one for its ClientHello.
Pkey generate_share() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(ours(), "X25519MLKEM768", nullptr);
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_group_name(ctx, "X25519MLKEM768") == 1) {
    EVP_PKEY_keygen(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return Pkey(key);
}

Bytes decapsulate(EVP_PKEY* key, const Bytes& ciphertext) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(ours(), key, nullptr);
  Bytes secret(64);
  size_t len = secret.size();
  ERR_set_mark();
  const bool ok =
      EVP_PKEY_decapsulate_init(ctx, nullptr) == 1 &&
      EVP_PKEY_decapsulate(ctx, secret.data(), &len, ciphertext.data(), ciphertext.size()) == 1;
  ERR_pop_to_mark();
  EVP_PKEY_CTX_free(ctx);
  secret.resize(ok ? len : 0);
  return secret;
}

TEST(ProviderHybridKem, JoinsTheMlKemThenTheX25519Parts) {
  Pkey mine = generate_share();
  ASSERT_NE(mine, nullptr);
  const Bytes share = encoded_public(mine.get());
  ASSERT_EQ(share.size(), 1184u + 32u);

  // The encapsulating side built from the two halves apart.
  auto ek = tazu_lc_rs::kem::EncapsulationKey::from_bytes(tazu_lc_rs::kem::ML_KEM_768,
                                                          std::span(share).first(1184));
  ASSERT_TRUE(ek.has_value());
  auto ml_kem = ek->encapsulate();
  ASSERT_TRUE(ml_kem.has_value());
  Pkey eph(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, share.data() + 1184, 32));
  EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new_from_pkey(nullptr, eph.get(), nullptr);
  unsigned char x25519[32];
  size_t x_len = sizeof x25519;
  ASSERT_EQ(EVP_PKEY_derive_init(dctx), 1);
  ASSERT_EQ(EVP_PKEY_derive_set_peer(dctx, peer.get()), 1);
  ASSERT_EQ(EVP_PKEY_derive(dctx, x25519, &x_len), 1);
  EVP_PKEY_CTX_free(dctx);

  Bytes ciphertext(ml_kem->ciphertext.as_ref().begin(), ml_kem->ciphertext.as_ref().end());
  const Bytes eph_share = encoded_public(eph.get());
  ciphertext.insert(ciphertext.end(), eph_share.begin(), eph_share.end());
  ASSERT_EQ(ciphertext.size(), 1088u + 32u);
  Bytes expected(ml_kem->secret.bytes().begin(), ml_kem->secret.bytes().end());
  expected.insert(expected.end(), x25519, x25519 + 32);

  const auto before = tazu_lc_provider::counters().kems;
  EXPECT_EQ(decapsulate(mine.get(), ciphertext), expected);
  EXPECT_GT(tazu_lc_provider::counters().kems, before);
}

TEST(ProviderHybridKem, EncapsulatesToAShareAndRefusesBadLengths) {
  Pkey mine = generate_share();
  const Bytes share = encoded_public(mine.get());
  // The peer's key as a server makes it from the client's share.
  EVP_PKEY_CTX* gctx = EVP_PKEY_CTX_new_from_name(ours(), "X25519MLKEM768", nullptr);
  EVP_PKEY* raw = nullptr;
  ASSERT_EQ(EVP_PKEY_paramgen_init(gctx), 1);
  ASSERT_EQ(EVP_PKEY_paramgen(gctx, &raw), 1);
  EVP_PKEY_CTX_free(gctx);
  Pkey peer(raw);
  ERR_set_mark();
  EXPECT_NE(EVP_PKEY_set1_encoded_public_key(peer.get(), share.data(), share.size() - 1), 1);
  ERR_pop_to_mark();
  ASSERT_EQ(EVP_PKEY_set1_encoded_public_key(peer.get(), share.data(), share.size()), 1);

  EVP_PKEY_CTX* ectx = EVP_PKEY_CTX_new_from_pkey(ours(), peer.get(), nullptr);
  size_t ct_len = 0, secret_len = 0;
  ASSERT_EQ(EVP_PKEY_encapsulate_init(ectx, nullptr), 1);
  ASSERT_EQ(EVP_PKEY_encapsulate(ectx, nullptr, &ct_len, nullptr, &secret_len), 1);
  ASSERT_EQ(ct_len, 1120u);
  ASSERT_EQ(secret_len, 64u);
  Bytes ciphertext(ct_len), secret(secret_len);
  ASSERT_EQ(EVP_PKEY_encapsulate(ectx, ciphertext.data(), &ct_len, secret.data(), &secret_len), 1);
  EVP_PKEY_CTX_free(ectx);

  EXPECT_TRUE(decapsulate(mine.get(), Bytes(ciphertext.begin(), ciphertext.end() - 1)).empty());
  EXPECT_EQ(decapsulate(mine.get(), ciphertext), secret);
}

}  // namespace
}  // namespace tazu_lc_provider_tests
