// The Ed25519, Ed25519ph and X25519 key types: signature checks, the pre-hash form with
// its context string, agreement refusals, raw keys and the RFC 8410 forms written.
#include "evp_test_util.h"
#include "tazu_lc/curve25519.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {
namespace {

// Expected unit names for EXPECT_EVP_ERROR when signing, verifying or deriving fails. Failures in
// raw keys and DER forms report other units, ending in _asn1, which the tests spell out.
constexpr const char* kEdUnit = "crypto/fipsmodule/evp/p_ed25519";
constexpr const char* kEdphUnit = "crypto/fipsmodule/evp/p_ed25519ph";
constexpr const char* kX25519Unit = "crypto/evp_extra/p_x25519";

PkeyPtr raw_private_key(const EVP_PKEY_ENCODING_TABLE* method, const Bytes& priv) {
  PkeyPtr key(EVP_PKEY_new());
  evp_pkey_set_method(key.get(), method);
  // Goes through the method table directly, so the method must be set on the key first. On refusal
  // the half-built key is freed by its PkeyPtr, and the error stays queued for the caller to
  // check.
  if (!method->set_priv_raw(key.get(), priv.data(), priv.size(), nullptr, 0)) return nullptr;
  return key;
}

TEST(Ed25519TypeTest, SignatureChecks) {
  PkeyPtr key = generate_key(kEvpPkeyEd25519);
  const Bytes msg = {'m'};
  // The digest is null because plain Ed25519 signs the message itself.
  Bytes sig = sign_message(key.get(), nullptr, msg);
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_TRUE(verify_message(key.get(), nullptr, msg, sig));

  // The group order l, little-endian.
  const Bytes l = from_hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  Bytes s_equals_l = sig;
  // The second half of a signature is the scalar S, which must be below l. S = l is the smallest
  // value to refuse.
  std::copy(l.begin(), l.end(), s_equals_l.begin() + 32);
  Bytes high_bits = sig;
  // Byte 63 is the top byte of S, and 0x20 there sets bit 253. l is below 2^253, so S is out of
  // range whatever its other bytes hold.
  high_bits[63] = 0x20;
  const Bytes short_sig(sig.begin(), sig.end() - 1);
  Bytes long_sig = sig;
  long_sig.push_back(0);
  for (const Bytes& bad : {s_equals_l, high_bits, short_sig, long_sig}) {
    EXPECT_FALSE(verify_message(key.get(), nullptr, msg, bad));
    EXPECT_EVP_ERROR(kEvpReasonInvalidSignature, kEdUnit);
  }

  // A public key that is no point decodes and re-encodes, and never verifies.
  Bytes not_a_point(32, 0xff);
  // Little-endian, these bytes are 2^255 - 18, one above the field prime 2^255 - 19. The import
  // accepts them, so the refusal only shows up at verification.
  not_a_point[31] = 0x7f;
  not_a_point[0] = 0xee;
  PkeyPtr bad_pub(EVP_PKEY_new_raw_public_key(kEvpPkeyEd25519, nullptr, not_a_point.data(), 32));
  ASSERT_NE(bad_pub, nullptr);
  EXPECT_FALSE(spki_of(bad_pub.get()).empty());
  EXPECT_FALSE(verify_message(bad_pub.get(), nullptr, msg, sig));
  EXPECT_EVP_ERROR(kEvpReasonInvalidSignature, kEdUnit);

  // Public-only keys cannot sign, not even the size query.
  PkeyPtr pub_only = parse_spki(spki_of(key.get()));
  MdCtx ctx;
  // Initialising succeeds with a public-only key; the refusal comes from EVP_DigestSign, even with
  // a null output buffer.
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pub_only.get()));
  size_t len = 0;
  EXPECT_FALSE(EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()));
  EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, kEdUnit);
}

