// Key exchange (X25519, ECDH on P-256, P-384 and P-521) and the KEM X25519MLKEM768.
//
// The hybrid is joined as the hybrid design lays it out for this codepoint: the key share
// is the ML-KEM-768 encapsulation key (1184 bytes) then the X25519 share (32); the
// ciphertext is the ML-KEM-768 ciphertext (1088) then the encapsulator's X25519 share
// (32); the secret is the ML-KEM-768 secret then the X25519 secret (32 + 32).

#include <cstring>

#include "internal.hpp"

namespace tazu_lc_provider::detail {

namespace {

namespace agreement = tazu_lc_rs::agreement;
namespace kem = tazu_lc_rs::kem;
using Bytes = std::span<const std::uint8_t>;

// Derives shared secrets for the key-exchange operation and for the hybrid KEM, both through
// agree(), which uses up the own X25519 or ECDH share. For an exchange, init sets the own key,
// set_peer checks the peer against it, and derive writes the secret. For the KEM, an init call
// binds the key, then encapsulate or decapsulate fills both halves of a 64-byte secret. Contexts
// only borrow their Key objects, and a derivation changes the own Key itself, so its effect is
// seen through every context that points at that key.
constexpr size_t kMlKemShareLen = 1184;
constexpr size_t kMlKemCiphertextLen = 1088;
constexpr size_t kMlKemSecretLen = 32;

// Derives with an own share (consumed) into `out`; the secret's length, or nothing.
std::optional<size_t> agree(std::optional<agreement::PrivateKey>& own, Bytes peer,
                            std::span<std::uint8_t> out) {
  // An empty share means it was already spent, or never existed, so a second derivation with the
  // same key stops here.
  if (!own) return std::nullopt;
  // The peer's bytes are read under the own key's algorithm; callers must have matched the kinds
  // beforehand.
  const agreement::PeerPublicKey peer_key{own->algorithm(), peer};
  agreement::PrivateKey key = std::move(*own);
  // Moving from an optional leaves it engaged, so it must be reset for later checks to see the
  // share as gone. This happens before the derivation, so a failed attempt spends the share too.
  own.reset();
  auto len = agreement::derive_shared_secret(std::move(key), peer_key, [&](Bytes secret) -> size_t {
    // A zero length stands for "does not fit" and is turned into an empty result below.
    if (secret.size() > out.size()) return 0;
    std::memcpy(out.data(), secret.data(), secret.size());
    return secret.size();
  });
  bump(count().key_exchanges);
  if (!len || *len == 0) return std::nullopt;
  return *len;
}

// ---- key exchange ----

struct ExchangeCtx {
  Key* own = nullptr;
  Key* peer = nullptr;
};

// The x coordinate's length.
size_t secret_len(const Key& key) {
  // The kinds other than EC that get here use X25519, whose secret is 32 bytes. For EC the length
  // is the field size rounded up to bytes: P-521 gives (521 + 7) / 8 = 66.
  if (key.kind != KeyKind::Ec) return 32;
  if (key.curve_nid == 715) return 48;
  if (key.curve_nid == 716) return 66;
  return 32;
}

void* exchange_new(void*) { return new ExchangeCtx; }
void exchange_free(void* vctx) { delete static_cast<ExchangeCtx*>(vctx); }
// Copies the two pointers, not the keys: original and copy share one own key, and whichever
// derives first spends it.
void* exchange_dup(void* vctx) { return new ExchangeCtx(*static_cast<ExchangeCtx*>(vctx)); }

int exchange_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* key = static_cast<Key*>(provkey);
  // Needs a private share that is still unspent and a curve the wrapper can agree on.
  if (!key->agreement || !agreement_of(*key)) return 0;
  static_cast<ExchangeCtx*>(vctx)->own = key;
  return 1;
}

int exchange_set_peer(void* vctx, void* provkey) {
  auto* ctx = static_cast<ExchangeCtx*>(vctx);
  auto* peer = static_cast<Key*>(provkey);
  // Init has to come first, since the peer is compared with the own key. Kind and curve must both
  // match, because agree() labels the peer's bytes with the own key's algorithm.
  if (ctx->own == nullptr || peer->kind != ctx->own->kind ||
      peer->curve_nid != ctx->own->curve_nid || peer->public_key.empty()) {
    return 0;
  }
  ctx->peer = peer;
  return 1;
}

int exchange_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  auto* ctx = static_cast<ExchangeCtx*>(vctx);
  if (ctx->own == nullptr || ctx->peer == nullptr) return 0;
  const size_t len = secret_len(*ctx->own);
  // A null buffer is a size query; it leaves the share unspent.
  if (secret == nullptr) {
    *secretlen = len;
    return 1;
  }
  // Checked before agree(), so a short buffer does not cost the caller the one-time share.
  if (outlen < len) return 0;
  auto derived = agree(ctx->own->agreement, ctx->peer->public_key, {secret, outlen});
  if (!derived) return 0;
  *secretlen = *derived;
  return 1;
}

