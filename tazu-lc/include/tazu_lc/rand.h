// Random bytes from the calling thread's CTR-DRBG (AES-256, no derivation function),
// seeded from the operating system and fed fresh entropy on every request.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// Fills `out`; always returns 1 (a failure of the system's random source ends the
// process instead).
int RAND_bytes(uint8_t* out, size_t len) TAZULC_EXPORT(RAND_bytes);

// As RAND_bytes, mixing the caller's 32 bytes into this request.
int RAND_bytes_with_additional_data(uint8_t* out, size_t len,
                                    const uint8_t user_additional_data[32])
    TAZULC_EXPORT(RAND_bytes_with_additional_data);

}  // namespace tazu_lc
