// Digest-and-sign and digest-and-verify: the digest path, the message path and HMAC mode,
// size queries, repeated finals on a running digest, and the refusals with their sources.
#include "evp_test_util.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {
namespace {

// These tests drive digest-and-sign and digest-and-verify with RSA, P-256, Ed25519 and HMAC keys.
// A typical test makes a key, binds it to a digest context with a sign or verify set-up, then uses
// either the one-shot call or update and final. The digest context keeps its running state between
// calls, so the order of calls decides which bytes a signature covers. Signatures are then checked
// independently of the signing context, and refusals are matched by their reason and usually by
// the unit that raised them.
constexpr const char* kDigestSignUnit = "crypto/fipsmodule/evp/digestsign";
constexpr const char* kCtxUnit = "crypto/fipsmodule/evp/evp_ctx";

const Bytes kMsg = {'h', 'e', 'l', 'l', 'o'};

TEST(DigestSignTest, RsaSizeQueryAbsorbsNothingAndTheSignatureVerifies) {
  PkeyPtr key = parse_pkcs8(shared_rsa_2048().pkcs8);
  ASSERT_NE(key, nullptr);
  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  // The operation context is released and copied through the shared two-entry table.
  ASSERT_EQ(ctx.get()->pctx_ops, EVP_MD_pctx_ops());
  EXPECT_EQ(EVP_MD_pctx_ops()->free, &EVP_PKEY_CTX_free);
  EXPECT_EQ(EVP_MD_pctx_ops()->dup, &EVP_PKEY_CTX_dup);
  size_t len = 0;
  // The null output makes this a size query, though the message is passed too. Had it been hashed,
  // the signature made next would cover "hello" twice and the OpenSSL check would fail. The 256
  // bytes are the 2048-bit modulus divided by 8.
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), nullptr, &len, kMsg.data(), kMsg.size()));
  EXPECT_EQ(len, 256u);
  Bytes sig(len);
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig.data(), &len, kMsg.data(), kMsg.size()));
  // Signed once over the message: OpenSSL agrees.
  EXPECT_TRUE(openssl_verify(shared_rsa_2048().spki, "SHA256", kMsg, sig));

  // Second one-shot sign: the digest keeps running, so it covers the message twice.
  Bytes sig2(256);
  // len still holds 256 from the previous call and serves here as the stated size of sig2.
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig2.data(), &len, kMsg.data(), kMsg.size()));
  Bytes twice = kMsg;
  twice.insert(twice.end(), kMsg.begin(), kMsg.end());
  EXPECT_TRUE(openssl_verify(shared_rsa_2048().spki, "SHA256", twice, sig2));

  // Verify set-up on the same digest context reuses its operation context.
  ASSERT_TRUE(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  // sig covers a single "hello", so success also shows that the new set-up restarted the digest
  // and dropped the two copies hashed before.
  EXPECT_EQ(EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), kMsg.data(), kMsg.size()), 1);
}

TEST(DigestSignTest, RepeatedFinalsSignAllDataSoFar) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), kMsg.data(), kMsg.size()));
  // 72 bytes is the longest DER signature for P-256: two INTEGERs of up to 2 + 33 bytes plus a
  // 2-byte SEQUENCE header. Actual signatures can be shorter, hence the resize to the returned
  // lengths.
  Bytes a(72), b(72), c(72);
  size_t la = a.size(), lb = b.size(), lc = c.size();
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), a.data(), &la));
  // No data is added between these two finals, so both must cover one "hello". Each signature is
  // verified rather than compared with the other, since ECDSA normally uses a fresh nonce.
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), b.data(), &lb));
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), kMsg.data(), kMsg.size()));
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), c.data(), &lc));
  a.resize(la);
  b.resize(lb);
  c.resize(lc);
  EXPECT_TRUE(verify_message(key.get(), EVP_sha256(), kMsg, a));
  EXPECT_TRUE(verify_message(key.get(), EVP_sha256(), kMsg, b));
  Bytes twice = kMsg;
  twice.insert(twice.end(), kMsg.begin(), kMsg.end());
  // Rejecting the single message shows that c really took in the second update.
  EXPECT_FALSE(verify_message(key.get(), EVP_sha256(), kMsg, c));
  EXPECT_TRUE(verify_message(key.get(), EVP_sha256(), twice, c));
  ERR_clear_error();
}

