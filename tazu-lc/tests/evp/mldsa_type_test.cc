// The ML-DSA key type: the committed known answers through the PKCS#8 seed and expanded
// forms and SubjectPublicKeyInfo, the published signatures verified in the message and
// external-mu forms, sizes, and refusals with their reasons.
#include "evp_test_util.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {
namespace {

// Seeds are wrapped into DER by small builders, parsed into envelopes, and then read back as raw
// bytes, rewritten DER and signatures that are compared with the rows of kSets and the records of
// ml_dsa.txt. The external-mu path computes the 64-byte representative in the test itself and
// hands it straight to the sign and verify slots of the ops table, while the message path goes
// through the shared helpers. Refusals are checked by reason and by the unit that recorded them,
// which shows the layer that stopped the input.
constexpr const char* kOpUnit = "crypto/fipsmodule/evp/p_pqdsa";
constexpr const char* kMldsaAsn1Unit = "crypto/evp_extra/p_pqdsa_asn1";

// spki_len is public_len plus 22 bytes of framing: 4 for the outer header, 13 for the algorithm
// sequence, 4 for the BIT STRING header and 1 for its unused-bits byte. For ML-DSA-44 that is 1312
// + 22 = 1334.
struct MlDsaSet {
  const char* section;
  int nid;
  uint8_t oid_last;  // 2.16.840.1.101.3.4.3.<n>
  size_t public_len, private_len, signature_len, spki_len;
};
// Later tests pick sets by position (0 is ML-DSA-44, 1 is ML-DSA-65, 2 is ML-DSA-87), so the order
// must stay.
constexpr MlDsaSet kSets[] = {
    {"ML-DSA-44", kNidMlDsa44, 0x11, 1312, 2560, 2420, 1334},
    {"ML-DSA-65", kNidMlDsa65, 0x12, 1952, 4032, 3309, 1974},
    {"ML-DSA-87", kNidMlDsa87, 0x13, 2592, 4896, 4627, 2614},
};

Bytes oid_of(const MlDsaSet& set) {
  // The first byte packs two arcs, 2 * 40 + 16 = 0x60, and 0x86 0x48 is 840 in base 128 (6 * 128 +
  // 72). The sets differ just in the last byte.
  return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03, set.oid_last};
}

// PrivateKeyInfo { 0, { OID }, OCTET STRING { inner } }.
Bytes pkcs8_with(const MlDsaSet& set, const Bytes& inner) {
  // The algorithm sequence holds the OID and no parameters. The caller supplies inner with its own
  // tag, which tells the parser the key form: 0x80 for a seed, 0x04 for an expanded key.
  return tlv(0x30, cat({{0x02, 0x01, 0x00}, tlv(0x30, tlv(0x06, oid_of(set))), tlv(0x04, inner)}));
}

Bytes seed_form(const MlDsaSet& set, const Bytes& seed) { return pkcs8_with(set, tlv(0x80, seed)); }

Bytes digest(const EVP_MD* md, const Bytes& in, unsigned len = 0) {
  // A len of 0 takes the digest's own size. SHAKE256 has a free output length, so mu_of asks for
  // 64, and that request goes in through out_len.
  Bytes out(len == 0 ? EVP_MD_size(md) : len);
  unsigned out_len = len;
  EXPECT_TRUE(EVP_Digest(in.data(), in.size(), out.data(), &out_len, md, nullptr));
  return out;
}

// FIPS 204's message representative of `msg` under `ctx` for the public key.
Bytes mu_of(const Bytes& pub, const Bytes& ctx, const Bytes& msg) {
  const Bytes tr = digest(EVP_shake256(), pub, 64);
  // The leading 0 marks the pure, not pre-hashed, form. The context length gets a single byte, so
  // ctx can hold at most 255 bytes. With an empty context and a 2-byte message, 64 + 2 + 0 + 2 =
  // 68 bytes are hashed.
  return digest(EVP_shake256(), cat({tr, {0, static_cast<uint8_t>(ctx.size())}, ctx, msg}), 64);
}

Bytes raw(const EVP_PKEY* key, bool secret) {
  size_t len = 0;
  // The slots are taken from the table directly so that one helper serves both halves; both follow
  // the same pattern of a size query and then a filling call.
  auto getter = secret ? key->encoding->get_priv_raw : key->encoding->get_pub_raw;
  EXPECT_TRUE(getter(key, nullptr, &len));
  Bytes out(len);
  EXPECT_TRUE(getter(key, out.data(), &len));
  return out;
}

