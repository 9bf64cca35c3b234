// The static digest descriptors and their adapters over the hash functions.
//
// Each descriptor has its own storage, once-flag and filler; the descriptor function
// runs the filler once and hands out the storage's address, which is the descriptor's
// identity for the life of the process.

#include "crypto/internal.h"
#include "tazu_lc/digest.h"
#include "tazu_lc/md4.h"
#include "tazu_lc/md5.h"
#include "tazu_lc/ripemd.h"
#include "tazu_lc/sha.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

// Numbers of the object table.
constexpr int kNidMd5 = 4;
constexpr int kNidSha1 = 64;
constexpr int kNidMd5Sha1 = 114;
constexpr int kNidRipemd160 = 117;
constexpr int kNidMd4 = 257;
constexpr int kNidSha256 = 672;
constexpr int kNidSha384 = 673;
constexpr int kNidSha512 = 674;
constexpr int kNidSha224 = 675;
constexpr int kNidSha512_256 = 962;
constexpr int kNidSha3_224 = 965;
constexpr int kNidSha3_256 = 966;
constexpr int kNidSha3_384 = 967;
constexpr int kNidSha3_512 = 968;
constexpr int kNidSha512_224 = 978;
constexpr int kNidShake128 = 979;
constexpr int kNidShake256 = 980;

struct MD5_SHA1_CTX {
  MD5_CTX md5;
  SHA_CTX sha1;
};

static_assert(sizeof(MD4_CTX) == 92);
static_assert(sizeof(MD5_CTX) == 92);
static_assert(sizeof(RIPEMD160_CTX) == 96);
static_assert(sizeof(SHA_CTX) == 96);
static_assert(sizeof(SHA256_CTX) == 112);
static_assert(sizeof(SHA512_CTX) == 216);
static_assert(sizeof(KECCAK1600_CTX) == 400);
static_assert(sizeof(MD5_SHA1_CTX) == 188);

template <typename State>
State *state_of(EVP_MD_CTX *ctx) {
  return static_cast<State *>(ctx->md_data);
}

#define TAZULC_CHECK_OK(expr) TAZULC_ASSERT((expr) == 1)

// MD4.
void md4_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(MD4_Init(state_of<MD4_CTX>(ctx))); }
int md4_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return MD4_Update(state_of<MD4_CTX>(ctx), data, len);
}
void md4_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(MD4_Final(out, state_of<MD4_CTX>(ctx)));
}

// MD5.
void md5_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(MD5_Init(state_of<MD5_CTX>(ctx))); }
int md5_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return MD5_Update(state_of<MD5_CTX>(ctx), data, len);
}
void md5_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(MD5_Final(out, state_of<MD5_CTX>(ctx)));
}

// RIPEMD-160.
void ripemd160_init(EVP_MD_CTX *ctx) {
  TAZULC_CHECK_OK(RIPEMD160_Init(state_of<RIPEMD160_CTX>(ctx)));
}
int ripemd160_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return RIPEMD160_Update(state_of<RIPEMD160_CTX>(ctx), data, len);
}
void ripemd160_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(RIPEMD160_Final(out, state_of<RIPEMD160_CTX>(ctx)));
}

// SHA-1.
void sha1_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA1_Init(state_of<SHA_CTX>(ctx))); }
int sha1_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA1_Update(state_of<SHA_CTX>(ctx), data, len);
}
void sha1_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA1_Final(out, state_of<SHA_CTX>(ctx)));
}

// SHA-224 and SHA-256.
void sha224_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA224_Init(state_of<SHA256_CTX>(ctx))); }
int sha224_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA224_Update(state_of<SHA256_CTX>(ctx), data, len);
}
void sha224_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA224_Final(out, state_of<SHA256_CTX>(ctx)));
}
void sha256_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA256_Init(state_of<SHA256_CTX>(ctx))); }
int sha256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA256_Update(state_of<SHA256_CTX>(ctx), data, len);
}
void sha256_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA256_Final(out, state_of<SHA256_CTX>(ctx)));
}

// The SHA-512 family.
void sha384_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA384_Init(state_of<SHA512_CTX>(ctx))); }
int sha384_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA512_Update(state_of<SHA512_CTX>(ctx), data, len);
}
void sha384_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA384_Final(out, state_of<SHA512_CTX>(ctx)));
}
void sha512_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA512_Init(state_of<SHA512_CTX>(ctx))); }
int sha512_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA512_Update(state_of<SHA512_CTX>(ctx), data, len);
}
void sha512_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA512_Final(out, state_of<SHA512_CTX>(ctx)));
}
void sha512_224_init(EVP_MD_CTX *ctx) {
  TAZULC_CHECK_OK(SHA512_224_Init(state_of<SHA512_CTX>(ctx)));
}
int sha512_224_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA512_Update(state_of<SHA512_CTX>(ctx), data, len);
}
void sha512_224_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA512_224_Final(out, state_of<SHA512_CTX>(ctx)));
}
void sha512_256_init(EVP_MD_CTX *ctx) {
  TAZULC_CHECK_OK(SHA512_256_Init(state_of<SHA512_CTX>(ctx)));
}
int sha512_256_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  return SHA512_Update(state_of<SHA512_CTX>(ctx), data, len);
}
void sha512_256_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA512_256_Final(out, state_of<SHA512_CTX>(ctx)));
}

