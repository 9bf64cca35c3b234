// SubjectPublicKeyInfo and PKCS#8 parsing: the frame, the algorithm lookup and the
// per-type decoders' refusals, on DER built by hand around keys made here and by OpenSSL,
// and the published key files of every type read and written back.
#include "evp_test_util.h"

namespace tazu_lc {
namespace {

constexpr const char* kParseAsn1Unit = "crypto/evp_extra/evp_asn1";

const Bytes kEd25519Oid = tlv(0x06, {0x2b, 0x65, 0x70});
const Bytes kX25519Oid = tlv(0x06, {0x2b, 0x65, 0x6e});
const Bytes kRsaOid = tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01});
const Bytes kNull = {0x05, 0x00};

Bytes spki(const Bytes& algorithm, const Bytes& bits, uint8_t unused = 0) {
  return tlv(0x30, cat({tlv(0x30, algorithm), tlv(0x03, cat({{unused}, bits}))}));
}

Bytes pkcs8(uint8_t version, const Bytes& algorithm, const Bytes& private_key,
            const Bytes& extra = {}) {
  return tlv(0x30,
             cat({tlv(0x02, {version}), tlv(0x30, algorithm), tlv(0x04, private_key), extra}));
}

Bytes raw_public(const EVP_PKEY* key) {
  Bytes out(32);
  size_t len = out.size();
  EXPECT_TRUE(EVP_PKEY_get_raw_public_key(key, out.data(), &len));
  return out;
}

Bytes raw_private(const EVP_PKEY* key) {
  Bytes out(32);
  size_t len = out.size();
  EXPECT_TRUE(key->encoding->get_priv_raw(key, out.data(), &len));
  return out;
}

TEST(ParsePublicKeyTest, FrameRules) {
  PkeyPtr ed = generate_key(kEvpPkeyEd25519);
  const Bytes pub = raw_public(ed.get());
  Bytes good = spki(kEd25519Oid, pub);

  // Two extra bytes after the structure: parsed, reader left on them.
  Bytes with_tail = cat({good, {0xaa, 0xbb}});
  CBS cbs;
  CBS_init(&cbs, with_tail.data(), with_tail.size());
  PkeyPtr key(EVP_parse_public_key(&cbs));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(CBS_len(&cbs), 2u);
  EXPECT_EQ(raw_public(key.get()), pub);

  struct Case {
    const char* name;
    Bytes der;
    int reason;
  };
  const Case kCases[] = {
      {"byte after the BIT STRING",
       tlv(0x30, cat({tlv(0x30, kEd25519Oid), tlv(0x03, cat({{0}, pub})), {0x05, 0x00}})),
       kEvpReasonDecodeError},
      {"unused bits", spki(kEd25519Oid, pub, 1), kEvpReasonDecodeError},
      {"empty BIT STRING", tlv(0x30, cat({tlv(0x30, kEd25519Oid), tlv(0x03, {})})),
       kEvpReasonDecodeError},
      {"no BIT STRING", tlv(0x30, tlv(0x30, kEd25519Oid)), kEvpReasonDecodeError},
      {"empty OID selects HMAC, which has no decoder", spki(tlv(0x06, {}), pub),
       kEvpReasonUnsupportedAlgorithm},
      {"unknown OID", spki(tlv(0x06, {0x2b, 0x65, 0x6f}), pub), kEvpReasonUnsupportedAlgorithm},
      {"KEM marker OID", spki(tlv(0x06, Bytes(11, 0xff)), pub), kEvpReasonUnsupportedAlgorithm},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CBS in;
    CBS_init(&in, c.der.data(), c.der.size());
    EXPECT_EQ(EVP_parse_public_key(&in), nullptr);
    EXPECT_EVP_ERROR(c.reason, kParseAsn1Unit);
  }
}

