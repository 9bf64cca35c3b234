// Galois/Counter Mode (NIST SP 800-38D) over the AES implementations, with its GHASH
// families: AVX-512 with VPCLMULQDQ, VPCLMULQDQ on 256-bit registers (AVX2), AVX with
// MOVBE, PCLMULQDQ, SSSE3 byte shuffles and portable constant-time code. With AES-NI and an
// AVX-class GHASH, counter mode and GHASH run interleaved in stitched kernels.
//
// Representation shared by every family: a GHASH value or key is read as a 128-bit
// integer from its 16 bytes in big-endian order. In that form GHASH's product X·H is
// X·Ĥ·x^-128 modulo x^128 + x^127 + x^126 + x^121 + 1 with Ĥ = H·x, a plain carry-less
// product followed by a reduction that folds the low 128 bits away.
//
// Counter forms: `counter` holds the next counter block, its bytes 12-15 a big-endian
// 32-bit count, on every path but the AVX-512 kernels' and their 256-bit VAES copy's. A
// message they serve (the key allows it and the processor has them,
// `gcm_wide_kernels_serve`: then from its IV to its tag) keeps there instead the counter
// block of the last block whose key stream was made, its 16 bytes reversed: J0 right after
// the IV. The block-only functions, which those kernels
// do not serve, turn it into the next counter block for their run and back after it.
#pragma once

#include "crypto/fipsmodule/aes/internal.h"
#include "tazu_lc/base.h"