// SHA-3 and SHAKE.
int keccak_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  KECCAK1600_CTX *state = state_of<KECCAK1600_CTX>(ctx);
  if (state == nullptr || (data == nullptr && len != 0)) {
    return 0;
  }
  if (len == 0) {
    return 1;
  }
  return FIPS202_Update(state, data, len);
}
void keccak_sha3_final(EVP_MD_CTX *ctx, uint8_t *out) {
  TAZULC_CHECK_OK(SHA3_Final(out, state_of<KECCAK1600_CTX>(ctx)));
}

void sha3_224_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA3_Init(state_of<KECCAK1600_CTX>(ctx), 224)); }
void sha3_256_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA3_Init(state_of<KECCAK1600_CTX>(ctx), 256)); }
void sha3_384_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA3_Init(state_of<KECCAK1600_CTX>(ctx), 384)); }
void sha3_512_init(EVP_MD_CTX *ctx) { TAZULC_CHECK_OK(SHA3_Init(state_of<KECCAK1600_CTX>(ctx), 512)); }
int sha3_224_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
int sha3_256_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
int sha3_384_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
int sha3_512_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
void sha3_224_final(EVP_MD_CTX *ctx, uint8_t *out) { keccak_sha3_final(ctx, out); }
void sha3_256_final(EVP_MD_CTX *ctx, uint8_t *out) { keccak_sha3_final(ctx, out); }
void sha3_384_final(EVP_MD_CTX *ctx, uint8_t *out) { keccak_sha3_final(ctx, out); }
void sha3_512_final(EVP_MD_CTX *ctx, uint8_t *out) { keccak_sha3_final(ctx, out); }

int shake_final(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  KECCAK1600_CTX *state = state_of<KECCAK1600_CTX>(ctx);
  if (out == nullptr || state == nullptr) {
    return 0;
  }
  return SHAKE_Final(out, state, len);
}
int shake_squeeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len) {
  TAZULC_CHECK_OK(SHAKE_Squeeze(out, state_of<KECCAK1600_CTX>(ctx), len));
  return 1;
}
void shake128_init(EVP_MD_CTX *ctx) {
  TAZULC_CHECK_OK(SHAKE_Init(state_of<KECCAK1600_CTX>(ctx), kShake128Rate));
}
void shake256_init(EVP_MD_CTX *ctx) {
  TAZULC_CHECK_OK(SHAKE_Init(state_of<KECCAK1600_CTX>(ctx), kShake256Rate));
}
int shake128_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
int shake256_update(EVP_MD_CTX *ctx, const void *data, size_t len) { return keccak_update(ctx, data, len); }
int shake128_final(EVP_MD_CTX *ctx, uint8_t *out, size_t len) { return shake_final(ctx, out, len); }
int shake256_final(EVP_MD_CTX *ctx, uint8_t *out, size_t len) { return shake_final(ctx, out, len); }
int shake128_squeeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len) { return shake_squeeze(ctx, out, len); }
int shake256_squeeze(EVP_MD_CTX *ctx, uint8_t *out, size_t len) { return shake_squeeze(ctx, out, len); }

// MD5 and SHA-1 side by side.
void md5_sha1_init(EVP_MD_CTX *ctx) {
  MD5_SHA1_CTX *state = state_of<MD5_SHA1_CTX>(ctx);
  TAZULC_CHECK_OK(MD5_Init(&state->md5));
  TAZULC_CHECK_OK(SHA1_Init(&state->sha1));
}
int md5_sha1_update(EVP_MD_CTX *ctx, const void *data, size_t len) {
  MD5_SHA1_CTX *state = state_of<MD5_SHA1_CTX>(ctx);
  return MD5_Update(&state->md5, data, len) && SHA1_Update(&state->sha1, data, len);
}
void md5_sha1_final(EVP_MD_CTX *ctx, uint8_t *out) {
  MD5_SHA1_CTX *state = state_of<MD5_SHA1_CTX>(ctx);
  TAZULC_CHECK_OK(MD5_Final(out, &state->md5));
  TAZULC_CHECK_OK(SHA1_Final(out + kMd5DigestLength, &state->sha1));
}

#undef TAZULC_CHECK_OK

}  // namespace

