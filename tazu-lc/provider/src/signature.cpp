// Signature verification (no signing) limited to the wrapper's fifteen records: RSA
// PKCS#1 v1.5 and PSS with SHA-256/384/512 (moduli of 2048 to 8192 bits), ECDSA on P-256,
// P-384 and P-521 with the digests of its records, and Ed25519. Anything else, SHA-1
// signatures included, fails at initialisation or verification.

#include "tazu_lc_rs/signature.hpp"

#include "internal.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/rsa.h>

#include <charconv>

namespace tazu_lc_provider::detail {

namespace {

namespace sig = tazu_lc_rs::signature;
namespace sha = tazu_lc_rs::digest::sha;
using tazu_lc_rs::digest::DigestAlgorithm;

// The PSS salt length asked for: the digest's length (the only one the records take),
// "auto" (whatever the signature carries, so the digest's length here), or a number.
enum class SaltLen { Digest, Auto, Other };

// State of one verification, filled by verify_init and set_params and read by record_of. A null
// digest means none was named, while digest_refused means one was named but is unknown; the two
// lead to different results for Ed25519.
struct SigCtx {
  // Borrowed: sig_free does not release it and sig_dup copies only the pointer.
  const Key* key = nullptr;
  const DigestAlgorithm* digest = nullptr;
  bool digest_refused = false;  // a digest was named that no record takes
  bool pss = false;
  SaltLen salt = SaltLen::Digest;
  // Read only when salt is Other; otherwise it holds one of OpenSSL's negative markers.
  int salt_bytes = -1;
  // Null means no MGF1 digest was named, which rsa_record takes as the message digest.
  const DigestAlgorithm* mgf1 = nullptr;
  bool mgf1_refused = false;
  // The whole input is kept because verify_sig takes the message in one piece.
  std::vector<std::uint8_t> message{};
};

// Writes the flag on success too, so a later good name clears an earlier refusal.
const DigestAlgorithm* digest_named(std::string_view name, bool& refused) {
  const DigestAlgorithm* digest = sha2_by_name(name);
  refused = digest == nullptr;
  return digest;
}

// Applies the parameters in a fixed order, whatever their order in the array. A failure returns at
// once and leaves the settings made before it in place.
int set_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (params == nullptr) return 1;
  // An unknown digest does not fail here; it sets the flag, which verify_init checks at its end
  // and record_of checks again before verifying.
  if (auto name = text(params, OSSL_SIGNATURE_PARAM_DIGEST))
    ctx->digest = digest_named(*name, ctx->digest_refused);
  if (auto name = text(params, OSSL_SIGNATURE_PARAM_MGF1_DIGEST))
    ctx->mgf1 = digest_named(*name, ctx->mgf1_refused);
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE)) {
    int mode = 0;
    // The padding mode may arrive as a name or as an integer, so both forms are reduced to
    // OpenSSL's integer constants.
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      const std::string_view name(static_cast<const char*>(p->data));
      mode = name == OSSL_PKEY_RSA_PAD_MODE_PSS       ? RSA_PKCS1_PSS_PADDING
             : name == OSSL_PKEY_RSA_PAD_MODE_PKCSV15 ? RSA_PKCS1_PADDING
                                                      : 0;
    } else if (OSSL_PARAM_get_int(p, &mode) != 1) {
      return 0;
    }
    // An unknown name has become 0 and is turned away here together with the other paddings.
    if (mode != RSA_PKCS1_PADDING && mode != RSA_PKCS1_PSS_PADDING) return 0;
    // A key restricted to PSS cannot be switched to PKCS#1 v1.5.
    if (ctx->key != nullptr && ctx->key->kind == KeyKind::RsaPss && mode != RSA_PKCS1_PSS_PADDING)
      return 0;
    ctx->pss = mode == RSA_PKCS1_PSS_PADDING;
  }
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PSS_SALTLEN)) {
    int value = 0;
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      const std::string_view name(static_cast<const char*>(p->data));
      if (name == OSSL_PKEY_RSA_PSS_SALT_LEN_DIGEST) {
        value = RSA_PSS_SALTLEN_DIGEST;
      } else if (name == OSSL_PKEY_RSA_PSS_SALT_LEN_AUTO) {
        value = RSA_PSS_SALTLEN_AUTO;
      } else if (name == OSSL_PKEY_RSA_PSS_SALT_LEN_MAX) {
        // Anything that is not one of the names must start with a decimal number: "20" gives 20,
        // while "abc" leaves an error in ec and fails.
        value = RSA_PSS_SALTLEN_MAX;
      } else if (std::from_chars(name.data(), name.data() + name.size(), value).ec != std::errc{}) {
        return 0;
      }
    } else if (OSSL_PARAM_get_int(p, &value) != 1) {
      return 0;
    }
    // The "max" marker lands in Other too. Being negative, it never equals a digest length, so
    // rsa_record finds no record for it.
    ctx->salt = value == RSA_PSS_SALTLEN_DIGEST ? SaltLen::Digest
                : value == RSA_PSS_SALTLEN_AUTO ? SaltLen::Auto
                                                : SaltLen::Other;
    ctx->salt_bytes = value;
  }
  return 1;
}

