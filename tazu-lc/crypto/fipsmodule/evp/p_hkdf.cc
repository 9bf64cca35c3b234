// The HKDF operation type: RFC 5869 as a derivation through the operation context, in
// three modes (extract-and-expand, extract only, expand only). A context is made by id;
// there is no HKDF key. Mode, digest, key, salt and info arrive as commands or text
// settings while the derivation is started.
#include <cstring>

#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/hkdf.h"

namespace tazu_lc {

namespace {

// Text values are read up to their first zero byte, at most this many bytes.
constexpr size_t kHkdfMaxText = 32767;

// State behind ctx->data, one per context. key and salt are heap copies owned here, null with
// length 0 while unset; md is a plain pointer that is not freed with the state. info is a growing
// CBB because repeated info commands append, whereas a new key or salt replaces the old one.
struct HKDF_OP_STATE {
  int mode;
  const EVP_MD* md;
  uint8_t* key;
  size_t key_len;
  uint8_t* salt;
  size_t salt_len;
  CBB info;
};

HKDF_OP_STATE* state_of(EVP_PKEY_CTX* ctx) { return static_cast<HKDF_OP_STATE*>(ctx->data); }

// Expects a state that new_state returned, not null, since its members are read first. The struct
// itself goes last for the same reason.
void free_state(HKDF_OP_STATE* hctx) {
  OPENSSL_free(hctx->key);
  OPENSSL_free(hctx->salt);
  CBB_cleanup(&hctx->info);
  OPENSSL_free(hctx);
}

// Zeroed memory gives null key, salt and digest and mode 0, the number pkey_hkdf_ctrl_str sends
// for EXTRACT_AND_EXPAND. The CBB is the one member that needs real initialisation; if that fails
// nothing else has been allocated, so freeing the struct is enough.
HKDF_OP_STATE* new_state() {
  auto* hctx = static_cast<HKDF_OP_STATE*>(OPENSSL_zalloc(sizeof(HKDF_OP_STATE)));
  if (hctx == nullptr) return nullptr;
  if (!CBB_init(&hctx->info, 0)) {
    OPENSSL_free(hctx);
    return nullptr;
  }
  return hctx;
}

// Replaces *bytes with a copy of `in` (an empty view leaves it empty).
int replace_bytes(uint8_t** bytes, size_t* len, const CBS* in) {
  // The old bytes go first, so a failed copy leaves the field empty instead of restoring its
  // former value. For the same reason `in` must not view the buffer being replaced.
  OPENSSL_free(*bytes);
  *bytes = nullptr;
  *len = 0;
  if (CBS_len(in) == 0) return 1;
  *bytes = static_cast<uint8_t*>(OPENSSL_memdup(CBS_data(in), CBS_len(in)));
  if (*bytes == nullptr) return 0;
  *len = CBS_len(in);
  return 1;
}

int pkey_hkdf_init(EVP_PKEY_CTX* ctx) {
  HKDF_OP_STATE* hctx = new_state();
  if (hctx == nullptr) return 0;
  ctx->data = hctx;
  return 1;
}

// Builds a complete, independent state and attaches it to dst only at the end, so a failure leaves
// dst->data as it was.
int pkey_hkdf_copy(EVP_PKEY_CTX* dst, EVP_PKEY_CTX* src) {
  HKDF_OP_STATE* out = new_state();
  if (out == nullptr) return 0;
  const HKDF_OP_STATE* in = state_of(src);
  out->mode = in->mode;
  out->md = in->md;
  CBS key, salt;
  CBS_init(&key, in->key, in->key_len);
  CBS_init(&salt, in->salt, in->salt_len);
  // out->info starts empty, so appending the source's bytes reproduces its info exactly, including
  // what several info commands built up. free_state copes with whichever copies were made before a
  // failure, as the others are still null.
  if (!replace_bytes(&out->key, &out->key_len, &key) ||
      !replace_bytes(&out->salt, &out->salt_len, &salt) ||
      !CBB_add_bytes(&out->info, CBB_data(&in->info), CBB_len(&in->info))) {
    free_state(out);
    return 0;
  }
  dst->data = out;
  return 1;
}

void pkey_hkdf_cleanup(EVP_PKEY_CTX* ctx) {
  HKDF_OP_STATE* hctx = state_of(ctx);
  // Null means init did not succeed or cleanup already ran; the reset of ctx->data below makes a
  // second call do nothing.
  if (hctx == nullptr) return;
  free_state(hctx);
  ctx->data = nullptr;
}

// Digest and key are checked before anything else, so even a size query (null out) fails without
// them. The query reports 32 for extract-only with SHA-256, but leaves *out_len alone in the other
// modes, where the caller chooses the length.
int pkey_hkdf_derive(EVP_PKEY_CTX* ctx, uint8_t* out, size_t* out_len) {
  const HKDF_OP_STATE* hctx = state_of(ctx);
  if (hctx->md == nullptr) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonMissingParameters);
    return 0;
  }
  // Covers both a key that was never set and one set to an empty value, which replace_bytes stores
  // the same way.
  if (hctx->key_len == 0) {
    OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonNoKeySet);
    return 0;
  }
  const size_t md_size = EVP_MD_size(hctx->md);
  if (out == nullptr) {
    // Extract-only writes the pseudorandom key; the other modes write what is asked for.
    if (hctx->mode == kEvpPkeyHkdfModeExtractOnly) *out_len = md_size;
    return 1;
  }
  const uint8_t* info = CBB_data(&hctx->info);
  const size_t info_len = CBB_len(&hctx->info);
  switch (hctx->mode) {
    case kEvpPkeyHkdfModeExtractAndExpand: {
      uint8_t prk[kEvpMaxMdSize];
      size_t prk_len;
      // The result is held in ok so that success and failure both reach the cleanse of prk, the
      // intermediate secret on the stack. A failed extraction skips the expansion.
      int ok = HKDF_extract(prk, &prk_len, hctx->md, hctx->key, hctx->key_len, hctx->salt,
                            hctx->salt_len) &&
               HKDF_expand(out, *out_len, hctx->md, prk, prk_len, info, info_len);
      OPENSSL_cleanse(prk, sizeof(prk));
      return ok;
    }
    case kEvpPkeyHkdfModeExtractOnly:
      // The output size is fixed by the digest. With SHA-256 a capacity of 31 is refused, while 64
      // is accepted and HKDF_extract sets *out_len to the length it wrote.
      if (*out_len < md_size) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonBufferTooSmall);
        return 0;
      }
      return HKDF_extract(out, out_len, hctx->md, hctx->key, hctx->key_len, hctx->salt,
                          hctx->salt_len);
    // The key is used directly as the pseudorandom key here, so a salt that was set has no effect.
    case kEvpPkeyHkdfModeExpandOnly:
      return HKDF_expand(out, *out_len, hctx->md, hctx->key, hctx->key_len, info, info_len);
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kErrReasonInternalError);
      return 0;
  }
}

