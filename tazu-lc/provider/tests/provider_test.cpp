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
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "provider_test_util.hpp"

namespace tazu_lc_provider_tests {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes random_bytes(size_t n) {
  Bytes out(n);
  if (n > 0) {
    EXPECT_EQ(RAND_bytes(out.data(), static_cast<int>(n)), 1);
  }
  return out;
}

std::string provider_of_md(OSSL_LIB_CTX* ctx, const char* name) {
  EVP_MD* md = EVP_MD_fetch(ctx, name, nullptr);
  if (md == nullptr) return "";
  std::string out = OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(md));
  EVP_MD_free(md);
  return out;
}

TEST(ProviderContext, HoldsOnlyTheProviderAndBase) {
  OSSL_LIB_CTX* ctx = ours();
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "tazu-lc"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "base"), 1);
  EXPECT_EQ(OSSL_PROVIDER_available(ctx, "default"), 0);
  EXPECT_EQ(provider_of_md(ctx, "SHA256"), "tazu-lc");
  // Nothing falls back to another provider: what this one lacks is missing.
  ERR_set_mark();
  EXPECT_EQ(provider_of_md(ctx, "MD5"), "");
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

TEST(ProviderContext, RandomBytesComeFromTheLibrary) {
  const auto before = tazu_lc_provider::counters().random_bytes;
  unsigned char a[48] = {}, b[48] = {};
  ASSERT_EQ(RAND_bytes_ex(ours(), a, sizeof a, 0), 1);
  ASSERT_EQ(RAND_priv_bytes_ex(ours(), b, sizeof b, 0), 1);
  EXPECT_NE(Bytes(a, a + 48), Bytes(b, b + 48));
  EXPECT_GE(tazu_lc_provider::counters().random_bytes - before, 96u);
}

Bytes digest(OSSL_LIB_CTX* ctx, const char* name, const Bytes& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_digest(ctx, name, nullptr, message.data(), message.size(), out, &len) != 1) return {};
  return Bytes(out, out + len);
}

TEST(ProviderDigests, AgreeWithOpenSsl) {
  for (const char* name : {"SHA256", "SHA2-384", "SHA-512", "SHA1"}) {
    for (size_t len : {0, 1, 63, 64, 65, 1000, 100000}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(len));
      const Bytes message = random_bytes(len);
      const Bytes got = digest(ours(), name, message);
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
  ASSERT_EQ(EVP_MD_CTX_copy_ex(b, a), 1);
  ASSERT_EQ(EVP_DigestUpdate(a, "def", 3), 1);
  unsigned char out_a[48], out_b[48];
  ASSERT_EQ(EVP_DigestFinal_ex(a, out_a, nullptr), 1);
  ASSERT_EQ(EVP_DigestFinal_ex(b, out_b, nullptr), 1);
  EXPECT_EQ(Bytes(out_a, out_a + 48), digest(nullptr, "SHA384", Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
  EXPECT_EQ(Bytes(out_b, out_b + 48), digest(nullptr, "SHA384", Bytes{'a', 'b', 'c'}));
  EVP_MD_CTX_free(a);
  EVP_MD_CTX_free(b);
  EVP_MD_free(md);
}

Bytes hmac(OSSL_LIB_CTX* ctx, const char* md, const Bytes& key, const Bytes& message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_Q_mac(ctx, "HMAC", nullptr, md, nullptr, key.data(), key.size(), message.data(), message.size(), out,
                sizeof out, &len) == nullptr) {
    return {};
  }
  return Bytes(out, out + len);
}

TEST(ProviderMacs, HmacAgreesWithOpenSsl) {
  for (const char* md : {"SHA256", "SHA384", "SHA512"}) {
    for (size_t key_len : {0, 32, 200}) {
      SCOPED_TRACE(std::string(md) + " key " + std::to_string(key_len));
      const Bytes key = random_bytes(key_len), message = random_bytes(77);
      const Bytes got = hmac(ours(), md, key, message);
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got, hmac(nullptr, md, key, message));
    }
  }
}

// One KDF derivation with the given parameters; empty on failure.
Bytes kdf(OSSL_LIB_CTX* ctx, const char* name, std::vector<OSSL_PARAM> params, size_t len) {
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

OSSL_PARAM octets(const char* name, const Bytes& b) {
  return OSSL_PARAM_construct_octet_string(name, const_cast<unsigned char*>(b.data()), b.size());
}
OSSL_PARAM utf8(const char* name, const char* value) {
  return OSSL_PARAM_construct_utf8_string(name, const_cast<char*>(value), 0);
}

TEST(ProviderKdfs, AgreeWithOpenSsl) {
  const Bytes key = random_bytes(32), salt = random_bytes(48), info = random_bytes(20), seed = random_bytes(64);
  const Bytes prefix{'t', 'l', 's', '1', '3', ' '}, label{'d', 'e', 'r', 'i', 'v', 'e', 'd'};
  const Bytes prf_label{'m', 'a', 's', 't', 'e', 'r', ' ', 's', 'e', 'c', 'r', 'e', 't'};
  const Bytes context = digest(nullptr, "SHA384", {});
  int extract_only = EVP_KDF_HKDF_MODE_EXTRACT_ONLY, expand_only = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  struct Case {
    const char* name;
    const char* kdf;
    std::vector<OSSL_PARAM> params;
    size_t len;
  };
  const std::vector<Case> cases = {
      {"HKDF", "HKDF", {utf8("digest", "SHA256"), octets("key", key), octets("salt", salt), octets("info", info)}, 42},
      {"HKDF extract", "HKDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &extract_only), octets("key", key),
        octets("salt", salt)},
       48},
      {"HKDF expand", "HKDF",
       {utf8("digest", "SHA256"), utf8("mode", "EXPAND_ONLY"), octets("key", key), octets("info", info)}, 100},
      {"TLS 1.3 extract with a salt", "TLS13-KDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &extract_only), octets("key", salt),
        octets("salt", salt), octets("prefix", prefix), octets("label", label)},
       48},
      {"TLS 1.3 extract without key or salt", "TLS13-KDF",
       {utf8("digest", "SHA256"), OSSL_PARAM_construct_int("mode", &extract_only), octets("prefix", prefix),
        octets("label", label)},
       32},
      {"TLS 1.3 expand-label", "TLS13-KDF",
       {utf8("digest", "SHA384"), OSSL_PARAM_construct_int("mode", &expand_only), octets("key", salt),
        octets("prefix", prefix), octets("label", label), octets("data", context)},
       12},
      {"TLS 1.2 PRF", "TLS1-PRF",
       {utf8("digest", "SHA256"), octets("secret", salt), octets("seed", prf_label), octets("seed", seed)}, 48},
      {"TLS 1.2 PRF SHA-384", "TLS1-PRF",
       {utf8("digest", "SHA384"), octets("secret", key), octets("seed", prf_label), octets("seed", seed)}, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes got = kdf(ours(), c.kdf, c.params, c.len);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got, kdf(nullptr, c.kdf, c.params, c.len));
  }
  // The PRF refuses the digest pair of older versions and SHA-1 alike.
  ERR_set_mark();
  EXPECT_TRUE(kdf(ours(), "TLS1-PRF", {utf8("digest", "MD5-SHA1"), octets("secret", key), octets("seed", seed)}, 48)
                  .empty());
  EXPECT_TRUE(kdf(ours(), "HKDF", {utf8("digest", "SHA1"), octets("key", key)}, 20).empty());
  ERR_pop_to_mark();
}

}  // namespace
}  // namespace tazu_lc_provider_tests
