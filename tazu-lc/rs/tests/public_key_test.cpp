// The wrapper's public-key half: the fifteen verification records against OpenSSL's
// signatures, key pairs loaded from DER and their signatures checked by OpenSSL, the EC
// key encodings with their refusal reasons, key agreement, and ML-KEM-768 with key pairs from
// the seeds of the committed known answers.

// The wrapper's headers come before OpenSSL's, whose macros share some of the library's
// names.
#include "tazu_lc_rs/agreement.hpp"
#include "tazu_lc_rs/kem.hpp"
#include "tazu_lc_rs/signature.hpp"

// Has to stand before the OpenSSL includes, since their headers read it to decide whether
// deprecated functions raise warnings.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "large_rsa_keys.hpp"
#include "pq/pq_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace rs = tazu_lc_rs;
namespace sig = tazu_lc_rs::signature;

// The leading :: selects OpenSSL's own type and free function, as the library under test has an
// EVP_PKEY of its own in namespace tazu_lc.
struct OsslKeyFree {
  void operator()(::EVP_PKEY* p) const { ::EVP_PKEY_free(p); }
};
using OsslKey = std::unique_ptr<::EVP_PKEY, OsslKeyFree>;

Bytes spki_of(::EVP_PKEY* key) {
  // With a null pointer passed in, OpenSSL allocates the buffer itself, and the caller frees it
  // after the copy.
  unsigned char* der = nullptr;
  const int len = ::i2d_PUBKEY(key, &der);
  // i2d functions return a negative length on failure. Treating that as 0 gives an empty result
  // instead of a reversed range.
  Bytes out(der, der + (len > 0 ? len : 0));
  ::OPENSSL_free(der);
  return out;
}

// Goes through an intermediate PKCS#8 object, which is a separate allocation and is freed apart
// from the DER buffer.
Bytes pkcs8_of(::EVP_PKEY* key) {
  ::PKCS8_PRIV_KEY_INFO* p8 = ::EVP_PKEY2PKCS8(key);
  unsigned char* der = nullptr;
  const int len = ::i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  ::OPENSSL_free(der);
  ::PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

// PKCS#1 RSAPublicKey / RSAPrivateKey, and the EC key's SEC1 point and ECPrivateKey.
Bytes rsa_public_der(::EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = ::i2d_PublicKey(key, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  ::OPENSSL_free(der);
  return out;
}

// The output is the key type's own private form without a PKCS#8 wrapper. It feeds
// KeyPair::from_der for RSA and the fallback of from_private_key_der for EC.
Bytes private_der(::EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int len = ::i2d_PrivateKey(key, &der);
  Bytes out(der, der + (len > 0 ? len : 0));
  ::OPENSSL_free(der);
  return out;
}

// The public point, uncompressed (04 X Y) or compressed (02/03 by Y's parity, then X).
Bytes ec_point(::EVP_PKEY* key, bool compressed = false) {
  unsigned char* out = nullptr;
  const size_t len = ::EVP_PKEY_get1_encoded_public_key(key, &out);
  Bytes bytes(out, out + len);
  ::OPENSSL_free(out);
  if (compressed) {
    // One byte is the format marker and the rest is X and Y in equal parts. A 65-byte P-256 point
    // gives (65 - 1) / 2 = 32, so the compressed copy has 33 bytes.
    const size_t field = (bytes.size() - 1) / 2;
    Bytes c(bytes.begin(), bytes.begin() + 1 + static_cast<long>(field));
    // The last byte of the uncompressed point is Y's lowest byte, so its low bit is the parity. An
    // odd Y gives 2 | 1 = 3 and an even one gives 2.
    c[0] = static_cast<uint8_t>(2 | (bytes.back() & 1));
    return c;
  }
  return bytes;
}

// OpenSSL's signature (digest name or null for Ed25519), PSS with a digest-long salt.
Bytes openssl_sign(::EVP_PKEY* key, const char* digest, const Bytes& msg, bool pss = false) {
  ::EVP_MD_CTX* md = ::EVP_MD_CTX_new();
  ::EVP_PKEY_CTX* pctx = nullptr;
  Bytes out;
  size_t len = 0;
  if (::EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, key, nullptr) == 1 &&
      (!pss || (::EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                ::EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1)) &&
      ::EVP_DigestSign(md, nullptr, &len, msg.data(), msg.size()) == 1) {
    // The first EVP_DigestSign call, with no output buffer, reports only an upper bound for the
    // length. The second call signs and sets the real length.
    out.resize(len);
    if (::EVP_DigestSign(md, out.data(), &len, msg.data(), msg.size()) == 1) {
      // A DER-encoded ECDSA signature is often shorter than the bound, so the spare bytes at the
      // end are cut off.
      out.resize(len);
    } else {
      // Any failure ends in an empty result, which callers see as a signature that does not
      // verify.
      out.clear();
    }
  }
  ::EVP_MD_CTX_free(md);
  return out;
}

// For PSS the salt length is read from the signature itself, so a pass shows that padding and
// digest agree but does not pin the salt length.
bool openssl_verify(::EVP_PKEY* key, const char* digest, const Bytes& msg, const Bytes& sig,
                    bool pss = false) {
  ::EVP_MD_CTX* md = ::EVP_MD_CTX_new();
  ::EVP_PKEY_CTX* pctx = nullptr;
  const bool ok =
      ::EVP_DigestVerifyInit_ex(md, &pctx, digest, nullptr, nullptr, key, nullptr) == 1 &&
      (!pss || (::EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
                ::EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) == 1)) &&
      ::EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size()) == 1;
  ::EVP_MD_CTX_free(md);
  return ok;
}

