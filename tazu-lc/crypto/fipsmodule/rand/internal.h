// The CTR-DRBG of SP 800-90A (AES-256, no derivation function) and the per-thread state.
#pragma once

#include "crypto/fipsmodule/aes/internal.h"
#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t CTR_DRBG_ENTROPY_LEN = 48;
inline constexpr size_t CTR_DRBG_MAX_GENERATE_LENGTH = 65536;
inline constexpr uint64_t CTR_DRBG_MAX_RESEED_COUNTER = uint64_t{1} << 48;
inline constexpr uint32_t kReseedInterval = 4096;
inline constexpr size_t RAND_FRESH_BYTES = 32;
inline constexpr int kRdrandAttempts = 10;

struct CTR_DRBG_CONTEXT {
  AES_KEY_SCHEDULE ks;
  AES_BLOCK_FN block;
  AES_CTR32_FN ctr;
  uint8_t counter[16];  // V; only its last four bytes (big-endian) ever change
  uint64_t reseed_counter;
};

struct rand_thread_state {
  CTR_DRBG_CONTEXT drbg;
  uint32_t calls;  // generate calls since the last (re)seeding
};

int CTR_DRBG_init(CTR_DRBG_CONTEXT* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                  const uint8_t* personalization, size_t personalization_len)
    TAZULC_EXPORT(CTR_DRBG_init);
// Mixes in `entropy` (a reseed). Returns 1, or 0 when the additional input exceeds 48 bytes.
int CTR_DRBG_reseed(CTR_DRBG_CONTEXT* drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t* additional_data, size_t additional_data_len)
    TAZULC_EXPORT(CTR_DRBG_reseed);
int CTR_DRBG_generate(CTR_DRBG_CONTEXT* drbg, uint8_t* out, size_t out_len,
                      const uint8_t* additional_data, size_t additional_data_len)
    TAZULC_EXPORT(CTR_DRBG_generate);

int CRYPTO_rdrand(uint8_t out[8]) TAZULC_EXPORT(CRYPTO_rdrand);
int CRYPTO_rdrand_multiple8_buf(uint8_t* buf, size_t len)
    TAZULC_EXPORT(CRYPTO_rdrand_multiple8_buf);

// Fills `out` from the operating system's random source; ends the process on failure.
void CRYPTO_sysrand(uint8_t* out, size_t len) TAZULC_EXPORT(CRYPTO_sysrand);

}  // namespace tazu_lc
