// The ChaCha20-Poly1305 AEAD of RFC 8439, with tags of 1 to 16 bytes, extra input in the
// scatter form of sealing, and the gather form of opening. With SSE4.1 every message
// takes the one-pass kernel; otherwise ChaCha20 and Poly1305 run one after the other.

#include <cstring>

#include "crypto/cipher_extra/internal.h"
#include "crypto/fipsmodule/cipher/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/aead.h"
#include "tazu_lc/chacha.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/poly1305.h"

namespace tazu_lc {

namespace {

// Seals and opens messages with ChaCha20-Poly1305 and publishes the two operations through an
// EVP_AEAD method table. Init stores the raw key and the chosen tag length in the context, and the
// table's seal and open wrappers hand both to the functions that do the work. Key stream block 0
// supplies the one-time Poly1305 key, so message data starts at block 1. On either path the full
// 16-byte tag lands in a local buffer, from which tag_len bytes are written out or compared.
constexpr size_t kKeyLen = 32, kNonceLen = 12, kMaxTagLen = 16;
// Block 0 is spent on the Poly1305 key, which leaves 2^32 - 1 blocks of 64 bytes, or 2^38 - 64
// bytes. The length checks use >=, so the longest message accepted is one byte shorter.
constexpr uint64_t kMaxInput = (uint64_t{1} << 38) - 64;  // the 32-bit block counter's range

// The key sits unexpanded in the first 32 bytes of the opaque state, where init copied it.
const uint8_t* context_key(const EVP_AEAD_CTX* ctx) { return ctx->state.opaque; }

// Both lengths are checked before the context is written, so a refused call leaves it as it was.
int aead_chacha20_poly1305_init(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len,
                                size_t tag_len) {
  // Zero asks for the default, the full 16 bytes; 1 to 16 are taken as given.
  if (tag_len == 0) {
    tag_len = kMaxTagLen;
  }
  if (tag_len > kMaxTagLen) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
    return 0;
  }
  if (key_len != kKeyLen) {
    return 0;  // EVP_AEAD_CTX_init has refused such a key already
  }
  std::memcpy(ctx->state.opaque, key, kKeyLen);
  ctx->tag_len = static_cast<uint8_t>(tag_len);
  return 1;
}

// The key schedule (and its hash key) or the raw key leave memory with the context.
void aead_chacha20_poly1305_cleanup(EVP_AEAD_CTX* ctx) { aead_wipe_state(ctx); }

// Fills the last Poly1305 block with zeros: a len of 20 adds 12 bytes, while 0 or 32 adds none.
void pad16(poly1305_state* poly, size_t len) {
  static const uint8_t kZeros[16] = {0};
  if (len % 16 != 0) {
    CRYPTO_poly1305_update(poly, kZeros, 16 - len % 16);
  }
}

// The generic tag: Poly1305 under the first 32 bytes of block 0 over the AD, the
// ciphertext and extra ciphertext, their paddings and the two lengths.
void calc_tag(uint8_t tag[16], const uint8_t* key, const uint8_t* nonce, const uint8_t* ad,
              size_t ad_len, const uint8_t* ciphertext, size_t ciphertext_len,
              const uint8_t* extra_ciphertext, size_t extra_ciphertext_len) {
  alignas(16) uint8_t poly_key[32] = {0};
  // Encrypting zeros in place yields the key stream itself, here the first half of block 0.
  CRYPTO_chacha_20(poly_key, poly_key, sizeof(poly_key), key, nonce, 0);
  poly1305_state poly;
  CRYPTO_poly1305_init(&poly, poly_key);
  CRYPTO_poly1305_update(&poly, ad, ad_len);
  pad16(&poly, ad_len);
  // The two ciphertexts are authenticated as one string, so no padding goes between them. With 10
  // bytes in each, a single run of 12 zeros follows the second.
  CRYPTO_poly1305_update(&poly, ciphertext, ciphertext_len);
  CRYPTO_poly1305_update(&poly, extra_ciphertext, extra_ciphertext_len);
  pad16(&poly, ciphertext_len + extra_ciphertext_len);
  uint8_t lengths[16];
  // The lengths are those before padding; without them, data ending in zero bytes could not be
  // told from its padding.
  CRYPTO_store_u64_le(lengths, ad_len);
  CRYPTO_store_u64_le(lengths + 8, ciphertext_len + extra_ciphertext_len);
  CRYPTO_poly1305_update(&poly, lengths, sizeof(lengths));
  CRYPTO_poly1305_finish(&poly, tag);
  // The one-time key, also absorbed into the Poly1305 state, would allow tags to be forged for
  // this nonce, so both are wiped.
  OPENSSL_cleanse(poly_key, sizeof(poly_key));
  OPENSSL_cleanse(&poly, sizeof(poly));
}

// Clearing the whole block also sets the extra ciphertext pointer to null and its length to 0.
// Sealing overwrites these two afterwards; opening leaves them so.
void fill_params(chacha20_poly1305_params* params, const uint8_t* key, const uint8_t* nonce) {
  std::memset(params, 0, sizeof(*params));
  std::memcpy(params->in.key, key, kKeyLen);
  params->in.counter = 0;
  std::memcpy(params->in.nonce, nonce, kNonceLen);
}

int chacha20_poly1305_seal_scatter(const uint8_t* key, uint8_t* out, uint8_t* out_tag,
                                   size_t* out_tag_len, size_t max_out_tag_len,
                                   const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                   size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                   const uint8_t* ad, size_t ad_len, size_t tag_len) {
  // Detects wrap-around of the sum: with a 16-byte tag, an extra_in_len of SIZE_MAX - 3 gives 12,
  // which is below 16. It has to come first, because the next check relies on the same sum.
  if (extra_in_len + tag_len < tag_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
    return 0;
  }
  if (max_out_tag_len < tag_len + extra_in_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBufferTooSmall);
    return 0;
  }
  if (nonce_len != kNonceLen) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedNonceSize);
    return 0;
  }
  if (in_len >= kMaxInput) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
    return 0;
  }
  // The extra input continues the key stream right after the message.
  if (extra_in_len > 0) {
    // Finds the first unused key stream byte. After a 100-byte message the counter is 1 + 1 = 2
    // and the offset 36, so block 2 yields 28 bytes and block 3 then starts at offset 0.
    uint32_t block_counter = static_cast<uint32_t>(1 + in_len / 64);
    size_t offset = in_len % 64;
    uint8_t block[64];
    for (size_t done = 0; done < extra_in_len; block_counter++, offset = 0) {
      // The buffer is cleared each round because the cipher XORs into it; old contents would spoil
      // the key stream.
      std::memset(block, 0, sizeof(block));
      CRYPTO_chacha_20(block, block, sizeof(block), key, nonce, block_counter);
      for (size_t i = offset; i < 64 && done < extra_in_len; i++, done++) {
        out_tag[done] = static_cast<uint8_t>(extra_in[done] ^ block[i]);
      }
    }
    OPENSSL_cleanse(block, sizeof(block));
  }
  alignas(16) uint8_t tag[16];
  if (CRYPTO_is_SSE4_1_capable()) {
    chacha20_poly1305_params params;
    fill_params(&params, key, nonce);
    // The extra ciphertext must already be in out_tag, since the tag covers it. These fields are
    // set after fill_params, which would zero them.
    params.in.extra_ciphertext = out_tag;
    params.in.extra_ciphertext_len = extra_in_len;
    chacha20_poly1305_seal(out, in, in_len, ad, ad_len, &params);
    // The tag shares its bytes with the start of the key field, so it is copied out before the
    // block, which also held the key, is wiped.
    std::memcpy(tag, params.out.tag, sizeof(tag));
    OPENSSL_cleanse(&params, sizeof(params));
  } else {
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
    // Runs after the encryption because the tag is taken over the ciphertext in out, not over the
    // plaintext.
    calc_tag(tag, key, nonce, ad, ad_len, out, in_len, out_tag, extra_in_len);
  }
  // A shortened tag is the leading part of the full one. With 1 extra byte and a 12-byte tag,
  // out_tag receives 13 bytes.
  std::memcpy(out_tag + extra_in_len, tag, tag_len);
  *out_tag_len = extra_in_len + tag_len;
  return 1;
}