// A key from its PEM text.
::EVP_PKEY* rsa_from_pem(const char* pem) {
  ::BIO* bio = ::BIO_new_mem_buf(pem, -1);
  ::EVP_PKEY* key = ::PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  ::BIO_free(bio);
  return key;
}

::EVP_PKEY* shared_rsa(int bits) {
  // Keys are made once per size and reused by several tests, since generating RSA keys is slow.
  // The map keeps them for the whole run, so callers get a plain pointer and must not free it or
  // wrap it in OsslKey.
  static std::map<int, ::EVP_PKEY*>* keys = new std::map<int, ::EVP_PKEY*>();
  ::EVP_PKEY*& key = (*keys)[bits];
  if (key == nullptr) {
    // The largest sizes come made: OpenSSL's generator takes tens of seconds over them (and
    // rounds 8193 bits down to 8192).
    key = bits == 8192   ? rsa_from_pem(large_rsa_keys::kRsa8192Pem)
          : bits == 8193 ? rsa_from_pem(large_rsa_keys::kRsa8193Pem)
                         : ::EVP_RSA_gen(static_cast<unsigned>(bits));
  }
  // The range test depends on exact sizes, for example 8193 against 8192, so a key that came out
  // one bit off must show up here.
  EXPECT_EQ(::EVP_PKEY_get_bits(key), bits);
  return key;
}

const Bytes kMsg = {'t', 'l', 's', ' ', '1', '.', '3'};

// Sizes sit on and just outside the limits of the records. OpenSSL makes a signature for each key
// with the matching digest, so what differs from case to case is the key size.
TEST(WrapperSignature, RsaRecordsCheckTheModulusRange) {
  struct Case {
    int bits;
    bool fits_2048;
    bool fits_3072;
  };
  for (const Case c : {Case{2047, false, false}, Case{2048, true, false}, Case{3072, true, true},
                       Case{8192, true, true}, Case{8193, false, false}}) {
    SCOPED_TRACE(c.bits);
    ::EVP_PKEY* key = shared_rsa(c.bits);
    const Bytes pub = rsa_public_der(key);
    const Bytes s256 = openssl_sign(key, "SHA256", kMsg);
    const Bytes s384 = openssl_sign(key, "SHA384", kMsg);
    EXPECT_EQ(sig::RSA_PKCS1_2048_8192_SHA256.verify_sig(pub, kMsg, s256).has_value(), c.fits_2048);
    EXPECT_EQ(sig::RSA_PKCS1_2048_8192_SHA384.verify_sig(pub, kMsg, s384).has_value(), c.fits_2048);
    // The same SHA-384 signature is given to two records. With the 2048-bit key the record above
    // accepts it and this one refuses it, which leaves the lower limit as the only difference.
    EXPECT_EQ(sig::RSA_PKCS1_3072_8192_SHA384.verify_sig(pub, kMsg, s384).has_value(), c.fits_3072);
  }
}

TEST(WrapperSignature, AllRsaRecordsAgainstOpenSsl) {
  ::EVP_PKEY* key = shared_rsa(2048);
  const Bytes pub = rsa_public_der(key);
  struct Case {
    const rs::rsa::signature::RsaParameters* record;
    const char* digest;
    bool pss;
  };
  const Case kCases[] = {
      {&sig::RSA_PKCS1_2048_8192_SHA256, "SHA256", false},
      {&sig::RSA_PKCS1_2048_8192_SHA384, "SHA384", false},
      {&sig::RSA_PKCS1_2048_8192_SHA512, "SHA512", false},
      {&sig::RSA_PSS_2048_8192_SHA256, "SHA256", true},
      {&sig::RSA_PSS_2048_8192_SHA384, "SHA384", true},
      {&sig::RSA_PSS_2048_8192_SHA512, "SHA512", true},
  };
  for (const Case& c : kCases) {
    // The trace names the record, so a failure inside the loop shows which row of the table it
    // came from.
    SCOPED_TRACE(std::string(c.record->fmt()));
    Bytes s = openssl_sign(key, c.digest, kMsg, c.pss);
    EXPECT_TRUE(c.record->verify_sig(pub, kMsg, s).has_value());
    // One flipped bit leaves the length at 256 bytes, so the refusal comes from the signature
    // check and not from a length check.
    s[10] ^= 1;
    EXPECT_FALSE(c.record->verify_sig(pub, kMsg, s).has_value());
  }
  // A whole SubjectPublicKeyInfo is not an RSAPublicKey.
  EXPECT_FALSE(sig::RSA_PKCS1_2048_8192_SHA256
                   .verify_sig(spki_of(key), kMsg, openssl_sign(key, "SHA256", kMsg))
                   .has_value());
  EXPECT_EQ(sig::RSA_PSS_2048_8192_SHA256.fmt(), "RSA_PSS_2048_8192_SHA256");
}

