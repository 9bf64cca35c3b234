// Helpers of the DSA tests: keys from hex, owning handles and the packaged vector files.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/dsa/internal.h"
#include "digest_vectors.h"

namespace tazu_lc {

using Bytes = std::vector<uint8_t>;

// Turns hex text and vector records into DSA objects that tests can own. dsa_from_hex builds keys
// from numbers parsed by dsa_hex_bn, and dsa_bn_hex goes back to text for comparison. dsa_vectors
// loads the records, whose section names dsa_section_digest maps to a hash.
struct DsaFree {
  void operator()(DSA* dsa) const { DSA_free(dsa); }
};
using DsaPtr = std::unique_ptr<DSA, DsaFree>;
struct DsaSigFree {
  void operator()(DSA_SIG* sig) const { DSA_SIG_free(sig); }
};
using DsaSigPtr = std::unique_ptr<DSA_SIG, DsaSigFree>;

// Library and reason of the newest queue entry, which stays in the queue.
inline std::pair<int, int> dsa_last_error() {
  const uint32_t e = ERR_peek_last_error();
  return {err_get_lib(e), err_get_reason(e)};
}

// The caller owns the result and must free it or hand it to an owner.
inline BIGNUM* dsa_hex_bn(const std::string& hex) {
  BIGNUM* bn = nullptr;
  EXPECT_GT(BN_hex2bn(&bn, hex.c_str()), 0) << hex;
  return bn;
}

// Lower-case hex of a number.
inline std::string dsa_bn_hex(const BIGNUM* bn) {
  char* s = BN_bn2hex(bn);
  std::string out(s);
  OPENSSL_free(s);
  // The cast matters because tolower is undefined for negative char values.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A key over the given parameters and (optional, "" for none) key pair.
inline DsaPtr dsa_from_hex(const std::string& p, const std::string& q, const std::string& g,
                           const std::string& y = "", const std::string& x = "") {
  DsaPtr dsa(DSA_new());
  // The key takes ownership of the parsed numbers, so nothing is freed here.
  EXPECT_TRUE(DSA_set0_pqg(dsa.get(), dsa_hex_bn(p), dsa_hex_bn(q), dsa_hex_bn(g)));
  // Without y, x is ignored.
  if (!y.empty()) {
    EXPECT_TRUE(DSA_set0_key(dsa.get(), dsa_hex_bn(y), x.empty() ? nullptr : dsa_hex_bn(x)));
  }
  return dsa;
}

inline std::vector<VectorRecord> dsa_vectors(const std::string& relative) {
  std::string error;
  auto records = read_vector_file(packaged_vectors_dir() + "/asymmetric/DSA/" + relative, &error);
  EXPECT_FALSE(records.empty()) << error;
  return records;
}

// The digest a section names ("L=1024, N=160, SHA-256").
inline const EVP_MD* dsa_section_digest(const std::string& mod) {
  const std::pair<const char*, const EVP_MD* (*)()> names[] = {{"SHA-1", EVP_sha1},
                                                               {"SHA-224", EVP_sha224},
                                                               {"SHA-256", EVP_sha256},
                                                               {"SHA-384", EVP_sha384},
                                                               {"SHA-512", EVP_sha512}};
  for (const auto& [name, md] : names) {
    // Matches the end of the name, so "SHA-1" does not match a section ending in "SHA-512".
    if (mod.size() >= std::strlen(name) &&
        mod.compare(mod.size() - std::strlen(name), std::string::npos, name) == 0) {
      return md();
    }
  }
  return nullptr;
}

inline Bytes digest_bytes(const EVP_MD* md, const Bytes& msg) {
  // Already the exact digest size, so EVP_Digest need not report a length.
  Bytes out(EVP_MD_size(md));
  EVP_Digest(msg.data(), msg.size(), out.data(), nullptr, md, nullptr);
  return out;
}

}  // namespace tazu_lc