int exchange_set_params(void*, const OSSL_PARAM[]) { return 1; }
const OSSL_PARAM* exchange_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {OSSL_PARAM_END};
  return kParams;
}

const OSSL_DISPATCH kExchangeFunctions[] = {
    fn(OSSL_FUNC_KEYEXCH_NEWCTX, exchange_new),
    fn(OSSL_FUNC_KEYEXCH_INIT, exchange_init),
    fn(OSSL_FUNC_KEYEXCH_SET_PEER, exchange_set_peer),
    fn(OSSL_FUNC_KEYEXCH_DERIVE, exchange_derive),
    fn(OSSL_FUNC_KEYEXCH_FREECTX, exchange_free),
    fn(OSSL_FUNC_KEYEXCH_DUPCTX, exchange_dup),
    fn(OSSL_FUNC_KEYEXCH_SET_CTX_PARAMS, exchange_set_params),
    fn(OSSL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, exchange_settable),
    {0, nullptr},
};

// ---- the hybrid KEM ----

struct KemCtx {
  Key* key = nullptr;
};

void* kem_new(void*) { return new KemCtx; }
void kem_free(void* vctx) { delete static_cast<KemCtx*>(vctx); }
void* kem_dup(void* vctx) { return new KemCtx(*static_cast<KemCtx*>(vctx)); }

int encapsulate_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* key = static_cast<Key*>(provkey);
  // Encapsulation needs just the peer's public share. Its exact length, 1184 + 32 = 1216 bytes, is
  // what makes the fixed-offset splits in encapsulate() valid.
  if (key->kind != KeyKind::Hybrid || key->public_key.size() != kHybridShareLen) return 0;
  static_cast<KemCtx*>(vctx)->key = key;
  return 1;
}

int decapsulate_init(void* vctx, void* provkey, const OSSL_PARAM[]) {
  auto* key = static_cast<Key*>(provkey);
  // Both private halves must still be present; a key that has been through decapsulate() is
  // refused.
  if (key->kind != KeyKind::Hybrid || !key->kem || !key->agreement) return 0;
  static_cast<KemCtx*>(vctx)->key = key;
  return 1;
}

int encapsulate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                size_t* secretlen) {
  const Key* key = static_cast<KemCtx*>(vctx)->key;
  if (key == nullptr) return 0;
  // Size query: 1088 + 32 = 1120 bytes of ciphertext and 32 + 32 = 64 bytes of secret.
  if (out == nullptr) {
    *outlen = kHybridCiphertextLen;
    if (secretlen != nullptr) *secretlen = kHybridSecretLen;
    return 1;
  }
  if (secret == nullptr || *outlen < kHybridCiphertextLen || *secretlen < kHybridSecretLen)
    return 0;
  bump(count().kems);
  const Bytes share(key->public_key);
  auto ek = kem::EncapsulationKey::from_bytes(kem::ML_KEM_768, share.first(kMlKemShareLen));
  if (!ek) return 0;
  auto encapsulated = ek->encapsulate();
  if (!encapsulated || encapsulated->ciphertext.as_ref().size() != kMlKemCiphertextLen ||
      encapsulated->secret.bytes().size() != kMlKemSecretLen) {
    return 0;
  }
  auto own = agreement::PrivateKey::generate(agreement::X25519);
  if (!own) return 0;
  // The public share goes into the ciphertext and must be computed now, because agree() consumes
  // the private key.
  auto own_share = own->compute_public_key();
  if (!own_share) return 0;
  std::optional<agreement::PrivateKey> x25519(std::move(*own));
  // The X25519 secret goes straight to bytes 32 to 63 of the output; the ML-KEM secret fills bytes
  // 0 to 31 once this step has succeeded.
  auto x_len = agree(x25519, share.subspan(kMlKemShareLen), {secret + kMlKemSecretLen, kX25519Len});
  if (!x_len || *x_len != kX25519Len) {
    // Part of the secret may already be in the caller's buffer, so the whole 64 bytes are cleared.
    tazu_lc_rs::wipe(secret, kHybridSecretLen);
    return 0;
  }
  std::memcpy(secret, encapsulated->secret.bytes().data(), kMlKemSecretLen);
  std::memcpy(out, encapsulated->ciphertext.as_ref().data(), kMlKemCiphertextLen);
  std::memcpy(out + kMlKemCiphertextLen, own_share->as_ref().data(), kX25519Len);
  *outlen = kHybridCiphertextLen;
  *secretlen = kHybridSecretLen;
  return 1;
}