TEST(Ed25519TypeTest, RawKeysAndWrittenForms) {
  PkeyPtr key = generate_key(kEvpPkeyEd25519);
  Bytes seed(32);
  size_t len = seed.size();
  ASSERT_TRUE(key->encoding->get_priv_raw(key.get(), seed.data(), &len));
  PkeyPtr again = raw_private_key(&ed25519_asn1_meth, seed);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), again.get()), 1);
  // 64-byte private keys (seed and public key) are refused.
  Bytes seed_and_pub = seed;
  // The length is what matters here: resize fills the second half with zero bytes.
  seed_and_pub.resize(64);
  EXPECT_EQ(raw_private_key(&ed25519_asn1_meth, seed_and_pub), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_ed25519_asn1");

  Bytes pub(32);
  len = 32;
  ASSERT_TRUE(EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len));
  const Bytes oid = tlv(0x06, {0x2b, 0x65, 0x70});
  // The algorithm sequence holds the identifier and no parameters. The zero byte before the key is
  // the BIT STRING's count of unused bits.
  EXPECT_EQ(spki_of(key.get()), tlv(0x30, cat({tlv(0x30, oid), tlv(0x03, cat({{0}, pub}))})));
  // The seed is wrapped twice: an OCTET STRING holding the seed sits inside the outer privateKey
  // OCTET STRING. The v2 form below adds the public key under tag 0x81 and raises the version from
  // 0 to 1.
  EXPECT_EQ(pkcs8_of(key.get()),
            tlv(0x30, cat({tlv(0x02, {0}), tlv(0x30, oid), tlv(0x04, tlv(0x04, seed))})));
  EXPECT_EQ(marshal(EVP_marshal_private_key_v2, key.get()),
            tlv(0x30, cat({tlv(0x02, {1}), tlv(0x30, oid), tlv(0x04, tlv(0x04, seed)),
                           tlv(0x81, cat({{0}, pub}))})));
  PkeyPtr pub_only = parse_spki(spki_of(key.get()));
  len = 32;
  EXPECT_FALSE(pub_only->encoding->get_priv_raw(pub_only.get(), seed.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, "crypto/evp_extra/p_ed25519_asn1");
  EXPECT_TRUE(pkcs8_of(pub_only.get()).empty());
  // Drops what the failed PKCS#8 write queued, so the next error check sees only the SPKI refusal.
  ERR_clear_error();
  // NULL parameters in the SPKI are refused.
  EXPECT_EQ(
      parse_spki(tlv(0x30, cat({tlv(0x30, cat({oid, {0x05, 0x00}})), tlv(0x03, cat({{0}, pub}))}))),
      nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_ed25519_asn1");
}

// RFC 8032 section 7.3, Ed25519ph "abc".
TEST(Ed25519phTypeTest, Rfc8032VectorAndContextString) {
  const Bytes seed = from_hex("833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42");
  const Bytes want = from_hex(
      "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062"
      "adf5aaa10b8c61e636062aaad11c2a26083406");
  PkeyPtr key = raw_private_key(&ed25519ph_asn1_meth, seed);
  ASSERT_NE(key, nullptr);
  const Bytes msg = {'a', 'b', 'c'};
  // Ed25519 signatures are deterministic, so the result can be compared with the published bytes.
  // The pre-hash is SHA-512, and another digest is turned away at initialisation below.
  EXPECT_EQ(sign_message(key.get(), EVP_sha512(), msg), want);
  EXPECT_TRUE(verify_message(key.get(), EVP_sha512(), msg, want));

  MdCtx bad;
  EXPECT_FALSE(EVP_DigestSignInit(bad.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, kEdphUnit);

  // A 3-byte context string: the signature equals the library's own Ed25519ph with it.
  MdCtx ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to ctx and must not be freed separately. The context string has to be set after
  // this call and before signing.
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha512(), nullptr, key.get()));
  const uint8_t context[3] = {'f', 'o', 'o'};
  SIGNATURE_CONTEXT_PARAMS params = {context, 3};
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlSigningContext, 0, &params), 1);
  Bytes sig(64);
  size_t len = 64;
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()));
  uint8_t digest[64];
  SHA512(msg.data(), msg.size(), digest);
  uint8_t priv[64], pub[32];
  ED25519_keypair_from_seed(pub, priv, seed.data());
  uint8_t expected[64];
  // The internal signer takes the finished 64-byte SHA-512 digest instead of the message, and the
  // 64-byte private key expanded from the seed.
  ASSERT_TRUE(ed25519_sign_internal(kEd25519Ph, expected, digest, 64, priv, context, 3));
  EXPECT_EQ(sig, Bytes(expected, expected + 64));

  // 256 bytes are refused without an error and keep the old context; 255 are taken.
  uint8_t big[256] = {0};
  SIGNATURE_CONTEXT_PARAMS too_long = {big, 256};
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlSigningContext, 0, &too_long), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  SIGNATURE_CONTEXT_PARAMS got = {nullptr, 0};
  // Reading the context back shows that the refused 256-byte string left the three bytes of "foo"
  // in place.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlGetSigningContext, 0, &got), 1);
  EXPECT_EQ(got.context_len, 3u);
  // 255 is the limit because RFC 8032 encodes the context length in a single octet.
  SIGNATURE_CONTEXT_PARAMS max = {big, 255};
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlSigningContext, 0, &max), 1);
  SIGNATURE_CONTEXT_PARAMS none = {nullptr, 0};
  // A null pointer with length 0 is accepted and clears the 255-byte context set just before.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlSigningContext, 0, &none), 1);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(pctx, -1, -1, kEvpPkeyCtrlGetSigningContext, 0, &got), 1);
  EXPECT_EQ(got.context, nullptr);
  EXPECT_EQ(got.context_len, 0u);

  // Ed25519ph keys have no DER forms.
  EXPECT_TRUE(spki_of(key.get()).empty());
  ERR_clear_error();
}

