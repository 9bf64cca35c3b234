#pragma once

// What the provider's tests share: their one context on the provider, made on first use and
// kept for the process, and an owning key handle.

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/types.h>

#include <memory>
#include <vector>

#include "tazu_lc_provider/provider.hpp"

namespace tazu_lc_provider_tests {

using Bytes = std::vector<unsigned char>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

inline OSSL_LIB_CTX* ours() {
  static OSSL_LIB_CTX* const ctx = tazu_lc_provider::new_library_context();
  return ctx;
}

// A key's public half in its own encoding (a raw key, or a key share for a group).
inline Bytes encoded_public(EVP_PKEY* key) {
  unsigned char* bytes = nullptr;
  const size_t len = EVP_PKEY_get1_encoded_public_key(key, &bytes);
  Bytes out(bytes, bytes + len);
  OPENSSL_free(bytes);
  return out;
}

}  // namespace tazu_lc_provider_tests
