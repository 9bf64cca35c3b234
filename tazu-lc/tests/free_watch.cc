/*
 * Records whether one chosen block reaches free() and whether its bytes are all zero at that
 * moment. Arming stores the size and clears both results before it publishes the pointer. The
 * replaced free() compares each pointer with it, and a match stores the results and disarms the
 * watch.
 */
#include "tests/free_watch.h"

#include <atomic>
#include <cstdint>

namespace tazu_lc {
namespace {

std::atomic<void*> g_watched{nullptr};
size_t g_watched_size = 0;
std::atomic<bool> g_freed{false};
bool g_zero = false;

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool free_watch_available() { return false; }
#else
bool free_watch_available() { return true; }
#endif

void watch_next_free(void* block, size_t size) {
  g_watched_size = size;
  g_freed = false;
  g_zero = false;
  g_watched = block;
}

bool watched_block_was_freed() { return g_freed; }
bool watched_block_was_zero() { return g_zero; }

void inspect_before_free(void* ptr) {
  if (ptr == nullptr || ptr != g_watched.load(std::memory_order_relaxed)) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(ptr);
  bool zero = true;
  for (size_t i = 0; i < g_watched_size; i++) {
    zero = zero && bytes[i] == 0;
  }
  g_zero = zero;
  g_freed = true;
  g_watched = nullptr;
}

}  // namespace tazu_lc

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void __libc_free(void* ptr);
extern "C" void free(void* ptr) {
  // Inspection comes first because the block may not be read once it is released.
  tazu_lc::inspect_before_free(ptr);
  __libc_free(ptr);
}
#endif
