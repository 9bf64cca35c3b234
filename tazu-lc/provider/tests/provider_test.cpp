// The provider algorithm by algorithm, against OpenSSL's default provider as the oracle:
// a context on the provider and "base" computes, the default context checks (and the
// other way round for what only verifies or opens).

#include "tazu_lc_provider/provider.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "provider_test_util.hpp"

namespace tazu_lc_provider_tests {
namespace {

using Bytes = std::vector<unsigned char>;

// Draws from the default context, so making test data does not move the provider's random_bytes
// counter.
Bytes random_bytes(size_t n) {
  Bytes out(n);
  if (n > 0) {
    EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  }
  return out;
}

// Names the provider that serves a digest, or "" when the fetch fails. The name belongs to the
// provider, so it is copied before the digest is released.
std::string provider_of_md(OSSL_LIB_CTX* ctx, const char* name) {
  EVP_MD* md = EVP_MD_fetch(ctx, name, nullptr);
  if (md == nullptr) return "";
  std::string out = OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md));
  EVP_MD_free(md);
  return out;
}

// Checks the separation both ways: the provider's context cannot reach the default provider, and
// the default context cannot reach this one.
TEST(ProviderContext, HoldsOnlyTheProviderAndBase) {
  OSSL_LIB_CTX* ctx = ours();
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "tazu-lc"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "base"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "default"), 0);
  EXPECT_EQ(provider_of_md(ctx, "SHA256"), "tazu-lc");
  // Nothing falls back to another provider: what this one lacks is missing.
  ERR_set_mark();
  EXPECT_EQ(provider_of_md(ctx, "MD5"), "");
  // Asking for the default provider by property must fail as well, even though the digest's name
  // exists here.
  EVP_MD* from_default = EVP_MD_fetch(ctx, "SHA256", "provider=default");
  EXPECT_EQ(from_default, nullptr);
  EVP_MD_free(from_default);
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(ctx, "AES-128-CBC", nullptr);
  EXPECT_EQ(cbc, nullptr);
  EVP_CIPHER_free(cbc);
  ERR_pop_to_mark();
  // The default context knows nothing of it.
  EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "tazu-lc"), 0);
  EXPECT_EQ(provider_of_md(nullptr, "SHA256"), "default");
}

// The public and the private generator of the context are separate instances, so both are drawn
// from. Together the calls ask for 48 + 48 = 96 bytes; the bound is a minimum because the
// context's generators may draw more for themselves.
TEST(ProviderContext, RandomBytesComeFromTheLibrary) {
  const auto before = tazu_lc_provider::counters().random_bytes;
  unsigned char a[48] = {}, b[48] = {};
  ASSERT_EQ(RAND_bytes_ex(ours(), a, sizeof a, 0), 1);
  ASSERT_EQ(RAND_priv_bytes_ex(ours(), b, sizeof b, 0), 1);
  EXPECT_NE(Bytes(a, a + 48), Bytes(b, b + 48));
  EXPECT_GE(tazu_lc_provider::counters().random_bytes - before, 96u);
}

// Empty means failure; no real digest is empty, so the tests can tell the two apart.
Bytes digest(OSSL_LIB_CTX* ctx, const char* name, const Bytes& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_digest(ctx, name, nullptr, message.data(), message.size(), out, &len) != 1) return {};
  return Bytes(out, out + len);
}