std::vector<VectorRecord> committed(const std::string& block) {
  std::string error;
  std::vector<VectorRecord> out;
  for (VectorRecord& r : read_vector_file(own_test_data_dir() + "/ml_dsa.txt", &error)) {
    // Records without a seed are passed over because the callers build their keys from it. An
    // empty result fails the test and shows the reader's error, so a missing file cannot pass as
    // nothing to check.
    if (r.block == block && r.has("Seed")) out.push_back(std::move(r));
  }
  EXPECT_FALSE(out.empty()) << block << " " << error;
  return out;
}

// One external-mu operation through the table's slots.
int sign_mu(EVP_PKEY* key, Bytes* sig, const Bytes& mu) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t len = 0;
  // The size query runs first, and if it fails sig is left as it was. No init call is made: the
  // slot works on a context fresh from the key.
  if (!ctx->ops->sign(ctx.get(), nullptr, &len, mu.data(), mu.size())) return 0;
  sig->resize(len);
  return ctx->ops->sign(ctx.get(), sig->data(), &len, mu.data(), mu.size());
}
int verify_mu(EVP_PKEY* key, const Bytes& sig, const Bytes& mu) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The slot receives mu in place of the message, so no message hashing happens on this path. The
  // result is 1 for a match and 0 for a refusal.
  return ctx->ops->verify(ctx.get(), sig.data(), sig.size(), mu.data(), mu.size());
}

TEST(MlDsaTypeTest, CommittedKnownAnswersThroughTheKeyForms) {
  for (const MlDsaSet& set : kSets) {
    const auto records = committed(set.section);
    ASSERT_EQ(records.size(), 3u) << set.section;
    for (const VectorRecord& r : records) {
      SCOPED_TRACE(std::string(set.section) + " line " + std::to_string(r.line));
      // The seed form: 54 bytes for every set, written back unchanged.
      const Bytes der = seed_form(set, r.bytes("Seed"));
      // The count is 2 (outer header) + 3 (version) + 13 (algorithm) + 2 (OCTET STRING header) +
      // 34 (tagged 32-byte seed). The seed has the same length in each set, hence the same total.
      ASSERT_EQ(der.size(), 54u);
      PkeyPtr key = parse_pkcs8(der);
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(EVP_PKEY_id(key.get()), kEvpPkeyPqdsa);
      // The reported bits are those of the encoded public key, for example 8 * 1312 = 10496 for
      // ML-DSA-44.
      EXPECT_EQ(EVP_PKEY_bits(key.get()), static_cast<int>(8 * set.public_len));
      EXPECT_EQ(EVP_PKEY_size(key.get()), static_cast<int>(set.signature_len));
      const Bytes pub = raw(key.get(), false);
      const Bytes priv = raw(key.get(), true);
      // The full public key is optional in a record; the two hashes below are read from every one.
      if (r.has("PublicKey")) {
        EXPECT_EQ(to_hex(pub), r.at("PublicKey"));
      }
      EXPECT_EQ(to_hex(digest(EVP_sha3_256(), pub)), r.at("PublicKeyHash"));
      EXPECT_EQ(to_hex(digest(EVP_sha3_256(), priv)), r.at("PrivateKeyHash"));
      // Getting the same bytes back requires the envelope to keep the seed beside the expanded
      // key.
      EXPECT_EQ(pkcs8_of(key.get()), der);

      // SubjectPublicKeyInfo: the set's OID, no parameters, the public key.
      const Bytes spki = spki_of(key.get());
      EXPECT_EQ(spki.size(), set.spki_len);
      // The {0} in front of the key is the BIT STRING's count of unused bits.
      EXPECT_EQ(spki,
                tlv(0x30, cat({tlv(0x30, tlv(0x06, oid_of(set))), tlv(0x03, cat({{0}, pub}))})));
      PkeyPtr pub_key = parse_spki(spki);
      ASSERT_NE(pub_key, nullptr);
      EXPECT_EQ(key->encoding->pub_cmp(key.get(), pub_key.get()), 1);

      // The published signature (message form, empty context) verifies; ours too.
      if (r.has("Signature") && r.at("Context").empty()) {
        EXPECT_TRUE(
            verify_message(pub_key.get(), nullptr, r.bytes("Message"), r.bytes("Signature")));
      }
      const Bytes msg = {'m', 'l', '-', 'd', 's', 'a'};
      EXPECT_TRUE(
          verify_message(pub_key.get(), nullptr, msg, sign_message(key.get(), nullptr, msg)));

      // The expanded form reads (public key derived) and signs, but is not written.
      PkeyPtr expanded = parse_pkcs8(pkcs8_with(set, tlv(0x04, priv)));
      ASSERT_NE(expanded, nullptr);
      EXPECT_EQ(raw(expanded.get(), false), pub);
      EXPECT_TRUE(
          verify_message(pub_key.get(), nullptr, msg, sign_message(expanded.get(), nullptr, msg)));
      // The seed cannot be computed back from the expanded key, and the seed form is the one that
      // gets written, so nothing comes out.
      EXPECT_TRUE(pkcs8_of(expanded.get()).empty());
      EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, kMldsaAsn1Unit);
    }
  }
}

