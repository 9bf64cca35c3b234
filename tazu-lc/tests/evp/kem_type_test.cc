// The KEM key type: key generation by parameter set, encapsulation and decapsulation
// with their size queries and refusals, raw public keys and comparisons.
#include "evp_test_util.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {
namespace {

// Keys are made by kem_key, or in place on a context that knows just its type, and are then driven
// through the public EVP calls and the slots of the encoding and ops tables. In the round trip the
// raw public bytes rebuild a second envelope, that peer encapsulates, and the first envelope
// decapsulates the result. Lengths travel in and out through pointers, so a test sets them again
// before a call that depends on them. After a refusal the recorded reason and unit are checked:
// operations report under one unit, the raw getters under the other.
constexpr const char* kKemUnit = "crypto/fipsmodule/evp/p_kem";
constexpr const char* kKemAsn1Unit = "crypto/evp_extra/p_kem_asn1";

// A context made by id starts without a parameter set, so the set is chosen between keygen_init
// and keygen. A failure at any of the three steps gives a null pointer.
PkeyPtr kem_key(int nid) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyKem, nullptr));
  EVP_PKEY* key = nullptr;
  if (!EVP_PKEY_keygen_init(ctx.get()) || !EVP_PKEY_CTX_kem_set_params(ctx.get(), nid) ||
      !EVP_PKEY_keygen(ctx.get(), &key)) {
    return nullptr;
  }
  return PkeyPtr(key);
}

Bytes public_bytes(const EVP_PKEY* key) {
  size_t len = 0;
  // The null buffer makes this a size query; the second call then reads len as the capacity of
  // out.
  EXPECT_TRUE(EVP_PKEY_get_raw_public_key(key, nullptr, &len));
  Bytes out(len);
  EXPECT_TRUE(EVP_PKEY_get_raw_public_key(key, out.data(), &len));
  return out;
}

