// Saturating atomic reference counts. A count that reaches the maximum stays there, so
// an overflowing holder leaks the object instead of freeing it while still in use.

#include <atomic>
#include <cstdlib>

#include "crypto/internal.h"

namespace tazu_lc {

void CRYPTO_refcount_inc(CRYPTO_REFCOUNT* count) {
  std::atomic_ref<uint32_t> counter(*count);
  uint32_t expected = counter.load();
  while (expected != kRefcountMax) {
    if (counter.compare_exchange_weak(expected, expected + 1)) {
      break;
    }
  }
}

int CRYPTO_refcount_dec_and_test_zero(CRYPTO_REFCOUNT* count) {
  std::atomic_ref<uint32_t> counter(*count);
  uint32_t expected = counter.load();
  for (;;) {
    if (expected == kRefcountMax) {
      return 0;
    }
    if (expected == 0) {
      std::abort();
    }
    if (counter.compare_exchange_weak(expected, expected - 1)) {
      return expected == 1;
    }
  }
}

}  // namespace tazu_lc