TEST(WrapperSignature, RsaKeyPairsSignForOpenSsl) {
  ::EVP_PKEY* key = shared_rsa(2048);
  auto from_pkcs8 = rs::rsa::key::KeyPair::from_pkcs8(pkcs8_of(key));
  ASSERT_TRUE(from_pkcs8.has_value());
  auto from_der = rs::rsa::key::KeyPair::from_der(private_der(key));
  ASSERT_TRUE(from_der.has_value());
  // The pair's public key is the RSAPublicKey encoding, the same form that verify_sig takes, and
  // it must equal OpenSSL's bytes exactly.
  EXPECT_EQ(Bytes(from_der->public_key().begin(), from_der->public_key().end()),
            rsa_public_der(key));
  // 2048 bits divided by 8 give 256 bytes, which is also the size of the out buffers below.
  EXPECT_EQ(from_pkcs8->public_modulus_len(), 256u);

  struct Case {
    const rs::rsa::signature::RsaSignatureEncoding* encoding;
    const char* digest;
    bool pss;
  };
  for (const Case c :
       {Case{&sig::RSA_PKCS1_SHA256, "SHA256", false},
        Case{&sig::RSA_PKCS1_SHA384, "SHA384", false},
        Case{&sig::RSA_PKCS1_SHA512, "SHA512", false}, Case{&sig::RSA_PSS_SHA256, "SHA256", true},
        Case{&sig::RSA_PSS_SHA384, "SHA384", true}, Case{&sig::RSA_PSS_SHA512, "SHA512", true}}) {
    SCOPED_TRACE(std::string(c.encoding->name));
    Bytes out(256);
    // ASSERT stops the test here on failure, because the check that follows would otherwise look
    // at a buffer of zeros.
    ASSERT_TRUE(from_pkcs8->sign(*c.encoding, kMsg, out).has_value());
    EXPECT_TRUE(openssl_verify(key, c.digest, kMsg, out, c.pss));
  }
  // A wrong output length is an error, not a stop.
  Bytes small(255);
  EXPECT_FALSE(from_pkcs8->sign(sig::RSA_PKCS1_SHA256, kMsg, small).has_value());

  // Refusals.
  OsslKey small_key(::EVP_RSA_gen(1024));
  // The key parses and has the right type, so the refusal comes from the size limit in new_, which
  // reports Unspecified.
  EXPECT_EQ(rs::rsa::key::KeyPair::from_pkcs8(pkcs8_of(small_key.get())).error().display(),
            "Unspecified");
  OsslKey ec(::EVP_EC_gen("P-256"));
  EXPECT_EQ(rs::rsa::key::KeyPair::from_pkcs8(pkcs8_of(ec.get())).error().display(),
            "WrongAlgorithm");
  // The same three bytes give different reasons on the two paths: from_pkcs8 answers
  // InvalidEncoding, from_der answers UnexpectedError. Callers may depend on either, so both are
  // pinned.
  EXPECT_EQ(rs::rsa::key::KeyPair::from_pkcs8(Bytes{1, 2, 3}).error().display(), "InvalidEncoding");
  EXPECT_EQ(rs::rsa::key::KeyPair::from_der(Bytes{1, 2, 3}).error().display(), "UnexpectedError");
}

// The library's envelope of a PKCS#8 key, as the wrapper's owner of it.
rs::LcPkey library_envelope(const Bytes& pkcs8) {
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, pkcs8.data(), pkcs8.size());
  auto key = rs::LcPkey::make(tazu_lc::EVP_parse_private_key(&cbs));
  // ASSERT works only in functions that return void, so this helper can merely record a failure.
  // Its inputs must be keys the library can parse, since the next line dereferences the result.
  EXPECT_TRUE(key.has_value());
  return std::move(*key);
}

