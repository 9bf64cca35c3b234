// MD4 (RFC 1320). Kept for the old protocols that still name it; never use it for anything new.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kMd4DigestLength = 16;
inline constexpr size_t kMd4BlockLength = 64;

struct MD4_CTX {
  uint32_t chaining[4];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_used;
};

int(MD4_Init)(MD4_CTX* md4) TAZULC_EXPORT(MD4_Init);
int(MD4_Update)(MD4_CTX* md4, const void* data, size_t len) TAZULC_EXPORT(MD4_Update);
int(MD4_Final)(uint8_t out[16], MD4_CTX* md4) TAZULC_EXPORT(MD4_Final);
uint8_t*(MD4)(const uint8_t* data, size_t len, uint8_t out[16])TAZULC_EXPORT(MD4);

}  // namespace tazu_lc
