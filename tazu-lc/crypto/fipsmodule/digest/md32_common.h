// The buffered update and padded finish shared by the 64-byte-block hashes (MD4, MD5,
// RIPEMD-160, SHA-1, SHA-224, SHA-256).
//
// Whole blocks go to the block function straight from the caller's buffer in one call;
// only the head and tail of an update pass through the state's block buffer.
#pragma once

#include <cstring>

#include "crypto/internal.h"

namespace tazu_lc {

// Hashes `num_blocks` ≥ 1 whole 64-byte blocks into `state`; `in` needs no alignment.
using crypto_md32_block_func = void (*)(uint32_t *state, const uint8_t *in, size_t num_blocks);

inline constexpr size_t kMd32BlockLength = 64;

inline void crypto_md32_update(crypto_md32_block_func block_func, uint32_t *chaining,
                               uint8_t *block, uint32_t *block_used, uint32_t *bits_high,
                               uint32_t *bits_low, const uint8_t *in, size_t len) {
  if (len == 0) {
    return;
  }
  // The count is 64 bits of message length in bits; anything beyond is lost, as the
  // padding only has room for 64.
  uint64_t count = (static_cast<uint64_t>(*bits_high) << 32) | *bits_low;
  count += static_cast<uint64_t>(len) << 3;
  *bits_high = static_cast<uint32_t>(count >> 32);
  *bits_low = static_cast<uint32_t>(count);

  size_t n = *block_used;
  if (n != 0) {
    if (len < kMd32BlockLength && n + len < kMd32BlockLength) {
      memcpy(block + n, in, len);
      *block_used += static_cast<uint32_t>(len);
      return;
    }
    memcpy(block + n, in, kMd32BlockLength - n);
    block_func(chaining, block, 1);
    in += kMd32BlockLength - n;
    len -= kMd32BlockLength - n;
    *block_used = 0;
    memset(block, 0, kMd32BlockLength);
  }

  size_t whole = len / kMd32BlockLength;
  if (whole != 0) {
    block_func(chaining, in, whole);
    in += whole * kMd32BlockLength;
    len -= whole * kMd32BlockLength;
  }

  if (len != 0) {
    *block_used = static_cast<uint32_t>(len);
    memcpy(block, in, len);
  }
}

// Leaves the final chaining value in `chaining`; the caller serialises it.
inline void crypto_md32_final(crypto_md32_block_func block_func, uint32_t *chaining,
                              uint8_t *block, uint32_t *block_used, uint32_t bits_high,
                              uint32_t bits_low, bool is_big_endian) {
  size_t n = *block_used;
  TAZULC_ASSERT(n < kMd32BlockLength);
  block[n] = 0x80;
  n++;
  if (n > kMd32BlockLength - 8) {
    memset(block + n, 0, kMd32BlockLength - n);
    n = 0;
    block_func(chaining, block, 1);
  }
  memset(block + n, 0, kMd32BlockLength - 8 - n);

  if (is_big_endian) {
    CRYPTO_store_u32_be(block + kMd32BlockLength - 8, bits_high);
    CRYPTO_store_u32_be(block + kMd32BlockLength - 4, bits_low);
  } else {
    CRYPTO_store_u32_le(block + kMd32BlockLength - 8, bits_low);
    CRYPTO_store_u32_le(block + kMd32BlockLength - 4, bits_high);
  }
  block_func(chaining, block, 1);
  *block_used = 0;
  memset(block, 0, kMd32BlockLength);
}

}  // namespace tazu_lc