TEST(X25519TypeTest, Rfc7748AgreementFromRawKeys) {
  const Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  PkeyPtr a = raw_private_key(&x25519_asn1_meth, alice);
  PkeyPtr b = raw_private_key(&x25519_asn1_meth, bob);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Bytes pub(32);
  size_t len = 32;
  ASSERT_TRUE(EVP_PKEY_get_raw_public_key(a.get(), pub.data(), &len));
  EXPECT_EQ(to_hex(pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Bytes secret = derive(a.get(), b.get());
  EXPECT_EQ(to_hex(secret), "4a5a2c0d4eaf78d3bb62920725a17ba97daac1fa1ee86fda5540968d09d91c47");
  // Both directions must give the same secret, each side using its own private key and the other's
  // public key.
  EXPECT_EQ(derive(b.get(), a.get()), secret);
  Bytes priv(32);
  len = 32;
  // The first byte given is 0x77, and clamping would clear its low three bits to give 0x70. An
  // equal copy therefore shows that clamping is not applied to the stored key.
  ASSERT_TRUE(a->encoding->get_priv_raw(a.get(), priv.data(), &len));
  EXPECT_EQ(priv, alice);  // stored as given, unclamped
}

TEST(X25519TypeTest, DeriveRefusals) {
  PkeyPtr key = generate_key(kEvpPkeyX25519);
  Bytes priv(32);
  size_t len = 32;
  ASSERT_TRUE(key->encoding->get_priv_raw(key.get(), priv.data(), &len));
  // A clamped scalar has its low three bits clear, bit 255 clear and bit 254 set. Generated keys
  // are stored with all of these inverted, so the private bytes read back are unclamped.
  EXPECT_EQ(priv[0] & 7, 7);
  EXPECT_EQ(priv[31] & 0xc0, 0x80);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
  // No peer is set yet, so even the size query with a null output fails.
  EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
  EXPECT_EVP_ERROR(kEvpReasonKeysNotSet, kX25519Unit);
  const Bytes zeros(32, 0);
  // The all-zero u-coordinate has small order and would give an all-zero secret. It passes both
  // import and set_peer, and is refused only when the secret is derived.
  PkeyPtr small_order(EVP_PKEY_new_raw_public_key(kEvpPkeyX25519, nullptr, zeros.data(), 32));
  ASSERT_NE(small_order, nullptr);
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), small_order.get()));
  Bytes out(66);
  // One byte short of the 32-byte secret. The small-order peer is still set, so this also shows
  // that the buffer size is checked before the peer's value.
  len = 31;
  EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kX25519Unit);
  len = out.size();
  EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonInvalidPeerKey, kX25519Unit);

  PkeyPtr peer = generate_key(kEvpPkeyX25519);
  // Setting a peer again replaces the refused one in the same context.
  ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
  // len is the buffer size going in and the secret's size coming out, so it falls from 66 to 32.
  len = out.size();
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(len, 32u);

  // A public-only own key.
  PkeyPtr pub_only = parse_spki(spki_of(key.get()));
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new(pub_only.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(pctx.get()) && EVP_PKEY_derive_set_peer(pctx.get(), peer.get()));
  EXPECT_FALSE(EVP_PKEY_derive(pctx.get(), nullptr, &len));
  EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, kX25519Unit);

  // Only the peer-key command is known.
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlMd, 0, nullptr), 0);
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, kX25519Unit);

  // The lengths on either side of the required 32.
  for (const size_t n : {31u, 33u}) {
    const Bytes bytes(n, 1);
    EXPECT_EQ(EVP_PKEY_new_raw_public_key(kEvpPkeyX25519, nullptr, bytes.data(), n), nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_x25519_asn1");
  }
}

TEST(X25519TypeTest, Pkcs8PublicKeyField) {
  PkeyPtr key = generate_key(kEvpPkeyX25519);
  const Bytes v2 = marshal(EVP_marshal_private_key_v2, key.get());
  PkeyPtr back = parse_pkcs8(v2);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), back.get()), 1);
  Bytes bad = v2;
  // The v2 form ends with the public key, so this flips one bit of it and leaves the private key
  // as it was. Parsing must notice that the two no longer belong together.
  bad.back() ^= 1;
  EXPECT_EQ(parse_pkcs8(bad), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_x25519_asn1");
}

TEST(Curve25519TypesTest, EncodingErrorsNameTheirTypesUnit) {
  const Bytes short_key(31, 1);
  // Ed25519ph shares its encoding unit with Ed25519, so the first two rows expect the same name.
  for (const auto& [type, unit] : {std::pair{kEvpPkeyEd25519, "crypto/evp_extra/p_ed25519_asn1"},
                                   std::pair{kEvpPkeyEd25519ph, "crypto/evp_extra/p_ed25519_asn1"},
                                   std::pair{kEvpPkeyX25519, "crypto/evp_extra/p_x25519_asn1"}}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(EVP_PKEY_new_raw_public_key(type, nullptr, short_key.data(), short_key.size()),
              nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDecodeError, unit);
    // The 32 bytes pass because import only looks at the length here. The key has no private half,
    // which makes the raw private read fail in the same unit.
    PkeyPtr pub(EVP_PKEY_new_raw_public_key(type, nullptr, Bytes(32, 9).data(), 32));
    ASSERT_NE(pub, nullptr);
    size_t len = 32;
    uint8_t out[32];
    EXPECT_EQ(pub->encoding->get_priv_raw(pub.get(), out, &len), 0);
    EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, unit);
  }
}

}  // namespace
}  // namespace tazu_lc
