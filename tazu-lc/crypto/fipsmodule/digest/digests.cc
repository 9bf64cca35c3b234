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
// Each number reaches a descriptor's nid through a filler's template argument and comes back from
// EVP_MD_type. Nothing ties it to the functions beside it, so a swapped number would still
// compile.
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

// State block of EVP_md5_sha1: one allocation holds both hashes, and Md5Sha1Fns passes each half
// to its own functions.
struct MD5_SHA1_CTX {
  MD5_CTX md5;
  SHA_CTX sha1;
};

// These pin the state sizes at compile time. The fillers publish the same sizeof values as
// ctx_size, which the context code uses to allocate, copy and wipe a state block.
static_assert(sizeof(MD4_CTX) == 92);
static_assert(sizeof(MD5_CTX) == 92);
static_assert(sizeof(RIPEMD160_CTX) == 96);
static_assert(sizeof(SHA_CTX) == 96);
static_assert(sizeof(SHA256_CTX) == 112);
static_assert(sizeof(SHA512_CTX) == 216);
static_assert(sizeof(KECCAK1600_CTX) == 400);
// 92 + 96 = 188, so there is no padding between or after the two halves.
static_assert(sizeof(MD5_SHA1_CTX) == 188);

// An unchecked cast: md_data is untyped, so State must be the type whose size the descriptor gave
// as ctx_size.
template <typename State>
State* state_of(EVP_MD_CTX* ctx) {
  return static_cast<State*>(ctx->md_data);
}

// The hash call itself is the macro's argument, so TAZULC_ASSERT has to evaluate it in every build
// or the hashing would not happen.
#define TAZULC_CHECK_OK(expr) TAZULC_ASSERT((expr) == 1)

// A descriptor's init/update/final over one hash's own functions and its state type.
template <typename State, int (*Init)(State*), int (*Update)(State*, const void*, size_t),
          int (*Final)(uint8_t*, State*)>
struct DigestFns {
  // The init slot returns void and cannot report failure, so anything but 1 from the hash trips
  // the assertion.
  static void init(EVP_MD_CTX* ctx) { TAZULC_CHECK_OK(Init(state_of<State>(ctx))); }
  // Unlike init and final, this slot passes the hash's result on to the caller.
  static int update(EVP_MD_CTX* ctx, const void* data, size_t len) {
    return Update(state_of<State>(ctx), data, len);
  }
  // The slot takes the context first, while the hash functions take the output first, hence the
  // swapped order. The bytes written must match the descriptor's md_size.
  static void final(EVP_MD_CTX* ctx, uint8_t* out) {
    TAZULC_CHECK_OK(Final(out, state_of<State>(ctx)));
  }
};

// SHA-3 and SHAKE: the sponge's update, here also for a missing state or data.
int keccak_update(KECCAK1600_CTX* state, const void* data, size_t len) {
  // Null data is refused only when len is not 0; a null pointer with length 0 is an empty update
  // and succeeds below.
  if (state == nullptr || (data == nullptr && len != 0)) {
    return 0;
  }
  // An empty update leaves the sponge untouched and never reaches FIPS202_Update.
  if (len == 0) {
    return 1;
  }
  return FIPS202_Update(state, data, len);
}
// Binds the digest length in bits at compile time, because DigestFns needs an Init that takes only
// the state. sha3_init<256> stands for SHA3_Init(state, 256), a 32-byte digest.
template <size_t kBits>
int sha3_init(KECCAK1600_CTX* state) {
  return SHA3_Init(state, kBits);
}

using Md4Fns = DigestFns<MD4_CTX, MD4_Init, MD4_Update, MD4_Final>;
using Md5Fns = DigestFns<MD5_CTX, MD5_Init, MD5_Update, MD5_Final>;
using Ripemd160Fns = DigestFns<RIPEMD160_CTX, RIPEMD160_Init, RIPEMD160_Update, RIPEMD160_Final>;
using Sha1Fns = DigestFns<SHA_CTX, SHA1_Init, SHA1_Update, SHA1_Final>;
using Sha224Fns = DigestFns<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>;
using Sha256Fns = DigestFns<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>;
using Sha384Fns = DigestFns<SHA512_CTX, SHA384_Init, SHA512_Update, SHA384_Final>;
using Sha512Fns = DigestFns<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>;
using Sha512_224Fns = DigestFns<SHA512_CTX, SHA512_224_Init, SHA512_Update, SHA512_224_Final>;
using Sha512_256Fns = DigestFns<SHA512_CTX, SHA512_256_Init, SHA512_Update, SHA512_256_Final>;
using Sha3_224Fns = DigestFns<KECCAK1600_CTX, sha3_init<224>, keccak_update, SHA3_Final>;
using Sha3_256Fns = DigestFns<KECCAK1600_CTX, sha3_init<256>, keccak_update, SHA3_Final>;
using Sha3_384Fns = DigestFns<KECCAK1600_CTX, sha3_init<384>, keccak_update, SHA3_Final>;
using Sha3_512Fns = DigestFns<KECCAK1600_CTX, sha3_init<512>, keccak_update, SHA3_Final>;

