// RAND_bytes: one CTR-DRBG per thread, seeded from the operating system and reseeded
// after 4096 generate calls; every request also mixes in 32 fresh bytes (RDRAND on Intel
// processors that have it, the operating system otherwise).

#include "tazu_lc/rand.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

#include "crypto/fipsmodule/rand/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

namespace {

// Serves random bytes from a generator kept in thread-local storage, so requests on different
// threads share no generator state and need no lock. A request gathers fresh bytes, XORs in the
// caller's additional data, finds or seeds the thread's state, reseeds it if due, and then
// generates in chunks. Failures of the generator abort the process, so callers that get a return
// value get 1.
constexpr uint8_t kZeroAdditionalData[RAND_FRESH_BYTES] = {0};

void rand_thread_state_free(void* state_ptr) {
  auto* state = static_cast<rand_thread_state*>(state_ptr);
  if (state == nullptr) {
    return;
  }
  // Runs as the thread-local destructor; the key and V are wiped before the memory goes back to
  // the heap.
  OPENSSL_cleanse(state, sizeof(*state));
  std::free(state);
}

__attribute__((target("rdrnd"))) int rdrand64(uint64_t* out) {
  unsigned long long value;
  // All-zero and all-one results are treated as failures even when the instruction reports
  // success.
  if (!_rdrand64_step(&value) || value == 0 || value == ~0ull) {
    return 0;
  }
  *out = value;
  return 1;
}

void get_fresh_bytes(uint8_t out[RAND_FRESH_BYTES]) {
  if (CRYPTO_is_intel_cpu() && CRYPTO_is_RDRAND_capable()) {
    // Each attempt refills the whole buffer, so a partly filled one is simply overwritten, at the
    // latest by the system source.
    for (int i = 0; i < kRdrandAttempts; i++) {
      if (CRYPTO_rdrand_multiple8_buf(out, RAND_FRESH_BYTES)) {
        return;
      }
    }
  }
  CRYPTO_sysrand(out, RAND_FRESH_BYTES);
}

}  // namespace

// Executes RDRAND without checking for it; the caller must have tested CRYPTO_is_RDRAND_capable.
int CRYPTO_rdrand(uint8_t out[8]) {
  uint64_t value;
  if (!rdrand64(&value)) {
    return 0;
  }
  std::memcpy(out, &value, 8);
  return 1;
}

int CRYPTO_rdrand_multiple8_buf(uint8_t* buf, size_t len) {
  TAZULC_ASSERT(len % 8 == 0);
  for (size_t i = 0; i < len; i += 8) {
    uint64_t value;
    if (!rdrand64(&value)) {
      return 0;
    }
    std::memcpy(buf + i, &value, 8);
  }
  return 1;
}

int RAND_bytes_with_additional_data(uint8_t* out, size_t out_len,
                                    const uint8_t user_additional_data[32]) {
  if (out_len == 0) {
    return 1;
  }

  uint8_t additional_data[RAND_FRESH_BYTES];
  get_fresh_bytes(additional_data);
  for (size_t i = 0; i < RAND_FRESH_BYTES; i++) {
    additional_data[i] ^= user_additional_data[i];
  }

  rand_thread_state stack_state;
  auto* state = static_cast<rand_thread_state*>(CRYPTO_get_thread_local(kThreadLocalRand));
  if (state == nullptr) {
    state = static_cast<rand_thread_state*>(std::calloc(1, sizeof(rand_thread_state)));
    if (state == nullptr ||
        !CRYPTO_set_thread_local(kThreadLocalRand, state, rand_thread_state_free)) {
      // Without a thread-local state this request seeds one of its own on the stack.
      state = &stack_state;
    }
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    CRYPTO_sysrand(seed, sizeof(seed));
    if (!CTR_DRBG_init(&state->drbg, seed, nullptr, 0)) {
      std::abort();
    }
    state->calls = 0;
    OPENSSL_cleanse(seed, sizeof(seed));
  }

  // `calls` counts generate calls, not requests: one request of 1 MiB adds 16, at 64 KiB each.
  if (state->calls >= kReseedInterval) {
    uint8_t seed[CTR_DRBG_ENTROPY_LEN];
    CRYPTO_sysrand(seed, sizeof(seed));
    if (!CTR_DRBG_reseed(&state->drbg, seed, nullptr, 0)) {
      std::abort();
    }
    state->calls = 0;
    OPENSSL_cleanse(seed, sizeof(seed));
  }

  bool first_call = true;
  while (out_len > 0) {
    const size_t todo =
        out_len < CTR_DRBG_MAX_GENERATE_LENGTH ? out_len : CTR_DRBG_MAX_GENERATE_LENGTH;
    // The additional data goes into the first chunk only; later chunks depend on it through the
    // updated state.
    if (!CTR_DRBG_generate(&state->drbg, out, todo, first_call ? additional_data : nullptr,
                           first_call ? sizeof(additional_data) : 0)) {
      std::abort();
    }
    out += todo;
    out_len -= todo;
    state->calls++;
    first_call = false;
  }

  if (state == &stack_state) {
    // The stack state lives for this request alone, so its key must not remain in the frame.
    OPENSSL_cleanse(&state->drbg, sizeof(state->drbg));
  }
  OPENSSL_cleanse(additional_data, sizeof(additional_data));
  return 1;
}

int RAND_bytes(uint8_t* out, size_t out_len) {
  return RAND_bytes_with_additional_data(out, out_len, kZeroAdditionalData);
}

}  // namespace tazu_lc