TEST(KemTypeTest, Mlkem768RoundTripThroughRawPublicKey) {
  PkeyPtr key = kem_key(kNidMlKem768);
  ASSERT_NE(key, nullptr);
  const Bytes pub = public_bytes(key.get());
  ASSERT_EQ(pub.size(), 1184u);
  PkeyPtr peer(EVP_PKEY_kem_new_raw_public_key(kNidMlKem768, pub.data(), pub.size()));
  ASSERT_NE(peer, nullptr);
  // The result 1 means equal public bytes, though the peer lacks the secret half.
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), peer.get()), 1);

  PkeyCtxPtr enc(EVP_PKEY_CTX_new(peer.get(), nullptr));
  size_t ct_len = 0, ss_len = 0;
  ASSERT_TRUE(EVP_PKEY_encapsulate(enc.get(), nullptr, &ct_len, nullptr, &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  Bytes ct(2000), ss(32);
  // An output buffer for the ciphertext but none for the secret is neither a size query nor a full
  // call, so it is refused.
  EXPECT_FALSE(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, nullptr, &ss_len));
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, kKemUnit);
  // Both lengths are capacities on entry and written sizes on return: 2000 becomes 1088 here. The
  // resize below then matters, because decapsulation takes the ciphertext at its exact length.
  ct_len = ct.size();
  ss_len = ss.size();
  ASSERT_TRUE(EVP_PKEY_encapsulate(enc.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  ct.resize(ct_len);

  PkeyCtxPtr dec(EVP_PKEY_CTX_new(key.get(), nullptr));
  Bytes out(32);
  size_t out_len = 32;
  ASSERT_TRUE(EVP_PKEY_decapsulate(dec.get(), out.data(), &out_len, ct.data(), ct.size()));
  EXPECT_EQ(out, ss);
  // One byte below and one above 1088. The output length is restored each round so that the
  // ciphertext length is the sole cause of the refusal.
  for (const size_t bad : {1087u, 1089u}) {
    Bytes wrong(bad);
    out_len = 32;
    EXPECT_FALSE(EVP_PKEY_decapsulate(dec.get(), out.data(), &out_len, wrong.data(), bad));
    EXPECT_EVP_ERROR(kEvpReasonInvalidBufferSize, kKemUnit);
  }
  out_len = 31;
  EXPECT_FALSE(EVP_PKEY_decapsulate(dec.get(), out.data(), &out_len, ct.data(), ct.size()));
  EXPECT_EVP_ERROR(kEvpReasonInvalidBufferSize, kKemUnit);
  // A tampered ciphertext still yields a secret (implicit rejection), another one.
  ct[5] ^= 1;
  // The refused call above was given 31, so the full 32 must be stated again.
  out_len = 32;
  ASSERT_TRUE(EVP_PKEY_decapsulate(dec.get(), out.data(), &out_len, ct.data(), ct.size()));
  // The buffer matched ss after the first decapsulation, so a success that wrote nothing would not
  // pass here either.
  EXPECT_NE(out, ss);

  // The public-only envelope cannot decapsulate.
  PkeyCtxPtr pub_dec(EVP_PKEY_CTX_new(peer.get(), nullptr));
  out_len = 32;
  EXPECT_FALSE(EVP_PKEY_decapsulate(pub_dec.get(), out.data(), &out_len, ct.data(), ct.size()));
  EXPECT_EVP_ERROR(kEvpReasonNoKeySet, kKemUnit);
}

TEST(KemTypeTest, ParameterChoiceAndRawKeyRefusals) {
  const Bytes bytes(1183, 1);
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(kNidMlKem768, bytes.data(), bytes.size()), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonInvalidBufferSize, kKemUnit);
  // The byte count is wrong for ML-KEM-768 as well, but the unknown id is what gets reported, so
  // the set is looked up before the length is judged.
  EXPECT_EQ(EVP_PKEY_kem_new_raw_public_key(991, bytes.data(), bytes.size()), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, kKemUnit);

  PkeyPtr key = kem_key(kNidMlKem768);
  PkeyCtxPtr with_key(EVP_PKEY_CTX_new(key.get(), nullptr));
  // A context built on a key takes its set from that key and cannot be switched to another.
  EXPECT_FALSE(EVP_PKEY_CTX_kem_set_params(with_key.get(), kNidMlKem512));
  EXPECT_EVP_ERROR(kEvpReasonInvalidOperation, kKemUnit);

  PkeyCtxPtr by_id(EVP_PKEY_CTX_new_id(kEvpPkeyKem, nullptr));
  // Without a key the set may be chosen again and the last choice counts: the 1088 below belongs
  // to ML-KEM-768, while the 512 sets have 768-byte ciphertexts.
  EXPECT_TRUE(EVP_PKEY_CTX_kem_set_params(by_id.get(), kNidKyber512R3));
  ASSERT_TRUE(EVP_PKEY_CTX_kem_set_params(by_id.get(), kNidMlKem768));
  size_t ct_len = 0, ss_len = 0;
  // The sizes depend on the parameter set alone, so the query succeeds with no key. The same call
  // with real buffers is refused just below.
  ASSERT_TRUE(EVP_PKEY_encapsulate(by_id.get(), nullptr, &ct_len, nullptr, &ss_len));
  EXPECT_EQ(ct_len, 1088u);
  Bytes ct(1088), ss(32);
  EXPECT_FALSE(EVP_PKEY_encapsulate(by_id.get(), ct.data(), &ct_len, ss.data(), &ss_len));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotInitialized, kKemUnit);

  // Deterministic slots, reached through the table.
  size_t seed_len = 0;
  // The seed length is passed by pointer: a null seed asks for it, and a later call must state
  // exactly 64.
  ASSERT_TRUE(by_id->ops->keygen_deterministic(by_id.get(), nullptr, nullptr, &seed_len));
  EXPECT_EQ(seed_len, 64u);
  PkeyPtr target(EVP_PKEY_new());
  for (const size_t bad : {63u, 65u}) {
    Bytes seed(bad);
    seed_len = bad;
    EXPECT_FALSE(
        by_id->ops->keygen_deterministic(by_id.get(), target.get(), seed.data(), &seed_len));
    EXPECT_EVP_ERROR(kEvpReasonInvalidParameters, kKemUnit);
  }
  size_t es = 0;
  ASSERT_TRUE(by_id->ops->encapsulate_deterministic(by_id.get(), nullptr, &ct_len, nullptr, &ss_len,
                                                    nullptr, &es));
  EXPECT_EQ(ct_len, 1088u);
  EXPECT_EQ(ss_len, 32u);
  EXPECT_EQ(es, 32u);

  // Same seed, same key; derivation is refused on a KEM context.
  const Bytes seed(64, 7);
  seed_len = 64;
  PkeyPtr a(EVP_PKEY_new()), b(EVP_PKEY_new());
  ASSERT_TRUE(by_id->ops->keygen_deterministic(by_id.get(), a.get(), seed.data(), &seed_len));
  ASSERT_TRUE(by_id->ops->keygen_deterministic(by_id.get(), b.get(), seed.data(), &seed_len));
  EXPECT_EQ(public_bytes(a.get()), public_bytes(b.get()));
  // The refusal itself is the point here; its error is dropped so that it does not linger in the
  // queue.
  EXPECT_FALSE(EVP_PKEY_derive_init(by_id.get()));
  ERR_clear_error();
}