int pkey_hkdf_ctrl(EVP_PKEY_CTX* ctx, int type, int p1, void* p2) {
  HKDF_OP_STATE* hctx = state_of(ctx);
  switch (type) {
    case kEvpPkeyCtrlHkdfMode:
      // The unsigned cast folds the lower bound into one comparison: a p1 of -1 becomes 4294967295
      // and is refused like any other number past the last mode.
      if (static_cast<unsigned>(p1) > kEvpPkeyHkdfModeExpandOnly) {
        OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonInvalidOperation);
        return 0;
      }
      hctx->mode = p1;
      return 1;
    case kEvpPkeyCtrlHkdfMd:
      // Stored without a check; a null digest is reported later by pkey_hkdf_derive.
      hctx->md = static_cast<const EVP_MD*>(p2);
      return 1;
    case kEvpPkeyCtrlHkdfKey:
      return replace_bytes(&hctx->key, &hctx->key_len, static_cast<const CBS*>(p2));
    case kEvpPkeyCtrlHkdfSalt:
      return replace_bytes(&hctx->salt, &hctx->salt_len, static_cast<const CBS*>(p2));
    case kEvpPkeyCtrlHkdfInfo: {
      const auto* in = static_cast<const CBS*>(p2);
      // Appends, so sending "ab" and then "c" derives the same output as sending "abc" once. No
      // command here clears info again.
      return CBB_add_bytes(&hctx->info, CBS_data(in), CBS_len(in));
    }
    default:
      OPENSSL_PUT_ERROR(kErrLibEvp, kEvpReasonCommandNotSupported);
      return 0;
  }
}

