// AES-GCM-SIV (RFC 8452) building blocks: POLYVAL, the AES-128/256 key expansions, the
// per-nonce key derivation, the counter-mode encryption of the message and a fused
// decrypt-and-POLYVAL step. Nothing in the library calls them; a caller checks for AES-NI,
// PCLMULQDQ and AVX before the first call. Buffers marked aligned sit on 16 bytes.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

// POLYVAL: table = H, H^2, ..., H^8 (or H^6); value <- (value ^ block) · H per block.
void aesgcmsiv_htable_init(uint8_t out_htable[16 * 8], const uint8_t auth_key[16])
    TAZULC_EXPORT(aesgcmsiv_htable_init);
void aesgcmsiv_htable6_init(uint8_t out_htable[16 * 6], const uint8_t auth_key[16])
    TAZULC_EXPORT(aesgcmsiv_htable6_init);
void aesgcmsiv_polyval_horner(uint8_t in_out_poly[16], const uint8_t key[16], const uint8_t* in,
                              size_t in_blocks) TAZULC_EXPORT(aesgcmsiv_polyval_horner);
void aesgcmsiv_htable_polyval(const uint8_t htable[16 * 8], const uint8_t* in, size_t in_len,
                              uint8_t in_out_poly[16]) TAZULC_EXPORT(aesgcmsiv_htable_polyval);

// Key schedules: 11 (AES-128) or 15 (AES-256) round keys of 16 bytes, in order of use.
void aes128gcmsiv_aes_ks(const uint8_t key[16], uint8_t out_schedule[16 * 11])
    TAZULC_EXPORT(aes128gcmsiv_aes_ks);
void aes256gcmsiv_aes_ks(const uint8_t key[32], uint8_t out_schedule[16 * 15])
    TAZULC_EXPORT(aes256gcmsiv_aes_ks);
void aes128gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                uint8_t out_schedule[16 * 11], const uint8_t key[16])
    TAZULC_EXPORT(aes128gcmsiv_aes_ks_enc_x1);
void aes256gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                uint8_t out_schedule[16 * 15], const uint8_t key[32])
    TAZULC_EXPORT(aes256gcmsiv_aes_ks_enc_x1);
void aes128gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16], const uint8_t* schedule)
    TAZULC_EXPORT(aes128gcmsiv_ecb_enc_block);
void aes256gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16], const uint8_t* schedule)
    TAZULC_EXPORT(aes256gcmsiv_ecb_enc_block);

// Encrypts LE32(i) ‖ nonce[0..12] for i = 0..3 (AES-128, 64 bytes) or 0..5 (AES-256, 96
// bytes); bytes 12-15 of the 16 nonce bytes read are ignored.
void aes128gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[64], const uint8_t* schedule)
    TAZULC_EXPORT(aes128gcmsiv_kdf);
void aes256gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[96], const uint8_t* schedule)
    TAZULC_EXPORT(aes256gcmsiv_kdf);

// Counter mode over floor(in_len / 16) blocks from the tag with the top bit of byte 15
// set, adding 1 to the first 32-bit little-endian word per block (wrapping).
void aes128gcmsiv_enc_msg_x4(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes128gcmsiv_enc_msg_x4);
void aes128gcmsiv_enc_msg_x8(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes128gcmsiv_enc_msg_x8);
void aes256gcmsiv_enc_msg_x4(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes256gcmsiv_enc_msg_x4);
void aes256gcmsiv_enc_msg_x8(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes256gcmsiv_enc_msg_x8);

// Decrypts floor(in_len / 16) blocks (nothing below 16 bytes) with the counter seeded from
// the claimed tag in bytes 16-31 of `work` (aligned, 96 bytes at least), absorbing each
// plaintext block into the POLYVAL value in bytes 0-15 of `work` (6 blocks per step
// against the 6-power table, then single blocks). Bytes 16-95 are scratch afterwards.
void aes128gcmsiv_dec(const uint8_t* in, uint8_t* out, uint8_t work[16 * 6],
                      const uint8_t htable[16 * 6], const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes128gcmsiv_dec);
void aes256gcmsiv_dec(const uint8_t* in, uint8_t* out, uint8_t work[16 * 6],
                      const uint8_t htable[16 * 6], const uint8_t* schedule, size_t in_len)
    TAZULC_EXPORT(aes256gcmsiv_dec);

}  // namespace tazu_lc
