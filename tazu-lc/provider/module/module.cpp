// The loadable form of the provider: OpenSSL finds its entry point by this name.

#include <openssl/core.h>

#include "tazu_lc_provider/provider.hpp"

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(
    const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
    void** provctx) {
  return tazu_lc_provider::init(handle, in, out, provctx);
}
