// The DSA key type: the published key files and key pairs through SubjectPublicKeyInfo and
// PKCS#8, signing sizes and digest checks, commands and text settings, parameter and key
// generation (including runs that fail or are stopped, which leave the caller's envelope
// as it was) and the comparisons.
#include "crypto/dsa/internal.h"
#include "evp_test_util.h"

namespace tazu_lc {
namespace {

constexpr const char* kDsaOpUnit = "crypto/evp_extra/p_dsa";
constexpr const char* kDsaAsn1Unit = "crypto/evp_extra/p_dsa_asn1";
const Bytes kDsaOid = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};

// A DER INTEGER of a non-negative hexadecimal number.
Bytes der_int(const std::string& hex) {
  Bytes v = from_hex(hex.size() % 2 ? "0" + hex : hex);
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  if (v.empty() || v[0] & 0x80) v.insert(v.begin(), 0);
  return tlv(0x02, v);
}

struct DsaHex {
  std::string p, q, g, x, y;
};

Bytes dss_parms(const DsaHex& k) {
  return tlv(0x30, cat({der_int(k.p), der_int(k.q), der_int(k.g)}));
}

Bytes dsa_pkcs8(const DsaHex& k, const Bytes& params) {
  return tlv(0x30, cat({der_int("0"), tlv(0x30, cat({tlv(0x06, kDsaOid), params})),
                        tlv(0x04, der_int(k.x))}));
}

// The first key pairs of each size of the published key-pair file.
std::vector<DsaHex> published_key_pairs(size_t per_size) {
  std::string error;
  const auto records =
      read_vector_file(packaged_vectors_dir() + "/asymmetric/DSA/FIPS_186-3/KeyPair.rsp", &error);
  EXPECT_FALSE(records.empty()) << error;
  std::vector<DsaHex> out;
  DsaHex params;
  size_t taken = 0;
  for (const VectorRecord& r : records) {
    if (r.has("P")) {
      params = {r.at("P"), r.at("Q"), r.at("G"), "", ""};
      taken = 0;
    } else if (r.has("X") && taken++ < per_size) {
      out.push_back({params.p, params.q, params.g, r.at("X"), r.at("Y")});
    }
  }
  return out;
}

// A 2048-bit key with a 256-bit subgroup order.
const DsaHex& key_2048_256() {
  static const DsaHex* key = [] {
    for (const DsaHex& k : published_key_pairs(1)) {
      if (k.q.size() == 64 && k.p.size() == 512) return new DsaHex(k);
    }
    return new DsaHex{};
  }();
  return *key;
}

PkeyPtr load_key(const DsaHex& k) { return parse_pkcs8(dsa_pkcs8(k, dss_parms(k))); }

std::string hex_of(const BIGNUM* bn) {
  Bytes out((BN_num_bytes)(bn));
  BN_bn2bin(bn, out.data());
  return to_hex(out);
}

const DSA* dsa_of(const EVP_PKEY* pkey) { return static_cast<const DSA*>(pkey->key); }

TEST(DsaTypeTest, PublishedKeyFilesReadAndWriteBackByteForByte) {
  const Bytes pkcs8 = packaged_file("asymmetric/DER_Serialization/unenc-dsa-pkcs8.der");
  const Bytes spki = packaged_file("asymmetric/DER_Serialization/unenc-dsa-pkcs8.pub.der");
  ASSERT_FALSE(pkcs8.empty());
  PkeyPtr priv = parse_pkcs8(pkcs8);
  PkeyPtr pub = parse_spki(spki);
  ASSERT_NE(priv, nullptr);
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(EVP_PKEY_id(priv.get()), kEvpPkeyDsa);
  EXPECT_EQ(EVP_PKEY_bits(priv.get()), 1024);
  EXPECT_EQ(EVP_PKEY_size(priv.get()), 48);  // 160-bit order
  // The public value computed from x is the published one.
  EXPECT_EQ(priv->encoding->pub_cmp(priv.get(), pub.get()), 1);
  EXPECT_EQ(pkcs8_of(priv.get()), pkcs8);
  EXPECT_EQ(spki_of(priv.get()), spki);
  EXPECT_EQ(spki_of(pub.get()), spki);
  // A public key cannot be written as PKCS#8.
  EXPECT_TRUE(pkcs8_of(pub.get()).empty());
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, kDsaAsn1Unit);

