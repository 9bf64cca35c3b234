// AES block encryption. Each implementation (AES-NI, portable constant-time) expands its
// own schedule; a schedule is only ever used with the functions of the implementation
// that made it, which aes_ctr_set_key hands back together.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

struct AES_KEY_SCHEDULE {
  uint32_t round_keys[60];  // 15 round keys; round key r is bytes 16r..16r+15
  uint32_t rounds;          // as the filling implementation counts them
};

using AES_BLOCK_FN = void (*)(const uint8_t in[16], uint8_t out[16],
                              const AES_KEY_SCHEDULE *schedule);
// out block j = in block j XOR E(K, ivec with its last 4 bytes as big-endian c0 + j);
// the count wraps modulo 2^32 without carrying into byte 11.
using AES_CTR32_FN = void (*)(const uint8_t *in, uint8_t *out, size_t blocks,
                              const AES_KEY_SCHEDULE *schedule, const uint8_t ivec[16]);

// Expands `key` with the preferred implementation for this processor and returns that
// implementation's one-block and counter functions (either out pointer may be null).
// bits must be 128, 192 or 256.
void aes_ctr_set_key(AES_KEY_SCHEDULE *schedule, AES_BLOCK_FN *out_block,
                     AES_CTR32_FN *out_ctr, const uint8_t *key, unsigned bits)
    TAZULC_EXPORT(aes_ctr_set_key);

// Returns 0 on success, -2 for an unsupported key size.
int AES_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(AES_set_encrypt_key);
// One-block encryption with a schedule from AES_set_encrypt_key.
void AES_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(AES_encrypt);

// The implementations, for dispatch code and tests.
bool aes_hw_available() TAZULC_EXPORT(aes_hw_available);
int aes_hw_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_hw_set_encrypt_key);
void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_hw_encrypt);
void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                 const AES_KEY_SCHEDULE *schedule, const uint8_t ivec[16])
    TAZULC_EXPORT(aes_hw_ctr32_encrypt_blocks);

int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_nohw_set_encrypt_key);
void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_nohw_encrypt);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AES_KEY_SCHEDULE *schedule, const uint8_t ivec[16])
    TAZULC_EXPORT(aes_nohw_ctr32_encrypt_blocks);

}  // namespace tazu_lc