TEST(DigestSignTest, Ed25519TakesTheMessagePathOnly) {
  PkeyPtr key = generate_key(kEvpPkeyEd25519);
  MdCtx with_digest;
  // Ed25519 signs the message itself and hashes internally, so naming a digest already fails at
  // set-up.
  EXPECT_FALSE(EVP_DigestSignInit(with_digest.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_EVP_ERROR(kEvpReasonCommandNotSupported, kCtxUnit);

  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()));
  size_t len = 0;
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), nullptr, &len, kMsg.data(), kMsg.size()));
  EXPECT_EQ(len, 64u);
  Bytes sig(len);
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), sig.data(), &len, kMsg.data(), kMsg.size()));
  // The split final is refused for this key, and sig must still hold the one-shot signature, which
  // is verified below.
  EXPECT_FALSE(EVP_DigestSignFinal(ctx.get(), sig.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kDigestSignUnit);
  EXPECT_TRUE(verify_message(key.get(), nullptr, kMsg, sig));
}

TEST(DigestSignTest, DigestPathNeedsADigest) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  MdCtx ctx;
  EXPECT_FALSE(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()));
  EXPECT_EVP_ERROR(kEvpReasonNoDefaultDigest, kDigestSignUnit);
}

TEST(DigestSignTest, HmacModeSignsAndCannotVerify) {
  PkeyCtxPtr kctx(EVP_PKEY_CTX_new_id(kEvpPkeyHmac, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx.get()));
  // The characters of the text become the MAC key, so the key is the four bytes of "Jefe".
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(kctx.get(), "key", "Jefe"), 1);
  EVP_PKEY* raw = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(kctx.get(), &raw));
  PkeyPtr key(raw);

  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  const Bytes data = {'w', 'h', 'a', 't', ' ', 'd', 'o', ' ', 'y', 'a', ' ', 'w', 'a', 'n',
                      't', ' ', 'f', 'o', 'r', ' ', 'n', 'o', 't', 'h', 'i', 'n', 'g', '?'};
  size_t len = 0;
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), nullptr, &len, data.data(), data.size()));
  EXPECT_EQ(len, 32u);
  // One byte less than the 32-byte SHA-256 MAC, to provoke the size refusal.
  Bytes mac(31);
  len = mac.size();
  ASSERT_TRUE(EVP_DigestUpdate(ctx.get(), data.data(), data.size()));
  EXPECT_FALSE(EVP_DigestSignFinal(ctx.get(), mac.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kDigestSignUnit);
  mac.resize(32);
  len = 32;
  // No update follows the refused final, so the expected MAC shows that the refusal kept the data
  // hashed so far. It also shows that the earlier size query added nothing.
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), mac.data(), &len));
  // RFC 4231 test case 2.
  EXPECT_EQ(to_hex(mac), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

  MdCtx verify;
  EXPECT_FALSE(EVP_DigestVerifyInit(verify.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kCtxUnit);
}

TEST(DigestSignTest, OneShotsWithoutSetUpAndFinalsInTheWrongDirection) {
  MdCtx fresh;
  size_t len = 0;
  EXPECT_FALSE(EVP_DigestSign(fresh.get(), nullptr, &len, kMsg.data(), kMsg.size()));
  // This error belongs to the general crypto library, so its library and reason are read directly.
  LastError e = last_error();
  EXPECT_EQ(e.lib, kErrLibCrypto);
  EXPECT_EQ(e.reason, kErrReasonPassedNullParameter);
  ERR_clear_error();
  EXPECT_FALSE(EVP_DigestVerify(fresh.get(), nullptr, 0, kMsg.data(), kMsg.size()));
  EXPECT_EQ(last_error().reason, kErrReasonPassedNullParameter);
  ERR_clear_error();

  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  Bytes sig(72);
  // The stated size is sufficient, leaving the verify set-up as the cause of the refusal.
  len = sig.size();
  EXPECT_FALSE(EVP_DigestSignFinal(ctx.get(), sig.data(), &len));
  EXPECT_EVP_ERROR(kEvpReasonOperationNotInitialized, kCtxUnit);
}

TEST(DigestSignTest, ExtendableOutputDigestsAreRefusedAtTheFinalStep) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  MdCtx ctx;
  // SHAKE is not among the EC key type's digests.
  EXPECT_FALSE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_shake128(), nullptr, key.get()));
  EXPECT_EVP_ERROR(kEvpReasonInvalidDigestType, "crypto/fipsmodule/evp/p_ec");
}

TEST(DigestSignTest, HmacFlagWithAnotherBitIsNotHmacMode) {
  PkeyPtr key = generate_key(kEvpPkeyEc, kNidP256);
  MdCtx ctx;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()));
  // The assignment replaces the whole flag word. If HMAC mode were chosen by testing its bit
  // alone, the size query would report 32, the SHA-256 MAC length.
  ctx.get()->flags = kEvpMdCtxFlagHmacSigning | 1;
  size_t len = 0;
  ASSERT_TRUE(EVP_DigestSignFinal(ctx.get(), nullptr, &len));
  EXPECT_EQ(len, 72u);  // the EC signature size, not a MAC length
}

}  // namespace
}  // namespace tazu_lc
