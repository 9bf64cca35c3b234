// RIPEMD-160, for old certificates and the few protocols that still use it.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kRipemd160DigestLength = 20;
inline constexpr size_t kRipemd160BlockLength = 64;

struct RIPEMD160_CTX {
  uint32_t chaining[5];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_used;
};

// Each returns 1.
int(RIPEMD160_Init)(RIPEMD160_CTX* ctx) TAZULC_EXPORT(RIPEMD160_Init);
int(RIPEMD160_Update)(RIPEMD160_CTX* ctx, const void* data, size_t len)
    TAZULC_EXPORT(RIPEMD160_Update);
int(RIPEMD160_Final)(uint8_t out[20], RIPEMD160_CTX* ctx) TAZULC_EXPORT(RIPEMD160_Final);
uint8_t*(RIPEMD160)(const uint8_t* data, size_t len, uint8_t out[20])TAZULC_EXPORT(RIPEMD160);

}  // namespace tazu_lc
