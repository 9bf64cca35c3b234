// The RSA and RSA-PSS key types: sizes, padding and digest commands with their refusals,
// PSS-restricted keys, text settings, digest recovery, raw verification and the written
// key forms.
#include "evp_test_util.h"
#include "tazu_lc/bn.h"

namespace tazu_lc {
namespace {

constexpr const char* kRsaUnit = "crypto/fipsmodule/evp/p_rsa";
// Unit expected when the generic context code refuses a command, as opposed to the RSA type's own
// code in kRsaUnit.
constexpr const char* kRsaCtxUnit = "crypto/fipsmodule/evp/evp_ctx";

const EVP_PKEY* shared_key() {
  // Parsed once, on first use. release() gives up ownership, so the key lives until the process
  // ends and callers must not free it.
  static EVP_PKEY* key = parse_pkcs8(shared_rsa_2048().pkcs8).release();
  return key;
}

// A context on the shared key with `op` started directly (as digest-and-sign would).
PkeyCtxPtr started(int op, int type = kEvpPkeyRsa) {
  EVP_PKEY* key = const_cast<EVP_PKEY*>(shared_key());
  PkeyCtxPtr ctx;
  // Only plain RSA gets the shared key. Any other type gets a context made from its id, which
  // holds no key, so it can answer commands but has nothing to sign with.
  if (type == kEvpPkeyRsa) {
    ctx.reset(EVP_PKEY_CTX_new(key, nullptr));
  } else {
    ctx.reset(EVP_PKEY_CTX_new_id(type, nullptr));
  }
  ctx->operation = op;
  return ctx;
}

int get_int(EVP_PKEY_CTX* ctx, int cmd) {
  // -100 is a value no test expects, so a command that returned 1 without writing its result would
  // still fail the caller's comparison.
  int v = -100;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, cmd, 0, &v), 1);
  return v;
}

// Callers compare the returned pointer itself with EVP_sha256() and the like, which works because
// each of those functions returns the same static object every time.
const EVP_MD* get_md(EVP_PKEY_CTX* ctx, int cmd = kEvpPkeyCtrlGetMd) {
  const EVP_MD* md = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, cmd, 0, &md), 1);
  return md;
}

TEST(RsaTypeTest, SignSizesAndDefaults) {
  PkeyCtxPtr ctx = started(kEvpPkeyOpSign);
  EXPECT_EQ(get_int(ctx.get(), kEvpPkeyCtrlGetRsaPadding), kRsaPkcs1Padding);
  ASSERT_TRUE(
      EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(EVP_sha256())));
  size_t len = 0;
  // A null output only asks for the size: a 2048-bit modulus gives 2048 / 8 = 256 bytes. The calls
  // below then try one byte too few and the exact size.
  ASSERT_TRUE(ctx->ops->sign(ctx.get(), nullptr, &len, nullptr, 32));
  EXPECT_EQ(len, 256u);
  const uint8_t digest[32] = {1};
  Bytes sig(256);
  len = 255;
  EXPECT_FALSE(ctx->ops->sign(ctx.get(), sig.data(), &len, digest, 32));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kRsaUnit);
  len = 256;
  EXPECT_TRUE(ctx->ops->sign(ctx.get(), sig.data(), &len, digest, 32));

  PkeyCtxPtr pss = started(kEvpPkeyOpSign, kEvpPkeyRsaPss);
  EXPECT_EQ(get_int(pss.get(), kEvpPkeyCtrlGetRsaPadding), kRsaPkcs1PssPadding);
  EXPECT_EQ(get_int(pss.get(), kEvpPkeyCtrlGetRsaPssSaltlen), -2);
}