  for (const char* file : {"dsa_public_key.der", "dsa_public_key_no_params.der"}) {
    SCOPED_TRACE(file);
    const Bytes der = packaged_file(std::string("asymmetric/DER_Serialization/") + file);
    PkeyPtr key = parse_spki(der);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(spki_of(key.get()), der);
  }
  // Without parameters: the AlgorithmIdentifier is the OID alone, and the key has no size.
  PkeyPtr bare =
      parse_spki(packaged_file("asymmetric/DER_Serialization/dsa_public_key_no_params.der"));
  EXPECT_EQ(bare->encoding->param_missing(bare.get()), 1);
  EXPECT_EQ(EVP_PKEY_bits(bare.get()), 0);
  EXPECT_EQ(EVP_PKEY_size(bare.get()), 0);
  const Bytes written = spki_of(bare.get());
  EXPECT_EQ(Bytes(written.begin() + 4, written.begin() + 15), tlv(0x30, tlv(0x06, kDsaOid)));
  ERR_clear_error();
  EXPECT_EQ(parse_spki(packaged_file(
                "asymmetric/DER_Serialization/dsa_public_key_invalid_bit_string.der")),
            nullptr);
  ERR_clear_error();
}

TEST(DsaTypeTest, PublishedKeyPairsThroughPkcs8AndItsRefusals) {
  const auto pairs = published_key_pairs(2);
  ASSERT_EQ(pairs.size(), 8u);
  for (const DsaHex& k : pairs) {
    SCOPED_TRACE(k.x);
    PkeyPtr key = load_key(k);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(hex_of(DSA_get0_pub_key(dsa_of(key.get()))), k.y);
    EXPECT_EQ(EVP_PKEY_bits(key.get()), static_cast<int>(k.p.size() * 4));
  }

  const DsaHex& k = key_2048_256();
  ASSERT_FALSE(k.p.empty());
  struct Case {
    const char* name;
    Bytes der;
  };
  DsaHex zero = k, order = k;
  zero.x = "0";
  order.x = k.q;
  const Bytes v1_with_public =
      tlv(0x30, cat({der_int("1"), tlv(0x30, cat({tlv(0x06, kDsaOid), dss_parms(k)})),
                     tlv(0x04, der_int(k.x)), tlv(0x81, cat({{0}, der_int(k.y)}))}));
  const Case cases[] = {
      {"no parameters", dsa_pkcs8(k, {})},
      {"NULL parameters", dsa_pkcs8(k, {0x05, 0x00})},
      {"x = 0", dsa_pkcs8(zero, dss_parms(zero))},
      {"x = q", dsa_pkcs8(order, dss_parms(order))},
      {"bytes after x",
       tlv(0x30, cat({der_int("0"), tlv(0x30, cat({tlv(0x06, kDsaOid), dss_parms(k)})),
                      tlv(0x04, cat({der_int(k.x), {0}}))}))},
      {"public key field", v1_with_public},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_pkcs8(c.der), nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDecodeError, kDsaAsn1Unit);
  }
}

