// The EC key type: sizes, derive buffers, digest and curve commands, text settings, and
// the key forms read and written.
#include "evp_test_util.h"

namespace tazu_lc {
namespace {

// EXPECT_EVP_ERROR takes both the reason and the unit that raised it, so the same reason coming
// from another unit does not pass. Key operations report under the first name, reading and writing
// of key forms under the second.
constexpr const char* kEcUnit = "crypto/fipsmodule/evp/p_ec";
constexpr const char* kEcAsn1Unit = "crypto/evp_extra/p_ec_asn1";

// The signature column is the DER maximum: each INTEGER counts the bytes of the order, one sign
// byte and two header bytes, and the SEQUENCE header is added. P-256 gives 2 * (32 + 1 + 2) + 2 =
// 72. P-521 gives 2 * (66 + 1 + 2) + 3 = 141, because 138 content bytes need a two-byte length.
// The secret column is the field size rounded up to bytes, so 521 bits make 66.
TEST(EcTypeTest, SizesPerCurve) {
  struct Case {
    int nid;
    size_t sig;
    size_t secret;
    int bits;
  };
  for (const Case c :
       {Case{kNidP256, 72, 32, 256}, Case{kNidP384, 104, 48, 384}, Case{kNidP521, 141, 66, 521},
        Case{kNidP224, 64, 28, 224}, Case{kNidSecp256k1, 72, 32, 256}}) {
    SCOPED_TRACE(c.nid);
    PkeyPtr key = generate_key(kEvpPkeyEc, c.nid);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_bits(key.get()), c.bits);
    EXPECT_EQ(static_cast<size_t>(EVP_PKEY_size(key.get())), c.sig);
    PkeyPtr peer = generate_key(kEvpPkeyEc, c.nid);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()));
    size_t len = 0;
    // A null buffer makes this a pure length query, and even that is refused until a peer is set.
    EXPECT_FALSE(EVP_PKEY_derive(ctx.get(), nullptr, &len));  // no peer yet
    EXPECT_EVP_ERROR(kEvpReasonKeysNotSet, kEcUnit);
    ASSERT_TRUE(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()));
    ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), nullptr, &len));
    EXPECT_EQ(len, c.secret);

    PkeyCtxPtr sctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // The operation is set by hand and the sign slot is called straight from the table, so the EC
    // code is reached without a public sign entry in between. With a null output it reports the
    // maximum length and needs no digest.
    sctx->operation = kEvpPkeyOpSign;
    len = 0;
    ASSERT_TRUE(sctx->ops->sign(sctx.get(), nullptr, &len, nullptr, 0));
    EXPECT_EQ(len, c.sig);
    // One byte below the maximum is refused even when the DER signature would fit.
    Bytes sig(c.sig);
    const uint8_t digest[32] = {7};
    len = c.sig - 1;
    EXPECT_FALSE(sctx->ops->sign(sctx.get(), sig.data(), &len, digest, 32));
    EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kEcUnit);
  }
}

