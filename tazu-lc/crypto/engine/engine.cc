/*
 * Returns an engine's RSA method table, or null without an engine.
 */
#include "crypto/internal.h"

namespace tazu_lc {

const void* ENGINE_get_RSA(const ENGINE* engine) {
  return engine == nullptr ? nullptr : engine->rsa_method;
}

}  // namespace tazu_lc