// The published verification file through the key type, as a certificate verifier meets a
// DSA key: SubjectPublicKeyInfo with Dss-Parms, a DER signature, digest-and-verify with the
// section's digest. A public value the parser refuses counts as a failed verification.
TEST(DsaTypeTest, PublishedSignatureVerificationThroughTheKeyType) {
  std::string error;
  const auto records =
      read_vector_file(packaged_vectors_dir() + "/asymmetric/DSA/FIPS_186-3/SigVer.rsp", &error);
  ASSERT_FALSE(records.empty()) << error;
  const std::pair<const char*, const EVP_MD* (*)()> digests[] = {{"SHA-1", EVP_sha1},
                                                                 {"SHA-224", EVP_sha224},
                                                                 {"SHA-256", EVP_sha256},
                                                                 {"SHA-384", EVP_sha384},
                                                                 {"SHA-512", EVP_sha512}};
  DsaHex params;
  int passed = 0, failed = 0;
  for (const VectorRecord& r : records) {
    if (r.has("P")) {
      params = {r.at("P"), r.at("Q"), r.at("G"), "", ""};
      continue;
    }
    if (!r.has("Msg")) continue;
    const std::string& mod = r.section.at("mod");
    const EVP_MD* md = nullptr;
    for (const auto& [name, digest] : digests) {
      if (mod.ends_with(name)) md = digest();
    }
    ASSERT_NE(md, nullptr) << mod;
    const Bytes spki = tlv(0x30, cat({tlv(0x30, cat({tlv(0x06, kDsaOid), dss_parms(params)})),
                                      tlv(0x03, cat({Bytes{0}, der_int(r.at("Y"))}))}));
    const Bytes sig = tlv(0x30, cat({der_int(r.at("R")), der_int(r.at("S"))}));
    PkeyPtr key = parse_spki(spki);
    const bool verified = key != nullptr && verify_message(key.get(), md, r.bytes("Msg"), sig);
    const bool expected = r.at("Result")[0] == 'P';
    EXPECT_EQ(verified, expected) << "line " << r.line;
    (expected ? passed : failed)++;
    ERR_clear_error();
  }
  // Every section of the file, with cases of both outcomes.
  EXPECT_GT(passed, 30);
  EXPECT_GT(failed, 100);
}

TEST(DsaTypeTest, SignatureSizesDigestChecksAndTrailingBytes) {
  PkeyPtr key = load_key(key_2048_256());
  ASSERT_NE(key, nullptr);
  const Bytes msg = {'d', 's', 'a'};
  MdCtx ctx;
  EVP_PKEY_CTX* pctx = nullptr;
  ASSERT_TRUE(EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, key.get()));
  size_t len = 0;
  ASSERT_TRUE(EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()));
  EXPECT_EQ(len, 72u);
  // A buffer stated below the longest signature is refused before signing.
  Bytes sig(72);
  len = 71;
  EXPECT_FALSE(EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size()));
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kDsaOpUnit);
  // (The refused call had already hashed the message: sign on a fresh context.)
  sig = sign_message(key.get(), EVP_sha256(), msg);
  EXPECT_LE(sig.size(), 72u);
  EXPECT_TRUE(verify_message(key.get(), EVP_sha256(), msg, sig));
  Bytes longer = sig;
  longer.push_back(0);
  EXPECT_FALSE(verify_message(key.get(), EVP_sha256(), msg, longer));
  ERR_clear_error();

  // Digest-and-sign set SHA-256: a 20-byte digest does not fit it, in either direction.
  const Bytes digest20(20, 7);
  Bytes out(72);
  len = out.size();
  EXPECT_EQ(pctx->ops->sign(pctx, out.data(), &len, digest20.data(), digest20.size()), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidParameters, kDsaOpUnit);
  EXPECT_EQ(pctx->ops->verify(pctx, sig.data(), sig.size(), digest20.data(), digest20.size()), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidParameters, kDsaOpUnit);
  // Without a set digest no length is enforced.
  PkeyCtxPtr plain(EVP_PKEY_CTX_new(key.get(), nullptr));
  len = out.size();
  ASSERT_EQ(plain->ops->sign(plain.get(), out.data(), &len, digest20.data(), digest20.size()), 1);
  EXPECT_EQ(plain->ops->verify(plain.get(), out.data(), len, digest20.data(), digest20.size()), 1);

  // Missing pieces are the general library's null-argument error.
  EXPECT_EQ(plain->ops->sign(plain.get(), out.data(), nullptr, digest20.data(), 20), 0);
  EXPECT_EQ(last_error().lib, kErrLibCrypto);
  EXPECT_EQ(last_error().reason, kErrReasonPassedNullParameter);
  EXPECT_EQ(last_error().unit, kDsaOpUnit);
  ERR_clear_error();
  EXPECT_EQ(plain->ops->verify(plain.get(), out.data(), len, nullptr, 20), 0);
  EXPECT_EQ(last_error().reason, kErrReasonPassedNullParameter);
  ERR_clear_error();
}

