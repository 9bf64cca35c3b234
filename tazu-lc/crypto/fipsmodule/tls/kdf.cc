// The TLS 1.0-1.2 PRF (RFC 2246 section 5, RFC 5246 section 5).

#include "crypto/internal.h"
#include "tazu_lc/hkdf.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {

namespace {

// XORs P_hash(secret, label ‖ seed1 ‖ seed2) into `out`. The secret is keyed once into
// `keyed`; every later HMAC starts from a copy of it, so a block costs two HMACs and no
// rekeying.
int tls1_P_hash(uint8_t* out, size_t out_len, const EVP_MD* md, const uint8_t* secret,
                size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                size_t seed1_len, const uint8_t* seed2, size_t seed2_len) {
  const size_t chunk = EVP_MD_size(md);
  const auto* label_bytes = reinterpret_cast<const uint8_t*>(label);
  HMAC_CTX keyed, work, next_a;
  HMAC_CTX_init(&keyed);
  HMAC_CTX_init(&work);
  HMAC_CTX_init(&next_a);
  uint8_t a[kEvpMaxMdSize];
  unsigned a_len = 0;

  auto absorb_seed = [&](HMAC_CTX* ctx) {
    return HMAC_Update(ctx, label_bytes, label_len) && HMAC_Update(ctx, seed1, seed1_len) &&
           HMAC_Update(ctx, seed2, seed2_len);
  };

  // A(1) = HMAC(secret, seed).
  bool ok = HMAC_Init_ex(&keyed, secret, secret_len, md, nullptr) &&
            HMAC_CTX_copy_ex(&work, &keyed) && absorb_seed(&work) && HMAC_Final(&work, a, &a_len);
  while (ok) {
    // Block i = HMAC(secret, A(i) ‖ seed); A(i+1) = HMAC(secret, A(i)) shares the prefix.
    ok = HMAC_CTX_copy_ex(&work, &keyed) && HMAC_Update(&work, a, a_len) &&
         (out_len <= chunk || HMAC_CTX_copy_ex(&next_a, &work));
    uint8_t block[kEvpMaxMdSize];
    unsigned block_len = 0;
    ok = ok && absorb_seed(&work) && HMAC_Final(&work, block, &block_len);
    if (!ok) {
      break;
    }
    TAZULC_ASSERT(block_len == chunk);
    const size_t todo = out_len < chunk ? out_len : chunk;
    for (size_t i = 0; i < todo; i++) {
      out[i] ^= block[i];
    }
    OPENSSL_cleanse(block, sizeof(block));
    out += todo;
    out_len -= todo;
    if (out_len == 0) {
      break;
    }
    ok = HMAC_Final(&next_a, a, &a_len) != 0;
  }

  OPENSSL_cleanse(a, sizeof(a));
  HMAC_CTX_cleanup(&keyed);
  HMAC_CTX_cleanup(&work);
  HMAC_CTX_cleanup(&next_a);
  return ok ? 1 : 0;
}

}  // namespace

int CRYPTO_tls1_prf(const EVP_MD* digest, uint8_t* out, size_t out_len, const uint8_t* secret,
                    size_t secret_len, const char* label, size_t label_len, const uint8_t* seed1,
                    size_t seed1_len, const uint8_t* seed2, size_t seed2_len) {
  if (out_len == 0) {
    return 1;
  }
  OPENSSL_memset(out, 0, out_len);

  if (digest == EVP_md5_sha1()) {
    // The two halves overlap in the middle byte when the secret's length is odd.
    const size_t secret_half = secret_len - (secret_len / 2);
    if (!tls1_P_hash(out, out_len, EVP_md5(), secret, secret_half, label, label_len, seed1,
                     seed1_len, seed2, seed2_len)) {
      return 0;
    }
    secret += secret_len - secret_half;
    secret_len = secret_half;
    digest = EVP_sha1();
  }
  return tls1_P_hash(out, out_len, digest, secret, secret_len, label, label_len, seed1, seed1_len,
                     seed2, seed2_len);
}

}  // namespace tazu_lc
