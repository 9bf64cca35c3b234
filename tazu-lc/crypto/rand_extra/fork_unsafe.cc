// The fork-unsafe-buffering switch. Nothing in this library turns it on; it is read under
// its lock so that a future setter needs no change here.

#include "crypto/internal.h"

namespace tazu_lc {

namespace {
CRYPTO_STATIC_MUTEX g_fork_unsafe_lock = TAZULC_STATIC_MUTEX_INIT;
int g_buffering_enabled = 0;
}  // namespace

int rand_fork_unsafe_buffering_enabled() {
  CRYPTO_STATIC_MUTEX_lock_read(&g_fork_unsafe_lock);
  const int ret = g_buffering_enabled;
  CRYPTO_STATIC_MUTEX_unlock_read(&g_fork_unsafe_lock);
  return ret;
}

}  // namespace tazu_lc
