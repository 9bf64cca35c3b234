// HMAC over the hashes whose state fits in an HMAC_CTX, driven through a once-filled
// table of per-hash operations.

#include "tazu_lc/hmac.h"

#include "crypto/fipsmodule/digest/md_common.h"
#include "crypto/fipsmodule/md5/internal.h"
#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

// One row of the table that hmac_find_methods searches. The HMAC functions reach the hash only
// through these pointers, with state pointing at one of the three hash states inside an HMAC_CTX.
struct hmac_methods_st {
  const EVP_MD* digest;
  // Bytes of chaining value, not of digest: SHA-384 has 64 here for its eight 64-bit words,
  // although its digest is 48 bytes.
  uint64_t exported_state_length;
  int (*init)(void* state);
  int (*update)(void* state, const void* data, size_t len);
  int (*final)(uint8_t* out, void* state);
  // Resumes hashing from chaining value h after n bits. Returns 0 unless n is a whole number of
  // blocks, since h cannot carry a partly filled block.
  int (*init_from_state)(void* state, const uint8_t* h, uint64_t n);
  int (*get_state)(void* state, uint8_t* out_h, uint64_t* out_n);
};

namespace {

// Must equal the number of TAZULC_HMAC_METHOD rows below. A missing row would leave a null digest
// that a null md would match, and an extra one would write past the array.
constexpr size_t kHmacMethodCount = 8;

// Trampolines: the five operations of each supported hash with one calling shape.
#define TAZULC_MD_TRAMPOLINES_EXPLICIT(word, ctx_type, init_fn, update_fn, final_fn, get_state_fn, \
                                       block_bits, import_words)                                   \
  int TAZU_LC_TRAMPOLINE_##word##_Init(void* state) {                                              \
    return init_fn(static_cast<ctx_type*>(state));                                                 \
  }                                                                                                \
  int TAZU_LC_TRAMPOLINE_##word##_Update(void* state, const void* data, size_t len) {              \
    return update_fn(static_cast<ctx_type*>(state), data, len);                                    \
  }                                                                                                \
  int TAZU_LC_TRAMPOLINE_##word##_Final(uint8_t* out, void* state) {                               \
    return final_fn(out, static_cast<ctx_type*>(state));                                           \
  }                                                                                                \
  int TAZU_LC_TRAMPOLINE_##word##_get_state(void* state, uint8_t* out_h, uint64_t* out_n) {        \
    return get_state_fn(static_cast<ctx_type*>(state), out_h, out_n);                              \
  }                                                                                                \
  int TAZU_LC_TRAMPOLINE_##word##_Init_from_state(void* state, const uint8_t* h, uint64_t n) {     \
    if (n % (block_bits) != 0) {                                                                   \
      return 0;                                                                                    \
    }                                                                                              \
    ctx_type* ctx = static_cast<ctx_type*>(state);                                                 \
    init_fn(ctx);                                                                                  \
    import_words(ctx, h, n);                                                                       \
    return 1;                                                                                      \
  }

// Chaining words from the big-endian export, and the bit count.
template <typename Ctx, size_t kWords>
void import_md32(Ctx* ctx, const uint8_t* h, uint64_t n) {
  for (size_t i = 0; i < kWords; i++) {
    ctx->chaining[i] = CRYPTO_load_u32_be(h + 4 * i);
  }
  // n counts bits and is split into 32-bit halves: 2^32 bits gives bits_low 0 and bits_high 1.
  ctx->bits_low = static_cast<uint32_t>(n);
  ctx->bits_high = static_cast<uint32_t>(n >> 32);
}
void import_sha512(SHA512_CTX* ctx, const uint8_t* h, uint64_t n) {
  for (size_t i = 0; i < 8; i++) {
    ctx->chaining[i] = CRYPTO_load_u64_be(h + 8 * i);
  }
  ctx->bits_low = n;
  ctx->bits_high = 0;
}
void import_md5(MD5_CTX* ctx, const uint8_t* h, uint64_t n) { import_md32<MD5_CTX, 4>(ctx, h, n); }
void import_sha1(SHA_CTX* ctx, const uint8_t* h, uint64_t n) { import_md32<SHA_CTX, 5>(ctx, h, n); }
void import_sha256(SHA256_CTX* ctx, const uint8_t* h, uint64_t n) {
  import_md32<SHA256_CTX, 8>(ctx, h, n);
}

