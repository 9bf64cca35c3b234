// AEADs: AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 in the two forms libssl drives.
//
// TLS 1.3 (and any plain AEAD use): the nonce comes with each init, the additional data
// through updates without output, then one update with the whole record and a final; the
// tag is read or set as a parameter. A record is sealed or opened in that one update.
// TLS 1.2: after the 13-byte record header ("tlsaad"), one in-place update carries the
// whole record: for AES-GCM the 8-byte explicit nonce, the payload and the tag's room; for
// ChaCha20-Poly1305 the payload and the tag's room.
//
// AES-GCM seals through the wrapper's TLS 1.3 record keys, which refuse a nonce whose
// counter (its last 8 bytes XOR those of the first nonce) does not grow. TLS 1.2 records
// therefore carry as explicit nonce the last 8 bytes of the IV XOR the record sequence:
// the 4 fixed bytes come from the key block, the other 8 are drawn once per key, and the
// first record (sequence 0) fixes the mask.

#include "internal.hpp"
#include "tazu_lc_rs/aead.hpp"
#include "tazu_lc_rs/kdf.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/evp.h>

#include <cstring>

namespace tazu_lc_provider::detail {

namespace {

namespace aead = tazu_lc_rs::aead;
using aead::AeadOperations;
using aead::AeadSpec;

constexpr size_t kIvLen = aead::kNonceLen;
constexpr size_t kTagLen = aead::kTagLen;
constexpr size_t kTlsAadLen = 13;
constexpr size_t kExplicitNonceLen = 8;
constexpr size_t kFixedIvLen = 4;

struct CipherCtx {
  const AeadSpec* spec;
  bool encrypt = false;
  std::optional<AeadOperations> key{};
  std::array<std::uint8_t, kIvLen> iv{};
  bool iv_set = false;
  // A TLS 1.2 record header is waiting for its record.
  bool tls_record = false;
  std::array<std::uint8_t, kTlsAadLen> tls_aad{};
  // The additional data and tag of the message under the current nonce.
  std::vector<std::uint8_t> aad{};
  std::array<std::uint8_t, kTagLen> tag{};
  const std::uint8_t* tag_source = nullptr;  // where an opening's tag was set from
  bool tag_set = false;
  bool done = false;  // the message under the current nonce has been sealed or opened
  std::vector<std::uint8_t> scratch{};

  ~CipherCtx() { tazu_lc_rs::wipe(iv.data(), iv.size()); }
  bool is_gcm() const { return spec->id != aead::AlgorithmId::ChaCha20Poly1305; }
};

bool make_key(CipherCtx& ctx, std::span<const std::uint8_t> key) {
  if (key.size() != ctx.spec->key_len) return false;
  if (!ctx.is_gcm()) {
    auto k = aead::UnboundKey::make(*ctx.spec, key);
    if (!k) return false;
    ctx.key.emplace(std::move(*k));
    return true;
  }
  if (ctx.encrypt) {
    auto k = aead::tls::TlsRecordSealingKey::new_(*ctx.spec, aead::TlsProtocol::Tls13, key);
    if (!k) return false;
    ctx.key.emplace(std::move(*k));
  } else {
    // An opening key checks no nonce order, so one form serves both versions.
    auto k = aead::tls::TlsRecordOpeningKey::new_(*ctx.spec, aead::TlsProtocol::Tls13, key);
    if (!k) return false;
    ctx.key.emplace(std::move(*k));
  }
  return true;
}

int set_ctx_params(void* vctx, const OSSL_PARAM params[]);

int cipher_init(CipherCtx& ctx, bool encrypt, const unsigned char* key, size_t keylen,
                const unsigned char* iv, size_t ivlen, const OSSL_PARAM params[]) {
  ctx.encrypt = encrypt;
  if (key != nullptr && !make_key(ctx, {key, keylen})) return 0;
  if (iv != nullptr) {
    if (ivlen != kIvLen) return 0;
    std::memcpy(ctx.iv.data(), iv, kIvLen);
    ctx.iv_set = true;
  }
  ctx.aad.clear();
  ctx.tag_set = false;
  ctx.tag_source = nullptr;
  ctx.done = false;
  ctx.tls_record = false;
  return set_ctx_params(&ctx, params);
}

int einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
          size_t ivlen, const OSSL_PARAM params[]) {
  return cipher_init(*static_cast<CipherCtx*>(vctx), true, key, keylen, iv, ivlen, params);
}

int dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
          size_t ivlen, const OSSL_PARAM params[]) {
  return cipher_init(*static_cast<CipherCtx*>(vctx), false, key, keylen, iv, ivlen, params);
}

aead::Nonce nonce_of(const std::array<std::uint8_t, kIvLen>& bytes) { return aead::Nonce(bytes); }