int decapsulate(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                size_t inlen) {
  Key* key = static_cast<KemCtx*>(vctx)->key;
  if (key == nullptr) return 0;
  if (out == nullptr) {
    *outlen = kHybridSecretLen;
    return 1;
  }
  // Refusals here come before either half is touched, so the key stays usable after a wrong
  // length.
  if (*outlen < kHybridSecretLen || inlen != kHybridCiphertextLen || !key->kem) return 0;
  bump(count().kems);
  const Bytes ciphertext(in, inlen);
  auto ml_kem =
      key->kem->decapsulate(kem::Ciphertext::borrowed(ciphertext.first(kMlKemCiphertextLen)));
  // Both halves are used once.
  key->kem.reset();
  auto x_len = agree(key->agreement, ciphertext.subspan(kMlKemCiphertextLen),
                     {out + kMlKemSecretLen, kX25519Len});
  // Both results are tested together, after both halves are spent. If just the ML-KEM step failed,
  // the X25519 secret is already in the buffer, hence the wipe.
  if (!ml_kem || ml_kem->bytes().size() != kMlKemSecretLen || !x_len || *x_len != kX25519Len) {
    tazu_lc_rs::wipe(out, kHybridSecretLen);
    return 0;
  }
  std::memcpy(out, ml_kem->bytes().data(), kMlKemSecretLen);
  *outlen = kHybridSecretLen;
  return 1;
}

int kem_set_params(void*, const OSSL_PARAM[]) { return 1; }
const OSSL_PARAM* kem_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {OSSL_PARAM_END};
  return kParams;
}

const OSSL_DISPATCH kKemFunctions[] = {
    fn(OSSL_FUNC_KEM_NEWCTX, kem_new),
    fn(OSSL_FUNC_KEM_FREECTX, kem_free),
    fn(OSSL_FUNC_KEM_DUPCTX, kem_dup),
    fn(OSSL_FUNC_KEM_ENCAPSULATE_INIT, encapsulate_init),
    fn(OSSL_FUNC_KEM_ENCAPSULATE, encapsulate),
    fn(OSSL_FUNC_KEM_DECAPSULATE_INIT, decapsulate_init),
    fn(OSSL_FUNC_KEM_DECAPSULATE, decapsulate),
    fn(OSSL_FUNC_KEM_SET_CTX_PARAMS, kem_set_params),
    fn(OSSL_FUNC_KEM_SETTABLE_CTX_PARAMS, kem_settable),
    {0, nullptr},
};

}  // namespace

#define TAZU_PROPS "provider=tazu-lc"

// One function table serves both names, since the kind and curve are read from the key. "ECDH" is
// the name that EC key management reports for this operation.
const OSSL_ALGORITHM kKeyExchanges[] = {
    {"X25519:1.3.101.110", TAZU_PROPS, kExchangeFunctions, nullptr},
    {"ECDH", TAZU_PROPS, kExchangeFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kKems[] = {
    {"X25519MLKEM768", TAZU_PROPS, kKemFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
