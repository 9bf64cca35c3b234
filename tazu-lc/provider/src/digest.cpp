// Digests: SHA-256, SHA-384, SHA-512 and SHA-1 on the wrapper's running digest.

#include <cstring>
#include <memory>

#include "internal.hpp"

namespace tazu_lc_provider::detail {

namespace {

using tazu_lc_rs::digest::DigestAlgorithm;
using tazu_lc_rs::digest::RunningDigest;

// Serves four hash algorithms to OpenSSL through one set of callbacks and a dispatch table per
// algorithm. A context starts with its algorithm but no running state: init creates the state,
// update feeds it, and final writes the value and drops it. Update and final therefore return 0
// before the first init and after a final, until init runs again. Contexts live on the heap and
// are handed over as void pointers, to be deleted by the free callback.
struct DigestCtx {
  const DigestAlgorithm* algorithm;
  std::unique_ptr<RunningDigest> running;
};

int digest_init(void* vctx, const OSSL_PARAM[]) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  // Replaces any earlier state, so a context can be reused, or restarted halfway through a
  // message.
  ctx->running.reset(new RunningDigest(*ctx->algorithm));
  return 1;
}

int digest_update(void* vctx, const unsigned char* in, size_t len) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  if (!ctx->running) return 0;
  ctx->running->update({in, len});
  return 1;
}

int digest_final(void* vctx, unsigned char* out, size_t* outl, size_t outsz) {
  auto* ctx = static_cast<DigestCtx*>(vctx);
  // The size check comes before the state is consumed, so a call with too small a buffer leaves
  // the digest intact.
  if (!ctx->running || outsz < ctx->algorithm->output_len) return 0;
  const auto value = std::move(*ctx->running).finish();
  // finish() consumed the state by move; clearing the pointer makes a second final return 0
  // instead of touching a moved-from object.
  ctx->running.reset();
  std::memcpy(out, value.bytes().data(), value.bytes().size());
  *outl = value.bytes().size();
  bump(count().digests);
  return 1;
}

void digest_free(void* vctx) { delete static_cast<DigestCtx*>(vctx); }

void* digest_dup(void* vctx) {
  const auto* ctx = static_cast<const DigestCtx*>(vctx);
  auto* copy = new DigestCtx{ctx->algorithm, nullptr};
  // The clone is independent, so original and copy can each take more input and be finished
  // separately.
  if (ctx->running) copy->running.reset(new RunningDigest(ctx->running->clone()));
  return copy;
}

// Fills in just the parameters the caller placed in the array; one that is absent is not an error.
int set_sizes(const DigestAlgorithm& algorithm, OSSL_PARAM params[]) {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_BLOCK_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, algorithm.block_len) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, algorithm.output_len) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_XOF);
  if (p != nullptr && OSSL_PARAM_set_int(p, 0) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_DIGEST_PARAM_ALGID_ABSENT);
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  return 1;
}

const OSSL_PARAM* digest_gettable(void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_DIGEST_PARAM_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_XOF, nullptr),
      OSSL_PARAM_int(OSSL_DIGEST_PARAM_ALGID_ABSENT, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

// get_params receives no context, so the algorithm has to be bound at compile time, which gives
// each algorithm its own table.
template <const DigestAlgorithm& Algorithm>
struct DigestOf {
  static void* newctx(void*) { return new DigestCtx{&Algorithm, nullptr}; }
  static int get_params(OSSL_PARAM params[]) { return set_sizes(Algorithm, params); }
  static inline const OSSL_DISPATCH kFunctions[] = {
      fn(OSSL_FUNC_DIGEST_NEWCTX, newctx),
      fn(OSSL_FUNC_DIGEST_INIT, digest_init),
      fn(OSSL_FUNC_DIGEST_UPDATE, digest_update),
      fn(OSSL_FUNC_DIGEST_FINAL, digest_final),
      fn(OSSL_FUNC_DIGEST_FREECTX, digest_free),
      fn(OSSL_FUNC_DIGEST_DUPCTX, digest_dup),
      fn(OSSL_FUNC_DIGEST_GET_PARAMS, get_params),
      fn(OSSL_FUNC_DIGEST_GETTABLE_PARAMS, digest_gettable),
      {0, nullptr},
  };
};

}  // namespace

#define TAZU_PROPS "provider=tazu-lc"

const OSSL_ALGORITHM kDigests[] = {
    {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", TAZU_PROPS,
     DigestOf<tazu_lc_rs::digest::sha::SHA256>::kFunctions, nullptr},
    {"SHA2-384:SHA-384:SHA384:2.16.840.1.101.3.4.2.2", TAZU_PROPS,
     DigestOf<tazu_lc_rs::digest::sha::SHA384>::kFunctions, nullptr},
    {"SHA2-512:SHA-512:SHA512:2.16.840.1.101.3.4.2.3", TAZU_PROPS,
     DigestOf<tazu_lc_rs::digest::sha::SHA512>::kFunctions, nullptr},
    {"SHA1:SHA-1:SSL3-SHA1:1.3.14.3.2.26", TAZU_PROPS,
     DigestOf<tazu_lc_rs::digest::sha::SHA1>::kFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
