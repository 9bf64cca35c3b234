// The hybrid X25519MLKEM768 on the provider, its bytes checked piece by piece: the
// ML-KEM-768 half against the committed known answers of an independent implementation
// (and, for random keys, against the library's ML-KEM), the X25519 half against OpenSSL,
// the secret as their concatenation in that order.

#include "tazu_lc_rs/kem.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <span>
#include <vector>

#include "pq/pq_support.h"
#include "provider_test_util.hpp"
#include "tazu_lc_provider/testing.hpp"

namespace tazu_lc_provider_tests {
namespace {

// X25519 of OpenSSL's default provider: the secret of `own` with the peer's raw key.
Bytes openssl_x25519(EVP_PKEY* own, std::span<const unsigned char> peer_key) {
  Pkey peer(
      EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, peer_key.data(), peer_key.size()));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr);
  Bytes secret(32);
  size_t len = secret.size();
  const bool ok = peer && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer(ctx, peer.get()) == 1 &&
                  EVP_PKEY_derive(ctx, secret.data(), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  secret.resize(ok ? len : 0);
  return secret;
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

// Own shares whose ML-KEM-768 half comes from the seeds of the committed known answers: the
// share carries the recorded public key; a peer's ciphertext that joins a recorded
// ciphertext (valid, or one that implicit rejection answers) to OpenSSL's X25519 share gives
// the recorded secret, then OpenSSL's X25519 secret.
TEST(ProviderHybridKem, TheMlKemHalfGivesTheKnownAnswersAndTheX25519HalfOpenSsls) {
  const auto records = tazu_lc::pq_test::records_of("ml_kem.txt", "ML-KEM-768");
  ASSERT_FALSE(records.empty());
  std::size_t decapsulated = 0;
  for (const auto& r : records) {
    SCOPED_TRACE(r.line);
    const Bytes seed = r.bytes("Seed");
    ASSERT_EQ(seed.size(), 64u);
    for (const auto& [ciphertext, secret] :
         {std::pair{"Ciphertext", "SharedSecret"}, std::pair{"BadCiphertext", "RejectedSecret"}}) {
      Pkey mine;
      {
        const tazu_lc_provider::testing::ScopedHybridKemSeed armed(
            std::span<const unsigned char, 64>(seed.data(), 64));
        mine = generate_share();
      }
      ASSERT_NE(mine, nullptr);
      const Bytes share = encoded_public(mine.get());
      ASSERT_EQ(share.size(), 1184u + 32u);
      const Bytes ml_kem_key(share.begin(), share.begin() + 1184);
      EXPECT_EQ(tazu_lc::pq_test::sha3_256(ml_kem_key), r.bytes("PublicKeyHash"));
      if (r.has("PublicKey")) {
        EXPECT_EQ(ml_kem_key, r.bytes("PublicKey"));
      }
      if (!r.has(ciphertext)) continue;

      Pkey eph(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
      const Bytes x25519 = openssl_x25519(eph.get(), std::span(share).subspan(1184));
      ASSERT_EQ(x25519.size(), 32u);
      const Bytes joined = tazu_lc::pq_test::concat(r.bytes(ciphertext), encoded_public(eph.get()));
      ASSERT_EQ(joined.size(), 1088u + 32u);
      EXPECT_EQ(decapsulate(mine.get(), joined), tazu_lc::pq_test::concat(r.bytes(secret), x25519))
          << ciphertext;
      ++decapsulated;
    }
  }
  EXPECT_GE(decapsulated, 2u);
  // Out of the scope the shares are random again.
  Pkey fresh = generate_share();
  ASSERT_NE(fresh, nullptr);
  const Bytes share = encoded_public(fresh.get());
  EXPECT_NE(tazu_lc::pq_test::sha3_256(Bytes(share.begin(), share.begin() + 1184)),
            records[0].bytes("PublicKeyHash"));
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