TEST(ParsePublicKeyTest, X500RsaOidIsReadAsRsa) {
  PkeyPtr rsa = parse_spki(shared_rsa_2048().spki);
  ASSERT_NE(rsa, nullptr);
  CBB cbb;
  uint8_t* der = nullptr;
  size_t len = 0;
  ASSERT_TRUE(CBB_init(&cbb, 0) && RSA_marshal_public_key(&cbb, EVP_PKEY_get0_RSA(rsa.get())) &&
              CBB_finish(&cbb, &der, &len));
  const Bytes rsa_public(der, der + len);
  (OPENSSL_free)(der);
  PkeyPtr x500 = parse_spki(spki(tlv(0x06, {0x55, 0x08, 0x01, 0x01}), rsa_public));
  ASSERT_NE(x500, nullptr);
  EXPECT_EQ(EVP_PKEY_id(x500.get()), kEvpPkeyRsa);
  EXPECT_EQ(rsa->encoding->pub_cmp(rsa.get(), x500.get()), 1);
  // No parameters and NULL parameters both load as RSA.
  EXPECT_NE(parse_spki(spki(kRsaOid, rsa_public)), nullptr);
  EXPECT_NE(parse_spki(spki(cat({kRsaOid, kNull}), rsa_public)), nullptr);
  // A byte after the RSAPublicKey is refused by the RSA decoder.
  EXPECT_EQ(parse_spki(spki(cat({kRsaOid, kNull}), cat({rsa_public, {0}}))), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_rsa_asn1");
}

TEST(ParsePrivateKeyTest, FrameRules) {
  PkeyPtr ed = generate_key(kEvpPkeyEd25519);
  const Bytes seed = raw_private(ed.get());
  const Bytes pub = raw_public(ed.get());
  const Bytes inner = tlv(0x04, seed);
  const Bytes attributes = tlv(0xa0, tlv(0x30, {0x06, 0x01, 0x2a}));
  const Bytes public_field = tlv(0x81, cat({{0}, pub}));

  struct Case {
    const char* name;
    Bytes der;
    int reason;  // 0: parses
  };
  Bytes other_pub = pub;
  other_pub[0] ^= 1;
  const Case kCases[] = {
      {"version 0", pkcs8(0, kEd25519Oid, inner), 0},
      {"version 0 with attributes", pkcs8(0, kEd25519Oid, inner, attributes), 0},
      {"version 1 with attributes and public key",
       pkcs8(1, kEd25519Oid, inner, cat({attributes, public_field})), 0},
      {"version 2", pkcs8(2, kEd25519Oid, inner), kEvpReasonDecodeError},
      {"version 0 with a public key", pkcs8(0, kEd25519Oid, inner, public_field),
       kEvpReasonDecodeError},
      {"version 1, public key of another seed",
       pkcs8(1, kEd25519Oid, inner, tlv(0x81, cat({{0}, other_pub}))), kEvpReasonDecodeError},
      {"version 1, 31-byte public key",
       pkcs8(1, kEd25519Oid, inner, tlv(0x81, cat({{0}, Bytes(pub.begin(), pub.end() - 1)}))),
       kEvpReasonDecodeError},
      {"version 1, public key with unused bits",
       pkcs8(1, kEd25519Oid, inner, tlv(0x81, cat({{1}, pub}))), kEvpReasonDecodeError},
      {"seed not wrapped in a second OCTET STRING", pkcs8(0, kEd25519Oid, seed),
       kEvpReasonDecodeError},
      {"NULL parameters", pkcs8(0, cat({kEd25519Oid, kNull}), inner), kEvpReasonDecodeError},
      {"unknown OID", pkcs8(0, tlv(0x06, {0x2b, 0x65, 0x6f}), inner),
       kEvpReasonUnsupportedAlgorithm},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PkeyPtr key = parse_pkcs8(c.der);
    if (c.reason == 0) {
      ASSERT_NE(key, nullptr);
      EXPECT_EQ(raw_public(key.get()), pub);
      EXPECT_EQ(raw_private(key.get()), seed);
    } else {
      EXPECT_EQ(key, nullptr);
      EXPECT_EQ(last_error().reason, c.reason);
      ERR_clear_error();
    }
  }
}

TEST(ParsePrivateKeyTest, RsaParameterAndPublicKeyRules) {
  // The RSAPrivateKey of OpenSSL's PKCS#8, rebuilt around.
  const Bytes rsa_private = pkcs8_private_key(shared_rsa_2048().pkcs8);
  ASSERT_FALSE(rsa_private.empty());
  EXPECT_NE(parse_pkcs8(pkcs8(0, cat({kRsaOid, kNull}), rsa_private)), nullptr);
  EXPECT_EQ(parse_pkcs8(pkcs8(0, kRsaOid, rsa_private)), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_rsa_asn1");
  EXPECT_EQ(parse_pkcs8(pkcs8(1, cat({kRsaOid, kNull}), rsa_private, tlv(0x81, {0, 1}))), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonDecodeError, "crypto/evp_extra/p_rsa_asn1");
  // The same for RSA-PSS takes the public key without looking at it.
  const Bytes pss_oid = tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0a});
  PkeyPtr pss = parse_pkcs8(pkcs8(1, pss_oid, rsa_private, tlv(0x81, {0, 1})));
  ASSERT_NE(pss, nullptr);
  EXPECT_EQ(EVP_PKEY_id(pss.get()), kEvpPkeyRsaPss);
}