namespace tazu_lc {

struct u128 {
  uint64_t hi;
  uint64_t lo;
};

using GCM_GMULT_FN = void (*)(uint8_t* hash, const u128* h_table);
using GCM_GHASH_FN = void (*)(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len);

// The fields that the AVX-512 kernels' code knows by other names carry those names too,
// as members of anonymous unions over the same storage.
struct GCM128_HASH_KEY {
  u128 h_table[16];  // H and values derived from it, laid out by the chosen family
  union {
    GCM_GMULT_FN gmult;
    GCM_GMULT_FN one_block_ghash;
  };
  union {
    GCM_GHASH_FN ghash;
    GCM_GHASH_FN bulk_ghash;
  };
  union {
    AES_BLOCK_FN block;
    AES_BLOCK_FN block_encrypt;
  };
  union {
    unsigned use_stitched : 1;
    unsigned hardware_gcm : 1;
  };
};

// One message. The field order is fixed: the AVX-512 kernels reach counter, keystream,
// tag_mask, hash and hash_key through it.
struct GCM128_STATE {
  union {
    uint8_t counter[16];
    uint8_t counter_block[16];
  };
  union {
    uint8_t keystream[16];  // E(K, counter) of the block in use when a call stops inside it
    uint8_t keystream_block[16];
    uint8_t partial_keystream[16];
  };
  uint8_t tag_mask[16];  // E(K, J0)
  uint64_t aad_len;
  uint64_t msg_len;
  union {
    uint8_t hash[16];
    uint8_t tag_accumulator[16];
    uint8_t hash_acc[16];
  };
  union {
    GCM128_HASH_KEY hash_key;
    u128 hash_key_table[16];  // hash_key.h_table
  };
  // Bytes of the current message block already used: 0-15, or 16 for a whole block that
  // the AVX-512 kernel left XORed into `hash` and not yet multiplied by H.
  union {
    uint32_t msg_partial;
    uint32_t partial_block_position;
    uint32_t partial_len;
  };
  union {
    uint32_t aad_partial;  // bytes of the current additional-data block absorbed (0-15)
    uint32_t aad_partial_position;
  };
};

inline constexpr size_t GHASH_CHUNK = 3072;
inline constexpr uint64_t kGcmMaxMessage = (uint64_t{1} << 36) - 32;
inline constexpr uint64_t kGcmMaxAad = uint64_t{1} << 61;

// The AVX-512 test of the GHASH choice: VAES, VPCLMULQDQ, AVX512F/DQ/BW/VL.
inline bool gcm_avx512_capable() {
  return (OPENSSL_ia32cap_P[3] & ((1u << 9) | (1u << 10))) == ((1u << 9) | (1u << 10)) &&
         (OPENSSL_ia32cap_P[2] & 0xC0030000u) == 0xC0030000u;
}

// The same kernels on VAES and VPCLMULQDQ with 256-bit registers: AVX and AVX2 with
// both, where the AVX-512 ones do not serve.
inline bool gcm_vaes_avx2_capable() {
  return (OPENSSL_ia32cap_P[3] & ((1u << 9) | (1u << 10))) == ((1u << 9) | (1u << 10)) &&
         CRYPTO_is_AVX_capable() && CRYPTO_is_AVX2_capable() && !gcm_avx512_capable();
}

// Whether the AVX-512 kernels or their 256-bit copy serve a message under this key, and
// so its counter form.
inline bool gcm_wide_kernels_serve(const GCM128_HASH_KEY& key) {
  return key.use_stitched && (gcm_avx512_capable() || gcm_vaes_avx2_capable());
}

// The AVX-512 kernels' counter form (last counter block used, reversed) to the next
// counter block in standard order, and back; the count wraps modulo 2^32.
inline void gcm_counter_to_standard(uint8_t counter[16]) {
  for (int i = 0; i < 8; i++) {
    const uint8_t t = counter[i];
    counter[i] = counter[15 - i];
    counter[15 - i] = t;
  }
  for (int i = 15; i >= 12 && ++counter[i] == 0; i--) {
  }
}
inline void gcm_counter_to_reflected(uint8_t counter[16]) {
  for (int i = 15; i >= 12 && counter[i]-- == 0; i--) {
  }
  for (int i = 0; i < 8; i++) {
    const uint8_t t = counter[i];
    counter[i] = counter[15 - i];
    counter[15 - i] = t;
  }
}

void gcm128_init_hash_key(GCM128_HASH_KEY* hash_key, const AES_KEY_SCHEDULE* schedule,
                          AES_BLOCK_FN block, int block_is_aes_ni)
    TAZULC_EXPORT(gcm128_init_hash_key);
void CRYPTO_ghash_init(GCM_GMULT_FN* out_gmult, GCM_GHASH_FN* out_ghash, u128* h_table,
                       int* out_is_avx, const uint8_t* h) TAZULC_EXPORT(CRYPTO_ghash_init);

void CRYPTO_gcm128_setiv(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* iv,
                         size_t iv_len) TAZULC_EXPORT(CRYPTO_gcm128_setiv);
int gcm128_absorb_aad(GCM128_STATE* state, const uint8_t* aad, size_t len)
    TAZULC_EXPORT(gcm128_absorb_aad);
int CRYPTO_gcm128_encrypt(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* in,
                          uint8_t* out, size_t len) TAZULC_EXPORT(CRYPTO_gcm128_encrypt);
int CRYPTO_gcm128_decrypt(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* in,
                          uint8_t* out, size_t len) TAZULC_EXPORT(CRYPTO_gcm128_decrypt);
int CRYPTO_gcm128_encrypt_ctr32(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule,
                                const uint8_t* in, uint8_t* out, size_t len, AES_CTR32_FN ctr32)
    TAZULC_EXPORT(CRYPTO_gcm128_encrypt_ctr32);
int CRYPTO_gcm128_decrypt_ctr32(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule,
                                const uint8_t* in, uint8_t* out, size_t len, AES_CTR32_FN ctr32)
    TAZULC_EXPORT(CRYPTO_gcm128_decrypt_ctr32);
// Completes the tag into state->hash; returns 1 only when tag is not null, tag_len <= 16
// and the first tag_len bytes of the computed tag equal it (constant time).
int CRYPTO_gcm128_finish(GCM128_STATE* state, const uint8_t* tag, size_t tag_len)
    TAZULC_EXPORT(CRYPTO_gcm128_finish);

// GHASH families. Set-up functions take H as two 64-bit words (bytes 0-7 and 8-15 of
// E(K, 0^128), each read big-endian); ghash lengths are multiples of 16.
u128 gcm_mul64_nohw(uint64_t a, uint64_t b) TAZULC_EXPORT(gcm_mul64_nohw);
void gcm_gmult_nohw(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_nohw);
void gcm_ghash_nohw(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_nohw);

void gcm_init_ssse3(u128* h_table, const uint64_t h[2]) TAZULC_EXPORT(gcm_init_ssse3);
void gcm_gmult_ssse3(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_ssse3);
void gcm_ghash_ssse3(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_ssse3);

void gcm_init_clmul(u128* h_table, const uint64_t h[2]) TAZULC_EXPORT(gcm_init_clmul);
void gcm_gmult_clmul(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_clmul);
void gcm_ghash_clmul(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_clmul);

void gcm_init_avx(u128* h_table, const uint64_t h[2]) TAZULC_EXPORT(gcm_init_avx);
void gcm_gmult_avx(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_avx);
void gcm_ghash_avx(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_avx);

// Stitched AES-NI + AVX GHASH kernels: process the largest multiple of 96 bytes not above
// len (nothing below 288 bytes to encrypt, 96 to decrypt), advancing `counter` and
// hashing the ciphertext into `hash`; return the bytes processed.
size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len,
                         const AES_KEY_SCHEDULE* schedule, uint8_t* counter, const u128* h_table,
                         uint8_t* hash) TAZULC_EXPORT(aesni_gcm_encrypt);