int chacha20_poly1305_open_gather(const uint8_t* key, uint8_t* out, const uint8_t* nonce,
                                  size_t nonce_len, const uint8_t* in, size_t in_len,
                                  const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                  size_t ad_len, size_t tag_len) {
  if (nonce_len != kNonceLen) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonUnsupportedNonceSize);
    return 0;
  }
  // There is no room for extra ciphertext beside the tag: a caller that sealed extra input passes
  // its ciphertext as the end of in. Key stream and tag both treat the two as one string, so the
  // result matches.
  if (in_tag_len != tag_len) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadDecrypt);
    return 0;
  }
  if (in_len >= kMaxInput) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonTooLarge);
    return 0;
  }
  alignas(16) uint8_t tag[16];
  if (CRYPTO_is_SSE4_1_capable()) {
    chacha20_poly1305_params params;
    fill_params(&params, key, nonce);
    chacha20_poly1305_open(out, in, in_len, ad, ad_len, &params);
    std::memcpy(tag, params.out.tag, sizeof(tag));
    OPENSSL_cleanse(&params, sizeof(params));
  } else {
    // The tag is computed before decryption, so that the ciphertext is still intact when out and
    // in are the same buffer.
    calc_tag(tag, key, nonce, ad, ad_len, in, in_len, nullptr, 0);
    CRYPTO_chacha_20(out, in, in_len, key, nonce, 1);
  }
  // CRYPTO_memcmp takes the same time wherever the first difference lies. The contents of out
  // count as plaintext only after a return of 1.
  if (CRYPTO_memcmp(tag, in_tag, tag_len) != 0) {
    OPENSSL_PUT_ERROR(kErrLibCipher, kCipherReasonBadDecrypt);
    return 0;
  }
  return 1;
}