int sha384_final_checked(uint8_t* out, SHA512_CTX* ctx) { return SHA384_Final(out, ctx); }

// In Init_from_state, init_fn runs first so that fields the import does not touch get this
// variant's starting values; the import then replaces the chaining words and bit count. The length
// check precedes both, so a refused call leaves the state unchanged. With 512-bit blocks, n of
// 1024 is accepted and 1000 is not.
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA256, SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final,
                               sha256_get_state_impl, 512, import_sha256)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA1, SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final, SHA1_get_state,
                               512, import_sha1)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA384, SHA512_CTX, SHA384_Init, SHA512_Update, sha384_final_checked,
                               sha512_get_state_impl, 1024, import_sha512)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA512, SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final,
                               sha512_get_state_impl, 1024, import_sha512)
TAZULC_MD_TRAMPOLINES_EXPLICIT(MD5, MD5_CTX, MD5_Init, MD5_Update, MD5_Final, MD5_get_state, 512,
                               import_md5)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA224, SHA256_CTX, SHA224_Init, SHA256_Update, SHA224_Final,
                               sha256_get_state_impl, 512, import_sha256)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA512_224, SHA512_CTX, SHA512_224_Init, SHA512_Update,
                               SHA512_224_Final, sha512_get_state_impl, 1024, import_sha512)
TAZULC_MD_TRAMPOLINES_EXPLICIT(SHA512_256, SHA512_CTX, SHA512_256_Init, SHA512_Update,
                               SHA512_256_Final, sha512_get_state_impl, 1024, import_sha512)
#undef TAZULC_MD_TRAMPOLINES_EXPLICIT

hmac_methods_st TAZULC_hmac_in_place_methods[kHmacMethodCount];
// The table is filled under this flag and then read without a lock, so readers must go through
// CRYPTO_once first.
CRYPTO_ONCE_FLAG TAZULC_hmac_in_place_methods_once = TAZULC_ONCE_INIT;

void TAZULC_hmac_in_place_methods_init() {
  OPENSSL_memset(TAZULC_hmac_in_place_methods, 0, sizeof(TAZULC_hmac_in_place_methods));
  size_t i = 0;
#define TAZULC_HMAC_METHOD(md_func, word, exported_len)                                            \
  TAZULC_hmac_in_place_methods[i++] = hmac_methods_st{md_func(),                                   \
                                                      exported_len,                                \
                                                      TAZU_LC_TRAMPOLINE_##word##_Init,            \
                                                      TAZU_LC_TRAMPOLINE_##word##_Update,          \
                                                      TAZU_LC_TRAMPOLINE_##word##_Final,           \
                                                      TAZU_LC_TRAMPOLINE_##word##_Init_from_state, \
                                                      TAZU_LC_TRAMPOLINE_##word##_get_state}
  TAZULC_HMAC_METHOD(EVP_sha256, SHA256, 32);
  TAZULC_HMAC_METHOD(EVP_sha1, SHA1, 20);
  TAZULC_HMAC_METHOD(EVP_sha384, SHA384, 64);
  TAZULC_HMAC_METHOD(EVP_sha512, SHA512, 64);
  TAZULC_HMAC_METHOD(EVP_md5, MD5, 16);
  TAZULC_HMAC_METHOD(EVP_sha224, SHA224, 32);
  TAZULC_HMAC_METHOD(EVP_sha512_224, SHA512_224, 64);
  TAZULC_HMAC_METHOD(EVP_sha512_256, SHA512_256, 64);
#undef TAZULC_HMAC_METHOD
}

// Matches by address, not by digest type, so an EVP_MD that is not the very object stored in a
// table row yields null.
const hmac_methods_st* hmac_find_methods(const EVP_MD* md) {
  CRYPTO_once(&TAZULC_hmac_in_place_methods_once, TAZULC_hmac_in_place_methods_init);
  for (const hmac_methods_st& methods : TAZULC_hmac_in_place_methods) {
    if (methods.digest == md) {
      return &methods;
    }
  }
  return nullptr;
}

}  // namespace