TEST(RsaTypeTest, PaddingCommandRefusals) {
  // Padding is tied to the operation: PSS is refused on an encryption context and OAEP on a
  // signing one, with the same reason as a number that is no accepted mode.
  PkeyCtxPtr enc = started(kEvpPkeyOpEncrypt);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(enc.get(), kRsaPkcs1PssPadding), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPadding, kRsaUnit);
  PkeyCtxPtr sign = started(kEvpPkeyOpSign);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), kRsaPkcs1OaepPadding), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPadding, kRsaUnit);
  for (const int bad : {0, 2, 5, 7, -1}) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), bad), 0) << bad;
    EXPECT_EVP_ERROR(kEvpReasonInvalidPadding, kRsaUnit);
  }
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), kRsaPkcs1PssPadding), 1);
  // Nobody set a digest, so choosing PSS filled in SHA-1. The padding-none refusal below depends
  // on that digest being present.
  EXPECT_EQ(get_md(sign.get()), EVP_sha1());

  // A digest is set: padding none leaves two errors, 115 then 109.
  ERR_clear_error();
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(sign.get(), kRsaNoPadding), 0);
  // ERR_peek_error returns the oldest entry, which is why the queue is cleared first: a leftover
  // from an earlier refusal would be read here instead of 115.
  EXPECT_EQ(err_get_reason(ERR_peek_error()), kEvpReasonInvalidPaddingMode);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPadding, kRsaUnit);

  PkeyCtxPtr pss = started(kEvpPkeyOpSign, kEvpPkeyRsaPss);
  // PKCS#1 padding is the default for plain RSA signing, but the RSA-PSS type takes PSS alone.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pss.get(), kRsaPkcs1Padding), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPadding, kRsaUnit);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pss.get(), kRsaPkcs1PssPadding), 1);

  // This context has no operation either, yet the error is about the key type, so the type is
  // checked before the operation. The RSA context below passes the type check and then fails in
  // the generic code for lack of an operation.
  PkeyCtxPtr ec(EVP_PKEY_CTX_new_id(kEvpPkeyEc, nullptr));
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ec.get(), kRsaPkcs1Padding), 0);
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kRsaUnit);
  PkeyCtxPtr fresh(EVP_PKEY_CTX_new_id(kEvpPkeyRsa, nullptr));
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(fresh.get(), kRsaPkcs1Padding), 0);
  EXPECT_EVP_ERROR(kEvpReasonNoOperationSet, kRsaCtxUnit);
}

TEST(RsaTypeTest, SaltLengthOnUnrestrictedContexts) {
  PkeyCtxPtr ctx = started(kEvpPkeyOpSign);
  // The padding is still the PKCS#1 default, so even 0 is refused. The same 0 is accepted in the
  // loop below, once PSS is selected.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), 0), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPssSaltlen, kRsaUnit);
  ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), kRsaPkcs1PssPadding), 1);
  ERR_clear_error();
  // Values below -2 are refused without an error being queued, so callers must look at the return
  // value. The queue has to be empty beforehand for the next check to mean anything.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), -3), 0);
  EXPECT_EQ(ERR_peek_last_error(), 0u);
  for (const int ok : {-2, -1, 0}) {
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), ok), 1) << ok;
    // The getter returns the setting as stored; the negative values are not turned into a byte
    // count.
    EXPECT_EQ(get_int(ctx.get(), kEvpPkeyCtrlGetRsaPssSaltlen), ok);
  }
}

// This OID is what makes the parser return a key of type kEvpPkeyRsaPss instead of plain RSA.
const Bytes kPssOid = tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a});

Bytes hash_alg(uint8_t last) {
  return tlv(
      0x30, cat({tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last}), {0x05, 0x00}}));
}

// RSASSA-PSS parameters naming one SHA-2 digest (last OID byte: 1 SHA-256, 2 SHA-384,
// 3 SHA-512) for both hash and MGF1, and the salt length.
Bytes pss_params(uint8_t digest, uint8_t saltlen) {
  const Bytes mgf1 = tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x08});
  // The fields are wrapped in context tags [0] hash, [1] mask generation and [2] salt length. The
  // salt length is a one-byte INTEGER, so it must stay below 128: a set top bit would make it
  // negative in DER.
  return tlv(0x30,
             cat({tlv(0xa0, hash_alg(digest)), tlv(0xa1, tlv(0x30, cat({mgf1, hash_alg(digest)}))),
                  tlv(0xa2, tlv(0x02, {saltlen}))}));
}

// An RSA-PSS private key from an OpenSSL PKCS#8 RSA key and the parameters.
PkeyPtr pss_private(const Bytes& rsa_pkcs8, const Bytes& params) {
  // The RSAPrivateKey is lifted out of the plain RSA file and wrapped again under kPssOid, so the
  // modulus and exponents stay the same and the plain RSA public key still verifies what this key
  // signs.
  const Bytes der = tlv(0x30, cat({tlv(0x02, {0}), tlv(0x30, cat({kPssOid, params})),
                                   tlv(0x04, pkcs8_private_key(rsa_pkcs8))}));
  return parse_pkcs8(der);
}