// The CBS lives on this stack frame and only borrows `bytes`. That works because pkey_hkdf_ctrl
// copies the contents before it returns.
int hkdf_bytes_ctrl(EVP_PKEY_CTX* ctx, int cmd, const uint8_t* bytes, size_t len) {
  CBS cbs;
  CBS_init(&cbs, bytes, len);
  return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHkdf, kEvpPkeyOpDerive, cmd, 0, &cbs);
}

// The command a byte-valued setting name stands for, with whether its value is hexadecimal;
// 0 for another name.
int bytes_command(const char* name, bool* hex) {
  static constexpr struct {
    const char* name;
    int cmd;
    bool hex;
  } kNames[] = {
      {"salt", kEvpPkeyCtrlHkdfSalt, false}, {"hexsalt", kEvpPkeyCtrlHkdfSalt, true},
      {"key", kEvpPkeyCtrlHkdfKey, false},   {"hexkey", kEvpPkeyCtrlHkdfKey, true},
      {"info", kEvpPkeyCtrlHkdfInfo, false}, {"hexinfo", kEvpPkeyCtrlHkdfInfo, true},
  };
  for (const auto& entry : kNames) {
    if (std::strcmp(name, entry.name) == 0) {
      *hex = entry.hex;
      return entry.cmd;
    }
  }
  return 0;
}

// Returns -2 for a name it does not know, and 0 for a null value, an unknown mode name or
// undecodable hex. Otherwise the result is that of the command it forwards.
int pkey_hkdf_ctrl_str(EVP_PKEY_CTX* ctx, const char* type, const char* value) {
  if (value == nullptr) return 0;
  if (std::strcmp(type, "mode") == 0) {
    static constexpr const char* kModes[] = {"EXTRACT_AND_EXPAND", "EXTRACT_ONLY", "EXPAND_ONLY"};
    // The array index is sent as the mode number, so the order of kModes must match the
    // kEvpPkeyHkdfMode constants.
    for (int mode = 0; mode < 3; mode++) {
      if (std::strcmp(value, kModes[mode]) == 0) {
        return EVP_PKEY_CTX_ctrl(ctx, kEvpPkeyHkdf, kEvpPkeyOpDerive, kEvpPkeyCtrlHkdfMode, mode,
                                 nullptr);
      }
    }
    return 0;
  }
  if (std::strcmp(type, "md") == 0) {
    return EVP_PKEY_CTX_md(ctx, kEvpPkeyOpDerive, kEvpPkeyCtrlHkdfMd, value);
  }
  bool hex = false;
  const int cmd = bytes_command(type, &hex);
  if (cmd == 0) return -2;
  if (!hex) {
    // Text stops at its first zero byte, so a key, salt or info containing one has to come through
    // the matching hex name.
    return hkdf_bytes_ctrl(ctx, cmd, reinterpret_cast<const uint8_t*>(value),
                           OPENSSL_strnlen(value, kHkdfMaxText));
  }
  size_t len = 0;
  uint8_t* bytes = OPENSSL_hexstr2buf(value, &len);
  if (bytes == nullptr) return 0;
  const int ret = cmd == kEvpPkeyCtrlHkdfInfo ? EVP_PKEY_CTX_add1_hkdf_info(ctx, bytes, len)
                                              : hkdf_bytes_ctrl(ctx, cmd, bytes, len);
  // The handlers copied the bytes, so the decoded buffer is released whether or not the command
  // succeeded.
  OPENSSL_free(bytes);
  return ret;
}

void fill_hkdf(EVP_PKEY_OP_TABLE* t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyHkdf;
  t->init = pkey_hkdf_init;
  t->copy = pkey_hkdf_copy;
  t->cleanup = pkey_hkdf_cleanup;
  t->derive = pkey_hkdf_derive;
  t->ctrl = pkey_hkdf_ctrl;
  t->ctrl_str = pkey_hkdf_ctrl_str;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_hkdf_pkey_meth, fill_hkdf)

int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const uint8_t* info, size_t info_len) {
  return hkdf_bytes_ctrl(ctx, kEvpPkeyCtrlHkdfInfo, info, info_len);
}

}  // namespace tazu_lc