TEST(DsaTypeTest, CommandsAndTextSettings) {
  PkeyPtr key = load_key(key_2048_256());
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  ctx->operation = kEvpPkeyOpParamgen;  // nothing public starts parameter generation

  struct Case {
    const char* name;
    int cmd;
    int p1;
    const EVP_MD* md;
    int result;
    int reason;  // 0: nothing queued
  };
  const Case cases[] = {
      {"bits 511", kEvpPkeyCtrlDsaParamgenBits, 511, nullptr, -2, 0},
      {"bits 512", kEvpPkeyCtrlDsaParamgenBits, 512, nullptr, 1, 0},
      {"q bits 192", kEvpPkeyCtrlDsaParamgenQBits, 192, nullptr, -2, 0},
      {"q bits 224", kEvpPkeyCtrlDsaParamgenQBits, 224, nullptr, 1, 0},
      {"paramgen md none", kEvpPkeyCtrlDsaParamgenMd, 0, nullptr, 0, 0},
      {"paramgen md SHA-384", kEvpPkeyCtrlDsaParamgenMd, 0, EVP_sha384(), 0,
       kEvpReasonInvalidDigestType},
      {"paramgen md SHA-224", kEvpPkeyCtrlDsaParamgenMd, 0, EVP_sha224(), 1, 0},
      {"md none", kEvpPkeyCtrlMd, 0, nullptr, 0, 0},
      {"md SHA-512/256", kEvpPkeyCtrlMd, 0, EVP_sha512_256(), 0, kEvpReasonInvalidDigestType},
      {"md SHA-384", kEvpPkeyCtrlMd, 0, EVP_sha384(), 1, 0},
      {"md SHA3-256", kEvpPkeyCtrlMd, 0, EVP_sha3_256(), 1, 0},
      {"peer key", kEvpPkeyCtrlPeerKey, 0, nullptr, -2,
       kEvpReasonOperationNotSupportedForThisKeytype},
      {"EC curve command", kEvpPkeyCtrlEcParamgenCurveNid, 415, nullptr, 0,
       kEvpReasonCommandNotSupported},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDsa, -1, c.cmd, c.p1, const_cast<EVP_MD*>(c.md)),
              c.result);
    if (c.reason == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      EXPECT_EVP_ERROR(c.reason, kDsaOpUnit);
    }
  }
  const EVP_MD* md = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDsa, -1, kEvpPkeyCtrlGetMd, 0, &md), 1);
  EXPECT_EQ(md, EVP_sha3_256());

  struct TextCase {
    const char* name;
    const char* value;
    int result;
    int reason;
  };
  const TextCase texts[] = {
      {"dsa_paramgen_bits", "3072", 1, 0},
      {"dsa_paramgen_bits", " +600 bits", 1, 0},
      {"dsa_paramgen_bits", "bits", 0, kEvpReasonInvalidOperation},
      {"dsa_paramgen_bits", "-1", 0, kEvpReasonInvalidOperation},
      {"dsa_paramgen_bits", "2147483648", 0, kEvpReasonInvalidOperation},
      {"dsa_paramgen_bits", "100", 0, 0},
      {"dsa_paramgen_q_bits", "160", 1, 0},
      {"dsa_paramgen_q_bits", "161", 0, 0},
      {"dsa_paramgen_md", "no-such-digest", 0, kEvpReasonInvalidDigestType},
      {"dsa_paramgen_md", "SHA512", 0, kEvpReasonInvalidDigestType},
      {"dsa_paramgen_md", "SHA256", 1, 0},
      {"dsa_paramgen_seed", "1", -2, 0},
  };
  for (const TextCase& t : texts) {
    SCOPED_TRACE(std::string(t.name) + " " + t.value);
    ERR_clear_error();
    EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(ctx.get(), t.name, t.value), t.result);
    if (t.reason == 0) {
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else {
      EXPECT_EVP_ERROR(t.reason, kDsaOpUnit);
    }
  }

  // The settings in force: 600 bits (rounded up to 640), SHA-256 so a 256-bit order.
  EVP_PKEY* params = EVP_PKEY_new();
  PkeyPtr owner(params);
  ASSERT_EQ(ctx->ops->paramgen(ctx.get(), params), 1);
  EXPECT_EQ(EVP_PKEY_bits(params), 640);
  EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa_of(params))), 256u);

  // The text settings need parameter generation started.
  PkeyCtxPtr keygen(EVP_PKEY_CTX_new(key.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(keygen.get()));
  EXPECT_EQ(EVP_PKEY_CTX_ctrl_str(keygen.get(), "dsa_paramgen_bits", "2048"), 0);
  EXPECT_EVP_ERROR(kEvpReasonInvalidOperation, "crypto/fipsmodule/evp/evp_ctx");

  // A duplicated context keeps the settings.
  PkeyCtxPtr copy(EVP_PKEY_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  md = nullptr;
  EXPECT_EQ(EVP_PKEY_CTX_ctrl(copy.get(), kEvpPkeyDsa, -1, kEvpPkeyCtrlGetMd, 0, &md), 1);
  EXPECT_EQ(md, EVP_sha3_256());
}

TEST(DsaTypeTest, SubprimeSizePicksTheParameterDigest) {
  for (const int q_bits : {160, 224, 256}) {
    SCOPED_TRACE(q_bits);
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyDsa, nullptr));
    ctx->operation = kEvpPkeyOpParamgen;
    ASSERT_EQ(
        EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDsa, -1, kEvpPkeyCtrlDsaParamgenBits, 512, nullptr),
        1);
    ASSERT_EQ(EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDsa, -1, kEvpPkeyCtrlDsaParamgenQBits, q_bits,
                                nullptr),
              1);
    EVP_PKEY* params = EVP_PKEY_new();
    PkeyPtr owner(params);
    ASSERT_EQ(ctx->ops->paramgen(ctx.get(), params), 1);
    EXPECT_EQ(EVP_PKEY_bits(params), 512);
    EXPECT_EQ(BN_num_bits(DSA_get0_q(dsa_of(params))), static_cast<unsigned>(q_bits));

    // A key pair on them shares the parameters and signs.
    PkeyCtxPtr kctx(EVP_PKEY_CTX_new(params, nullptr));
    ASSERT_TRUE(EVP_PKEY_keygen_init(kctx.get()));
    EVP_PKEY* pair = nullptr;
    ASSERT_TRUE(EVP_PKEY_keygen(kctx.get(), &pair));
    PkeyPtr pair_owner(pair);
    EXPECT_EQ(pair->encoding->param_cmp(pair, params), 1);
    const Bytes msg = {1, 2, 3};
    EXPECT_TRUE(verify_message(pair, EVP_sha1(), msg, sign_message(pair, EVP_sha1(), msg)));
  }
}