// Seals or opens `len` bytes at `out` (already holding the input) under the current nonce.
bool process_message(CipherCtx& ctx, std::uint8_t* out, size_t len) {
  if (!ctx.key || !ctx.iv_set || ctx.done) return false;
  ctx.done = true;
  bump(count().aead_records);
  if (ctx.encrypt) {
    auto tag = ctx.key->seal_in_place_separate_tag(nonce_of(ctx.iv), ctx.aad, {out, len});
    if (!tag) return false;
    ctx.tag = *tag;
    ctx.tag_set = true;
    return true;
  }
  if (!ctx.tag_set) return false;
  // libssl leaves the tag right behind the ciphertext: open in place when it is there.
  if (ctx.tag_source != nullptr && ctx.tag_source == out + len) {
    return ctx.key->open_within(nonce_of(ctx.iv), ctx.aad, {out, len + kTagLen}).has_value();
  }
  ctx.scratch.assign(out, out + len);
  ctx.scratch.insert(ctx.scratch.end(), ctx.tag.begin(), ctx.tag.end());
  const bool ok = ctx.key->open_within(nonce_of(ctx.iv), ctx.aad, ctx.scratch).has_value();
  if (ok && len > 0) std::memcpy(out, ctx.scratch.data(), len);
  tazu_lc_rs::wipe(ctx.scratch.data(), ctx.scratch.size());
  return ok;
}

// One TLS 1.2 record, in place; the output length is the record's (sealing) or the
// payload's (opening).
bool process_tls12_record(CipherCtx& ctx, std::uint8_t* record, size_t len, size_t* outl) {
  ctx.tls_record = false;
  ctx.done = true;
  if (!ctx.key || !ctx.iv_set) return false;
  bump(count().aead_records);
  std::array<std::uint8_t, kIvLen> nonce = ctx.iv;
  const std::span<const std::uint8_t> aad(ctx.tls_aad);
  const size_t overhead = ctx.is_gcm() ? kExplicitNonceLen + kTagLen : kTagLen;
  if (len < overhead) return false;
  const size_t payload_len = len - overhead;
  if (ctx.is_gcm()) {
    if (ctx.encrypt) {
      // The IV's last 8 bytes XOR the sequence number (the header's first 8 bytes).
      for (size_t i = 0; i < kExplicitNonceLen; ++i) nonce[kFixedIvLen + i] ^= ctx.tls_aad[i];
      std::memcpy(record, nonce.data() + kFixedIvLen, kExplicitNonceLen);
    } else {
      std::memcpy(nonce.data() + kFixedIvLen, record, kExplicitNonceLen);
    }
    record += kExplicitNonceLen;
  } else {
    for (size_t i = 0; i < kExplicitNonceLen; ++i) nonce[kFixedIvLen + i] ^= ctx.tls_aad[i];
  }
  if (ctx.encrypt) {
    auto tag = ctx.key->seal_in_place_separate_tag(nonce_of(nonce), aad, {record, payload_len});
    if (!tag) return false;
    std::memcpy(record + payload_len, tag->data(), kTagLen);
    *outl = len;
    return true;
  }
  if (!ctx.key->open_within(nonce_of(nonce), aad, {record, payload_len + kTagLen})) return false;
  *outl = payload_len;
  return true;
}

int update(void* vctx, unsigned char* out, size_t* outl, size_t outsize, const unsigned char* in,
           size_t inl) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  if (ctx->tls_record) {
    if (out != in || outsize < inl) return 0;
    return process_tls12_record(*ctx, out, inl, outl) ? 1 : 0;
  }
  if (out == nullptr) {
    if (ctx->done) return 0;
    ctx->aad.insert(ctx->aad.end(), in, in + inl);
    *outl = inl;
    return 1;
  }
  if (outsize < inl) return 0;
  if (out != in) std::memmove(out, in, inl);
  if (!process_message(*ctx, out, inl)) {
    std::memset(out, 0, inl);
    return 0;
  }
  *outl = inl;
  return 1;
}

int cipher_final(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  *outl = 0;
  // A message without payload is sealed or opened here.
  if (!ctx->done && !process_message(*ctx, nullptr, 0)) return 0;
  return 1;
}

void freectx(void* vctx) { delete static_cast<CipherCtx*>(vctx); }

int get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kIvLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, ctx->spec->key_len) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAGLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kTagLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kTagLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD_TAG);
  if (p != nullptr) {
    if (!ctx->encrypt || !ctx->tag_set || p->data_type != OSSL_PARAM_OCTET_STRING ||
        p->data_size == 0 || p->data_size > kTagLen) {
      return 0;
    }
    std::memcpy(p->data, ctx->tag.data(), p->data_size);
    p->return_size = p->data_size;
  }
  return 1;
}

