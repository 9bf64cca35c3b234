// Shared by the post-quantum tests: hashes from OpenSSL (the oracle, independent of the
// library's Keccak; its names spelled out, so that the library's own of the same names may be
// in scope), random bytes and the committed vector files by section.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/digest_vectors.h"

namespace tazu_lc::pq_test {

using Bytes = std::vector<uint8_t>;

inline Bytes oracle_digest(const ::EVP_MD* md, const uint8_t* in, size_t len, size_t out_len) {
  Bytes out(out_len);
  ::EVP_MD_CTX* ctx = ::EVP_MD_CTX_new();
  ::EVP_DigestInit_ex(ctx, md, nullptr);
  ::EVP_DigestUpdate(ctx, in, len);
  if (::EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    ::EVP_DigestFinalXOF(ctx, out.data(), out_len);
  } else {
    ::EVP_DigestFinal_ex(ctx, out.data(), nullptr);
  }
  ::EVP_MD_CTX_free(ctx);
  return out;
}

inline Bytes sha3_256(const Bytes& in) {
  return oracle_digest(::EVP_sha3_256(), in.data(), in.size(), 32);
}
inline Bytes sha3_512(const Bytes& in) {
  return oracle_digest(::EVP_sha3_512(), in.data(), in.size(), 64);
}
inline Bytes shake256(const Bytes& in, size_t out_len) {
  return oracle_digest(::EVP_shake256(), in.data(), in.size(), out_len);
}
inline Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Deterministic filler bytes (the tests need no real randomness).
inline Bytes filler(size_t n, uint64_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    out[i] = static_cast<uint8_t>(seed >> 56);
  }
  return out;
}

// The records of tests/data/<name> under the "[section]" header.
inline std::vector<VectorRecord> records_of(const std::string& name, const std::string& section) {
  std::string error;
  std::vector<VectorRecord> all = read_vector_file(own_test_data_dir() + "/" + name, &error);
  std::vector<VectorRecord> out;
  for (VectorRecord& r : all) {
    if (r.block == section) {
      out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace tazu_lc::pq_test
