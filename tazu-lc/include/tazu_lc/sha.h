// SHA-1 and the SHA-2 family (FIPS 180-4).
//
// States are plain records owned by the caller. Block functions are chosen from the
// processor capability words at every call, so a state may move between threads freely.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kSha1DigestLength = 20;
inline constexpr size_t kSha224DigestLength = 28;
inline constexpr size_t kSha256DigestLength = 32;
inline constexpr size_t kSha384DigestLength = 48;
inline constexpr size_t kSha512DigestLength = 64;
inline constexpr size_t kSha512_224DigestLength = 28;
inline constexpr size_t kSha512_256DigestLength = 32;
inline constexpr size_t kSha1BlockLength = 64;
inline constexpr size_t kSha256BlockLength = 64;
inline constexpr size_t kSha512BlockLength = 128;

struct SHA_CTX {
  uint32_t chaining[5];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_used;
};

struct SHA256_CTX {
  uint32_t chaining[8];
  uint32_t bits_low;
  uint32_t bits_high;
  uint8_t block[64];
  uint32_t block_used;
  uint32_t md_len;
};

struct SHA512_CTX {
  uint64_t chaining[8];
  uint64_t bits_low;
  uint64_t bits_high;
  uint8_t block[128];
  uint32_t block_used;
  uint32_t md_len;
};

// Init and Update functions return 1.
int(SHA1_Init)(SHA_CTX* sha) TAZULC_EXPORT(SHA1_Init);
int(SHA1_Update)(SHA_CTX* sha, const void* data, size_t len) TAZULC_EXPORT(SHA1_Update);
int(SHA1_Final)(uint8_t out[20], SHA_CTX* sha) TAZULC_EXPORT(SHA1_Final);
uint8_t*(SHA1)(const uint8_t* data, size_t len, uint8_t out[20])TAZULC_EXPORT(SHA1);

int(SHA224_Init)(SHA256_CTX* sha) TAZULC_EXPORT(SHA224_Init);
int(SHA256_Init)(SHA256_CTX* sha) TAZULC_EXPORT(SHA256_Init);
int(SHA224_Update)(SHA256_CTX* sha, const void* data, size_t len) TAZULC_EXPORT(SHA224_Update);
int(SHA256_Update)(SHA256_CTX* sha, const void* data, size_t len) TAZULC_EXPORT(SHA256_Update);
// These finish the message in any case, but write the digest (and return 1) only when
// the state was initialised for their length.
int(SHA224_Final)(uint8_t out[28], SHA256_CTX* sha) TAZULC_EXPORT(SHA224_Final);
int(SHA256_Final)(uint8_t out[32], SHA256_CTX* sha) TAZULC_EXPORT(SHA256_Final);
uint8_t*(SHA224)(const uint8_t* data, size_t len, uint8_t out[28])TAZULC_EXPORT(SHA224);
uint8_t*(SHA256)(const uint8_t* data, size_t len, uint8_t out[32])TAZULC_EXPORT(SHA256);

int(SHA384_Init)(SHA512_CTX* sha) TAZULC_EXPORT(SHA384_Init);
int(SHA512_Init)(SHA512_CTX* sha) TAZULC_EXPORT(SHA512_Init);
int(SHA512_224_Init)(SHA512_CTX* sha) TAZULC_EXPORT(SHA512_224_Init);
int(SHA512_256_Init)(SHA512_CTX* sha) TAZULC_EXPORT(SHA512_256_Init);
int(SHA384_Update)(SHA512_CTX* sha, const void* data, size_t len) TAZULC_EXPORT(SHA384_Update);
int(SHA512_Update)(SHA512_CTX* sha, const void* data, size_t len) TAZULC_EXPORT(SHA512_Update);
// The SHA-512-family finish; writes `md_len` bytes (a multiple of 8 or 28). 0 for a
// null output (the state is consumed all the same).
int(sha512_final_impl)(uint8_t* out, size_t md_len, SHA512_CTX* sha)
    TAZULC_EXPORT(sha512_final_impl);
int(SHA384_Final)(uint8_t out[48], SHA512_CTX* sha) TAZULC_EXPORT(SHA384_Final);
int(SHA512_Final)(uint8_t out[64], SHA512_CTX* sha) TAZULC_EXPORT(SHA512_Final);
int(SHA512_224_Final)(uint8_t out[28], SHA512_CTX* sha) TAZULC_EXPORT(SHA512_224_Final);
int(SHA512_256_Final)(uint8_t out[32], SHA512_CTX* sha) TAZULC_EXPORT(SHA512_256_Final);
uint8_t*(SHA384)(const uint8_t* data, size_t len, uint8_t out[48])TAZULC_EXPORT(SHA384);
uint8_t*(SHA512)(const uint8_t* data, size_t len, uint8_t out[64])TAZULC_EXPORT(SHA512);
uint8_t*(SHA512_256)(const uint8_t* data, size_t len, uint8_t out[32])TAZULC_EXPORT(SHA512_256);

// State export at a block boundary: the chaining value as big-endian words and the bit
// count. 0 and nothing written unless the count is a whole number of blocks.
int(SHA1_get_state)(const SHA_CTX* sha, uint8_t out_h[20], uint64_t* out_n)
    TAZULC_EXPORT(SHA1_get_state);
int(sha256_get_state_impl)(const SHA256_CTX* sha, uint8_t out_h[32], uint64_t* out_n)
    TAZULC_EXPORT(sha256_get_state_impl);
int(sha512_get_state_impl)(const SHA512_CTX* sha, uint8_t out_h[64], uint64_t* out_n)
    TAZULC_EXPORT(sha512_get_state_impl);

}  // namespace tazu_lc