// The raw getters (the secret one through the encoding table) record their refusals for
// the encoding table's unit.
TEST(KemTypeTest, RawGettersAndTheirErrors) {
  PkeyPtr key = kem_key(kNidMlKem768);
  ASSERT_NE(key, nullptr);
  size_t len = 0;
  ASSERT_TRUE(key->encoding->get_priv_raw(key.get(), nullptr, &len));
  EXPECT_EQ(len, 2400u);
  Bytes secret(2400);
  len = secret.size();
  ASSERT_TRUE(key->encoding->get_priv_raw(key.get(), secret.data(), &len));
  EXPECT_EQ(len, 2400u);
  Bytes pub(1183);
  len = pub.size();
  // The stated 1183 is one byte under the 1184 of an ML-KEM-768 public key.
  EXPECT_FALSE(EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kKemAsn1Unit);
  len = secret.size() - 1;
  EXPECT_FALSE(key->encoding->get_priv_raw(key.get(), secret.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kKemAsn1Unit);

  // A public-only envelope has no secret bytes to give.
  const Bytes pub_bytes = public_bytes(key.get());
  PkeyPtr peer(EVP_PKEY_kem_new_raw_public_key(kNidMlKem768, pub_bytes.data(), pub_bytes.size()));
  ASSERT_NE(peer, nullptr);
  // The length goes back from 2399 to the full 2400, so the missing secret half is the reason for
  // the refusal, not the buffer.
  len = secret.size();
  EXPECT_FALSE(key->encoding->get_priv_raw(peer.get(), secret.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonNoKeySet, kKemAsn1Unit);

  // An envelope without key object.
  PkeyPtr empty(EVP_PKEY_new());
  len = pub_bytes.size();
  EXPECT_FALSE(key->encoding->get_pub_raw(empty.get(), pub.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonNoParametersSet, kKemAsn1Unit);
  // Even a size query fails here, since the length comes from the parameter set and there is no
  // key object to name one.
  EXPECT_FALSE(key->encoding->get_priv_raw(empty.get(), nullptr, &len));
  EXPECT_EVP_ERROR(kEvpReasonNoParametersSet, kKemAsn1Unit);
}

TEST(KemTypeTest, Comparisons) {
  PkeyPtr a = kem_key(kNidMlKem768);
  PkeyPtr b = kem_key(kNidMlKem768);
  PkeyPtr small = kem_key(kNidMlKem512);
  // param_cmp looks at the set and not at the key bytes: two different ML-KEM-768 keys give 1
  // below, while pub_cmp gives 0 for the same pair.
  EXPECT_EQ(a->encoding->param_cmp(a.get(), small.get()), 0);
  EXPECT_EQ(a->encoding->param_cmp(a.get(), b.get()), 1);
  EXPECT_EQ(a->encoding->pub_cmp(a.get(), b.get()), 0);
  EXPECT_EQ(a->encoding->pub_cmp(a.get(), a.get()), 1);
  // A key object without public bytes is never read: not comparable.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyKem, nullptr));
  PkeyPtr empty(EVP_PKEY_new());
  evp_pkey_set_method(empty.get(), &kem_asn1_meth);
  // The zero-filled object gets a parameter set and nothing else, so its public pointer stays
  // null. The answer -2 keeps this state apart from 0, which means two readable but different
  // keys.
  auto* key = static_cast<KEM_KEY*>(OPENSSL_zalloc(sizeof(KEM_KEY)));
  key->kem = KEM_find_kem_by_nid(kNidMlKem768);
  empty->key = key;
  EXPECT_EQ(a->encoding->pub_cmp(a.get(), empty.get()), -2);
}

}  // namespace
}  // namespace tazu_lc
