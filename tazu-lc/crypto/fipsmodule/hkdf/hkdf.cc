// HKDF (RFC 5869) over HMAC.

#include "tazu_lc/hkdf.h"

#include "crypto/internal.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {

namespace {

// Error lines are fixed so that logs stay comparable between builds.
constexpr unsigned kLineExtractFailed = 73;
constexpr unsigned kLineOutputTooLarge = 100;
constexpr unsigned kLineExpandFailed = 144;

}  // namespace

// Feeds the salt as the HMAC key and the secret as the message, then hands the result to
// HKDF_expand as its key. HKDF_expand queues its own error, so a failure there is returned without
// adding another.
int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len) {
  uint8_t prk[kEvpMaxMdSize];
  if (HMAC(digest, salt, salt_len, secret, secret_len, prk, nullptr) == nullptr) {
    ERR_put_error(kErrLibHkdf, 0, kErrLibHmac, TAZULC_ERROR_FILE, kLineExtractFailed);
    return 0;
  }
  const int ok = HKDF_expand(out_key, out_len, digest, prk, EVP_MD_size(digest), info, info_len);
  OPENSSL_cleanse(prk, sizeof(prk));
  return ok;
}

// Writes EVP_MD_size(digest) bytes to out_key, which must have room for them, and sets *out_len
// only on success.
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len) {
  unsigned len = 0;
  if (HMAC(digest, salt, salt_len, secret, secret_len, out_key, &len) == nullptr) {
    ERR_put_error(kErrLibHkdf, 0, kErrLibHmac, TAZULC_ERROR_FILE, kLineExtractFailed);
    return 0;
  }
  *out_len = len;
  TAZULC_ASSERT(*out_len == EVP_MD_size(digest));
  return 1;
}

int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len) {
  const size_t digest_len = EVP_MD_size(digest);
  // The first test catches size_t wraparound, which would make the block count come out too small.
  // The limit is 255 because the block counter is one byte starting at 1. With a 32-byte digest,
  // 8160 bytes need 255 blocks and pass, while 8161 need 256 and fail.
  if (out_len + digest_len < out_len || (out_len + digest_len - 1) / digest_len > 255) {
    ERR_put_error(kErrLibHkdf, 0, kHkdfReasonOutputTooLarge, TAZULC_ERROR_FILE,
                  kLineOutputTooLarge);
    return 0;
  }
  const size_t n = (out_len + digest_len - 1) / digest_len;

  HMAC_CTX hmac;
  HMAC_CTX_init(&hmac);
  uint8_t previous[kEvpMaxMdSize];
  size_t done = 0;
  bool ok = HMAC_Init_ex(&hmac, prk, prk_len, digest, nullptr) != 0;
  for (size_t i = 0; ok && i < n; i++) {
    const uint8_t counter = static_cast<uint8_t>(i + 1);
    // Blocks after the first also cover the one before. HMAC_Final leaves the context refusing
    // updates, so the null-key call is needed to reopen it under prk.
    if (i != 0 && (!HMAC_Init_ex(&hmac, nullptr, 0, nullptr, nullptr) ||
                   !HMAC_Update(&hmac, previous, digest_len))) {
      ok = false;
      break;
    }
    unsigned block_len;
    if (!HMAC_Update(&hmac, info, info_len) || !HMAC_Update(&hmac, &counter, 1) ||
        !HMAC_Final(&hmac, previous, &block_len)) {
      ok = false;
      break;
    }
    // For 42 bytes from a 32-byte digest, n is 2 and the copies are 32 and then 10 bytes.
    const size_t todo = out_len - done < digest_len ? out_len - done : digest_len;
    OPENSSL_memcpy(out_key + done, previous, todo);
    done += todo;
  }
  // The last block can hold output beyond out_len that was not handed to the caller.
  OPENSSL_cleanse(previous, sizeof(previous));
  HMAC_CTX_cleanup(&hmac);
  if (!ok) {
    ERR_put_error(kErrLibHkdf, 0, kErrLibHmac, TAZULC_ERROR_FILE, kLineExpandFailed);
    return 0;
  }
  return 1;
}

}  // namespace tazu_lc