// With no digest all three flags are false and the result is null. P-256 and P-384 have no SHA-512
// record, so that pairing also gives null.
const sig::VerificationAlgorithm* ecdsa_record(int curve_nid, const DigestAlgorithm* digest) {
  const bool d256 = digest == &sha::SHA256, d384 = digest == &sha::SHA384,
             d512 = digest == &sha::SHA512;
  switch (curve_nid) {
    case 415:
      return d256 ? &sig::ECDSA_P256_SHA256_ASN1 : d384 ? &sig::ECDSA_P256_SHA384_ASN1 : nullptr;
    case 715:
      return d256 ? &sig::ECDSA_P384_SHA256_ASN1 : d384 ? &sig::ECDSA_P384_SHA384_ASN1 : nullptr;
    case 716:
      return d256   ? &sig::ECDSA_P521_SHA256_ASN1
             : d384 ? &sig::ECDSA_P521_SHA384_ASN1
             : d512 ? &sig::ECDSA_P521_SHA512_ASN1
                    : nullptr;
    default:
      return nullptr;
  }
}

// SHA-512 is the fall-through in both choices. That holds because sha2_by_name yields only three
// algorithms; a fourth in its table would need a branch here.
const sig::VerificationAlgorithm* rsa_record(const SigCtx& ctx) {
  const DigestAlgorithm* d = ctx.digest;
  if (d == nullptr) return nullptr;
  if (!ctx.pss) {
    return d == &sha::SHA256   ? &sig::RSA_PKCS1_2048_8192_SHA256
           : d == &sha::SHA384 ? &sig::RSA_PKCS1_2048_8192_SHA384
                               : &sig::RSA_PKCS1_2048_8192_SHA512;
  }
  // The PSS records use MGF1 with the message digest and a salt of the digest's length.
  if (ctx.mgf1_refused || (ctx.mgf1 != nullptr && ctx.mgf1 != d)) return nullptr;
  // An explicit length passes only if it equals the digest's: with SHA-256, 32 is accepted and 20
  // is not.
  if (ctx.salt == SaltLen::Other && ctx.salt_bytes != static_cast<int>(d->output_len))
    return nullptr;
  return d == &sha::SHA256   ? &sig::RSA_PSS_2048_8192_SHA256
         : d == &sha::SHA384 ? &sig::RSA_PSS_2048_8192_SHA384
                             : &sig::RSA_PSS_2048_8192_SHA512;
}

// The record that verifies this key with the context's settings, if any.
const sig::VerificationAlgorithm* record_of(const SigCtx& ctx) {
  if (ctx.key == nullptr || ctx.digest_refused) return nullptr;
  switch (ctx.key->kind) {
    case KeyKind::Ed25519:
      // Ed25519 does its own hashing, so naming any digest rules the record out.
      return ctx.digest == nullptr ? &sig::ED25519 : nullptr;
    case KeyKind::Ec:
      return ecdsa_record(ctx.key->curve_nid, ctx.digest);
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      return rsa_record(ctx);
    default:
      return nullptr;
  }
}