TEST(ProviderDigests, AgreeWithOpenSsl) {
  // The names mix spellings on purpose, so the alias handling of the fetch is exercised along with
  // the hashing.
  for (const char* name : {"SHA256", "SHA2-384", "SHA-512", "SHA1"}) {
    // 63, 64 and 65 sit around the 64-byte block of SHA-1 and SHA-256; 0 is the empty message and
    // 100000 runs over many blocks.
    for (size_t len : {0, 1, 63, 64, 65, 1000, 100000}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(len));
      const Bytes message = random_bytes(len);
      const Bytes got = digest(ours(), name, message);
      // Without this check a failure on both sides would compare as equal.
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got, digest(nullptr, name, message));
    }
  }
  // A context copied half-way finishes both messages.
  EVP_MD* md = EVP_MD_fetch(ours(), "SHA384", nullptr);
  EVP_MD_CTX* a = EVP_MD_CTX_new();
  EVP_MD_CTX* b = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestInit_ex2(a, md, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(a, "abc", 3), 1);
  // The copy is taken after "abc". The first context goes on to "abcdef" and the second stops
  // there, so state shared between them would spoil at least one of the two results.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
  ASSERT_EQ(EVP_DigestUpdate(a, "def", 3), 1);
  unsigned char out_a[48], out_b[48];
  ASSERT_EQ(EVP_DigestFinal_ex(a, out_a, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(b, out_b, nullptr), 1);
  EXPECT_EQ(Bytes(out_a, out_a + 48),
            digest(nullptr, "SHA384", Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(Bytes(out_b, out_b + 48), digest(nullptr, "SHA384", Bytes{'a', 'b', 'c'}));
  EVP_MD_CTX_free(a);
  EVP_MD_CTX_free(b);
  EVP_MD_free(md);
}

// One-shot HMAC in the given context, empty on failure. The digest goes in by name, so each
// context looks it up among its own providers.
Bytes hmac(OSSL_LIB_CTX* ctx, const char* md, const Bytes& key, const Bytes& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_mac(ctx, "HMAC", nullptr, md, nullptr, key.data(), key.size(), message.data(),
                message.size(), out, sizeof out, &len) == nullptr) {
    return {};
  }
  return Bytes(out, out + len);
}

TEST(ProviderMacs, HmacAgreesWithOpenSsl) {
  for (const char* md : {"SHA1", "SHA256", "SHA384", "SHA512"}) {
    // An empty key, one shorter than a block, and one of 200 bytes, longer than the 64- or
    // 128-byte blocks, which HMAC must hash down first.
    for (size_t key_len : {0, 32, 200}) {
      SCOPED_TRACE(std::string(md) + " key " + std::to_string(key_len));
      const Bytes key = random_bytes(key_len), message = random_bytes(77);
      const Bytes got = hmac(ours(), md, key, message);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got, hmac(nullptr, md, key, message));
    }
  }
}

// A received TLS 1.2 record's MAC as libssl asks for it without encrypt-then-MAC: the
// decrypted record's length as "tls-data-size", then the header, then the data with padding
// and MAC removed (the first `data_len` bytes of the record, which OpenSSL's own HMAC reads
// to its end; `record_len` may claim less). Empty on failure.
Bytes tls_record_mac(OSSL_LIB_CTX* ctx, const char* md, const Bytes& key, const Bytes& header,
                     const Bytes& record, size_t data_len, size_t record_len = 0) {
  // Zero stands for the record's true length. A caller passes another value only to make the claim
  // disagree with the data.
  if (record_len == 0) record_len = record.size();
  EVP_MAC* mac = EVP_MAC_fetch(ctx, "HMAC", nullptr);
  EVP_MAC_CTX* mctx = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
  const OSSL_PARAM init[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(md), 0),
      OSSL_PARAM_construct_end()};
  // The parameter stores the address of record_len, not its value, so the variable must live until
  // the parameters have been set.
  const OSSL_PARAM tls[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_TLS_DATA_SIZE, &record_len),
                            OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  // The order is part of the protocol: key and digest first, the record's length before any data,
  // then the header and the data as two separate updates. Any failing step cuts the chain short
  // and yields an empty result.
  const bool ok = mctx != nullptr && EVP_MAC_init(mctx, key.data(), key.size(), init) == 1 &&
                  EVP_MAC_CTX_set_params(mctx, tls) == 1 &&
                  EVP_MAC_update(mctx, header.data(), header.size()) == 1 &&
                  EVP_MAC_update(mctx, record.data(), data_len) == 1 &&
                  EVP_MAC_final(mctx, out, &len, sizeof out) == 1;
  EVP_MAC_CTX_free(mctx);
  EVP_MAC_free(mac);
  return ok ? Bytes(out, out + len) : Bytes{};
}

