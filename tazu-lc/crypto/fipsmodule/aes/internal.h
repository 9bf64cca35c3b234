// The AES implementations behind aes.h, for the modes built on them (GCM, the random
// generator, the AEADs) and for tests. Each family reads only schedules it made itself.
#pragma once

#include <type_traits>

#include "tazu_lc/aes.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

struct GCM128_HASH_KEY;

inline bool aes_hw_capable() { return CRYPTO_is_AESNI_capable(); }
inline bool vpaes_capable() { return CRYPTO_is_SSSE3_capable(); }
// AES-NI with AVX.
inline bool aes_hw_avx_capable() { return aes_hw_capable() && CRYPTO_is_AVX_capable(); }
// VAES with AVX-512 F, BW and VL (and AES-NI itself).
inline bool aes_hw_vaes_capable() {
  return aes_hw_capable() && CRYPTO_is_VAES_capable() &&
         (OPENSSL_ia32cap_P[2] & 0xC0010000u) == 0xC0010000u;
}
// VAES with AVX2 (and AES-NI).
inline bool aes_hw_vaes256_capable() {
  return aes_hw_capable() && CRYPTO_is_VAES_capable() && CRYPTO_is_AVX2_capable();
}

// AES-NI. Schedules count rounds as 9, 11 or 13; the decryption schedule is the
// equivalent inverse cipher's (round keys reversed, InvMixColumns on the middle ones).
// The key set-ups return -1 for a null key or schedule, -2 for a bad size, else 0.
int aes_hw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_hw_set_encrypt_key);
int aes_hw_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_hw_set_decrypt_key);
void aes_hw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_hw_encrypt);
void aes_hw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_hw_decrypt);
void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                 const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(aes_hw_ctr32_encrypt_blocks);
// The same compiled for processors with AVX as well (aes_hw_avx_capable).
void aes_hw_ctr32_encrypt_blocks_avx(const uint8_t* in, uint8_t* out, size_t blocks,
                                     const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(aes_hw_ctr32_encrypt_blocks_avx);
// The same on VAES with AVX-512 (aes_hw_vaes_capable), 32 blocks per step, and on VAES
// with AVX2 (aes_hw_vaes256_capable), 16 blocks per step; both on an AES-NI schedule.
void aes_hw_ctr32_encrypt_blocks_vaes(const uint8_t* in, uint8_t* out, size_t blocks,
                                      const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(aes_hw_ctr32_encrypt_blocks_vaes);
void aes_hw_ctr32_encrypt_blocks_vaes256(const uint8_t* in, uint8_t* out, size_t blocks,
                                         const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(aes_hw_ctr32_encrypt_blocks_vaes256);
// Block modes with no caller in the library itself.
void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* schedule, int enc)
    TAZULC_EXPORT(aes_hw_ecb_encrypt);
void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* schedule, uint8_t* iv, int enc)
    TAZULC_EXPORT(aes_hw_cbc_encrypt);
// XTS-AES (IEEE 1619) of one data unit: key1 is the data key (an encryption schedule to
// encrypt, a decryption schedule to decrypt), key2 the tweak key (always an encryption
// schedule), iv the 16-byte tweak input. A tail of 1-15 bytes after at least one whole
// block is handled by ciphertext stealing; below 16 bytes nothing is written.
void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                        const uint8_t* iv) TAZULC_EXPORT(aes_hw_xts_encrypt);
void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                        const uint8_t* iv) TAZULC_EXPORT(aes_hw_xts_decrypt);
// AES-256-XTS on AVX-512 with VAES and VPCLMULQDQ; same contract as the pair above for
// 256-bit schedules (the caller checks the capability words).
void aes_hw_xts_encrypt_avx512(const uint8_t* in, uint8_t* out, size_t length,
                               const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                               const uint8_t* iv) TAZULC_EXPORT(aes_hw_xts_encrypt_avx512);
void aes_hw_xts_decrypt_avx512(const uint8_t* in, uint8_t* out, size_t length,
                               const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                               const uint8_t* iv) TAZULC_EXPORT(aes_hw_xts_decrypt_avx512);

// Calls fn(std::integral_constant<unsigned, L>{}) with L the index of the last round key
// of an AES-NI schedule (10, 12 or 14), for kernels that fix the round count.
template <typename Fn>
inline void with_last_round_key(const AES_KEY_SCHEDULE* schedule, Fn fn) {
  switch (schedule->rounds) {
    case 9:
      fn(std::integral_constant<unsigned, 10>{});
      break;
    case 11:
      fn(std::integral_constant<unsigned, 12>{});
      break;
    default:
      fn(std::integral_constant<unsigned, 14>{});
      break;
  }
}

// Vector-permute (SSSE3). Schedules hold the round keys in the kernel's own form and
// count rounds as key bits / 32 + 5. The key set-ups check nothing and return 0.
int vpaes_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(vpaes_set_encrypt_key);
int vpaes_set_decrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(vpaes_set_decrypt_key);
void vpaes_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(vpaes_encrypt);
void vpaes_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(vpaes_decrypt);
void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(vpaes_ctr32_encrypt_blocks);
// CBC; a length below 16 does nothing, a partial last block is ignored.
void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                       const AES_KEY_SCHEDULE* schedule, uint8_t* iv, int enc)
    TAZULC_EXPORT(vpaes_cbc_encrypt);

// Bitsliced, portable and constant-time: FIPS 197 round keys in order, 10/12/14 rounds;
// decryption uses the encryption schedule. The set-up returns 1 for a bad size.
int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_nohw_set_encrypt_key);
void aes_nohw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_nohw_encrypt);
void aes_nohw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule)
    TAZULC_EXPORT(aes_nohw_decrypt);
void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                   const AES_KEY_SCHEDULE* schedule, const uint8_t* counter)
    TAZULC_EXPORT(aes_nohw_ctr32_encrypt_blocks);

// Expands `key` (16, 24 or 32 bytes) into an encryption schedule with the preferred
// implementation and returns that implementation's counter function; its one-block
// function goes to *out_block when out_block is not null, and when hash_key is not null
// the GHASH key of this AES key is set up in it.
AES_CTR32_FN aes_ctr_set_key(AES_KEY_SCHEDULE* schedule, GCM128_HASH_KEY* hash_key,
                             AES_BLOCK_FN* out_block, const uint8_t* key, size_t key_bytes)
    TAZULC_EXPORT(aes_ctr_set_key);

}  // namespace tazu_lc