int set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  if (params == nullptr) return 1;
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_IVLEN);
  size_t size = 0;
  if (p != nullptr && (OSSL_PARAM_get_size_t(p, &size) != 1 || size != kIvLen)) return 0;
  p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_KEYLEN);
  if (p != nullptr && (OSSL_PARAM_get_size_t(p, &size) != 1 || size != ctx->spec->key_len))
    return 0;
  p = OSSL_PARAM_locate_const(params, OSSL_CIPHER_PARAM_AEAD_TAG);
  if (p != nullptr) {
    if (p->data_type != OSSL_PARAM_OCTET_STRING) return 0;
    // A tag length alone (no bytes) asks for the one length there is.
    if (p->data != nullptr) {
      if (ctx->encrypt || p->data_size != kTagLen) return 0;
      std::memcpy(ctx->tag.data(), p->data, kTagLen);
      ctx->tag_source = static_cast<const std::uint8_t*>(p->data);
      ctx->tag_set = true;
    } else if (p->data_size != kTagLen) {
      return 0;
    }
  }
  if (auto fixed = octets(params, OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED)) {
    if (!ctx->is_gcm() || fixed->size() != kFixedIvLen) return 0;
    std::memcpy(ctx->iv.data(), fixed->data(), kFixedIvLen);
    if (ctx->encrypt &&
        !tazu_lc_rs::rand::fill({ctx->iv.data() + kFixedIvLen, kIvLen - kFixedIvLen})) {
      return 0;
    }
    ctx->iv_set = true;
  }
  if (auto header = octets(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD)) {
    if (header->size() != kTlsAadLen) return 0;
    std::memcpy(ctx->tls_aad.data(), header->data(), kTlsAadLen);
    // The header's length counts what the record carries besides the payload.
    size_t len = static_cast<size_t>(ctx->tls_aad[11]) << 8 | ctx->tls_aad[12];
    const size_t overhead = (ctx->is_gcm() ? kExplicitNonceLen : 0) + (ctx->encrypt ? 0 : kTagLen);
    if (len < overhead) return 0;
    len -= overhead;
    ctx->tls_aad[11] = static_cast<std::uint8_t>(len >> 8);
    ctx->tls_aad[12] = static_cast<std::uint8_t>(len);
    ctx->tls_record = true;
  }
  return 1;
}

const OSSL_PARAM* gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TAGLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

const OSSL_PARAM* settable_ctx_params(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

const OSSL_PARAM* gettable_params(void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_uint(OSSL_CIPHER_PARAM_MODE, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_KEYLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_IVLEN, nullptr),
      OSSL_PARAM_size_t(OSSL_CIPHER_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_AEAD, nullptr),
      OSSL_PARAM_int(OSSL_CIPHER_PARAM_CUSTOM_IV, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

int algorithm_params(const AeadSpec& spec, OSSL_PARAM params[]) {
  const unsigned mode = spec.id == aead::AlgorithmId::ChaCha20Poly1305 ? 0 : EVP_CIPH_GCM_MODE;
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_MODE);
  if (p != nullptr && OSSL_PARAM_set_uint(p, mode) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_KEYLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, spec.key_len) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_IVLEN);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kIvLen) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_BLOCK_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, 1) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_AEAD);
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_CIPHER_PARAM_CUSTOM_IV);
  if (p != nullptr && OSSL_PARAM_set_int(p, 1) != 1) return 0;
  return 1;
}

template <const AeadSpec& Spec>
struct CipherOf {
  static void* newctx(void*) { return new CipherCtx{&Spec}; }
  static int get_params(OSSL_PARAM params[]) { return algorithm_params(Spec, params); }
  static inline const OSSL_DISPATCH kFunctions[] = {
      fn(OSSL_FUNC_CIPHER_NEWCTX, newctx),
      fn(OSSL_FUNC_CIPHER_FREECTX, freectx),
      fn(OSSL_FUNC_CIPHER_ENCRYPT_INIT, einit),
      fn(OSSL_FUNC_CIPHER_DECRYPT_INIT, dinit),
      fn(OSSL_FUNC_CIPHER_UPDATE, update),
      fn(OSSL_FUNC_CIPHER_FINAL, cipher_final),
      fn(OSSL_FUNC_CIPHER_GET_PARAMS, get_params),
      fn(OSSL_FUNC_CIPHER_GETTABLE_PARAMS, gettable_params),
      fn(OSSL_FUNC_CIPHER_GET_CTX_PARAMS, get_ctx_params),
      fn(OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, gettable_ctx_params),
      fn(OSSL_FUNC_CIPHER_SET_CTX_PARAMS, set_ctx_params),
      fn(OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, settable_ctx_params),
      {0, nullptr},
  };
};

}  // namespace

#define TAZU_PROPS "provider=tazu-lc"

const OSSL_ALGORITHM kCiphers[] = {
    {"AES-128-GCM:id-aes128-GCM:2.16.840.1.101.3.4.1.6", TAZU_PROPS,
     CipherOf<aead::AES_128_GCM>::kFunctions, nullptr},
    {"AES-256-GCM:id-aes256-GCM:2.16.840.1.101.3.4.1.46", TAZU_PROPS,
     CipherOf<aead::AES_256_GCM>::kFunctions, nullptr},
    {"ChaCha20-Poly1305", TAZU_PROPS, CipherOf<aead::CHACHA20_POLY1305>::kFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