// Each MAC is checked twice: against OpenSSL's own TLS path, and against a plain HMAC over the
// header and the data.
TEST(ProviderMacs, TlsRecordMacAgreesWithOpenSsl) {
  struct Case {
    const char* md;
    size_t mac_len, data_len, padding;  // padding counts its length byte
  };
  // A record is data, MAC and padding joined. For {"SHA1", 20, 100, 256} that is 376 bytes, of
  // which the first 100 are authenticated; 256 is the largest padding, 255 bytes and the length
  // byte.
  const Case cases[] = {
      {"SHA1", 20, 0, 12},      {"SHA1", 20, 100, 1},      {"SHA1", 20, 100, 256},
      {"SHA256", 32, 16, 16},   {"SHA256", 32, 1000, 200}, {"SHA384", 48, 16, 16},
      {"SHA384", 48, 2064, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.md) + " data " + std::to_string(c.data_len) + " padding " +
                 std::to_string(c.padding));
    const Bytes key = random_bytes(c.mac_len);
    const Bytes record = random_bytes(c.data_len + c.mac_len + c.padding);
    // The header is 13 bytes: 11 random ones, then the data length in big-endian order. A length
    // of 1000 is appended as 0x03, 0xE8.
    Bytes header = random_bytes(11);
    header.push_back(static_cast<unsigned char>(c.data_len >> 8));
    header.push_back(static_cast<unsigned char>(c.data_len));
    const Bytes got = tls_record_mac(ours(), c.md, key, header, record, c.data_len);
    ASSERT_EQ(got.size(), c.mac_len);
    EXPECT_EQ(got, tls_record_mac(nullptr, c.md, key, header, record, c.data_len));
    Bytes message = header;
    message.insert(message.end(), record.begin(), record.begin() + c.data_len);
    // Shows that the MAC and padding bytes, which count towards the record's length, do not enter
    // the result.
    EXPECT_EQ(got, hmac(nullptr, c.md, key, message));
  }
  // Data longer than the record it came from is refused, as is a header of another length.
  const Bytes key = random_bytes(20);
  // 40 bytes of data are fed while the record is declared to hold 39.
  EXPECT_TRUE(
      tls_record_mac(ours(), "SHA1", key, random_bytes(13), random_bytes(40), 40, 39).empty());
  // The header is 12 bytes instead of 13; the data itself fits well inside its record.
  EXPECT_TRUE(tls_record_mac(ours(), "SHA1", key, random_bytes(12), random_bytes(64), 8).empty());
}

// One KDF derivation with the given parameters; empty on failure.
Bytes kdf(OSSL_LIB_CTX* ctx, const char* name, std::vector<OSSL_PARAM> params, size_t len) {
  // The end marker is added here, so the parameter lists in the cases leave it out. The vector is
  // a copy, but its entries still point at the caller's buffers.
  params.push_back(OSSL_PARAM_construct_end());
  EVP_KDF* k = EVP_KDF_fetch(ctx, name, nullptr);
  if (k == nullptr) return {};
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(k);
  Bytes out(len);
  const bool ok = EVP_KDF_derive(kctx, out.data(), len, params.data()) == 1;
  EVP_KDF_CTX_free(kctx);
  EVP_KDF_free(k);
  return ok ? out : Bytes{};
}

// The parameter only points at the bytes, so the vector passed in must outlive it; a temporary
// would leave it dangling. The const_cast is there because OpenSSL's constructor takes a mutable
// pointer.
OSSL_PARAM octets(const char* name, const Bytes& b) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(b.data()), b.size());
}
OSSL_PARAM utf8(const char* name, const char* value) {
  return OSSL_PARAM_construct_utf8_string(name, const_cast<char*>(value), 0);
}