// KeyPair::new_ takes an envelope over: an RSA key of 2048 to 8192 bits, nothing else.
TEST(WrapperSignature, RsaKeyPairFromAnEnvelope) {
  ::EVP_PKEY* key = shared_rsa(2048);
  // library_envelope returns an owner and new_ takes it by value, so the pair ends up as the
  // holder of the key.
  auto pair = rs::rsa::key::KeyPair::new_(library_envelope(pkcs8_of(key)));
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(Bytes(pair->public_key().begin(), pair->public_key().end()), rsa_public_der(key));
  EXPECT_EQ(pair->public_modulus_len(), 256u);
  Bytes out(256);
  ASSERT_TRUE(pair->sign(sig::RSA_PKCS1_SHA256, kMsg, out).has_value());
  EXPECT_TRUE(openssl_verify(key, "SHA256", kMsg, out, false));

  OsslKey small_key(::EVP_RSA_gen(1024));
  EXPECT_EQ(
      rs::rsa::key::KeyPair::new_(library_envelope(pkcs8_of(small_key.get()))).error().display(),
      "Unspecified");
  OsslKey ec(::EVP_EC_gen("P-256"));
  // Here an EC key is Unspecified and not WrongAlgorithm, because the check that gives the finer
  // reason belongs to from_pkcs8, which this call skips.
  EXPECT_EQ(rs::rsa::key::KeyPair::new_(library_envelope(pkcs8_of(ec.get()))).error().display(),
            "Unspecified");
  // A new envelope holds no key at all. new_ must refuse it at the type check, before it asks for
  // a size or a public key.
  auto empty = rs::LcPkey::make(tazu_lc::EVP_PKEY_new());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(rs::rsa::key::KeyPair::new_(std::move(*empty)).error().display(), "Unspecified");
}

TEST(WrapperSignature, EcdsaRecordsAndKeyPairs) {
  struct Case {
    const char* group;
    const rs::ec::signature::EcdsaVerificationAlgorithm* record;
    const char* digest;
    const rs::ec::EcdsaSigningParams* signing;  // may be null
    // Length of the uncompressed point, one marker byte plus two coordinates: 1 + 2 * 32 = 65, 1 +
    // 2 * 48 = 97 and 1 + 2 * 66 = 133.
    size_t point_len;
  };
  const Case kCases[] = {
      {"P-256", &sig::ECDSA_P256_SHA256_ASN1, "SHA256", &sig::ECDSA_P256_SHA256_ASN1_SIGNING, 65},
      {"P-256", &sig::ECDSA_P256_SHA384_ASN1, "SHA384", nullptr, 65},
      {"P-384", &sig::ECDSA_P384_SHA256_ASN1, "SHA256", nullptr, 97},
      {"P-384", &sig::ECDSA_P384_SHA384_ASN1, "SHA384", &sig::ECDSA_P384_SHA384_ASN1_SIGNING, 97},
      {"P-521", &sig::ECDSA_P521_SHA256_ASN1, "SHA256", nullptr, 133},
      {"P-521", &sig::ECDSA_P521_SHA384_ASN1, "SHA384", nullptr, 133},
      {"P-521", &sig::ECDSA_P521_SHA512_ASN1, "SHA512", &sig::ECDSA_P521_SHA512_ASN1_SIGNING, 133},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.record->fmt()));
    OsslKey key(::EVP_EC_gen(c.group));
    const Bytes s = openssl_sign(key.get(), c.digest, kMsg);
    // The next three checks give the same key in different encodings: uncompressed point,
    // SubjectPublicKeyInfo and compressed point. The signature stays the same, so a failure points
    // at the key parser.
    EXPECT_TRUE(c.record->verify_sig(ec_point(key.get()), kMsg, s).has_value());
    EXPECT_TRUE(c.record->verify_sig(spki_of(key.get()), kMsg, s).has_value());
    EXPECT_TRUE(c.record->verify_sig(ec_point(key.get(), true), kMsg, s).has_value());
    EXPECT_FALSE(c.record->verify_sig(ec_point(key.get()), Bytes{'x'}, s).has_value());
    // Rows without signing params test verification only. The ones with params go on to load a
    // pair and sign.
    if (c.signing == nullptr) continue;
    auto pair = rs::ec::key_pair::EcdsaKeyPair::from_pkcs8(*c.signing, pkcs8_of(key.get()));
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->public_key().as_ref().size(), c.point_len);
    EXPECT_EQ(Bytes(pair->public_key().as_ref().begin(), pair->public_key().as_ref().end()),
              ec_point(key.get()));
    // ECDSA signatures can differ from one run to the next, so the result is checked by OpenSSL's
    // verifier and not compared byte for byte.
    auto ours = pair->sign(kMsg);
    ASSERT_TRUE(ours.has_value());
    EXPECT_TRUE(openssl_verify(key.get(), c.digest, kMsg,
                               Bytes(ours->as_ref().begin(), ours->as_ref().end())));
    // The bare ECPrivateKey loads too.
    EXPECT_TRUE(
        rs::ec::key_pair::EcdsaKeyPair::from_private_key_der(*c.signing, private_der(key.get()))
            .has_value());
    // The PKCS#8 form takes the first branch of from_private_key_der, while the bare form above
    // reaches its fallback. Together they cover both ways in.
    EXPECT_TRUE(
        rs::ec::key_pair::EcdsaKeyPair::from_private_key_der(*c.signing, pkcs8_of(key.get()))
            .has_value());
  }
  OsslKey p384(::EVP_EC_gen("P-384"));
  // The signature is good for the P-384 key and the digest matches, so the refusal rests on the
  // curve that the record expects.
  EXPECT_FALSE(sig::ECDSA_P256_SHA256_ASN1
                   .verify_sig(spki_of(p384.get()), kMsg, openssl_sign(p384.get(), "SHA256", kMsg))
                   .has_value());
  // This key is EC, so it passes the type check in from_pkcs8 and is refused later, when its curve
  // is compared. The Ed25519 key below fails at the type check itself, and both report
  // WrongAlgorithm.
  EXPECT_EQ(rs::ec::key_pair::EcdsaKeyPair::from_pkcs8(sig::ECDSA_P256_SHA256_ASN1_SIGNING,
                                                       pkcs8_of(p384.get()))
                .error()
                .display(),
            "WrongAlgorithm");
  OsslKey ed(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  EXPECT_EQ(rs::ec::key_pair::EcdsaKeyPair::from_pkcs8(sig::ECDSA_P256_SHA256_ASN1_SIGNING,
                                                       pkcs8_of(ed.get()))
                .error()
                .display(),
            "WrongAlgorithm");
  // The first two bytes are a valid DER SEQUENCE header for the three that follow. The outer frame
  // is therefore sound and the refusal comes from the content.
  EXPECT_EQ(rs::ec::key_pair::EcdsaKeyPair::from_pkcs8(sig::ECDSA_P256_SHA256_ASN1_SIGNING,
                                                       Bytes{0x30, 0x03, 1, 2, 3})
                .error()
                .display(),
            "InvalidEncoding");
}