// The extendable-output functions, which differ only in their rate.
template <size_t kRate>
struct ShakeFns {
  // SHAKE_Init needs the rate as well as the state, which does not fit DigestFns' one-argument
  // Init; the template parameter supplies it.
  static void init(EVP_MD_CTX* ctx) {
    TAZULC_CHECK_OK(SHAKE_Init(state_of<KECCAK1600_CTX>(ctx), kRate));
  }
  static int update(EVP_MD_CTX* ctx, const void* data, size_t len) {
    return keccak_update(state_of<KECCAK1600_CTX>(ctx), data, len);
  }
  // Fills the final_xof slot. len is the caller's choice of output size, and a missing buffer or
  // state gives 0 instead of an assertion.
  static int final(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
    KECCAK1600_CTX* state = state_of<KECCAK1600_CTX>(ctx);
    if (out == nullptr || state == nullptr) {
      return 0;
    }
    return SHAKE_Final(out, state, len);
  }
  // Fills the squeeze_xof slot. It makes no null checks of its own, and a failure trips the
  // assertion, so a return is always 1.
  static int squeeze(EVP_MD_CTX* ctx, uint8_t* out, size_t len) {
    TAZULC_CHECK_OK(SHAKE_Squeeze(out, state_of<KECCAK1600_CTX>(ctx), len));
    return 1;
  }
};

// MD5 and SHA-1 side by side.
struct Md5Sha1Fns {
  static void init(EVP_MD_CTX* ctx) {
    MD5_SHA1_CTX* state = state_of<MD5_SHA1_CTX>(ctx);
    TAZULC_CHECK_OK(MD5_Init(&state->md5));
    TAZULC_CHECK_OK(SHA1_Init(&state->sha1));
  }
  static int update(EVP_MD_CTX* ctx, const void* data, size_t len) {
    MD5_SHA1_CTX* state = state_of<MD5_SHA1_CTX>(ctx);
    // If MD5 refuses the data, SHA-1 is not fed it and the result is 0. The two halves have then
    // seen different input, so the message cannot be continued.
    return MD5_Update(&state->md5, data, len) && SHA1_Update(&state->sha1, data, len);
  }
  // Writes MD5's 16 bytes and then SHA-1's 20, the 36 bytes given as md_size for EVP_md5_sha1.
  static void final(EVP_MD_CTX* ctx, uint8_t* out) {
    MD5_SHA1_CTX* state = state_of<MD5_SHA1_CTX>(ctx);
    TAZULC_CHECK_OK(MD5_Final(out, &state->md5));
    // The offset places SHA-1 directly behind MD5; callers that split the result rely on this
    // order.
    TAZULC_CHECK_OK(SHA1_Final(out + kMd5DigestLength, &state->sha1));
  }
};

#undef TAZULC_CHECK_OK

}  // namespace

namespace {

// The fillers of the two kinds of descriptor.
template <typename Fns, typename State, int kNid, uint32_t kMdSize, uint32_t kBlockSize>
void fill_digest(EVP_MD* md) {
  md->nid = kNid;
  md->md_size = kMdSize;
  // Without the XOF flag, EVP_DigestFinal_ex and EVP_Digest go through the final slot, which is
  // set below.
  md->flags = 0;
  md->init = Fns::init;
  md->update = Fns::update;
  md->final = Fns::final;
  md->block_size = kBlockSize;
  // State must be the type Fns casts md_data to. The two are separate template arguments, so a
  // smaller State would compile and leave the block too short for the hash.
  md->ctx_size = sizeof(State);
  md->final_xof = nullptr;
  md->squeeze_xof = nullptr;
}

// kRate serves both SHAKE_Init and block_size, so the published block size and the sponge's rate
// cannot drift apart.
template <int kNid, size_t kRate>
void fill_xof(EVP_MD* md) {
  using Fns = ShakeFns<kRate>;
  md->nid = kNid;
  // There is no fixed digest length: the caller names the output size on each call, so EVP_MD_size
  // reports 0.
  md->md_size = 0;
  // This flag is what steers callers to final_xof. It must go together with the null final slot
  // below, since EVP_DigestFinal_ex tests the flag and not the pointer.
  md->flags = kEvpMdFlagXof;
  md->init = Fns::init;
  md->update = Fns::update;
  md->final = nullptr;
  md->block_size = kRate;
  md->ctx_size = sizeof(KECCAK1600_CTX);
  md->final_xof = Fns::final;
  md->squeeze_xof = Fns::squeeze;
}

}  // namespace