TEST(ProviderKdfs, AgreeWithOpenSsl) {
  const Bytes key = random_bytes(32), salt = random_bytes(48), info = random_bytes(20),
              seed = random_bytes(64);
  const Bytes prefix{'t', 'l', 's', '1', '3', ' '}, label{'d', 'e', 'r', 'i', 'v', 'e', 'd'};
  const Bytes prf_label{'m', 'a', 's', 't', 'e', 'r', ' ', 's', 'e', 'c', 'r', 'e', 't'};
  // The hash of an empty message, 48 bytes for SHA-384, serves as the context data of the
  // expand-label case.
  const Bytes context = digest(nullptr, "SHA384", {});
  // Named variables because the integer parameters below keep their addresses; they must live
  // until the last derivation.
  int extract_only = EVP_KDF_HKDF_MODE_EXTRACT_ONLY, expand_only = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  struct Case {
    const char* name;
    const char* kdf;
    std::vector<OSSL_PARAM> params;
    size_t len;
  };
  // The cases cover the mode given as an integer and as a name, missing key and salt, and a seed
  // passed in two parts, which the PRF joins in order. Some lengths are not whole hash outputs:
  // 100 bytes with SHA-256 takes four 32-byte blocks and uses 4 bytes of the last.
  const std::vector<Case> cases = {
      {"HKDF",
       "HKDF",
       {utf8("digest", "SHA256"), octets("key", key), octets("salt", salt), octets("info", info)},
       42},
      {"HKDF extract",
       "HKDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &extract_only),
        octets("key", key), octets("salt", salt)},
       48},
      {"HKDF expand",
       "HKDF",
       {utf8("digest", "SHA256"), utf8("mode", "EXPAND_ONLY"), octets("key", key),
        octets("info", info)},
       100},
      {"TLS 1.3 extract with a salt",
       "TLS13-KDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &extract_only),
        octets("key", salt), octets("salt", salt), octets("prefix", prefix),
        octets("label", label)},
       48},
      {"TLS 1.3 extract without key or salt",
       "TLS13-KDF",
       {utf8("digest", "SHA256"), OSSL_PARAM_construct_int("mode", &extract_only),
        octets("prefix", prefix), octets("label", label)},
       32},
      {"TLS 1.3 expand-label",
       "TLS13-KDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &expand_only),
        octets("key", salt), octets("prefix", prefix), octets("label", label),
        octets("data", context)},
       12},
      {"TLS 1.2 PRF",
       "TLS1-PRF",
       {utf8("digest", "SHA256"), octets("secret", salt), octets("seed", prf_label),
        octets("seed", seed)},
       48},
      {"TLS 1.2 PRF SHA-384",
       "TLS1-PRF",
       {utf8("digest", "SHA384"), octets("secret", key), octets("seed", prf_label),
        octets("seed", seed)},
       104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes got = kdf(ours(), c.kdf, c.params, c.len);
    // An unsupported case would give an empty result on both sides, so success is checked before
    // the comparison.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, kdf(nullptr, c.kdf, c.params, c.len));
  }
  // The PRF refuses the digest pair of older versions and SHA-1 alike.
  ERR_set_mark();
  EXPECT_TRUE(kdf(ours(), "TLS1-PRF",
                  {utf8("digest", "MD5-SHA1"), octets("secret", key), octets("seed", seed)}, 48)
                  .empty());
  // SHA-1 is refused for key derivation here although the digest and HMAC tests above accept it.
  EXPECT_TRUE(kdf(ours(), "HKDF", {utf8("digest", "SHA1"), octets("key", key)}, 20).empty());
  ERR_pop_to_mark();
}

}  // namespace
}  // namespace tazu_lc_provider_tests