TEST(WrapperSignature, EcdsaFixedForm) {
  // The fixed form (r || s) is not among the verifier's records; a record of that form
  // converts both ways.
  static const rs::ec::signature::EcdsaVerificationAlgorithm kFixed(
      rs::ec::AlgorithmId::P256, rs::digest::sha::SHA256, rs::ec::SignatureFormat::Fixed, "fixed");
  // params keeps only a pointer to kFixed, and so does the pair made from it, which works because
  // kFixed is static.
  const rs::ec::EcdsaSigningParams params{&kFixed};
  OsslKey key(::EVP_EC_gen("P-256"));
  auto pair = rs::ec::key_pair::EcdsaKeyPair::from_pkcs8(params, pkcs8_of(key.get()));
  ASSERT_TRUE(pair.has_value());
  // The DER form of r or s varies in length: 33 bytes when the top bit is set, since a zero byte
  // is added, and fewer than 32 when leading bytes are zero. Several rounds let the conversion
  // meet different lengths, and the fixed form must be 64 bytes each time.
  for (int i = 0; i < 8; i++) {
    auto s = pair->sign(kMsg);
    ASSERT_TRUE(s.has_value());
    ASSERT_EQ(s->len, 64u);
    EXPECT_TRUE(kFixed.verify_sig(pair->public_key().as_ref(), kMsg, s->as_ref()).has_value());
  }
  // 63 is not 2 * 32, so the conversion refuses the signature before the key is parsed.
  EXPECT_FALSE(kFixed.verify_sig(pair->public_key().as_ref(), kMsg, Bytes(63, 1)).has_value());
}