TEST(ParsePrivateKeyTest, TypesWithoutPrivateDecoderAreUnsupported) {
  // A DH AlgorithmIdentifier: the DH table has no private-key decoder.
  const Bytes dh_oid = tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01});
  EXPECT_EQ(parse_pkcs8(pkcs8(0, dh_oid, tlv(0x02, {5}))), nullptr);
  EXPECT_EVP_ERROR(kEvpReasonUnsupportedAlgorithm, kParseAsn1Unit);
}

// The packaged key files of every type the layer reads: each loads as its type and size,
// and is written back byte for byte; the encrypted PKCS#8 files are not keys here.
TEST(ParseKeyFilesTest, PublishedKeyFilesOfEveryType) {
  struct File {
    const char* path;
    bool private_key;
    int type;
    int bits;
  };
  const File files[] = {
      {"DER_Serialization/unenc-rsa-pkcs8.der", true, kEvpPkeyRsa, 1024},
      {"DER_Serialization/unenc-rsa-pkcs8.pub.der", false, kEvpPkeyRsa, 1024},
      {"DER_Serialization/rsa_public_key.der", false, kEvpPkeyRsa, 2048},
      {"DER_Serialization/ec_public_key.der", false, kEvpPkeyEc, 256},
      {"DER_Serialization/unenc-dsa-pkcs8.der", true, kEvpPkeyDsa, 1024},
      {"DER_Serialization/unenc-dsa-pkcs8.pub.der", false, kEvpPkeyDsa, 1024},
      {"DER_Serialization/dsa_public_key.der", false, kEvpPkeyDsa, 2048},
      {"DH/dhpub.der", false, kEvpPkeyDh, 1024},
      {"Ed25519/ed25519-pkcs8.der", true, kEvpPkeyEd25519, 253},
      {"Ed25519/ed25519-pub.der", false, kEvpPkeyEd25519, 253},
      {"X25519/x25519-pkcs8.der", true, kEvpPkeyX25519, 253},
      {"X25519/x25519-pub.der", false, kEvpPkeyX25519, 253},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.path);
    const Bytes der = packaged_file(std::string("asymmetric/") + f.path);
    ASSERT_FALSE(der.empty());
    PkeyPtr key = f.private_key ? parse_pkcs8(der) : parse_spki(der);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_id(key.get()), f.type);
    EXPECT_EQ(EVP_PKEY_bits(key.get()), f.bits);
    EXPECT_EQ(f.private_key ? pkcs8_of(key.get()) : spki_of(key.get()), der);
  }
  for (const char* encrypted : {"Ed25519/ed25519-pkcs8-enc.der", "X25519/x25519-pkcs8-enc.der",
                                "DER_Serialization/enc-rsa-pkcs8.der"}) {
    SCOPED_TRACE(encrypted);
    EXPECT_EQ(parse_pkcs8(packaged_file(std::string("asymmetric/") + encrypted)), nullptr);
    EXPECT_EVP_ERROR(kEvpReasonDecodeError, kParseAsn1Unit);
  }
}

