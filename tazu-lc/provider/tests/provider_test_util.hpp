#pragma once

// What the provider's tests share: their one context on the provider, made on first use and
// kept for the process, and an owning key handle.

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

}  // namespace tazu_lc_provider_tests