TEST(WrapperSignature, Ed25519) {
  OsslKey key(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  auto pair = rs::ed25519::Ed25519KeyPair::parse_pkcs8(pkcs8_of(key.get()));
  ASSERT_TRUE(pair.has_value());
  const Bytes raw(pair->public_key().as_ref().begin(), pair->public_key().as_ref().end());
  ASSERT_EQ(raw.size(), 32u);
  const auto s = pair->sign(kMsg);
  const Bytes sig_bytes(s.as_ref().begin(), s.as_ref().end());
  // Ed25519 signing is deterministic, so both libraries must produce the very same bytes for one
  // key and message.
  EXPECT_EQ(sig_bytes, openssl_sign(key.get(), nullptr, kMsg));
  EXPECT_TRUE(sig::ED25519.verify_sig(raw, kMsg, sig_bytes).has_value());
  // A SubjectPublicKeyInfo is longer than 32 bytes, which sends it down the parsing branch, while
  // the raw key above takes the direct one.
  EXPECT_TRUE(sig::ED25519.verify_sig(spki_of(key.get()), kMsg, sig_bytes).has_value());
  OsslKey x(::EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  // An X25519 public key also has 32 bytes, so nothing but the algorithm named in the structure
  // sets it apart.
  EXPECT_FALSE(sig::ED25519.verify_sig(spki_of(x.get()), kMsg, sig_bytes).has_value());
  EXPECT_EQ(sig::ED25519.fmt(), "EdDSAParameters");
  EXPECT_EQ(rs::ed25519::Ed25519KeyPair::parse_pkcs8(pkcs8_of(x.get())).error().display(),
            "WrongAlgorithm");
  EXPECT_EQ(rs::ed25519::Ed25519KeyPair::parse_pkcs8(Bytes{9, 9}).error().display(),
            "InvalidEncoding");
}

TEST(WrapperEcEncoding, ParseAndMarshal) {
  namespace enc = rs::ec::encoding;
  OsslKey p256(::EVP_EC_gen("P-256"));
  OsslKey p384(::EVP_EC_gen("P-384"));
  for (const Bytes& form :
       {ec_point(p256.get()), ec_point(p256.get(), true), spki_of(p256.get())}) {
    // The encoded length is added to the failure message to tell the three forms apart: 65 bytes,
    // 33 bytes, or the longer SubjectPublicKeyInfo.
    EXPECT_TRUE(enc::parse_ec_public_key(form, 415).has_value()) << form.size();
  }
  // A SubjectPublicKeyInfo names its curve, so a mismatch can be reported as WrongAlgorithm. The
  // bare P-384 point on the next line carries no name and is simply a wrong encoding for P-256.
  EXPECT_EQ(enc::parse_ec_public_key(spki_of(p384.get()), 415).error().display(), "WrongAlgorithm");
  EXPECT_EQ(enc::parse_ec_public_key(ec_point(p384.get()), 415).error().display(),
            "InvalidEncoding");
  OsslKey ed(::EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  EXPECT_EQ(enc::parse_ec_public_key(spki_of(ed.get()), 415).error().display(), "InvalidEncoding");
  Bytes off_curve = ec_point(p256.get());
  // Byte 0 is the marker, X fills 1 to 32 and Y fills 33 to 64, so offset 40 lies in Y. For a
  // given X the only other valid Y has the opposite parity, and this flip leaves the parity alone,
  // so the changed point cannot be on the curve.
  off_curve[40] ^= 1;
  auto refused = enc::parse_ec_public_key(off_curve, 415);
  ASSERT_FALSE(refused.has_value());
  // Either reason is accepted, so the test fixes that the point is refused without fixing which
  // step of the parser notices it.
  EXPECT_TRUE(refused.error().display() == "InvalidEncoding" ||
              refused.error().display() == "InconsistentComponents");
  // 0 is what curve_nid returns for an unknown id. The point itself is valid, so the refusal is
  // about the curve number.
  EXPECT_EQ(enc::parse_ec_public_key(ec_point(p256.get()), 0).error().display(), "Unspecified");
  OsslKey p224(::EVP_EC_gen("P-224"));
  // P-224 is not among the curves curve_nid can return, which shows that the parser itself is not
  // limited to the curves of the records.
  EXPECT_TRUE(enc::parse_ec_public_key(ec_point(p224.get()), 713).has_value());

  for (const auto& [group, len] : {std::pair{"P-256", size_t{65}}, std::pair{"P-384", size_t{97}},
                                   std::pair{"P-521", size_t{133}}}) {
    OsslKey k(::EVP_EC_gen(group));
    // The curve number follows from the point length in the table: 65 gives 415, 97 gives 715 and
    // 133 gives 716.
    auto ours = enc::parse_ec_public_key(spki_of(k.get()), len == 65 ? 415 : len == 97 ? 715 : 716);
    ASSERT_TRUE(ours.has_value());
    // Sized for the largest point, P-521. For the smaller curves only the start is filled, so the
    // returned count must say where the point ends.
    Bytes buffer(133);
    auto written = enc::sec1::marshal_sec1_public_point_into_buffer(buffer, *ours, false);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, len);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(len)), ec_point(k.get()));
    auto compressed = enc::sec1::marshal_sec1_public_point(*ours, true);
    ASSERT_TRUE(compressed.has_value());
    EXPECT_EQ(*compressed, ec_point(k.get(), true));
  }
  auto key = enc::parse_ec_public_key(ec_point(p256.get()), 415);
  // One byte less than the 65 that an uncompressed P-256 point needs, the closest size that must
  // still be refused.
  Bytes too_small(64);
  EXPECT_FALSE(
      enc::sec1::marshal_sec1_public_point_into_buffer(too_small, *key, false).has_value());
}