TEST(MlDsaTypeTest, ExternalMuFormAgainstTheOracleSignatures) {
  for (const MlDsaSet& set : kSets) {
    SCOPED_TRACE(set.section);
    const auto records = committed(std::string(set.section) + " oracle");
    ASSERT_EQ(records.size(), 1u);
    const VectorRecord& r = records[0];
    PkeyPtr key = parse_pkcs8(seed_form(set, r.bytes("Seed")));
    ASSERT_NE(key, nullptr);
    const Bytes pub = raw(key.get(), false);
    // The record's context enters through mu, which lets this path check signatures whose context
    // the message helper cannot express.
    const Bytes mu = mu_of(pub, r.bytes("Context"), r.bytes("Message"));
    Bytes sig = r.bytes("Signature");
    EXPECT_EQ(verify_mu(key.get(), sig, mu), 1);
    // Flipping one bit keeps the length valid (byte 1210 of 2420 for ML-DSA-44), so the refusal
    // comes from the signature check and not from the size check.
    sig[sig.size() / 2] ^= 1;
    EXPECT_EQ(verify_mu(key.get(), sig, mu), 0);
    EXPECT_EVP_ERROR(kEvpReasonInvalidSignature, kOpUnit);

    // A signature over the representative of (empty context, message) is a signature of
    // the message form.
    const Bytes msg = {'m', 'u'};
    Bytes mine;
    // The message form hashes internally, so its accepting this signature also proves that mu_of
    // builds the same representative.
    ASSERT_EQ(sign_mu(key.get(), &mine, mu_of(pub, {}, msg)), 1);
    EXPECT_EQ(mine.size(), set.signature_len);
    EXPECT_TRUE(verify_message(key.get(), nullptr, msg, mine));
  }
}