// Must run before the first HMAC_Init_ex, which reads hmac_state and digest. The zeroed digest
// differs from any non-null md, so that call goes on to look up the methods.
void HMAC_CTX_init(HMAC_CTX* ctx) { OPENSSL_memset(ctx, 0, sizeof(*ctx)); }

// The inner and outer states are derived from the key and outlive HMAC_Final, so the whole context
// is wiped here. The digest and methods pointers are not owned, and nothing is freed.
void HMAC_CTX_cleanup(HMAC_CTX* ctx) { OPENSSL_cleanse(ctx, sizeof(*ctx)); }

// A byte copy is enough because the hash states sit inside the context and methods points into the
// static table. Both contexts can then continue separately from the same point in the message.
int HMAC_CTX_copy_ex(HMAC_CTX* dest, const HMAC_CTX* src) {
  OPENSSL_memcpy(dest, src, sizeof(*dest));
  return 1;
}

// Either restarts cheaply, when key is null and nothing has been absorbed since the last keying or
// HMAC_Final, or computes both pad states afresh. A null md keeps the digest of an already
// initialised context.
int HMAC_Init_ex(HMAC_CTX* ctx, const void* key, size_t key_len, const EVP_MD* md, void* engine) {
  TAZULC_ASSERT_TEXT(engine == nullptr, "impl == NULL");
  // HMAC_Update and HMAC_Final refuse a finished context, so this step is what reopens it for the
  // next message.
  if (ctx->hmac_state == kHmacStateFinished) {
    ctx->hmac_state = kHmacStateKeyed;
  }
  // After HMAC_Final the working state already holds the inner pad block, so a restart
  // under the same key costs nothing.
  if (key == nullptr && ctx->hmac_state == kHmacStateKeyed &&
      (md == nullptr || md == ctx->digest)) {
    return 1;
  }

  if (md != nullptr && (ctx->hmac_state == kHmacStateUninitialised || md != ctx->digest)) {
    const hmac_methods_st* methods = hmac_find_methods(md);
    if (methods == nullptr) {
      ctx->methods = nullptr;
      return 0;
    }
    ctx->methods = methods;
    ctx->digest = md;
  } else if (ctx->hmac_state != kHmacStateKeyed && ctx->hmac_state != kHmacStateAbsorbing) {
    return 0;
  }

  const hmac_methods_st* methods = ctx->methods;
  const size_t block_size = ctx->digest->block_size;
  TAZULC_ASSERT(block_size % 8 == 0 && block_size <= EVP_MAX_MD_BLOCK_SIZE);

  alignas(16) uint8_t key_block[EVP_MAX_MD_BLOCK_SIZE];
  alignas(16) uint8_t pad[EVP_MAX_MD_BLOCK_SIZE];
  OPENSSL_memset(key_block, 0, sizeof(key_block));
  int ok = 1;
  // With SHA-256 and its 64-byte block, a 65-byte key becomes its 32-byte hash followed by 32
  // zeros, while a 64-byte key is copied as is. The working state is only scratch here and is
  // overwritten below.
  if (key_len > block_size) {
    ok = methods->init(&ctx->working_state) && methods->update(&ctx->working_state, key, key_len) &&
         methods->final(key_block, &ctx->working_state);
  } else {
    OPENSSL_memcpy(key_block, key, key_len);
  }
  if (ok) {
    // Absorbing exactly one block of pad now lets later messages start from a saved state instead
    // of hashing the pad again.
    for (size_t i = 0; i < block_size; i++) {
      pad[i] = key_block[i] ^ 0x36;
    }
    ok = methods->init(&ctx->inner_state) && methods->update(&ctx->inner_state, pad, block_size);
  }
  if (ok) {
    for (size_t i = 0; i < block_size; i++) {
      pad[i] = key_block[i] ^ 0x5c;
    }
    ok = methods->init(&ctx->outer_state) && methods->update(&ctx->outer_state, pad, block_size);
  }
  // pad is the key block XORed with a constant and so reveals the key as much as key_block does;
  // both are wiped on success and failure alike.
  OPENSSL_cleanse(key_block, sizeof(key_block));
  OPENSSL_cleanse(pad, sizeof(pad));
  if (!ok) {
    OPENSSL_cleanse(ctx, sizeof(*ctx));
    return 0;
  }
  OPENSSL_memcpy(&ctx->working_state, &ctx->inner_state, sizeof(ctx->working_state));
  ctx->hmac_state = kHmacStateKeyed;
  return 1;
}