namespace tazu_lc_provider_tests {
namespace {

// The public half of a key, as the base provider's decoder hands it to `ctx`'s key
// management (a certificate's key takes the same road).
Pkey public_in(OSSL_LIB_CTX* ctx, EVP_PKEY* key) {
  // d2i_PUBKEY_ex moves the pointer it is given, so p walks over the buffer while der keeps the
  // start for OPENSSL_free.
  unsigned char* der = nullptr;
  const int len = i2d_PUBKEY(key, &der);
  const unsigned char* p = der;
  Pkey out(d2i_PUBKEY_ex(nullptr, &p, len, ctx, nullptr));
  OPENSSL_free(der);
  return out;
}

// How to sign and verify one case. The salt length matters only with pss set, and its default asks
// for a salt as long as the digest.
struct SignSpec {
  const char* md;  // null: Ed25519
  bool pss = false;
  int salt = RSA_PSS_SALTLEN_DIGEST;
};

// PKCS#1 v1.5 is OpenSSL's default for RSA, so without pss nothing is set; this also leaves EC and
// Ed25519 keys alone. The padding is chosen first because a salt length has a meaning only under
// PSS.
void set_padding(EVP_PKEY_CTX* pctx, const SignSpec& spec) {
  if (!spec.pss) return;
  EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, spec.salt);
}

// Signs in the default context, since the provider has no signing. The 1024-byte buffer is ample
// for the keys used here: RSA with 2048 bits gives 256 bytes.
Bytes sign(EVP_PKEY* key, const SignSpec& spec, const Bytes& message) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Bytes sig(1024);
  size_t len = sig.size();
  // The comma expression slips set_padding into the chain, after the init has produced pctx and
  // before the signing uses it. The digest context owns pctx, so only mctx is freed.
  const bool ok =
      EVP_DigestSignInit_ex(mctx, &pctx, spec.md, nullptr, nullptr, key, nullptr) == 1 &&
      (set_padding(pctx, spec), true) &&
      EVP_DigestSign(mctx, sig.data(), &len, message.data(), message.size()) == 1;
  EVP_MD_CTX_free(mctx);
  sig.resize(ok ? len : 0);
  return sig;
}

// Any failure counts as not verified, whether at the init, where an unsupported digest is refused,
// or at the check itself. The error mark keeps expected refusals out of OpenSSL's error queue.
bool verify(OSSL_LIB_CTX* ctx, EVP_PKEY* key, const SignSpec& spec, const Bytes& message,
            const Bytes& sig) {
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  ERR_set_mark();
  const bool ok =
      EVP_DigestVerifyInit_ex(mctx, &pctx, spec.md, ctx, nullptr, key, nullptr) == 1 &&
      (set_padding(pctx, spec), true) &&
      EVP_DigestVerify(mctx, sig.data(), sig.size(), message.data(), message.size()) == 1;
  ERR_pop_to_mark();
  EVP_MD_CTX_free(mctx);
  return ok;
}

