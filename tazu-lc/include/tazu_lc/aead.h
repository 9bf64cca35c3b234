// Authenticated encryption with associated data.
//
// An algorithm is a static descriptor (EVP_AEAD) returned by one of the functions at the
// end; a keyed context (EVP_AEAD_CTX) belongs to the caller. Every function returns 1 on
// success and 0 on failure, pushes its reason with library kErrLibCipher, and clears any
// output it was given when it fails, so no unauthenticated bytes are left there.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/bytestring.h"

namespace tazu_lc {

struct EVP_AEAD_CTX;

struct EVP_AEAD {
  uint8_t key_len;
  uint8_t nonce_len;
  uint8_t overhead;
  uint8_t max_tag_len;
  uint16_t aead_id;
  int seal_scatter_supports_extra_in;

  int (*init)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len);
  int (*init_with_direction)(EVP_AEAD_CTX* ctx, const uint8_t* key, size_t key_len, size_t tag_len,
                             int direction);
  void (*cleanup)(EVP_AEAD_CTX* ctx);
  int (*open)(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
              const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
              const uint8_t* ad, size_t ad_len);
  int (*seal_scatter)(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag, size_t* out_tag_len,
                      size_t max_out_tag_len, const uint8_t* nonce, size_t nonce_len,
                      const uint8_t* in, size_t in_len, const uint8_t* extra_in,
                      size_t extra_in_len, const uint8_t* ad, size_t ad_len);
  int (*open_gather)(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce, size_t nonce_len,
                     const uint8_t* in, size_t in_len, const uint8_t* in_tag, size_t in_tag_len,
                     const uint8_t* ad, size_t ad_len);
  int (*get_iv)(const EVP_AEAD_CTX* ctx, const uint8_t** out_iv, size_t* out_len);
  size_t (*tag_len)(const EVP_AEAD_CTX* ctx, size_t in_len, size_t extra_in_len);
  int (*serialize_state)(const EVP_AEAD_CTX* ctx, CBB* cbb);
  int (*deserialize_state)(EVP_AEAD_CTX* ctx, CBS* cbs);
};

inline constexpr size_t EVP_AEAD_MAX_STATE = 568;

struct EVP_AEAD_CTX {
  const EVP_AEAD* aead;  // null while not set up
  union {
    uint8_t opaque[EVP_AEAD_MAX_STATE];
    uint64_t alignment;
  } state;
  uint8_t state_offset;
  uint8_t tag_len;
};

// Directions for EVP_AEAD_CTX_init_with_direction.
inline constexpr int kAeadOpen = 0;
inline constexpr int kAeadSeal = 1;

// Reasons pushed with kErrLibCipher.
inline constexpr int kCipherReasonBadDecrypt = 101;
inline constexpr int kCipherReasonBadKeyLength = 102;
inline constexpr int kCipherReasonBufferTooSmall = 103;
inline constexpr int kCipherReasonCtrlNotImplemented = 104;
inline constexpr int kCipherReasonInvalidNonceSize = 111;
inline constexpr int kCipherReasonInvalidOperation = 112;
inline constexpr int kCipherReasonOutputAliasesInput = 115;
inline constexpr int kCipherReasonTagTooLarge = 116;
inline constexpr int kCipherReasonTooLarge = 117;
inline constexpr int kCipherReasonUnsupportedKeySize = 120;
inline constexpr int kCipherReasonUnsupportedNonceSize = 121;
inline constexpr int kCipherReasonNoDirectionSet = 124;
inline constexpr int kCipherReasonInvalidNonce = 125;
inline constexpr int kCipherReasonSerializationInvalidState = 141;

void EVP_AEAD_CTX_zero(EVP_AEAD_CTX* ctx) TAZULC_EXPORT(EVP_AEAD_CTX_zero);
// tag_len 0 asks for the algorithm's default; impl is ignored (pass null).
int EVP_AEAD_CTX_init(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key, size_t key_len,
                      size_t tag_len, void* impl) TAZULC_EXPORT(EVP_AEAD_CTX_init);