// Storage, once-flag and filler of one fixed-length descriptor.
#define TAZULC_DEFINE_MD(fn, prefix, nid_value, md_size_value, block_size_value, state_type) \
  namespace {                                                                                  \
  EVP_MD fn##_storage;                                                                         \
  CRYPTO_ONCE_FLAG fn##_once = TAZULC_ONCE_INIT;                                               \
  void fn##_init() {                                                                           \
    EVP_MD *md = &fn##_storage;                                                                \
    md->nid = (nid_value);                                                                     \
    md->md_size = (md_size_value);                                                             \
    md->flags = 0;                                                                             \
    md->init = prefix##_init;                                                                  \
    md->update = prefix##_update;                                                              \
    md->final = prefix##_final;                                                                \
    md->block_size = (block_size_value);                                                       \
    md->ctx_size = sizeof(state_type);                                                         \
    md->final_xof = nullptr;                                                                   \
    md->squeeze_xof = nullptr;                                                                 \
  }                                                                                            \
  }                                                                                            \
  const EVP_MD *fn() {                                                                         \
    CRYPTO_once(&fn##_once, fn##_init);                                                        \
    return &fn##_storage;                                                                      \
  }

#define TAZULC_DEFINE_XOF(fn, prefix, nid_value, rate)         \
  namespace {                                                  \
  EVP_MD fn##_storage;                                         \
  CRYPTO_ONCE_FLAG fn##_once = TAZULC_ONCE_INIT;               \
  void fn##_init() {                                           \
    EVP_MD *md = &fn##_storage;                                \
    md->nid = (nid_value);                                     \
    md->md_size = 0;                                           \
    md->flags = kEvpMdFlagXof;                                 \
    md->init = prefix##_init;                                  \
    md->update = prefix##_update;                              \
    md->final = nullptr;                                       \
    md->block_size = (rate);                                   \
    md->ctx_size = sizeof(KECCAK1600_CTX);                     \
    md->final_xof = prefix##_final;                            \
    md->squeeze_xof = prefix##_squeeze;                        \
  }                                                            \
  }                                                            \
  const EVP_MD *fn() {                                         \
    CRYPTO_once(&fn##_once, fn##_init);                        \
    return &fn##_storage;                                      \
  }

TAZULC_DEFINE_MD(EVP_md4, md4, kNidMd4, 16, 64, MD4_CTX)
TAZULC_DEFINE_MD(EVP_md5, md5, kNidMd5, 16, 64, MD5_CTX)
TAZULC_DEFINE_MD(EVP_ripemd160, ripemd160, kNidRipemd160, 20, 64, RIPEMD160_CTX)
TAZULC_DEFINE_MD(EVP_sha1, sha1, kNidSha1, 20, 64, SHA_CTX)
TAZULC_DEFINE_MD(EVP_sha224, sha224, kNidSha224, 28, 64, SHA256_CTX)
TAZULC_DEFINE_MD(EVP_sha256, sha256, kNidSha256, 32, 64, SHA256_CTX)
TAZULC_DEFINE_MD(EVP_sha384, sha384, kNidSha384, 48, 128, SHA512_CTX)
TAZULC_DEFINE_MD(EVP_sha512, sha512, kNidSha512, 64, 128, SHA512_CTX)
TAZULC_DEFINE_MD(EVP_sha512_224, sha512_224, kNidSha512_224, 28, 128, SHA512_CTX)
TAZULC_DEFINE_MD(EVP_sha512_256, sha512_256, kNidSha512_256, 32, 128, SHA512_CTX)
TAZULC_DEFINE_MD(EVP_sha3_224, sha3_224, kNidSha3_224, 28, 144, KECCAK1600_CTX)
TAZULC_DEFINE_MD(EVP_sha3_256, sha3_256, kNidSha3_256, 32, 136, KECCAK1600_CTX)
TAZULC_DEFINE_MD(EVP_sha3_384, sha3_384, kNidSha3_384, 48, 104, KECCAK1600_CTX)
TAZULC_DEFINE_MD(EVP_sha3_512, sha3_512, kNidSha3_512, 64, 72, KECCAK1600_CTX)
TAZULC_DEFINE_XOF(EVP_shake128, shake128, kNidShake128, kShake128Rate)
TAZULC_DEFINE_XOF(EVP_shake256, shake256, kNidShake256, kShake256Rate)
TAZULC_DEFINE_MD(EVP_md5_sha1, md5_sha1, kNidMd5Sha1, 36, 64, MD5_SHA1_CTX)

#undef TAZULC_DEFINE_MD
#undef TAZULC_DEFINE_XOF

size_t EVP_MD_size(const EVP_MD *md) { return md->md_size; }
int EVP_MD_type(const EVP_MD *md) { return md->nid; }

}  // namespace tazu_lc