size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len,
                         const AES_KEY_SCHEDULE* schedule, uint8_t* counter, const u128* h_table,
                         uint8_t* hash) TAZULC_EXPORT(aesni_gcm_decrypt);

// AVX-512 with VAES and VPCLMULQDQ: the table holds H^16 .. H^1.
void gcm_init_avx512(u128* h_table, const uint64_t h[2]) TAZULC_EXPORT(gcm_init_avx512);
void gcm_gmult_avx512(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_avx512);
void gcm_ghash_avx512(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_avx512);
// Called by CRYPTO_gcm128_setiv after it zeroed the per-message fields: derives J0 from
// the IV, writes E(K, J0) to tag_mask and J0, reversed, to counter. The schedule is
// AES-NI's.
void gcm_setiv_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                      size_t iv_len) TAZULC_EXPORT(gcm_setiv_avx512);
// Continue the message from counter and *msg_partial (a pending block, see msg_partial),
// hashing the ciphertext; len 0 or a schedule whose rounds are not 9, 11 or 13 change
// nothing. On return counter is the last counter block used (reversed), keystream the key stream of
// a trailing partial block, *msg_partial 0 to 16 and hash holds a pending block XORed in but not
// yet multiplied. msg_len and aad_len are untouched.
void aes_gcm_encrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out)
    TAZULC_EXPORT(aes_gcm_encrypt_avx512);
void aes_gcm_decrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out)
    TAZULC_EXPORT(aes_gcm_decrypt_avx512);

// The AVX-512 kernels' body on VAES and VPCLMULQDQ with 256-bit registers (AVX2): the same
// arguments, table layout (H^16 .. H^1), counter form and pending block as the six above.
void gcm_init_vaes_avx2(u128* h_table, const uint64_t h[2]) TAZULC_EXPORT(gcm_init_vaes_avx2);
void gcm_gmult_vaes_avx2(uint8_t* hash, const u128* h_table) TAZULC_EXPORT(gcm_gmult_vaes_avx2);
void gcm_ghash_vaes_avx2(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len)
    TAZULC_EXPORT(gcm_ghash_vaes_avx2);
void gcm_setiv_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                         size_t iv_len) TAZULC_EXPORT(gcm_setiv_vaes_avx2);
void aes_gcm_encrypt_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                               uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out)
    TAZULC_EXPORT(aes_gcm_encrypt_vaes_avx2);
void aes_gcm_decrypt_vaes_avx2(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                               uint32_t* msg_partial, const uint8_t* in, size_t len, uint8_t* out)
    TAZULC_EXPORT(aes_gcm_decrypt_vaes_avx2);

}  // namespace tazu_lc