int aead_chacha20_poly1305_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                                        size_t* out_tag_len, size_t max_out_tag_len,
                                        const uint8_t* nonce, size_t nonce_len, const uint8_t* in,
                                        size_t in_len, const uint8_t* extra_in, size_t extra_in_len,
                                        const uint8_t* ad, size_t ad_len) {
  return chacha20_poly1305_seal_scatter(context_key(ctx), out, out_tag, out_tag_len,
                                        max_out_tag_len, nonce, nonce_len, in, in_len, extra_in,
                                        extra_in_len, ad, ad_len, ctx->tag_len);
}

int aead_chacha20_poly1305_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                                       size_t nonce_len, const uint8_t* in, size_t in_len,
                                       const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                                       size_t ad_len) {
  return chacha20_poly1305_open_gather(context_key(ctx), out, nonce, nonce_len, in, in_len, in_tag,
                                       in_tag_len, ad, ad_len, ctx->tag_len);
}

// The entries are positional and must follow the field order of EVP_AEAD. The overhead and maximum
// describe a full tag; a shorter one is a property of the context.
constexpr EVP_AEAD aead_chacha20_poly1305 = {
    kKeyLen,                              // key_len
    kNonceLen,                            // nonce_len
    16,                                   // overhead
    16,                                   // max_tag_len
    5,                                    // aead_id
    1,                                    // seal_scatter_supports_extra_in
    aead_chacha20_poly1305_init,          // init
    nullptr,                              // init_with_direction
    aead_chacha20_poly1305_cleanup,       // cleanup
    nullptr,                              // open
    aead_chacha20_poly1305_seal_scatter,  // seal_scatter
    aead_chacha20_poly1305_open_gather,   // open_gather
    nullptr,                              // get_iv
    nullptr,                              // tag_len
    nullptr,                              // serialize_state
    nullptr,                              // deserialize_state
};

}  // namespace

const EVP_AEAD* EVP_aead_chacha20_poly1305() { return &aead_chacha20_poly1305; }

}  // namespace tazu_lc