// Storage, once-flag and filler of one descriptor; `fill` (in parentheses) fills it in.
#define TAZULC_DEFINE_MD(fn, fill)               \
  namespace {                                    \
  EVP_MD fn##_storage;                           \
  CRYPTO_ONCE_FLAG fn##_once = TAZULC_ONCE_INIT; \
  void fn##_init() { fill(&fn##_storage); }      \
  }                                              \
  const EVP_MD* fn() {                           \
    CRYPTO_once(&fn##_once, fn##_init);          \
    return &fn##_storage;                        \
  }

// The last two numbers are digest and block size in bytes. For SHA-3 the block is the sponge's
// rate, 200 minus twice the digest: 200 - 2 * 32 = 136 for EVP_sha3_256 and 200 - 2 * 64 = 72 for
// EVP_sha3_512. The parentheses around each filler keep the commas in its template list from
// splitting the macro's arguments.
TAZULC_DEFINE_MD(EVP_md4, (fill_digest<Md4Fns, MD4_CTX, kNidMd4, 16, 64>))
TAZULC_DEFINE_MD(EVP_md5, (fill_digest<Md5Fns, MD5_CTX, kNidMd5, 16, 64>))
TAZULC_DEFINE_MD(EVP_ripemd160, (fill_digest<Ripemd160Fns, RIPEMD160_CTX, kNidRipemd160, 20, 64>))
TAZULC_DEFINE_MD(EVP_sha1, (fill_digest<Sha1Fns, SHA_CTX, kNidSha1, 20, 64>))
TAZULC_DEFINE_MD(EVP_sha224, (fill_digest<Sha224Fns, SHA256_CTX, kNidSha224, 28, 64>))
TAZULC_DEFINE_MD(EVP_sha256, (fill_digest<Sha256Fns, SHA256_CTX, kNidSha256, 32, 64>))
TAZULC_DEFINE_MD(EVP_sha384, (fill_digest<Sha384Fns, SHA512_CTX, kNidSha384, 48, 128>))
TAZULC_DEFINE_MD(EVP_sha512, (fill_digest<Sha512Fns, SHA512_CTX, kNidSha512, 64, 128>))
TAZULC_DEFINE_MD(EVP_sha512_224, (fill_digest<Sha512_224Fns, SHA512_CTX, kNidSha512_224, 28, 128>))
TAZULC_DEFINE_MD(EVP_sha512_256, (fill_digest<Sha512_256Fns, SHA512_CTX, kNidSha512_256, 32, 128>))
TAZULC_DEFINE_MD(EVP_sha3_224, (fill_digest<Sha3_224Fns, KECCAK1600_CTX, kNidSha3_224, 28, 144>))
TAZULC_DEFINE_MD(EVP_sha3_256, (fill_digest<Sha3_256Fns, KECCAK1600_CTX, kNidSha3_256, 32, 136>))
TAZULC_DEFINE_MD(EVP_sha3_384, (fill_digest<Sha3_384Fns, KECCAK1600_CTX, kNidSha3_384, 48, 104>))
TAZULC_DEFINE_MD(EVP_sha3_512, (fill_digest<Sha3_512Fns, KECCAK1600_CTX, kNidSha3_512, 64, 72>))
TAZULC_DEFINE_MD(EVP_shake128, (fill_xof<kNidShake128, kShake128Rate>))
TAZULC_DEFINE_MD(EVP_shake256, (fill_xof<kNidShake256, kShake256Rate>))
TAZULC_DEFINE_MD(EVP_md5_sha1, (fill_digest<Md5Sha1Fns, MD5_SHA1_CTX, kNidMd5Sha1, 36, 64>))

#undef TAZULC_DEFINE_MD

size_t EVP_MD_size(const EVP_MD* md) { return md->md_size; }
// Gives the number the filler stored, 672 for EVP_sha256 for example. md must not be null, as it
// is read without a check.
int EVP_MD_type(const EVP_MD* md) { return md->nid; }

}  // namespace tazu_lc