// The DER inside a PEM file's armour.
Bytes pem_body(const Bytes& pem) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string text(pem.begin(), pem.end());
  const size_t begin = text.find('\n', text.find("-----BEGIN "));
  const size_t end = text.find("-----END ");
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = begin; i < end; ++i) {
    const size_t v = kAlphabet.find(text[i]);
    if (v == std::string_view::npos) continue;  // line breaks and padding
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
  }
  return out;
}

// The package's PKCS#8 files that it ships only as PEM: the keys of the types and curves the
// layer knows load, with RSA-PSS parameters of every form RFC 4055 allows, and what we write
// (RSA-PSS keys are read only) reads back as the same key; curves outside the table, explicit curve
// parameters, an unknown algorithm and encrypted files are refused.
TEST(ParseKeyFilesTest, PemOnlyPkcs8FilesOfThePackage) {
  struct File {
    const char* name;
    int type;  // 0: refused
    int bits;
  };
  const File files[] = {
      {"ec_private_key.pem", kEvpPkeyEc, 256},
      {"ecc_private_with_rfc5915_ext.pem", kEvpPkeyEc, 256},
      {"unenc-rsa-pkcs8.pem", kEvpPkeyRsa, 1024},
      {"unenc-dsa-pkcs8.pem", kEvpPkeyDsa, 1024},
      {"rsa_pss_2048.pem", kEvpPkeyRsaPss, 2048},
      {"rsa_pss_2048_hash.pem", kEvpPkeyRsaPss, 2048},
      {"rsa_pss_2048_hash_mask.pem", kEvpPkeyRsaPss, 2048},
      {"rsa_pss_2048_hash_mask_diff.pem", kEvpPkeyRsaPss, 2048},
      {"rsa_pss_2048_hash_mask_salt.pem", kEvpPkeyRsaPss, 2048},
      {"ec_oid_not_in_reg_private_2.pkcs8.pem", 0, 0},
      {"private.pem", 0, 0},  // brainpoolP384r1, given by its explicit parameters
      {"nodompar_private.pkcs8.pem", 0, 0},
      {"withdompar_private.pkcs8.pem", 0, 0},
      {"bad-oid-dsa-key.pem", 0, 0},
      {"enc-rsa-pkcs8.pem", 0, 0},
      {"enc2-rsa-pkcs8.pem", 0, 0},
      {"ec_private_key_encrypted.pem", 0, 0},
      {"pkcs12_s2k_pem-X_9607.pem", 0, 0},
  };
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const Bytes der = pem_body(packaged_file(std::string("asymmetric/PKCS8/") + f.name));
    ASSERT_GT(der.size(), 32u);
    PkeyPtr key = parse_pkcs8(der);
    if (f.type == 0) {
      EXPECT_EQ(key, nullptr);
      ERR_clear_error();
      continue;
    }
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_id(key.get()), f.type);
    EXPECT_EQ(EVP_PKEY_bits(key.get()), f.bits);
    if (f.type == kEvpPkeyRsaPss) {
      // The RSA-PSS type reads keys but has no writer.
      EXPECT_TRUE(pkcs8_of(key.get()).empty());
      ERR_clear_error();
      continue;
    }
    PkeyPtr again = parse_pkcs8(pkcs8_of(key.get()));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(key->encoding->pub_cmp(key.get(), again.get()), 1);
    EXPECT_EQ(pkcs8_of(again.get()), pkcs8_of(key.get()));
  }
}

}  // namespace
}  // namespace tazu_lc