// A progress callback that counts its calls and asks to stop at once.
int g_dsa_progress_calls = 0;
int stop_dsa_generation(EVP_PKEY_CTX*) {
  g_dsa_progress_calls++;
  return 0;
}

TEST(DsaTypeTest, FailedOrStoppedGenerationLeavesTheEnvelopeAsItWas) {
  PkeyPtr key = load_key(key_2048_256());
  EVP_PKEY* target = key.get();
  const DSA* before = dsa_of(target);

  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(kEvpPkeyDsa, nullptr));
  ctx->operation = kEvpPkeyOpParamgen;
  ASSERT_EQ(
      EVP_PKEY_CTX_ctrl(ctx.get(), kEvpPkeyDsa, -1, kEvpPkeyCtrlDsaParamgenBits, 512, nullptr), 1);
  ctx->keygen_cb = stop_dsa_generation;
  g_dsa_progress_calls = 0;
  EXPECT_EQ(ctx->ops->paramgen(ctx.get(), target), 0);
  EXPECT_EQ(g_dsa_progress_calls, 1);
  EXPECT_EQ(EVP_PKEY_id(target), kEvpPkeyDsa);
  EXPECT_EQ(dsa_of(target), before);
  ERR_clear_error();

  // Key generation from a key without parameters fails with the envelope's parameter
  // error and does not touch the caller's envelope.
  PkeyPtr bare =
      parse_spki(packaged_file("asymmetric/DER_Serialization/dsa_public_key_no_params.der"));
  ASSERT_NE(bare, nullptr);
  PkeyCtxPtr kctx(EVP_PKEY_CTX_new(bare.get(), nullptr));
  EXPECT_EQ(kctx->ops->keygen(kctx.get(), target), 0);
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, "crypto/fipsmodule/evp/evp");
  EXPECT_EQ(dsa_of(target), before);
  EXPECT_NE(DSA_get0_priv_key(before), nullptr);
  // Through the context entry the caller's reference is dropped, nothing else.
  EVP_PKEY_up_ref(target);
  EVP_PKEY* place = target;
  ASSERT_TRUE(EVP_PKEY_keygen_init(kctx.get()));
  EXPECT_FALSE(EVP_PKEY_keygen(kctx.get(), &place));
  EXPECT_EQ(place, nullptr);
  EXPECT_EQ(dsa_of(target), before);
  ERR_clear_error();

  // Key generation from a key of another type fails the same way.
  PkeyPtr ec = generate_key(kEvpPkeyEc, kNidP256);
  kctx->key = ec.get();
  EXPECT_EQ(kctx->ops->keygen(kctx.get(), target), 0);
  EXPECT_EVP_ERROR(kEvpReasonDifferentKeyTypes, "crypto/fipsmodule/evp/evp");
  kctx->key = bare.get();
  EXPECT_EQ(dsa_of(target), before);

  // Success replaces the envelope's key with the new pair on the same parameters.
  PkeyCtxPtr good(EVP_PKEY_CTX_new(key.get(), nullptr));
  PkeyPtr fresh(EVP_PKEY_new());
  ASSERT_EQ(good->ops->keygen(good.get(), fresh.get()), 1);
  EXPECT_EQ(fresh->encoding->param_cmp(fresh.get(), key.get()), 1);
  EXPECT_EQ(fresh->encoding->pub_cmp(fresh.get(), key.get()), 0);
}