void* sig_new(void*, const char*) { return new SigCtx; }
void sig_free(void* vctx) { delete static_cast<SigCtx*>(vctx); }
// The buffered message is copied, so the two contexts can go on separately.
void* sig_dup(void* vctx) { return new SigCtx(*static_cast<SigCtx*>(vctx)); }

// The order matters: a new key resets the context, then the digest name applies, then the
// parameters, which may override it. With a null key the earlier key and settings stay and only
// the message starts afresh.
int verify_init(void* vctx, const char* mdname, void* provkey, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  const auto* key = static_cast<const Key*>(provkey);
  if (key != nullptr) {
    // A key that holds only its parameters has nothing to verify with.
    if (key->public_key.empty()) return 0;
    *ctx = SigCtx{key};
    ctx->pss = key->kind == KeyKind::RsaPss;
  }
  if (mdname != nullptr && *mdname != '\0') ctx->digest = digest_named(mdname, ctx->digest_refused);
  ctx->message.clear();
  if (set_params(ctx, params) != 1) return 0;
  // A digest no record takes (SHA-1 among them) is refused now, with no data read.
  return ctx->digest_refused ? 0 : 1;
}

// Only buffers: memory grows with the message, and no hashing happens before verify_final.
int verify_update(void* vctx, const unsigned char* data, size_t len) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  ctx->message.insert(ctx->message.end(), data, data + len);
  return 1;
}

// A missing record and a bad signature both return 0. The counter moves once a record is found, so
// it counts failed verifications as well.
int verify_message(const SigCtx& ctx, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  const sig::VerificationAlgorithm* record = record_of(ctx);
  if (record == nullptr) return 0;
  bump(count().verifications);
  return record->verify_sig(ctx.key->public_key, message, signature).has_value() ? 1 : 0;
}

int verify_final(void* vctx, const unsigned char* sig, size_t siglen) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  return verify_message(*ctx, ctx->message, {sig, siglen});
}

// Verifies the caller's bytes directly, without copying them into the context or looking at what
// verify_update buffered.
int verify_one_shot(void* vctx, const unsigned char* sig, size_t siglen, const unsigned char* tbs,
                    size_t tbslen) {
  return verify_message(*static_cast<SigCtx*>(vctx), {tbs, tbslen}, {sig, siglen});
}

const OSSL_PARAM* settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PSS_SALTLEN, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_MGF1_DIGEST, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

// There are no signing entries, so OpenSSL finds no way to start a signature with these
// algorithms.
const OSSL_DISPATCH kSignatureFunctions[] = {
    fn(OSSL_FUNC_SIGNATURE_NEWCTX, sig_new),
    fn(OSSL_FUNC_SIGNATURE_FREECTX, sig_free),
    fn(OSSL_FUNC_SIGNATURE_DUPCTX, sig_dup),
    fn(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_INIT, verify_init),
    fn(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_UPDATE, verify_update),
    fn(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY_FINAL, verify_final),
    fn(OSSL_FUNC_SIGNATURE_DIGEST_VERIFY, verify_one_shot),
    fn(OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, set_params),
    fn(OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, settable),
    {0, nullptr},
};

}  // namespace

#define TAZU_PROPS "provider=tazu-lc"

// The three algorithms share one function table; record_of picks the scheme from the key's kind,
// not from the name that was fetched.
const OSSL_ALGORITHM kSignatures[] = {
    {"RSA:rsaEncryption:1.2.840.113549.1.1.1", TAZU_PROPS, kSignatureFunctions, nullptr},
    {"ECDSA", TAZU_PROPS, kSignatureFunctions, nullptr},
    {"ED25519:1.3.101.112", TAZU_PROPS, kSignatureFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
