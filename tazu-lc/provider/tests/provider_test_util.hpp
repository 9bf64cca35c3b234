#pragma once

// The tests' one context on the provider, made on first use and kept for the process.

#include <openssl/types.h>

#include "tazu_lc_provider/provider.hpp"

namespace tazu_lc_provider_tests {

inline OSSL_LIB_CTX* ours() {
  static OSSL_LIB_CTX* const ctx = tazu_lc_provider::new_library_context();
  return ctx;
}

}  // namespace tazu_lc_provider_tests
