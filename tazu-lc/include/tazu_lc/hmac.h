// HMAC (RFC 2104) over MD5, SHA-1 and the SHA-2 family.
//
// The three hash states live inside the context, so keying, restarting and finishing
// never allocate; keep one keyed context and copy it (HMAC_CTX_copy_ex) to MAC many
// messages under one key.
#pragma once

#include "tazu_lc/digest.h"
#include "tazu_lc/md5.h"
#include "tazu_lc/sha.h"

namespace tazu_lc {

struct hmac_methods_st;

// Large enough for any hash HMAC supports; the SHA-512 state is the largest.
union hmac_md_state {
  MD5_CTX md5;
  SHA_CTX sha1;
  SHA256_CTX sha256;
  SHA512_CTX sha512;
};

enum : uint8_t {
  kHmacStateUninitialised = 0,
  kHmacStateKeyed = 1,
  kHmacStateAbsorbing = 2,
  kHmacStateFinished = 3,
};

struct HMAC_CTX {
  const EVP_MD* digest;
  const hmac_methods_st* methods;
  hmac_md_state working_state;
  hmac_md_state inner_state;
  hmac_md_state outer_state;
  uint8_t hmac_state;
};

void(HMAC_CTX_init)(HMAC_CTX* ctx) TAZULC_EXPORT(HMAC_CTX_init);
void(HMAC_CTX_cleanup)(HMAC_CTX* ctx) TAZULC_EXPORT(HMAC_CTX_cleanup);
int(HMAC_CTX_copy_ex)(HMAC_CTX* dest, const HMAC_CTX* src) TAZULC_EXPORT(HMAC_CTX_copy_ex);

// A null key with a null or the same descriptor restarts a keyed or finished context
// under its current key. The engine must be null.
int(HMAC_Init_ex)(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md, void* engine)
    TAZULC_EXPORT(HMAC_Init_ex);
int(HMAC_Update)(HMAC_CTX* ctx, const uint8_t* data, size_t len) TAZULC_EXPORT(HMAC_Update);
int(HMAC_Final)(HMAC_CTX* ctx, uint8_t* out, unsigned* out_len) TAZULC_EXPORT(HMAC_Final);

// One-shot MAC; returns `out`, or null on failure (then the first md_size bytes of `out`
// are zero).
uint8_t*(HMAC)(const EVP_MD* md, const void* key, size_t key_len, const uint8_t* data,
               size_t data_len, uint8_t* out, unsigned* out_len)TAZULC_EXPORT(HMAC);

}  // namespace tazu_lc