TEST(RsaTypeTest, RestrictedPssKeys) {
  PkeyPtr key = pss_private(shared_rsa_2048().pkcs8, pss_params(1, 32));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_id(key.get()), kEvpPkeyRsaPss);
  MdCtx md;
  EVP_PKEY_CTX* ctx = nullptr;
  // ctx is owned by md and must not be freed here. The digest and the salt length of 32 read back
  // below are those named in the key's parameters.
  ASSERT_TRUE(EVP_DigestSignInit(md.get(), &ctx, EVP_sha256(), nullptr, key.get()));
  EXPECT_EQ(get_md(ctx), EVP_sha256());
  EXPECT_EQ(get_int(ctx, kEvpPkeyCtrlGetRsaPssSaltlen), 32);
  // The key's salt length is a minimum: 31 is one below it. The value -1 stands for the digest
  // length, which for SHA-256 is exactly the required 32.
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 31), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidPssSaltlen, kRsaUnit);
  EXPECT_EQ(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, -1), 1);  // SHA-256 is 32 bytes
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(EVP_sha384())),
            0);
  EXPECT_EVP_ERROR(kEvpReasonDigestNotAllowed, kRsaUnit);
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx, -1, -1, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(EVP_sha256())),
            1);
  // The MGF1 digest is fixed by the key as well, apart from the signing digest.
  EXPECT_EQ(
      EVP_PKEY_CTX_ctrl(ctx, -1, -1, kEvpPkeyCtrlRsaMgf1Md, 0, const_cast<EVP_MD*>(EVP_sha1())), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidMgf1Md, kRsaUnit);

  // The signature is PSS with SHA-256 and a 32-byte salt: OpenSSL checks it.
  const Bytes msg = {'p', 's', 's'};
  size_t len = 0;
  // Signing goes through the context that has just refused several commands, so it also shows that
  // a refusal leaves the earlier settings in place. This first call only asks for the length.
  ASSERT_TRUE(EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()));
  Bytes sig(len);
  ASSERT_TRUE(EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()));
  EXPECT_TRUE(openssl_verify(shared_rsa_2048().spki, "SHA256", msg, sig, 32));
}

TEST(RsaTypeTest, MinimumSaltMustFitTheModulus) {
  struct Case {
    int bits;
    bool fits;
  };
  // SHA-512, minimum salt 63: 1024 bits leaves 62; 1025 bits (129 bytes) also 62; 1032 bits 63.
  for (const Case c : {Case{1024, false}, Case{1025, false}, Case{1032, true}}) {
    SCOPED_TRACE(c.bits);
    PkeyPtr key = pss_private(openssl_rsa(c.bits).pkcs8, pss_params(3, 63));
    // The key itself loads even when the salt cannot fit; the limit is applied when signing is set
    // up. The room is ceil((bits - 1) / 8) - 64 - 2: for 1025 bits that is 128 - 66 = 62, for 1032
    // bits 129 - 66 = 63.
    ASSERT_NE(key, nullptr);
    MdCtx md;
    EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sha512(), nullptr, key.get()) == 1, c.fits);
    if (!c.fits) EXPECT_EVP_ERROR(kEvpReasonInvalidPssSaltlenForKey, kRsaUnit);
  }
}

TEST(RsaTypeTest, KeyGeneration) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyRsa, nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(ctx.get()));
  // 255 is just under the smallest accepted size and 256 is the smallest. Each accepted call
  // replaces the one before, so the key is generated with 2048 bits.
  EXPECT_EQ(
      EVP_RSA_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyOpKeygen, kEvpPkeyCtrlRsaKeygenBits, 255, nullptr),
      0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidKeybits, kRsaUnit);
  EXPECT_EQ(
      EVP_RSA_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyOpKeygen, kEvpPkeyCtrlRsaKeygenBits, 256, nullptr),
      1);
  EXPECT_EQ(
      EVP_RSA_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyOpKeygen, kEvpPkeyCtrlRsaKeygenBits, 2048, nullptr),
      1);
  EVP_PKEY* raw = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(ctx.get(), &raw));
  PkeyPtr key(raw);
  EXPECT_EQ(EVP_PKEY_id(raw), kEvpPkeyRsa);
  EXPECT_EQ(EVP_PKEY_bits(raw), 2048);
  const RSA* rsa = EVP_PKEY_get0_RSA(raw);
  // No public exponent was set, so the generated key must have the default, 65537. RSA_get0_e
  // returns a pointer still owned by the key; only f4 is freed.
  BIGNUM* f4 = BN_new();
  BN_set_word(f4, 65537);
  EXPECT_EQ(BN_cmp(RSA_get0_e(rsa), f4), 0);
  BN_free(f4);
}