TEST(DsaTypeTest, ComparisonsAndParameterCopies) {
  const DsaHex& k = key_2048_256();
  PkeyPtr a = load_key(k);
  PkeyPtr pub = parse_spki(spki_of(a.get()));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(a->encoding->pub_cmp(a.get(), pub.get()), 1);
  EXPECT_EQ(a->encoding->param_cmp(a.get(), pub.get()), 1);

  // Only g differs: another generator of the same subgroup is g^2 mod p.
  PkeyPtr other_g(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_copy_parameters(other_g.get(), a.get()), 1);
  DSA* dsa = static_cast<DSA*>(other_g->key);
  ScopedBnCtx bn_ctx;
  ASSERT_TRUE(BN_mod_mul(dsa->g, dsa->g, dsa->g, dsa->p, bn_ctx.get()));
  EXPECT_EQ(a->encoding->param_cmp(a.get(), other_g.get()), 0);
  EXPECT_EQ(other_g->encoding->param_missing(other_g.get()), 0);
  // A copy into an envelope with other parameters is refused; equal ones are a success.
  EXPECT_EQ(EVP_PKEY_copy_parameters(other_g.get(), a.get()), 0);
  EXPECT_EVP_ERROR(kEvpReasonDifferentParameters, "crypto/fipsmodule/evp/evp");
  EXPECT_EQ(EVP_PKEY_copy_parameters(pub.get(), a.get()), 1);

  // Keys without a public value or parameters never compare equal.
  PkeyPtr bare =
      parse_spki(packaged_file("asymmetric/DER_Serialization/dsa_public_key_no_params.der"));
  PkeyPtr params_only(EVP_PKEY_new());
  ASSERT_EQ(EVP_PKEY_copy_parameters(params_only.get(), a.get()), 1);
  EXPECT_EQ(a->encoding->pub_cmp(params_only.get(), params_only.get()), 0);
  EXPECT_EQ(a->encoding->param_cmp(bare.get(), bare.get()), 0);
  EXPECT_EQ(a->encoding->param_missing(bare.get()), 1);
}

}  // namespace
}  // namespace tazu_lc
