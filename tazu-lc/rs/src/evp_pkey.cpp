// Signing, verifying and generating on envelopes.

#include "tazu_lc_rs/evp_pkey.hpp"

#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc_rs::evp_pkey {

namespace {

// A digest context that is cleaned up on every path.
class MdCtx {
 public:
  // Initialising in the constructor gives the destructor a valid context to clean up even when the
  // later sign or verify setup fails.
  MdCtx() { tazu_lc::EVP_MD_CTX_init(&ctx_); }
  ~MdCtx() { tazu_lc::EVP_MD_CTX_cleanup(&ctx_); }
  // A memberwise copy would leave two destructors cleaning up the same inner state.
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  tazu_lc::EVP_MD_CTX* get() { return &ctx_; }

 private:
  tazu_lc::EVP_MD_CTX ctx_;
};

// Padding is set first because the salt length is accepted only once the context is in PSS mode.
// The salt is as long as the digest, so 32 bytes with SHA-256.
bool pss_hook(tazu_lc::EVP_PKEY_CTX* ctx) {
  return tazu_lc::EVP_PKEY_CTX_set_rsa_padding(ctx, tazu_lc::kRsaPkcs1PssPadding) == 1 &&
         tazu_lc::EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, tazu_lc::kRsaPssSaltLenDigest) == 1;
}

// A null digest is passed on as null, which is what schemes such as Ed25519 require, since they
// take the message without a separate digest.
const tazu_lc::EVP_MD* descriptor(const digest::DigestAlgorithm* digest) {
  return digest == nullptr ? nullptr : digest::match_digest_type(digest->id);
}

}  // namespace

// Signs in two passes, one to learn the size and one to write. Each failure becomes nullopt, with
// no reason attached.
std::optional<std::vector<uint8_t>> sign_with_hook(const LcPkey& key,
                                                   std::span<const uint8_t> message,
                                                   const digest::DigestAlgorithm* digest,
                                                   PaddingHook hook) {
  MdCtx ctx;
  tazu_lc::EVP_PKEY_CTX* pctx = nullptr;
  if (tazu_lc::EVP_DigestSignInit(ctx.get(), &pctx, descriptor(digest), nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  // The hook can run only after the init call, which is what sets pctx. pctx belongs to ctx and
  // must not be freed here.
  if (hook != nullptr && !hook(pctx)) return std::nullopt;
  size_t len = 0;
  // With a null output the call only reports an upper bound for the signature's size.
  if (tazu_lc::EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1 ||
      len == 0) {
    return std::nullopt;
  }
  std::vector<uint8_t> signature(len, 0);
  if (tazu_lc::EVP_DigestSign(ctx.get(), signature.data(), &len, message.data(), message.size()) !=
      1) {
    return std::nullopt;
  }
  // The second pass may write less than the bound. A DER-encoded ECDSA signature varies in length:
  // for P-256 the bound is 72 bytes and a result of 70 is common, so the spare tail is cut off.
  signature.resize(len);
  return signature;
}

std::optional<std::vector<uint8_t>> sign(const LcPkey& key, std::span<const uint8_t> message,
                                         const digest::DigestAlgorithm* digest, bool pss) {
  return sign_with_hook(key, message, digest, pss ? pss_hook : nullptr);
}

// Setup errors, a failing hook and a wrong signature all give the same Unspecified, so a caller
// cannot tell them apart.
Result<void> verify_with_hook(const LcPkey& key, std::span<const uint8_t> message,
                              const digest::DigestAlgorithm* digest, PaddingHook hook,
                              std::span<const uint8_t> signature) {
  MdCtx ctx;
  tazu_lc::EVP_PKEY_CTX* pctx = nullptr;
  if (tazu_lc::EVP_DigestVerifyInit(ctx.get(), &pctx, descriptor(digest), nullptr, key.get()) !=
          1 ||
      (hook != nullptr && !hook(pctx)) ||
      tazu_lc::EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                message.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return {};
}

Result<void> verify(const LcPkey& key, std::span<const uint8_t> message,
                    const digest::DigestAlgorithm* digest, bool pss,
                    std::span<const uint8_t> signature) {
  return verify_with_hook(key, message, digest, pss ? pss_hook : nullptr, signature);
}

// Makes a second owner of the same key, not a copy of it. The count is raised before the pointer
// is wrapped, because each LcPkey gives up one reference when destroyed.
LcPkey share(const LcPkey& key) {
  if (tazu_lc::EVP_PKEY_up_ref(key.get()) != 1) invariant_breach("infallible TAZU-LC function");
  auto shared = LcPkey::make(key.get());
  if (!shared) invariant_breach("non-null TAZU-LC EVP_PKEY pointer");
  return std::move(*shared);
}

namespace {

// Common path of the generators below. The setter needs an initialised context and must run before
// keygen, which reads the chosen curve or parameter set; with a null setter, param is ignored.
Result<LcPkey> generate_with(int key_type, int (*setter)(tazu_lc::EVP_PKEY_CTX*, int), int param) {
  auto ctx = LcPkeyCtx::make(tazu_lc::EVP_PKEY_CTX_new_id(key_type, nullptr));
  if (!ctx || tazu_lc::EVP_PKEY_keygen_init(ctx->get()) != 1 ||
      (setter != nullptr && setter(ctx->get(), param) != 1)) {
    return std::unexpected(error::Unspecified{});
  }
  // Starting from null makes keygen allocate the envelope, and the LcPkey made from it then owns
  // it.
  tazu_lc::EVP_PKEY* out = nullptr;
  if (tazu_lc::EVP_PKEY_keygen(ctx->get(), &out) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  auto key = LcPkey::make(out);
  if (!key) return std::unexpected(error::Unspecified{});
  return std::move(*key);
}

}  // namespace

Result<LcPkey> generate(int key_type) { return generate_with(key_type, nullptr, 0); }

Result<LcPkey> generate_ec(int curve_nid) {
  return generate_with(tazu_lc::kEvpPkeyEc, tazu_lc::EVP_PKEY_CTX_set_ec_paramgen_curve_nid,
                       curve_nid);
}

Result<LcPkey> generate_kem(int kem_nid) {
  return generate_with(tazu_lc::kEvpPkeyKem, tazu_lc::EVP_PKEY_CTX_kem_set_params, kem_nid);
}

// Derives the key pair from the seed instead of fresh randomness, so the same parameter set and
// seed give the same key. Unlike generate_with, it allocates the envelope itself and has it filled
// in.
Result<LcPkey> generate_kem_from_seed(int kem_nid, std::span<const uint8_t> seed) {
  auto ctx = LcPkeyCtx::make(tazu_lc::EVP_PKEY_CTX_new_id(tazu_lc::kEvpPkeyKem, nullptr));
  auto key = LcPkey::make(tazu_lc::EVP_PKEY_new());
  // An absent seed would only ask for its length.
  if (seed.empty() || !ctx || !key ||
      tazu_lc::EVP_PKEY_CTX_kem_set_params(ctx->get(), kem_nid) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  size_t seed_len = seed.size();
  // Goes straight to the method table of the context, so kem_set_params must already have
  // succeeded. The seed length is passed by pointer.
  if (ctx->get()->ops->keygen_deterministic(ctx->get(), key->get(), seed.data(), &seed_len) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return std::move(*key);
}

// A negative size is treated as a broken invariant, which keeps the cast from turning it into a
// huge size_t.
size_t bits(const LcPkey& key) {
  const int b = tazu_lc::EVP_PKEY_bits(key.get());
  if (b < 0) invariant_breach("negative key size");
  return static_cast<size_t>(b);
}

}  // namespace tazu_lc_rs::evp_pkey