// The length is the buffer's capacity on entry and the bytes written on return. Derivation accepts
// a short buffer and cuts the secret, where signing refuses one.
TEST(EcTypeTest, DeriveBufferLengths) {
  PkeyPtr a = generate_key(kEvpPkeyEc, kNidP256);
  PkeyPtr b = generate_key(kEvpPkeyEc, kNidP256);
  const Bytes full = derive(a.get(), b.get());
  ASSERT_EQ(full.size(), 32u);
  EXPECT_EQ(derive(b.get(), a.get()), full);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(a.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx.get()) && EVP_PKEY_derive_set_peer(ctx.get(), b.get()));
  // 20 bytes is less than the 32-byte secret; the call still succeeds and yields the secret's
  // first 20 bytes.
  Bytes out(20);
  size_t len = out.size();
  ASSERT_TRUE(EVP_PKEY_derive(ctx.get(), out.data(), &len));
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(out, Bytes(full.begin(), full.begin() + 20));

  PkeyPtr c = generate_key(kEvpPkeyEc, kNidP384);
  PkeyPtr d = generate_key(kEvpPkeyEc, kNidP384);
  PkeyCtxPtr ctx384(EVP_PKEY_CTX_new(c.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(ctx384.get()) &&
              EVP_PKEY_derive_set_peer(ctx384.get(), d.get()));
  // With room to spare the length shrinks to the secret: 100 goes in and 48 comes back for P-384.
  out.assign(100, 0);
  len = out.size();
  ASSERT_TRUE(EVP_PKEY_derive(ctx384.get(), out.data(), &len));
  EXPECT_EQ(len, 48u);

  // A public-only own key: the ECDH error of the curve code.
  PkeyPtr pub_only = parse_spki(spki_of(a.get()));
  PkeyCtxPtr pctx(EVP_PKEY_CTX_new(pub_only.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_derive_init(pctx.get()) && EVP_PKEY_derive_set_peer(pctx.get(), b.get()));
  // The buffer holds the full 32 bytes, so its size cannot be the cause of the failure.
  len = 32;
  EXPECT_FALSE(EVP_PKEY_derive(pctx.get(), out.data(), &len));
  EXPECT_EQ(last_error().lib, kErrLibEcdh);
  ERR_clear_error();
}

TEST(EcTypeTest, PointAtInfinityPeerFailsAtDerive) {
  PkeyPtr a = generate_key(kEvpPkeyEc, kNidP256);
  // SPKI with the single byte 00 as the point.
  const Bytes p256 = tlv(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07});
  const Bytes ec_oid = tlv(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01});
  // In the BIT STRING contents the first 0 is the count of unused bits and the second is the
  // encoded point. Parsing accepts this key, so a successful parse does not mean that the point
  // can be used for ECDH.
  PkeyPtr infinity =
      parse_spki(tlv(0x30, cat({tlv(0x30, cat({ec_oid, p256})), tlv(0x03, {0, 0})})));
  ASSERT_NE(infinity, nullptr);
  EXPECT_TRUE(derive(a.get(), infinity.get()).empty());
  ERR_clear_error();
}

TEST(EcTypeTest, Commands) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ctx->operation = kEvpPkeyOpSign;
  // Starting from SHA-1 shows that the query really writes null when no digest is set, instead of
  // leaving the variable alone.
  const EVP_MD* md = EVP_sha1();
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlGetMd, 0, &md), 1);
  EXPECT_EQ(md, nullptr);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlMd, 0,
                              const_cast<EVP_MD*>(EVP_sha512_256())),
            1);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(EVP_md5())),
            0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidDigestType, kEcUnit);
  // The refused MD5 must not disturb the earlier choice, so SHA-512/256 is still reported.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlGetMd, 0, &md), 1);
  EXPECT_EQ(md, EVP_sha512_256());

  // Key generation from an existing P-384 key's context without a curve: P-384.
  PkeyPtr p384 = generate_key(kEvpPkeyEc, kNidP384);
  PkeyCtxPtr gen(EVP_PKEY_CTX_new(p384.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(gen.get()));
  EVP_PKEY* made = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(gen.get(), &made));
  PkeyPtr owned(made);
  EXPECT_EQ(EVP_PKEY_bits(made), 384);

  // A context made from an id has no key to take a curve from, so the curve has to be set before
  // generation.
  PkeyCtxPtr byid(EVP_PKEY_CTX_new_id(kEvpPkeyEc, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(byid.get()));
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(byid.get(), kNidSecp256k1), 1);
  EXPECT_EQ(EVP_PKEY_CTX_set_ec_paramgen_curve_nid(byid.get(), 1), 0);
  ERR_clear_error();

  struct Text {
    const char* name;
    const char* value;
    int result;
  };
  // Three answers are told apart: 1 for an accepted setting, 0 for a curve name that is not known,
  // and -2 for an unsupported encoding value or setting name.
  for (const Text t :
       {Text{"ec_paramgen_curve", "P-256", 1}, Text{"ec_paramgen_curve", "prime256v1", 1},
        Text{"ec_paramgen_curve", "secp384r1", 1}, Text{"ec_paramgen_curve", "no-such-object", 0},
        Text{"ec_param_enc", "named_curve", 1}, Text{"ec_param_enc", "explicit", -2},
        Text{"other", "x", -2}}) {
    SCOPED_TRACE(std::string(t.name) + "=" + t.value);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(byid.get(), t.name, t.value), t.result);
    if (t.result == 0) EXPECT_EVP_ERROR(kEvpReasonInvalidCurve, kEcUnit);
  }
  // The last curve accepted in the loop was secp384r1. Setting P-256 again and generating a key
  // shows that the text setting reaches key generation and that a later curve replaces an earlier
  // one.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(byid.get(), "ec_paramgen_curve", "prime256v1"), 1);
  made = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(byid.get(), &made));
  PkeyPtr owned2(made);
  EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(made))), kNidP256);
}

