// MD5 (RFC 1321), for the TLS 1.0/1.1 PRF and old signatures.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kMd5DigestLength = 16;
inline constexpr size_t kMd5BlockLength = 64;

struct MD5_CTX {
  uint32_t chaining[4];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_used;
};

int(MD5_Init)(MD5_CTX* md5) TAZULC_EXPORT(MD5_Init);
// Always 1.
int(MD5_Update)(MD5_CTX* md5, const void* data, size_t len) TAZULC_EXPORT(MD5_Update);
// Always 1. The state must be initialised again before the next message.
int(MD5_Final)(uint8_t out[16], MD5_CTX* md5) TAZULC_EXPORT(MD5_Final);
uint8_t*(MD5)(const uint8_t* data, size_t len, uint8_t out[16])TAZULC_EXPORT(MD5);

// Exports the chaining value (four words, big-endian) and the bit count. Only at a
// block boundary; 0 and nothing written otherwise.
int(MD5_get_state)(const MD5_CTX* md5, uint8_t out_h[16], uint64_t* out_n)
    TAZULC_EXPORT(MD5_get_state);

}  // namespace tazu_lc
