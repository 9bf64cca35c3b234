// The AES block cipher (128-, 192- and 256-bit keys).
//
// Three implementations exist, chosen at every call from the capability words in this
// order: the processor's AES instructions, the SSSE3 vector-permute code, and portable
// constant-time bitsliced code. A schedule is only ever read by the implementation that
// made it, so a schedule made by AES_set_encrypt_key must be used with AES_ecb_encrypt
// of the same process.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

struct AES_KEY_SCHEDULE {
  uint32_t round_keys[60];  // room for 15 round keys; round key r is bytes 16r..16r+15
  uint32_t rounds;          // as the implementation that filled the record counts them
};

// Encrypts one 16-byte block; in and out may be the same buffer.
using AES_BLOCK_FN = void (*)(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule);
// out block j = in block j XOR E(K, counter with bytes 12-15 replaced by the big-endian
// c0 + j mod 2^32), c0 being bytes 12-15 of `counter`. Bytes 0-11 never change and the
// caller's counter block is not written. in = out is allowed.
using AES_CTR32_FN = void (*)(const uint8_t* in, uint8_t* out, size_t blocks,
                              const AES_KEY_SCHEDULE* schedule, const uint8_t* counter);

// Directions of AES_ecb_encrypt.
inline constexpr int kAesEncrypt = 1;
inline constexpr int kAesDecrypt = 0;

// Expand a key for encryption or decryption. Return 0 on success and -2 (writing
// nothing) when bits is not 128, 192 or 256.
int AES_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(AES_set_encrypt_key);
int AES_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(AES_set_decrypt_key);

// One block; enc is kAesEncrypt (with an encryption schedule) or kAesDecrypt (with a
// decryption schedule). in = out is allowed.
void AES_ecb_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule, int enc)
    TAZULC_EXPORT(AES_ecb_encrypt);

}  // namespace tazu_lc