// The keys are static and made once in the default context; each case pairs one with a digest and
// padding and says whether the provider takes it.
TEST(ProviderSignatures, VerifyOnlyWhatTheWrapperRecordsTake) {
  static const Pkey rsa2048(EVP_RSA_gen(2048)), rsa1024(EVP_RSA_gen(1024)),
      p256(EVP_EC_gen("P-256")), p384(EVP_EC_gen("P-384")), p521(EVP_EC_gen("P-521")),
      ed25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  struct Case {
    const char* name;
    EVP_PKEY* key;
    SignSpec spec;
    bool accepted;
  };
  // Refused cases are valid signatures outside the records. A 20-byte salt fails for SHA-256,
  // whose records want 32 bytes, and P-256 with SHA-512 has no record although P-521 with SHA-512
  // does.
  const std::vector<Case> cases = {
      {"RSA PKCS#1 SHA-256", rsa2048.get(), {"SHA256"}, true},
      {"RSA PKCS#1 SHA-384", rsa2048.get(), {"SHA384"}, true},
      {"RSA PKCS#1 SHA-512", rsa2048.get(), {"SHA512"}, true},
      {"RSA-PSS SHA-256", rsa2048.get(), {"SHA256", true}, true},
      {"RSA-PSS SHA-512", rsa2048.get(), {"SHA512", true}, true},
      {"RSA-PSS with a 20-byte salt", rsa2048.get(), {"SHA256", true, 20}, false},
      {"RSA PKCS#1 SHA-1", rsa2048.get(), {"SHA1"}, false},
      {"RSA of 1024 bits", rsa1024.get(), {"SHA256"}, false},
      {"ECDSA P-256 SHA-256", p256.get(), {"SHA256"}, true},
      {"ECDSA P-256 SHA-384", p256.get(), {"SHA384"}, true},
      {"ECDSA P-256 SHA-512", p256.get(), {"SHA512"}, false},
      {"ECDSA P-256 SHA-1", p256.get(), {"SHA1"}, false},
      {"ECDSA P-384 SHA-384", p384.get(), {"SHA384"}, true},
      {"ECDSA P-521 SHA-512", p521.get(), {"SHA512"}, true},
      {"Ed25519", ed25519.get(), {nullptr}, true},
  };
  const Bytes message = random_bytes(300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes sig = sign(c.key, c.spec, message);
    ASSERT_FALSE(sig.empty());
    ASSERT_TRUE(verify(nullptr, c.key, c.spec, message, sig));  // the oracle takes them all
    // Only the public half crosses over, through its DER encoding, so the provider builds its own
    // key instead of sharing OpenSSL's.
    const Pkey ours_key = public_in(ours(), c.key);
    ASSERT_NE(ours_key, nullptr);
    const auto before = tazu_lc_provider::counters().verifications;
    EXPECT_EQ(verify(ours(), ours_key.get(), c.spec, message, sig), c.accepted);
    // The counter and the altered message are checked only for accepted cases; a refused one may
    // or may not have reached the library.
    if (!c.accepted) continue;
    EXPECT_GT(tazu_lc_provider::counters().verifications, before);
    Bytes altered = message;
    // One flipped bit must turn an accepted signature down, which shows that the message really
    // enters the check.
    altered[7] ^= 1;
    EXPECT_FALSE(verify(ours(), ours_key.get(), c.spec, altered, sig));
  }
}

