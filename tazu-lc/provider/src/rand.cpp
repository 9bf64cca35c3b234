// TAZU-RAND: a random generator that hands out the library's own random bytes. The library
// seeds and reseeds itself from the operating system, so instantiation, reseeding and a
// parent are accepted and change nothing; the library's generator is safe across threads,
// so the lock is a formality.

#include "internal.hpp"
#include "tazu_lc_rs/kdf.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/evp.h>

namespace tazu_lc_provider::detail {

namespace {

constexpr size_t kMaxRequest = 1 << 16;
constexpr unsigned kStrength = 256;

struct RandCtx {
  int state = EVP_RAND_STATE_UNINITIALISED;
};

void* rand_new(void*, void*, const OSSL_DISPATCH*) { return new RandCtx; }
void rand_free(void* vctx) { delete static_cast<RandCtx*>(vctx); }

int rand_instantiate(void* vctx, unsigned int strength, int, const unsigned char*, size_t,
                     const OSSL_PARAM[]) {
  if (strength > kStrength) return 0;
  static_cast<RandCtx*>(vctx)->state = EVP_RAND_STATE_READY;
  return 1;
}

int rand_uninstantiate(void* vctx) {
  static_cast<RandCtx*>(vctx)->state = EVP_RAND_STATE_UNINITIALISED;
  return 1;
}

int rand_generate(void* vctx, unsigned char* out, size_t outlen, unsigned int strength, int,
                  const unsigned char*, size_t) {
  if (static_cast<RandCtx*>(vctx)->state != EVP_RAND_STATE_READY || strength > kStrength) return 0;
  if (!tazu_lc_rs::rand::fill({out, outlen})) return 0;
  bump(count().random_bytes, outlen);
  return 1;
}

int rand_reseed(void*, int, const unsigned char*, size_t, const unsigned char*, size_t) {
  return 1;
}
int rand_enable_locking(void*) { return 1; }
int rand_lock(void*) { return 1; }
void rand_unlock(void*) {}
int rand_verify_zeroization(void*) { return 1; }

int rand_get_params(void* vctx, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && OSSL_PARAM_set_int(p, static_cast<RandCtx*>(vctx)->state) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && OSSL_PARAM_set_uint(p, kStrength) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kMaxRequest) != 1) return 0;
  return 1;
}

const OSSL_PARAM* rand_gettable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
      OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
      OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

// The context's DRBG settings (cipher, digest, reseed intervals) name nothing here.
int rand_set_params(void*, const OSSL_PARAM[]) { return 1; }
const OSSL_PARAM* rand_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {OSSL_PARAM_END};
  return kParams;
}

const OSSL_DISPATCH kRandFunctions[] = {
    fn(OSSL_FUNC_RAND_NEWCTX, rand_new),
    fn(OSSL_FUNC_RAND_FREECTX, rand_free),
    fn(OSSL_FUNC_RAND_INSTANTIATE, rand_instantiate),
    fn(OSSL_FUNC_RAND_UNINSTANTIATE, rand_uninstantiate),
    fn(OSSL_FUNC_RAND_GENERATE, rand_generate),
    fn(OSSL_FUNC_RAND_RESEED, rand_reseed),
    fn(OSSL_FUNC_RAND_ENABLE_LOCKING, rand_enable_locking),
    fn(OSSL_FUNC_RAND_LOCK, rand_lock),
    fn(OSSL_FUNC_RAND_UNLOCK, rand_unlock),
    fn(OSSL_FUNC_RAND_VERIFY_ZEROIZATION, rand_verify_zeroization),
    fn(OSSL_FUNC_RAND_GET_CTX_PARAMS, rand_get_params),
    fn(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, rand_gettable),
    fn(OSSL_FUNC_RAND_SET_CTX_PARAMS, rand_set_params),
    fn(OSSL_FUNC_RAND_SETTABLE_CTX_PARAMS, rand_settable),
    {0, nullptr},
};

}  // namespace

const OSSL_ALGORITHM kRands[] = {
    // Also under the name of OpenSSL's default generator, which a library context without a
    // [random] section fetches: the library's generator is a CTR-DRBG over AES-256.
    {"TAZU-RAND:CTR-DRBG", "provider=tazu-lc", kRandFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
