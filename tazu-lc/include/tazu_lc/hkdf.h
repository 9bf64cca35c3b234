// HKDF (RFC 5869) and the TLS 1.0-1.2 PRF (RFC 2246, RFC 5246), both over HMAC.
#pragma once

#include "tazu_lc/digest.h"

namespace tazu_lc {

// HKDF reasons (library kErrLibHkdf).
inline constexpr int kHkdfReasonOutputTooLarge = 100;

int(HKDF)(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
          size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
          size_t info_len) TAZULC_EXPORT(HKDF);
// `out_key` must hold the digest's md_size bytes; *out_len receives that size.
int(HKDF_extract)(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                  size_t secret_len, const uint8_t* salt, size_t salt_len)
    TAZULC_EXPORT(HKDF_extract);
// At most 255 × md_size bytes.
int(HKDF_expand)(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                 size_t prk_len, const uint8_t* info, size_t info_len) TAZULC_EXPORT(HKDF_expand);

// The TLS PRF over seed = label ‖ seed1 ‖ seed2. With EVP_md5_sha1() it is the TLS
// 1.0/1.1 form (P_MD5 ⊕ P_SHA1 over the two halves of the secret); with any other digest
// the TLS 1.2 form.
int(CRYPTO_tls1_prf)(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret,
                     size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                     size_t seed1_len, const uint8_t* seed2, size_t seed2_len)
    TAZULC_EXPORT(CRYPTO_tls1_prf);

}  // namespace tazu_lc
