// The HMAC key type: a MAC key in the envelope, computed through digest-and-sign.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/hmac.h"

namespace tazu_lc {

namespace {

// Upper limit in bytes for a key set by command, and the point where a text key is cut off.
constexpr uint32_t kHmacMaxKeyLen = 32767;

HMAC_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<HMAC_OP_STATE*>(ctx->data); }

// Zeroed memory means no digest, no key and a running HMAC that has not been keyed yet.
int hmac_init(EVP_PKEY_CTX* ctx) {
  auto* hctx = static_cast<HMAC_OP_STATE*>(OPENSSL_zalloc(sizeof(HMAC_OP_STATE)));
  if (hctx == nullptr) return 0;
  ctx->data = hctx;
  return 1;
}

void hmac_cleanup(EVP_PKEY_CTX* ctx) {
  HMAC_OP_STATE* hctx = state_of(ctx);
  if (hctx == nullptr) return;
  OPENSSL_free(hctx->key);
  OPENSSL_free(hctx);
  ctx->data = nullptr;
}

// Gives dst its own state with a separate copy of the key, so either context can be cleaned up
// without touching the other. If the key copy fails, dst is cleaned up here and its data is null
// again.
int hmac_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  if (!hmac_init(dst)) return 0;
  HMAC_OP_STATE* out = state_of(dst);
  const HMAC_OP_STATE* in = state_of(src);
  out->md = in->md;
  if (in->key != nullptr && in->key_len != 0) {
    out->key = static_cast<uint8_t*>(OPENSSL_memdup(in->key, in->key_len));
    if (out->key == nullptr) {
      hmac_cleanup(dst);
      return 0;
    }
    out->key_len = in->key_len;
  }
  // A bytewise copy carries over the progress of the running HMAC, so the duplicate continues from
  // the same point. A pointer inside HMAC_CTX would be shared, not duplicated.
  std::memcpy(&out->ctx, &in->ctx, sizeof(HMAC_CTX));
  return 1;
}

// "Generation" wraps the key bytes set earlier on the context in a new HMAC_KEY; nothing random is
// drawn. With no key set it still succeeds, giving a key object with null bytes and length 0.
int hmac_keygen(EVP_PKEY_CTX* ctx, EVP_PKEY* pkey) {
  if (pkey == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibCrypto, kErrReasonPassedNullParameter);
    return 0;
  }
  HMAC_OP_STATE* hctx = state_of(ctx);
  if (hctx == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonOperationNotInitialized);
    return 0;
  }
  HMAC_KEY* key = HMAC_KEY_new();
  if (key == nullptr) return 0;
  if (hctx->key != nullptr && hctx->key_len != 0) {
    key->key = static_cast<uint8_t*>(OPENSSL_memdup(hctx->key, hctx->key_len));
    if (key->key == nullptr) {
      OPENSSL_free(key);
      return 0;
    }
    key->key_len = hctx->key_len;
  }
  // The type is set before the key is attached. Until that assignment the key belongs to this
  // function, so a failure has to free both the bytes and the object.
  if (!EVP_PKEY_set_type(pkey, kEvpPkeyHmac)) {
    OPENSSL_free(key->key);
    OPENSSL_free(key);
    return 0;
  }
  pkey->key = key;
  return 1;
}

int hmac_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  HMAC_OP_STATE* hctx = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlMd:
      hctx->md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kEvpPkeyCtrlHmacKey: {
      // A negative p1 turns into a huge unsigned value, so the single upper limit refuses it too.
      const uint32_t len = static_cast<uint32_t>(p1);
      if (len > kHmacMaxKeyLen) return -2;
      // The copy is made before the old key is freed, so a failed allocation keeps the previous
      // key. A length of 0 leaves copy null and thereby clears the key.
      uint8_t* copy = nullptr;
      if (len != 0 && p2 != nullptr) {
        copy = static_cast<uint8_t*>(OPENSSL_memdup(p2, len));
        if (copy == nullptr) return 0;
      }
      OPENSSL_free(hctx->key);
      hctx->key = copy;
      hctx->key_len = copy == nullptr ? 0 : len;
      return 1;
    }
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return -2;
  }
}

// Both names end in the same key command, which copies the bytes. A text key ends at its first
// zero byte and is cut at kHmacMaxKeyLen, whereas a hex key decoding to 32768 bytes is refused by
// the command with -2.
int hmac_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) return 0;
  if (std::strcmp(type, "key") == 0) {
    const size_t len = OPENSSL_strnlen(value, kHmacMaxKeyLen);
    return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHmac, kEvpPkeyOpKeygen, kEvpPkeyCtrlHmacKey,
                             static_cast<int>(len), const_cast<char*>(value));
  }
  if (std::strcmp(type, "hexkey") == 0) {
    size_t len = 0;
    uint8_t* key = OPENSSL_hexstr2buf(value, &len);
    if (key == nullptr) return 0;
    const int ret = EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHmac, kEvpPkeyOpKeygen, kEvpPkeyCtrlHmacKey,
                                      static_cast<int>(len), key);
    OPENSSL_free(key);
    return ret;
  }
  return -2;
}

void fill_hmac(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyHmac;
  t->init = hmac_init;
  t->copy = hmac_copy;
  t->cleanup = hmac_cleanup;
  t->keygen = hmac_keygen;
  t->ctrl = hmac_ctrl;
  t->ctrl_str = hmac_ctrl_str;
}

}  // namespace

// Zeroed, so a fresh object reads as having no key bytes.
HMAC_KEY* HMAC_KEY_new() { return static_cast<HMAC_KEY*>(OPENSSL_zalloc(sizeof(HMAC_KEY))); }

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_hmac_pkey_meth, fill_hmac)

// Absorbs only while the running HMAC is keyed or absorbing (HMAC_Update's rule): a state
// never keyed or already finished takes nothing and fails.
int hmac_update(EVP_MD_CTX* ctx, const void* data, size_t len) {
  HMAC_OP_STATE* hctx = state_of(ctx->pctx);
  return HMAC_Update(&hctx->ctx, static_cast<const uint8_t*>(data), len);
}

// Hands out pointers into the context's state and key; the caller owns none of them, and they last
// only as long as pctx and its key. Returns 0 with the outputs unset when pctx is not an HMAC
// context. A context without a key still succeeds, with a null key of length 0.
int evp_hmac_signing_state(EVP_PKEY_CTX* pctx, const EVP_MD** out_md, HMAC_CTX** out_hmac,
                           const uint8_t** out_key, size_t* out_key_len) {
  // state_of is only a cast, so hctx may be formed before the table id proves that the data really
  // is an HMAC state; it must not be read before that check.
  HMAC_OP_STATE* hctx = pctx == nullptr ? nullptr : state_of(pctx);
  if (hctx == nullptr || pctx->ops == nullptr || pctx->ops->pkey_id != kEvpPkeyHmac) return 0;
  *out_md = hctx->md;
  *out_hmac = &hctx->ctx;
  const auto* key = pctx->key == nullptr ? nullptr : static_cast<const HMAC_KEY*>(pctx->key->key);
  *out_key = key == nullptr ? nullptr : key->key;
  *out_key_len = key == nullptr ? 0 : key->key_len;
  return 1;
}

}  // namespace tazu_lc