TEST(MlDsaTypeTest, SizesAndRefusals) {
  const MlDsaSet& set44 = kSets[0];
  const MlDsaSet& set65 = kSets[1];
  const Bytes seed(32, 0x5a);
  PkeyPtr key65 = parse_pkcs8(seed_form(set65, seed));
  PkeyPtr key44 = parse_pkcs8(seed_form(set44, seed));
  ASSERT_NE(key65, nullptr);
  ASSERT_NE(key44, nullptr);
  const Bytes mu(64, 3);

  // Signing: the size query gives the signature length; only that exact length is taken.
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key65.get(), nullptr));
  size_t len = 0;
  ASSERT_EQ(ctx->ops->sign(ctx.get(), nullptr, &len, mu.data(), mu.size()), 1);
  EXPECT_EQ(len, 3309u);
  // The buffer really holds 3310 bytes, so the larger stated length is true and is still refused:
  // the length must equal 3309, not merely reach it.
  Bytes sig(3310);
  for (const size_t stated : {3308u, 3310u}) {
    len = stated;
    EXPECT_EQ(ctx->ops->sign(ctx.get(), sig.data(), &len, mu.data(), mu.size()), 0);
    EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, kOpUnit);
  }
  EXPECT_EQ(ctx->ops->sign(ctx.get(), sig.data(), nullptr, mu.data(), mu.size()), 0);
  EXPECT_EQ(last_error().lib, kErrLibCrypto);
  ERR_clear_error();

  // Verification: a signature one byte short or long is refused before any work.
  Bytes sig44;
  ASSERT_EQ(sign_mu(key44.get(), &sig44, mu), 1);
  for (const size_t n : {2419u, 2421u}) {
    // Resizing to 2419 drops the last byte and to 2421 adds a zero; the rest is a genuine
    // signature over mu.
    Bytes wrong = sig44;
    wrong.resize(n);
    EXPECT_EQ(verify_mu(key44.get(), wrong, mu), 0);
    EXPECT_EVP_ERROR(kEvpReasonInvalidSignature, kOpUnit);
  }
  PkeyCtxPtr vctx(EVP_PKEY_CTX_new(key44.get(), nullptr));
  // The stated length is right, so the null pointer alone is reported, and with a different reason
  // than a bad signature.
  EXPECT_EQ(vctx->ops->verify(vctx.get(), nullptr, 2420, mu.data(), mu.size()), 0);
  EXPECT_EVP_ERROR(kEvpReasonMissingParameters, kOpUnit);

  // A public key cannot sign.
  PkeyPtr pub = parse_spki(spki_of(key44.get()));
  Bytes out;
  EXPECT_EQ(sign_mu(pub.get(), &out, mu), 0);
  EXPECT_EVP_ERROR(kEvpReasonNoKeySet, kOpUnit);

  // An envelope with a set but no key: key generation fills it; before, it neither
  // verifies nor compares, and its raw getters refuse.
  PkeyPtr empty(EVP_PKEY_new());
  // A refused set must leave the envelope untouched: its type is still 0 afterwards, whereas the
  // successful call below sets type and parameter set together.
  EXPECT_EQ(EVP_PKEY_pqdsa_set_params(empty.get(), 997), 0);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, kOpUnit);
  EXPECT_EQ(EVP_PKEY_id(empty.get()), 0);
  ASSERT_EQ(EVP_PKEY_pqdsa_set_params(empty.get(), kNidMlDsa44), 1);
  EXPECT_EQ(EVP_PKEY_id(empty.get()), kEvpPkeyPqdsa);
  // sig44 has the right length for this set, so the check reaches the missing key.
  EXPECT_EQ(verify_mu(empty.get(), sig44, mu), 0);
  EXPECT_EVP_ERROR(kEvpReasonNoKeySet, kOpUnit);
  // Tried with the empty envelope on either side; -2 means not comparable, as opposed to 0 for
  // different keys.
  EXPECT_EQ(empty->encoding->pub_cmp(empty.get(), key44.get()), -2);
  EXPECT_EQ(empty->encoding->pub_cmp(key44.get(), empty.get()), -2);
  len = 0;
  EXPECT_EQ(empty->encoding->get_pub_raw(empty.get(), nullptr, &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kMldsaAsn1Unit);
  EXPECT_EQ(empty->encoding->get_priv_raw(empty.get(), nullptr, &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonNotAPrivateKey, kMldsaAsn1Unit);
  EXPECT_TRUE(spki_of(empty.get()).empty());
  EXPECT_EVP_ERROR(kEvpReasonOperationNotSupportedForThisKeytype, kMldsaAsn1Unit);
  // The context takes the parameter set from the envelope it is built on, which is why generation
  // works here and fails for the context made by id below.
  PkeyCtxPtr gen(EVP_PKEY_CTX_new(empty.get(), nullptr));
  ASSERT_TRUE(EVP_PKEY_keygen_init(gen.get()));
  EVP_PKEY* fresh = nullptr;
  ASSERT_TRUE(EVP_PKEY_keygen(gen.get(), &fresh));
  PkeyPtr fresh_owner(fresh);
  EXPECT_EQ(EVP_PKEY_bits(fresh), 10496);
  // The 54-byte form shows that a generated key keeps its seed, just as a parsed one does.
  EXPECT_EQ(pkcs8_of(fresh).size(), 54u);
  // A context by id has no set to generate for.
  PkeyCtxPtr by_id(EVP_PKEY_CTX_new_id(kEvpPkeyPqdsa, nullptr));
  // The init step accepts a context without a set; the refusal comes at generation.
  ASSERT_TRUE(EVP_PKEY_keygen_init(by_id.get()));
  EVP_PKEY* none = nullptr;
  EXPECT_FALSE(EVP_PKEY_keygen(by_id.get(), &none));
  EXPECT_EVP_ERROR(kEvpReasonNoParametersSet, kOpUnit);

  // Raw getters: a buffer below the length is refused.
  len = 1311;
  Bytes small(1311);
  EXPECT_EQ(key44->encoding->get_pub_raw(key44.get(), small.data(), &len), 0);
  EXPECT_EVP_ERROR(kEvpReasonBufferTooSmall, "crypto/fipsmodule/evp/evp");

  // Comparisons across sets, sizes per set.
  EXPECT_EQ(key44->encoding->pub_cmp(key44.get(), key65.get()), 0);
  EXPECT_EQ(key44->encoding->pub_cmp(key44.get(), pub.get()), 1);
  PkeyPtr key87 = parse_pkcs8(seed_form(kSets[2], seed));
  EXPECT_EQ(EVP_PKEY_bits(key87.get()), 20736);
  EXPECT_EQ(EVP_PKEY_size(key87.get()), 4627);
}

TEST(MlDsaTypeTest, RefusedKeyForms) {
  const MlDsaSet& set = kSets[0];
  PkeyPtr key = parse_pkcs8(seed_form(set, Bytes(32, 1)));
  ASSERT_NE(key, nullptr);
  // The cases below reuse parts of a good key, so each broken encoding differs from a valid one in
  // a single respect.
  const Bytes pub = raw(key.get(), false);
  const Bytes priv = raw(key.get(), true);
  const Bytes oid = tlv(0x06, oid_of(set));
  // private_key picks the parser. unit names the layer expected to refuse: the short public key
  // gets past the DER parser and is stopped by the key code, the others are stopped in the ASN.1
  // unit.
  struct Case {
    const char* name;
    Bytes der;
    bool private_key;
    int reason;
    const char* unit;
  };
  // Two entries need a closer look. The bare arc strips the OID's tag and length (begin + 2) and
  // its last byte, leaving the 8 bytes shared by the sets. The cut-short seed announces 0x20 = 32
  // bytes but brings two.
  const Case cases[] = {
      {"SPKI with NULL parameters",
       tlv(0x30, cat({tlv(0x30, cat({oid, {0x05, 0x00}})), tlv(0x03, cat({{0}, pub}))})), false,
       kEvpReasonDecodeError, kMldsaAsn1Unit},
      {"SPKI public key one byte short",
       tlv(0x30, cat({tlv(0x30, oid), tlv(0x03, cat({{0}, Bytes(pub.begin(), pub.end() - 1)}))})),
       false, kEvpReasonInvalidBufferSize, "crypto/fipsmodule/pqdsa/pqdsa"},
      {"SPKI with the bare arc",
       tlv(0x30, cat({tlv(0x30, tlv(0x06, Bytes(oid.begin() + 2, oid.end() - 1))),
                      tlv(0x03, cat({{0}, pub}))})),
       false, kEvpReasonDecodeError, kMldsaAsn1Unit},
      {"seed of 31 bytes", seed_form(set, Bytes(31, 1)), true, kEvpReasonInvalidBufferSize,
       kMldsaAsn1Unit},
      {"seed of 33 bytes", seed_form(set, Bytes(33, 1)), true, kEvpReasonInvalidBufferSize,
       kMldsaAsn1Unit},
      {"expanded key one byte long", pkcs8_with(set, tlv(0x04, cat({priv, {0}}))), true,
       kEvpReasonInvalidBufferSize, kMldsaAsn1Unit},
      {"seed and expanded key together",
       pkcs8_with(set, tlv(0x30, cat({tlv(0x04, Bytes(32, 1)), tlv(0x04, priv)}))), true,
       kEvpReasonDecodeError, kMldsaAsn1Unit},
      {"seed element cut short", pkcs8_with(set, {0x80, 0x20, 1, 2}), true, kEvpReasonDecodeError,
       kMldsaAsn1Unit},
      {"PKCS#8 with parameters",
       tlv(0x30, cat({{0x02, 0x01, 0x00},
                      tlv(0x30, cat({oid, {0x05, 0x00}})),
                      tlv(0x04, tlv(0x80, Bytes(32, 1)))})),
       true, kEvpReasonDecodeError, kMldsaAsn1Unit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.private_key ? parse_pkcs8(c.der) : parse_spki(c.der), nullptr);
    EXPECT_EVP_ERROR(c.reason, c.unit);
  }
  // What follows the first element of the privateKey octets is not examined.
  EXPECT_NE(parse_pkcs8(pkcs8_with(set, cat({tlv(0x80, Bytes(32, 1)), {0x05, 0x00}}))), nullptr);
}

}  // namespace
}  // namespace tazu_lc