TEST(RsaTypeTest, TextSettings) {
  struct Case {
    int op;
    const char* name;
    const char* value;
    int result;
    int reason;  // 0: none pushed
  };
  // An unknown name or an unusable value gives -2, and a setting refused for another reason gives
  // 0. Values are case-sensitive, and the misspelt "oeap" is accepted. On a signing context
  // "rsa_keygen_bits" fails with -2 for "0" but 0 for "4096", so the value is checked before the
  // operation.
  const Case kCases[] = {
      {kEvpPkeyOpEncrypt, "rsa_padding_mode", "oeap", 1, 0},
      {kEvpPkeyOpEncrypt, "rsa_padding_mode", "oaep", 1, 0},
      {kEvpPkeyOpSign, "rsa_padding_mode", "PSS", -2, kEvpReasonUnknownPaddingMode},
      {kEvpPkeyOpSign, "rsa_pss_saltlen", "letters", -2, kEvpReasonNoParametersSet},
      {kEvpPkeyOpSign, "rsa_pss_saltlen", "-1", -2, kEvpReasonNoParametersSet},
      {kEvpPkeyOpSign, "rsa_keygen_bits", "0", -2, kEvpReasonNoParametersSet},
      {kEvpPkeyOpKeygen, "rsa_keygen_bits", "4096", 1, 0},
      {kEvpPkeyOpSign, "rsa_keygen_bits", "4096", 0, kEvpReasonInvalidOperation},
      {kEvpPkeyOpSign, "rsa_padding_mode", nullptr, 0, kEvpReasonValueMissing},
      {kEvpPkeyOpSign, "no_such_setting", "1", -2, 0},
      {kEvpPkeyOpEncrypt, "rsa_oaep_md", "no-such-digest", 0, kEvpReasonInvalidDigestType},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + "=" + (c.value == nullptr ? "(null)" : c.value));
    // Each case gets a fresh context, so an accepted setting cannot influence the next case.
    PkeyCtxPtr ctx = started(c.op);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), c.name, c.value), c.result);
    EXPECT_EQ(err_get_reason(ERR_peek_last_error()), c.reason);
    ERR_clear_error();
  }

  PkeyCtxPtr sign = started(kEvpPkeyOpSign);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(sign.get(), "rsa_padding_mode", "pss"), 1);
  // "digest" is the text form of -1; the table above shows that the text "-1" is refused, although
  // the integer command accepts -1.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(sign.get(), "rsa_pss_saltlen", "digest"), 1);
  EXPECT_EQ(get_int(sign.get(), kEvpPkeyCtrlGetRsaPssSaltlen), -1);
  // The number is read up to the first character that is not a digit and the rest is ignored, so
  // "20abc" means 20.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(sign.get(), "rsa_pss_saltlen", "20abc"), 1);
  EXPECT_EQ(get_int(sign.get(), kEvpPkeyCtrlGetRsaPssSaltlen), 20);

  PkeyCtxPtr enc = started(kEvpPkeyOpEncrypt);
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(enc.get(), "rsa_padding_mode", "oaep"), 1);
  // The label is given in hex, so "0102" becomes the two bytes 1 and 2. "010" below is refused
  // because its last byte has only one digit.
  ASSERT_EQ(EVP_PKEY_CTX_ctrl_str(enc.get(), "rsa_oaep_label", "0102"), 1);
  CBS label;
  ASSERT_EQ(EVP_PKEY_CTX_ctrl(enc.get(), -1, -1, kEvpPkeyCtrlGetRsaOaepLabel, 0, &label), 1);
  EXPECT_EQ(Bytes(CBS_data(&label), CBS_data(&label) + CBS_len(&label)), (Bytes{1, 2}));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(enc.get(), "rsa_oaep_label", "010"), 0);
  EXPECT_EQ(get_md(enc.get()), EVP_sha1());  // OAEP without a digest uses SHA-1
}

