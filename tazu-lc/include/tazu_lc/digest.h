// Digest descriptors and digest contexts.
//
// A descriptor (EVP_MD) is a static record filled once on first use; its address is its
// identity, so callers compare descriptors with ==. A context (EVP_MD_CTX) is embedded by
// its owner (usually on the stack); a zeroed context is a valid empty one.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

struct EVP_MD_CTX;
struct EVP_PKEY_CTX;
struct HMAC_CTX;

// Largest md_size and block_size of any descriptor (the block size keeps its C name, which
// no OpenSSL macro has).
inline constexpr size_t kEvpMaxMdSize = 64;
inline constexpr size_t EVP_MAX_MD_BLOCK_SIZE = 128;

// EVP_MD::flags: an extendable-output function (SHAKE).
inline constexpr uint32_t kEvpMdFlagXof = 4;

// EVP_MD_CTX::flags.
// The public-key context is borrowed: this context never releases it.
inline constexpr uint64_t kEvpMdCtxFlagKeepPkeyCtx = 0x400;
// The context serves HMAC signing for the public-key layer.
inline constexpr uint64_t kEvpMdCtxFlagHmacSigning = 0x800;

struct EVP_MD {
  int nid;
  uint32_t md_size;
  uint32_t flags;
  void (*init)(EVP_MD_CTX* ctx);
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t len);
  void (*final)(EVP_MD_CTX* ctx, uint8_t* out);
  uint32_t block_size;
  uint32_t ctx_size;
  int (*final_xof)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
  int (*squeeze_xof)(EVP_MD_CTX* ctx, uint8_t* out, size_t len);
};

// What the public-key layer tells a digest context about the public-key operation
// context it owns: how to release and duplicate it, and, for HMAC signing, where the
// HMAC state and key live.
struct evp_md_pctx_ops {
  void (*free)(EVP_PKEY_CTX* pctx);
  EVP_PKEY_CTX* (*dup)(EVP_PKEY_CTX* pctx);
  // HMAC signing only: the method data's digest and HMAC_CTX and the key bytes. Returns 0
  // when any of them is missing. May be null for public-key contexts that never sign
  // with HMAC.
  int (*hmac_signing_state)(EVP_PKEY_CTX* pctx, const EVP_MD** out_md, HMAC_CTX** out_hmac,
                            const uint8_t** out_key, size_t* out_key_len);
};

struct EVP_MD_CTX {
  const EVP_MD* digest;
  void* md_data;
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t len);
  EVP_PKEY_CTX* pctx;
  const evp_md_pctx_ops* pctx_ops;
  uint64_t flags;
};

// Descriptors; never null.
const EVP_MD*(EVP_md4)() TAZULC_EXPORT(EVP_md4);
const EVP_MD*(EVP_md5)() TAZULC_EXPORT(EVP_md5);
const EVP_MD*(EVP_ripemd160)() TAZULC_EXPORT(EVP_ripemd160);
const EVP_MD*(EVP_sha1)() TAZULC_EXPORT(EVP_sha1);
const EVP_MD*(EVP_sha224)() TAZULC_EXPORT(EVP_sha224);
const EVP_MD*(EVP_sha256)() TAZULC_EXPORT(EVP_sha256);
const EVP_MD*(EVP_sha384)() TAZULC_EXPORT(EVP_sha384);
const EVP_MD*(EVP_sha512)() TAZULC_EXPORT(EVP_sha512);
const EVP_MD*(EVP_sha512_224)() TAZULC_EXPORT(EVP_sha512_224);
const EVP_MD*(EVP_sha512_256)() TAZULC_EXPORT(EVP_sha512_256);
const EVP_MD*(EVP_sha3_224)() TAZULC_EXPORT(EVP_sha3_224);
const EVP_MD*(EVP_sha3_256)() TAZULC_EXPORT(EVP_sha3_256);
const EVP_MD*(EVP_sha3_384)() TAZULC_EXPORT(EVP_sha3_384);
const EVP_MD*(EVP_sha3_512)() TAZULC_EXPORT(EVP_sha3_512);
const EVP_MD*(EVP_shake128)() TAZULC_EXPORT(EVP_shake128);
const EVP_MD*(EVP_shake256)() TAZULC_EXPORT(EVP_shake256);
// MD5 followed by SHA-1 of the same input (36 bytes), for TLS 1.0/1.1.
const EVP_MD*(EVP_md5_sha1)() TAZULC_EXPORT(EVP_md5_sha1);

// Exact, case-sensitive lookup of short or long names ("SHA256", "sha256",
// "RSA-SHA256", ...). Null when unknown; pushes no error.
const EVP_MD*(EVP_get_digestbyname)(const char* name)TAZULC_EXPORT(EVP_get_digestbyname);

size_t(EVP_MD_size)(const EVP_MD* md) TAZULC_EXPORT(EVP_MD_size);
int(EVP_MD_type)(const EVP_MD* md) TAZULC_EXPORT(EVP_MD_type);

// Context lifecycle.
void(EVP_MD_CTX_init)(EVP_MD_CTX* ctx) TAZULC_EXPORT(EVP_MD_CTX_init);
int(EVP_MD_CTX_cleanup)(EVP_MD_CTX* ctx) TAZULC_EXPORT(EVP_MD_CTX_cleanup);
void(EVP_MD_CTX_cleanse)(EVP_MD_CTX* ctx) TAZULC_EXPORT(EVP_MD_CTX_cleanse);
int(EVP_MD_CTX_copy_ex)(EVP_MD_CTX* out, const EVP_MD_CTX* in) TAZULC_EXPORT(EVP_MD_CTX_copy_ex);
// For fresh contexts only: whatever `out` held is overwritten without being released.
int(EVP_MD_CTX_copy)(EVP_MD_CTX* out, const EVP_MD_CTX* in) TAZULC_EXPORT(EVP_MD_CTX_copy);

// The engine argument is ignored.
int(EVP_DigestInit_ex)(EVP_MD_CTX* ctx, const EVP_MD* md, void* engine)
    TAZULC_EXPORT(EVP_DigestInit_ex);
int(EVP_DigestUpdate)(EVP_MD_CTX* ctx, const void* data, size_t len)
    TAZULC_EXPORT(EVP_DigestUpdate);
// Fixed-length digests only; the state block is wiped but kept for the next message.
int(EVP_DigestFinal_ex)(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_len)
    TAZULC_EXPORT(EVP_DigestFinal_ex);
// As EVP_DigestFinal_ex, then releases the context whatever the outcome.
int(EVP_DigestFinal)(EVP_MD_CTX* ctx, uint8_t* out, unsigned* out_len)
    TAZULC_EXPORT(EVP_DigestFinal);
// One-shot. For an XOF descriptor *out_len is an input: the number of bytes wanted.
int(EVP_Digest)(const void* data, size_t len, uint8_t* out, unsigned* out_len, const EVP_MD* md,
                void* engine) TAZULC_EXPORT(EVP_Digest);

}  // namespace tazu_lc