int EVP_AEAD_CTX_init_with_direction(EVP_AEAD_CTX* ctx, const EVP_AEAD* aead, const uint8_t* key,
                                     size_t key_len, size_t tag_len, int direction)
    TAZULC_EXPORT(EVP_AEAD_CTX_init_with_direction);
// Wipes the key material of a set-up context (one embedded in the caller's own record,
// say) and leaves it not set up, so that it may be set up again; a context that is not
// set up (zeroed, failed or cleaned) is left alone.
void EVP_AEAD_CTX_cleanup(EVP_AEAD_CTX* ctx) TAZULC_EXPORT(EVP_AEAD_CTX_cleanup);
// Cleans up and returns a context that came from OPENSSL_malloc/OPENSSL_zalloc.
void EVP_AEAD_CTX_free(EVP_AEAD_CTX* ctx) TAZULC_EXPORT(EVP_AEAD_CTX_free);

// Ciphertext followed by the tag; in = out is allowed, other overlaps are refused.
int EVP_AEAD_CTX_seal(EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) TAZULC_EXPORT(EVP_AEAD_CTX_seal);
// in_len bytes of ciphertext to out; the encrypted extra input then the tag to out_tag.
int EVP_AEAD_CTX_seal_scatter(EVP_AEAD_CTX* ctx, uint8_t* out, uint8_t* out_tag,
                              size_t* out_tag_len, size_t max_out_tag_len, const uint8_t* nonce,
                              size_t nonce_len, const uint8_t* in, size_t in_len,
                              const uint8_t* extra_in, size_t extra_in_len, const uint8_t* ad,
                              size_t ad_len) TAZULC_EXPORT(EVP_AEAD_CTX_seal_scatter);
int EVP_AEAD_CTX_open(const EVP_AEAD_CTX* ctx, uint8_t* out, size_t* out_len, size_t max_out_len,
                      const uint8_t* nonce, size_t nonce_len, const uint8_t* in, size_t in_len,
                      const uint8_t* ad, size_t ad_len) TAZULC_EXPORT(EVP_AEAD_CTX_open);
int EVP_AEAD_CTX_open_gather(const EVP_AEAD_CTX* ctx, uint8_t* out, const uint8_t* nonce,
                             size_t nonce_len, const uint8_t* in, size_t in_len,
                             const uint8_t* in_tag, size_t in_tag_len, const uint8_t* ad,
                             size_t ad_len) TAZULC_EXPORT(EVP_AEAD_CTX_open_gather);

// The algorithms. The TLS 1.2 variants refuse to seal under an explicit nonce (bytes 4-11)
// that does not exceed the last one; the TLS 1.3 variants refuse a record sequence
// (nonce bytes 4-11 XOR those of the first nonce) that does not exceed the last one.
const EVP_AEAD* EVP_aead_aes_128_gcm() TAZULC_EXPORT(EVP_aead_aes_128_gcm);
const EVP_AEAD* EVP_aead_aes_256_gcm() TAZULC_EXPORT(EVP_aead_aes_256_gcm);
const EVP_AEAD* EVP_aead_aes_128_gcm_tls12() TAZULC_EXPORT(EVP_aead_aes_128_gcm_tls12);
const EVP_AEAD* EVP_aead_aes_256_gcm_tls12() TAZULC_EXPORT(EVP_aead_aes_256_gcm_tls12);
const EVP_AEAD* EVP_aead_aes_128_gcm_tls13() TAZULC_EXPORT(EVP_aead_aes_128_gcm_tls13);
const EVP_AEAD* EVP_aead_aes_256_gcm_tls13() TAZULC_EXPORT(EVP_aead_aes_256_gcm_tls13);
const EVP_AEAD* EVP_aead_chacha20_poly1305() TAZULC_EXPORT(EVP_aead_chacha20_poly1305);

}  // namespace tazu_lc