TEST(EcTypeTest, KeyForms) {
  const Bytes p256 = tlv(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07});
  const Bytes ec_oid = tlv(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01});
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key.get());
  // 33 bytes are one prefix byte and the 32-byte x coordinate.
  uint8_t compressed[33];
  ASSERT_EQ(EC_POINT_point2oct(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(ec),
                               kPointFormCompressed, compressed, sizeof(compressed), nullptr),
            33u);
  PkeyPtr from_compressed =
      parse_spki(tlv(0x30, cat({tlv(0x30, cat({ec_oid, p256})),
                                tlv(0x03, cat({{0}, Bytes(compressed, compressed + 33)}))})));
  ASSERT_NE(from_compressed, nullptr);
  const Bytes rewritten = spki_of(from_compressed.get());
  EXPECT_EQ(rewritten, spki_of(key.get()));
  // The 91 bytes are 2 for the outer header, 21 for the algorithm (2 + 9 + 10) and 68 for the BIT
  // STRING (2 + 1 + 65). A compressed point is therefore not written back in the form it was read.
  EXPECT_EQ(rewritten.size(), 91u);  // 65-byte uncompressed point

  // NULL after the curve OID is refused; so is no curve.
  const Bytes point(rewritten.end() - 65, rewritten.end());
  EXPECT_EQ(parse_spki(tlv(0x30, cat({tlv(0x30, cat({ec_oid, p256, {0x05, 0x00}})),
                                      tlv(0x03, cat({{0}, point}))}))),
            nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, kEcAsn1Unit);

  // Public-key comparison and parameter comparison.
  PkeyPtr other = generate_key(kEvpPkeyEc, kNidP256);
  PkeyPtr p384 = generate_key(kEvpPkeyEc, kNidP384);
  // The result is 1 for equal points, 0 for different points on one curve and -2 when the curves
  // differ, so a plain truth test would take -2 for a match.
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), from_compressed.get()), 1);
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), other.get()), 0);
  EXPECT_EQ(key->encoding->pub_cmp(key.get(), p384.get()), -2);
  ERR_clear_error();
  EXPECT_EQ(key->encoding->param_cmp(key.get(), other.get()), 1);
  EXPECT_EQ(key->encoding->param_cmp(key.get(), p384.get()), 0);
  // EC_KEY_new gives a key without a group. Comparing its parameters answers -2, not 0, and its
  // size reads as 0 bits.
  PkeyPtr no_curve(EVP_PKEY_new());
  EVP_PKEY_assign_EC_KEY(no_curve.get(), EC_KEY_new());
  EXPECT_EQ(key->encoding->param_cmp(no_curve.get(), key.get()), -2);
  EXPECT_EQ(EVP_PKEY_bits(no_curve.get()), 0);

  // PKCS#8: written with the public key, read back; a version-1 key with the [1] field
  // is refused although it matches.
  const Bytes der = pkcs8_of(key.get());
  PkeyPtr back = parse_pkcs8(der);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(pkcs8_of(back.get()), der);
  const Bytes ec_private = pkcs8_private_key(der);
  // Tag 0x81 is the context-specific [1] field; its leading 0 is again the count of unused bits.
  // The point belongs to this very key, so the refusal is about the form and not about a mismatch.
  const Bytes v1 = tlv(0x30, cat({tlv(0x02, {1}), tlv(0x30, cat({ec_oid, p256})),
                                  tlv(0x04, ec_private), tlv(0x81, cat({{0}, point}))}));
  EXPECT_EQ(parse_pkcs8(v1), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, kEcAsn1Unit);
  // A public-only key cannot be written as PKCS#8.
  PkeyPtr pub_only = parse_spki(spki_of(key.get()));
  EXPECT_TRUE(pkcs8_of(pub_only.get()).empty());
  EXPECT_EVP_ERROR(kEvpReasonEncodeError, kEcAsn1Unit);
}

}  // namespace
}  // namespace tazu_lc