// Refused on a context that was never keyed or has been finished. Even a zero-length call moves
// the state to absorbing, after which HMAC_Init_ex no longer takes the null-key shortcut.
int HMAC_Update(HMAC_CTX* ctx, const uint8_t* data, size_t len) {
  if (ctx->hmac_state != kHmacStateKeyed && ctx->hmac_state != kHmacStateAbsorbing) {
    return 0;
  }
  ctx->hmac_state = kHmacStateAbsorbing;
  return ctx->methods->update(&ctx->working_state, data, len);
}

// Hashes the inner digest on top of the saved outer pad state, then rewinds for another message
// under the same key. out needs room for md_size bytes; out_len may be null.
int HMAC_Final(HMAC_CTX* ctx, uint8_t* out, unsigned* out_len) {
  if (out == nullptr) {
    return 0;
  }
  if (ctx->hmac_state != kHmacStateKeyed && ctx->hmac_state != kHmacStateAbsorbing) {
    return 0;
  }
  const hmac_methods_st* methods = ctx->methods;
  uint8_t inner[kEvpMaxMdSize];
  const size_t md_size = ctx->digest->md_size;
  int ok = methods->final(inner, &ctx->working_state);
  if (ok) {
    // The working state is reused for the outer hash, so the inner digest has to be taken into its
    // own buffer first.
    OPENSSL_memcpy(&ctx->working_state, &ctx->outer_state, sizeof(ctx->working_state));
    ok = methods->update(&ctx->working_state, inner, md_size) &&
         methods->final(out, &ctx->working_state);
  }
  OPENSSL_cleanse(inner, sizeof(inner));
  // Done on failure too, because HMAC_Init_ex treats a finished context as already holding the
  // inner pad block.
  OPENSSL_memcpy(&ctx->working_state, &ctx->inner_state, sizeof(ctx->working_state));
  ctx->hmac_state = kHmacStateFinished;
  if (!ok) {
    if (out_len != nullptr) {
      *out_len = 0;
    }
    return 0;
  }
  if (out_len != nullptr) {
    *out_len = static_cast<unsigned>(md_size);
  }
  return 1;
}

// Runs init, update and final on a stack context that is wiped whatever the outcome. Returns out
// on success and null on failure.
uint8_t* HMAC(const EVP_MD* md, const void* key, size_t key_len, const uint8_t* data,
              size_t data_len, uint8_t* out, unsigned* out_len) {
  if (out == nullptr) {
    return nullptr;
  }
  HMAC_CTX ctx;
  HMAC_CTX_init(&ctx);
  const bool ok = HMAC_Init_ex(&ctx, key, key_len, md, nullptr) &&
                  HMAC_Update(&ctx, data, data_len) && HMAC_Final(&ctx, out, out_len);
  HMAC_CTX_cleanup(&ctx);
  if (!ok) {
    // HKDF returns on this failure without wiping its prk buffer, so it relies on the output being
    // cleared here.
    OPENSSL_cleanse(out, md->md_size);
    return nullptr;
  }
  return out;
}

}  // namespace tazu_lc