// A TLS 1.3 record's seal or open: nonce at init, the header as additional data, one update,
// the tag as a parameter.
bool record(OSSL_LIB_CTX* ctx, const char* cipher, bool seal, const Bytes& key, const Bytes& nonce,
            const Bytes& aad, Bytes& data, Bytes& tag) {
  EVP_CIPHER* c = EVP_CIPHER_fetch(ctx, cipher, nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  int len = 0, final_len = 0;
  ERR_set_mark();
  // The order follows the AEAD interface. An update without an output buffer feeds the additional
  // data. The tag is set before the final call when opening, and can be read only after it when
  // sealing. The data is transformed in place, so a caller that needs the input again must keep a
  // copy.
  bool ok =
      c != nullptr &&
      EVP_CipherInit_ex(cctx, c, nullptr, key.data(), nonce.data(), seal ? 1 : 0) == 1 &&
      (seal || EVP_CIPHER_CTX_ctrl(cctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1) &&
      EVP_CipherUpdate(cctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_CipherUpdate(cctx, data.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_CipherFinal_ex(cctx, data.data() + len, &final_len) == 1 &&
      (!seal || EVP_CIPHER_CTX_ctrl(cctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1);
  ERR_pop_to_mark();
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(c);
  return ok;
}

// Every record is sealed on one side and opened on the other, in both directions, so a mistake the
// provider made symmetrically would still show.
TEST(ProviderCiphers, RecordsOpenOnTheOtherSide) {
  for (const auto& [name, key_len] :
       {std::pair{"AES-128-GCM", 16}, {"AES-256-GCM", 32}, {"ChaCha20-Poly1305", 32}}) {
    // Empty, a single byte, exactly one 16-byte block, and 16401, which is 17 bytes more than the
    // 16384 a TLS plaintext fragment may hold.
    for (size_t len : {0, 1, 16, 1000, 16401}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(len));
      const Bytes key = random_bytes(static_cast<size_t>(key_len)), nonce = random_bytes(12),
                  aad = random_bytes(5), plain = random_bytes(len);
      for (bool ours_seals : {true, false}) {
        Bytes data = plain, tag(16);
        ASSERT_TRUE(record(ours_seals ? ours() : nullptr, name, true, key, nonce, aad, data, tag));
        Bytes opened = data;
        ASSERT_TRUE(
            record(ours_seals ? nullptr : ours(), name, false, key, nonce, aad, opened, tag));
        EXPECT_EQ(opened, plain);
        // The changed tag is tried on the provider in both directions, whichever side sealed the
        // record.
        tag[3] ^= 1;
        // The sealed bytes are restored first, because the successful open overwrote them with
        // plaintext.
        opened = data;
        EXPECT_FALSE(record(ours(), name, false, key, nonce, aad, opened, tag));
      }
    }
  }
}

// All seals share one cipher context, because the rule under test is about the sequence of nonces
// that a single key has seen.
TEST(ProviderCiphers, AesGcmSealsOnlyUnderGrowingRecordNumbers) {
  const Bytes key = random_bytes(16), iv = random_bytes(12), aad = random_bytes(5);
  // Builds the nonce as TLS 1.3 does: the record number, in big-endian order, is XORed into the
  // last eight bytes of the IV. Number 5 changes only n[11]; 256 would change only n[10].
  auto nonce_for = [&](std::uint64_t sequence) {
    Bytes n = iv;
    for (int i = 0; i < 8; ++i) n[11 - i] ^= static_cast<unsigned char>(sequence >> (8 * i));
    return n;
  };
  EVP_CIPHER* c = EVP_CIPHER_fetch(ours(), "AES-128-GCM", nullptr);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  // Sets the key without a nonce. Each seal then re-initialises with a nonce alone, which keeps
  // the key and the context's memory of earlier nonces.
  ASSERT_EQ(EVP_EncryptInit_ex(cctx, c, nullptr, key.data(), nullptr), 1);
  auto seal = [&](std::uint64_t sequence) {
    Bytes data = random_bytes(10), n = nonce_for(sequence);
    int len = 0;
    ERR_set_mark();
    // A refusal at any of the three steps counts, so the test does not depend on where the
    // provider notices the nonce.
    const bool ok = EVP_EncryptInit_ex(cctx, nullptr, nullptr, nullptr, n.data()) == 1 &&
                    EVP_EncryptUpdate(cctx, data.data(), &len, data.data(), 10) == 1 &&
                    EVP_EncryptFinal_ex(cctx, data.data(), &len) == 1;
    ERR_pop_to_mark();
    return ok;
  };
  EXPECT_TRUE(seal(0));
  EXPECT_TRUE(seal(1));
  // A gap is fine: the numbers have to grow, not follow one another.
  EXPECT_TRUE(seal(5));
  EXPECT_FALSE(seal(5));  // a nonce used again
  EXPECT_FALSE(seal(2));  // going back
  // The two refusals have not spoiled the context; a higher number still seals.
  EXPECT_TRUE(seal(6));
  EVP_CIPHER_CTX_free(cctx);
  EVP_CIPHER_free(c);
}

// The buffer holds 66 bytes, the size of a P-521 secret and the largest among these groups. len
// goes in as the capacity and comes back as the secret's size, 32 for P-256, to which the result
// is cut. Empty means that some step refused.
Bytes derive(OSSL_LIB_CTX* ctx, EVP_PKEY* own, EVP_PKEY* peer) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(ctx, own, nullptr);
  Bytes out(66);
  size_t len = out.size();
  ERR_set_mark();
  const bool ok = EVP_PKEY_derive_init(pctx) == 1 && EVP_PKEY_derive_set_peer(pctx, peer) == 1 &&
                  EVP_PKEY_derive(pctx, out.data(), &len) == 1;
  ERR_pop_to_mark();
  EVP_PKEY_CTX_free(pctx);
  out.resize(ok ? len : 0);
  return out;
}

// A peer key made from a key share, like libssl makes the server's.
Pkey share_key(OSSL_LIB_CTX* ctx, const char* type, const char* group, const Bytes& share) {
  // Parameter generation yields a key that knows its group but has no public value yet; the
  // encoded share is then put into it. Null means that either step refused.
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(ctx, type, nullptr);
  EVP_PKEY* key = nullptr;
  ERR_set_mark();
  if (EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_group_name(pctx, group) == 1) {
    EVP_PKEY_paramgen(pctx, &key);
  }
  EVP_PKEY_CTX_free(pctx);
  if (key != nullptr && EVP_PKEY_set1_encoded_public_key(key, share.data(), share.size()) != 1) {
    // The half-made key is released here, so a refused share comes back as null and not as a key
    // without a public value.
    EVP_PKEY_free(key);
    key = nullptr;
  }
  ERR_pop_to_mark();
  return Pkey(key);
}

// One side of each exchange runs on the provider and the other on OpenSSL, and each gets only the
// other's encoded share.
TEST(ProviderKeyExchange, AgreesWithOpenSsl) {
  for (const auto& [type, group] :
       {std::pair{"X25519", "X25519"}, {"EC", "P-256"}, {"EC", "P-384"}}) {
    SCOPED_TRACE(group);
    Pkey mine(EVP_PKEY_Q_keygen(ours(), nullptr, type, group));
    // The type is a C string, so it is turned into std::string to compare its text and not its
    // address.
    Pkey theirs(std::string(type) == "EC" ? EVP_EC_gen(group)
                                          : EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    ASSERT_NE(mine, nullptr);
    Pkey their_share = share_key(ours(), type, group, encoded_public(theirs.get()));
    Pkey my_share = share_key(nullptr, type, group, encoded_public(mine.get()));
    ASSERT_NE(their_share, nullptr);
    const Bytes secret = derive(ours(), mine.get(), their_share.get());
    // Two failed derivations would both be empty and compare equal, so success is checked first.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(secret, derive(nullptr, theirs.get(), my_share.get()));
    // An own share serves one exchange.
    EXPECT_TRUE(derive(ours(), mine.get(), their_share.get()).empty());
  }
  // Shares that are not points of the group are refused before or at the exchange.
  Pkey mine(EVP_PKEY_Q_keygen(ours(), nullptr, "EC", "P-256"));
  Pkey p384(EVP_EC_gen("P-384"));
  // The wrong size already gives this away: an uncompressed P-384 point takes 97 bytes, a P-256
  // one 65.
  EXPECT_EQ(share_key(ours(), "EC", "P-256", encoded_public(p384.get())), nullptr);
  Bytes off_curve = encoded_public(Pkey(EVP_EC_gen("P-256")).get());
  // Byte 64 is the last of the 65: the format byte, 32 bytes of X and 32 of Y. Flipping its lowest
  // bit keeps the length right but moves the point off the curve.
  off_curve[64] ^= 1;
  Pkey bad = share_key(ours(), "EC", "P-256", off_curve);
  // The share is taken in at this stage; the refusal is expected from the derivation below.
  ASSERT_NE(bad, nullptr);
  EXPECT_TRUE(derive(ours(), mine.get(), bad.get()).empty());
  // A key that has done no exchange yet, so the refusal below cannot come from the rule that an
  // own share serves once.
  Pkey x(EVP_PKEY_Q_keygen(ours(), nullptr, "X25519"));
  Pkey zero = share_key(ours(), "X25519", "X25519", Bytes(32, 0));
  // As with the altered point, making the key must succeed, which pins the refusal to the
  // exchange.
  ASSERT_NE(zero, nullptr);
  EXPECT_TRUE(derive(ours(), x.get(), zero.get()).empty());
}

}  // namespace
}  // namespace tazu_lc_provider_tests