TEST(WrapperAgreement, X25519AndEcdhAgainstEachOtherAndOpenSsl) {
  namespace ag = rs::agreement;
  for (const ag::AgreementAlgorithm alg :
       {ag::X25519, ag::ECDH_P256, ag::ECDH_P384, ag::ECDH_P521}) {
    SCOPED_TRACE(static_cast<int>(alg.id));
    auto a = ag::PrivateKey::generate(alg);
    auto b = ag::PrivateKey::generate(alg);
    ASSERT_TRUE(a && b);
    // Both public keys are taken before the derivations, because derive_shared_secret consumes the
    // private key that is moved into it.
    auto a_pub = a->compute_public_key();
    auto b_pub = b->compute_public_key();
    ASSERT_TRUE(a_pub && b_pub);
    const Bytes a_bytes(a_pub->as_ref().begin(), a_pub->as_ref().end());
    const Bytes b_bytes(b_pub->as_ref().begin(), b_pub->as_ref().end());
    // The secret reaches the callback as a span. Copying it into a vector makes the value outlive
    // the callback, and that vector becomes the result.
    auto copy = [](std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); };
    auto s1 = ag::derive_shared_secret(std::move(*a), ag::PeerPublicKey{alg, b_bytes}, copy);
    auto s2 = ag::derive_shared_secret(std::move(*b), ag::PeerPublicKey{alg, a_bytes}, copy);
    ASSERT_TRUE(s1 && s2);
    EXPECT_EQ(*s1, *s2);
    // For ECDH the secret is as long as one field element, so P-521 gives 66 bytes from 521 bits
    // rounded up. X25519 always gives 32.
    const size_t want = alg.id == ag::AlgorithmId::X25519     ? 32
                        : alg.id == ag::AlgorithmId::EcdhP256 ? 32
                        : alg.id == ag::AlgorithmId::EcdhP384 ? 48
                                                              : 66;
    EXPECT_EQ(s1->size(), want);
  }

  // X25519 peer shares: 32 raw bytes, a SubjectPublicKeyInfo, wrong lengths, all zeros.
  OsslKey theirs(::EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  const Bytes their_spki = spki_of(theirs.get());
  // In an X25519 SubjectPublicKeyInfo the raw key is the final field, so its last 32 bytes are the
  // key.
  const Bytes their_raw(their_spki.end() - 32, their_spki.end());
  auto copy = [](std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); };
  auto mine = ag::PrivateKey::generate(ag::X25519);
  auto my_pub = mine->compute_public_key();
  auto raw_secret = ag::derive_shared_secret(std::move(*mine), {ag::X25519, their_raw}, copy);
  ASSERT_TRUE(raw_secret.has_value());
  ::EVP_PKEY_CTX* ctx = ::EVP_PKEY_CTX_new(theirs.get(), nullptr);
  // OpenSSL computes the secret from the opposite side, with its own private key and this
  // wrapper's public key. Equal results show that the two libraries agree, which the loop above
  // cannot show.
  OsslKey my_pub_there(
      ::EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, my_pub->as_ref().data(), 32));
  size_t len = 32;
  Bytes expected(32);
  // OpenSSL requires this order: initialise the context, set the peer, then derive. len holds the
  // buffer's room on entry.
  ASSERT_EQ(::EVP_PKEY_derive_init(ctx), 1);
  ASSERT_EQ(::EVP_PKEY_derive_set_peer(ctx, my_pub_there.get()), 1);
  ASSERT_EQ(::EVP_PKEY_derive(ctx, expected.data(), &len), 1);
  ::EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(*raw_secret, expected);

  // The 31 and 33 byte shares miss the length by one on either side. The 32 zero bytes have the
  // right length, so their refusal has to rest on something else.
  for (const Bytes& bad : {Bytes(31, 1), Bytes(33, 1), Bytes(32, 0)}) {
    // A fresh private key is generated for each attempt, since the derivation consumes it even
    // when the peer's share is refused.
    auto k = ag::PrivateKey::generate(ag::X25519);
    EXPECT_FALSE(ag::derive_shared_secret(std::move(*k), {ag::X25519, bad}, copy).has_value());
  }
  auto k = ag::PrivateKey::generate(ag::X25519);
  EXPECT_TRUE(ag::derive_shared_secret(std::move(*k), {ag::X25519, their_spki}, copy).has_value());

  // EC: a compressed P-256 point is taken; a P-384 point on a P-256 key and a share tagged
  // with another algorithm are refused.
  OsslKey p256(::EVP_EC_gen("P-256"));
  OsslKey p384(::EVP_EC_gen("P-384"));
  auto e1 = ag::PrivateKey::generate(ag::ECDH_P256);
  EXPECT_TRUE(
      ag::derive_shared_secret(std::move(*e1), {ag::ECDH_P256, ec_point(p256.get(), true)}, copy)
          .has_value());
  auto e2 = ag::PrivateKey::generate(ag::ECDH_P256);
  EXPECT_FALSE(ag::derive_shared_secret(std::move(*e2), {ag::ECDH_P256, ec_point(p384.get())}, copy)
                   .has_value());
  auto e3 = ag::PrivateKey::generate(ag::ECDH_P256);
  // The point is a valid one on the private key's own curve, so the tag is the only thing left to
  // refuse.
  EXPECT_FALSE(ag::derive_shared_secret(std::move(*e3), {ag::ECDH_P384, ec_point(p256.get())}, copy)
                   .has_value());
}