TEST(RsaTypeTest, VerifyRecoverAndRawVerification) {
  EVP_PKEY* key = const_cast<EVP_PKEY*>(shared_key());
  const Bytes msg = {'r'};
  const Bytes sig = openssl_sign(shared_rsa_2048().pkcs8, "SHA256", msg);
  uint8_t digest[32];
  ASSERT_TRUE(EVP_Digest(msg.data(), msg.size(), digest, nullptr, EVP_sha256(), nullptr));

  PkeyCtxPtr ctx = started(kEvpPkeyOpVerifyRecover);
  ASSERT_EQ(
      EVP_PKEY_CTX_ctrl(ctx.get(), -1, -1, kEvpPkeyCtrlMd, 0, const_cast<EVP_MD*>(EVP_sha256())),
      1);
  Bytes out(256);
  size_t len = out.size();
  // With a digest set, recovery strips both the padding and the DigestInfo prefix, leaving the
  // 32-byte digest.
  ASSERT_TRUE(ctx->ops->verify_recover(ctx.get(), out.data(), &len, sig.data(), sig.size()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(len)), Bytes(digest, digest + 32));
  // A signature over another digest type does not recover.
  const Bytes sig384 = openssl_sign(shared_rsa_2048().pkcs8, "SHA384", msg);
  // len is both input and output: the call above left 32 in it, so the buffer size must be
  // restored.
  len = out.size();
  EXPECT_FALSE(ctx->ops->verify_recover(ctx.get(), out.data(), &len, sig384.data(), sig384.size()));
  ERR_clear_error();

  // Without a digest, padding 1: the unpadded signature must equal the input exactly.
  PkeyCtxPtr raw(EVP_PKEY_CTX_new(key, nullptr));
  raw->operation = kEvpPkeyOpVerify;
  Bytes info(256);
  len = info.size();
  // With no digest set, recovery removes only the padding and returns the whole DigestInfo: for
  // SHA-256 a 19-byte prefix plus 32 bytes of digest, 51 in all. The function is borrowed from ctx
  // but works on raw, whose operation remains verify for the checks below.
  ASSERT_TRUE(ctx->ops->verify_recover(raw.get(), info.data(), &len, sig.data(), sig.size()));
  info.resize(len);  // DigestInfo || digest
  EXPECT_TRUE(raw->ops->verify(raw.get(), sig.data(), sig.size(), info.data(), info.size()));
  Bytes shorter(info.begin(), info.end() - 1);
  EXPECT_FALSE(raw->ops->verify(raw.get(), sig.data(), sig.size(), shorter.data(), shorter.size()));
  info.back() ^= 1;
  EXPECT_FALSE(raw->ops->verify(raw.get(), sig.data(), sig.size(), info.data(), info.size()));
  ERR_clear_error();
}

TEST(RsaTypeTest, EncodingsSizesAndComparison) {
  const EVP_PKEY* key = shared_key();
  const Bytes spki = spki_of(key);
  EXPECT_EQ(spki, shared_rsa_2048().spki);
  EXPECT_EQ(spki.size(), 294u);
  // The outer length 0x0122 is 290, and with its 4-byte header that makes the 294 bytes checked
  // above.
  EXPECT_EQ(to_hex(Bytes(spki.begin(), spki.begin() + 24)),
            "30820122300d06092a864886f70d01010105000382010f00");
  EXPECT_EQ(pkcs8_of(key), shared_rsa_2048().pkcs8);
  EXPECT_EQ(EVP_PKEY_size(key), 256);
  EXPECT_EQ(EVP_PKEY_bits(key), 2048);

  // Same modulus, other exponent: different.
  RSA* a = RSA_new();
  RSA* b = RSA_new();
  const RSA* orig = EVP_PKEY_get0_RSA(key);
  // RSA_set0_key takes ownership of the numbers, so the shared key's own are duplicated first. For
  // the same reason e3 is not freed below.
  ASSERT_TRUE(RSA_set0_key(a, BN_dup(RSA_get0_n(orig)), BN_dup(RSA_get0_e(orig)), nullptr));
  BIGNUM* e3 = BN_new();
  BN_set_word(e3, 3);
  ASSERT_TRUE(RSA_set0_key(b, BN_dup(RSA_get0_n(orig)), e3, nullptr));
  PkeyPtr pa(EVP_PKEY_new()), pb(EVP_PKEY_new());
  // From here pa and pb own a and b and free them.
  EVP_PKEY_assign_RSA(pa.get(), a);
  EVP_PKEY_assign_RSA(pb.get(), b);
  // pa holds only the public half while the shared key also has its private half; the comparison
  // looks at modulus and exponent alone.
  EXPECT_EQ(pa->encoding->pub_cmp(pa.get(), key), 1);
  EXPECT_EQ(pa->encoding->pub_cmp(pa.get(), pb.get()), 0);

  // RSA-PSS keys cannot be written.
  PkeyPtr pss = pss_private(shared_rsa_2048().pkcs8, pss_params(1, 32));
  EXPECT_TRUE(spki_of(pss.get()).empty());
  ERR_clear_error();
}

}  // namespace
}  // namespace tazu_lc