TEST(WrapperKem, MlKem768BothSides) {
  namespace kem = rs::kem;
  auto dk = kem::DecapsulationKey::generate(kem::ML_KEM_768);
  ASSERT_TRUE(dk.has_value());
  // Taking the public half leaves dk usable, and it decapsulates further down.
  const kem::EncapsulationKey ek = dk->to_encapsulation_key();
  auto encoded = ek.encoded_public_key();
  ASSERT_TRUE(encoded.has_value());
  ASSERT_EQ(encoded->as_ref().size(), 1184u);
  // The bytes are encoded afresh for this call, so the result has to own them and not point into
  // the key.
  EXPECT_TRUE(encoded->is_owned());

  // The public key is rebuilt from its encoding, as a remote peer would do it, so the round trip
  // covers the byte form as well.
  auto peer = kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, encoded->as_ref());
  ASSERT_TRUE(peer.has_value());
  auto sent = peer->encapsulate();
  ASSERT_TRUE(sent.has_value());
  ASSERT_EQ(sent->ciphertext.as_ref().size(), 1088u);
  ASSERT_EQ(sent->secret.bytes().size(), 32u);
  const Bytes ct(sent->ciphertext.as_ref().begin(), sent->ciphertext.as_ref().end());
  const Bytes expected(sent->secret.bytes().begin(), sent->secret.bytes().end());

  // borrowed keeps no copy, so ct has to stay alive through the call. The owned form is used below
  // for the tampered ciphertext.
  auto got = dk->decapsulate(kem::Ciphertext::borrowed(ct));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(Bytes(got->bytes().begin(), got->bytes().end()), expected);

  Bytes tampered = ct;
  // The length stays at 1088 bytes, so only the content is wrong and the decapsulation still runs
  // to its end.
  tampered[100] ^= 1;
  auto rejected = dk->decapsulate(kem::Ciphertext::owned(tampered));
  ASSERT_TRUE(rejected.has_value());  // implicit rejection: a secret, another one
  EXPECT_EQ(rejected->bytes().size(), 32u);
  // A caller cannot tell from the result that the ciphertext was altered. The two sides merely
  // hold different secrets.
  EXPECT_NE(Bytes(rejected->bytes().begin(), rejected->bytes().end()), expected);

  for (const size_t bad : {1183u, 1185u}) {
    EXPECT_FALSE(kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, Bytes(bad, 1)).has_value());
  }
  // One byte short of 1088 is a real error, unlike altered content of the right length. The
  // temporary lives until the end of the full expression, so borrowing from it here is valid.
  EXPECT_FALSE(dk->decapsulate(kem::Ciphertext::borrowed(Bytes(1087, 0))).has_value());
}

// A key pair from a seed of the committed known answers (an independent implementation):
// its public key, and the secrets of the recorded ciphertexts, valid and rejected.
TEST(WrapperKem, MlKem768FromAKnownAnswerSeed) {
  namespace kem = rs::kem;
  const auto records = tazu_lc::pq_test::records_of("ml_kem.txt", "ML-KEM-768");
  // With no records the loop below would pass without checking anything, and records[0] at the end
  // would not exist.
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    SCOPED_TRACE(r.line);
    auto dk = kem::DecapsulationKey::from_seed(kem::ML_KEM_768, r.bytes("Seed"));
    ASSERT_TRUE(dk.has_value());
    auto encoded = dk->to_encapsulation_key().encoded_public_key();
    ASSERT_TRUE(encoded.has_value());
    const Bytes pk(encoded->as_ref().begin(), encoded->as_ref().end());
    // The hash is checked for each record, while the full key is compared only in records that
    // contain it.
    EXPECT_EQ(tazu_lc::pq_test::sha3_256(pk), r.bytes("PublicKeyHash"));
    if (r.has("PublicKey")) {
      EXPECT_EQ(pk, r.bytes("PublicKey"));
    }
    // Each pair names a ciphertext field and the field with its expected secret. The rejected
    // secret can be compared too, since ML-KEM derives it from the seed and the ciphertext without
    // fresh randomness.
    for (const auto& [ciphertext, secret] :
         {std::pair{"Ciphertext", "SharedSecret"}, std::pair{"BadCiphertext", "RejectedSecret"}}) {
      // A record may hold just one kind of ciphertext, so a field that is absent is skipped and is
      // not a failure.
      if (!r.has(ciphertext)) continue;
      auto got = dk->decapsulate(kem::Ciphertext::owned(r.bytes(ciphertext)));
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(Bytes(got->bytes().begin(), got->bytes().end()), r.bytes(secret)) << ciphertext;
    }
  }
  const Bytes seed = records[0].bytes("Seed");
  // An ML-KEM seed has 64 bytes, so these are an empty seed and one byte too few or too many.
  for (const size_t bad : {0u, 63u, 65u}) {
    // The min keeps the end of the range inside the seed: for 65 it copies all 64 bytes, and the
    // resize adds a single byte of value 1. For 0 and 63 it just takes a prefix.
    Bytes other(seed.begin(), seed.begin() + std::min(bad, seed.size()));
    other.resize(bad, 1);
    EXPECT_FALSE(kem::DecapsulationKey::from_seed(kem::ML_KEM_768, other).has_value()) << bad;
  }
}

}  // namespace
