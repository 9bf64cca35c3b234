// HMAC and the key schedule's KDFs: HKDF, TLS13-KDF (HKDF-Expand-Label and the TLS 1.3
// extract with its "derived" step) and TLS1-PRF, on the wrapper's HMAC, HKDF and PRF.

#include "internal.hpp"
#include "tazu_lc_rs/kdf.hpp"
// OpenSSL's headers after the library's: they define macros over some of its names.
#include <openssl/kdf.h>
#include <strings.h>

#include <array>
#include <cstring>
#include <limits>

namespace tazu_lc_provider::detail {

namespace {

using tazu_lc_rs::WipedBytes;
using tazu_lc_rs::digest::DigestAlgorithm;
using Bytes = std::span<const std::uint8_t>;

// mac_dup and KdfCtx::copy go through this helper for their key material, so a duplicated context
// gets its own WipedBytes object built from the source's bytes.
WipedBytes copy_of(const WipedBytes& bytes) { return WipedBytes(bytes.bytes()); }

// ---- HMAC ----

// HMAC's digests: SHA-2, and SHA-1 for the record MAC of the TLS 1.2 suites that use it
// (a program that loads OpenSSL's default provider beside this one gets its AES-CBC suites
// there, while their MAC is fetched here). No KDF or signature takes SHA-1.
const DigestAlgorithm* hmac_digest_by_name(std::string_view name) {
  // The SHA-2 lookup runs first; the SHA-1 names are tried only when it finds nothing, so they
  // stay confined to HMAC. kdf_set_params calls sha2_by_name directly and therefore rejects them.
  if (const DigestAlgorithm* sha2 = sha2_by_name(name)) return sha2;
  for (const char* alias : {"SHA1", "SHA-1", "SSL3-SHA1", "1.3.14.3.2.26"}) {
    // Lengths are compared first because strncasecmp is bounded by the alias length and would
    // otherwise accept a longer name with the same start: "sha1" matches "SHA1", while "SHA1x"
    // does not.
    if (name.size() == std::string_view(alias).size() &&
        strncasecmp(name.data(), alias, name.size()) == 0) {
      return &tazu_lc_rs::digest::sha::SHA1;
    }
  }
  return nullptr;
}

// libssl's MAC of a received TLS 1.2 record under CBC without encrypt-then-MAC: it sets
// "tls-data-size" to the decrypted record's length, then gives the 13-byte header and the
// record's data with padding and MAC removed. How much padding there was must not show in
// the time taken (a padding oracle), so after the tag the digest runs on for as many blocks
// as the longest data the record could hold would have taken.
struct TlsRecordMac {
  size_t data_size = 0;  // 0: a plain MAC
  // Empty means the record header has not arrived yet; mac_update uses this to tell its first call
  // from its second.
  std::vector<std::uint8_t> header{};
  // Set once the tag below is valid. From then on mac_update refuses more data, and mac_final
  // refuses to answer before it.
  bool done = false;
  std::array<std::uint8_t, tazu_lc_rs::digest::kMaxOutputLen> tag{};
};

constexpr size_t kTlsHeaderLen = 13;

// State of one HMAC computation. In plain mode the input gathers in message and the tag is
// computed in mac_final; in TLS record mode (tls.data_size not 0) message is not used and the tag
// is computed during mac_update, leaving mac_final only to copy it out.
struct MacCtx {
  const DigestAlgorithm* digest = nullptr;
  WipedBytes key{};
  std::vector<std::uint8_t> message{};
  TlsRecordMac tls{};
};

// The digest blocks that hashing `len` bytes after a block of key takes, padding and
// length field included.
size_t hmac_inner_blocks(const DigestAlgorithm& digest, size_t len) {
  // The SHA-2 digests with 128-byte blocks (SHA-384 and SHA-512) end their padding with a 16-byte
  // length; those with 64-byte blocks, and SHA-1, use 8 bytes.
  const size_t length_field = digest.block_len == 128 ? 16 : 8;
  // Key block, data, the 0x80 byte and the length field, rounded up to whole blocks. For SHA-256
  // and len 45: (64 + 45 + 1 + 8 + 63) / 64 = 181 / 64 = 2 blocks.
  return (digest.block_len + len + 1 + length_field + digest.block_len - 1) / digest.block_len;
}

// Computes the tag over header and data into ctx.tls.tag, then evens out the digest work. The
// caller must have set the digest and stored the header. Returns false, with nothing changed, if
// the data is longer than the record it is said to come from.
bool tls_record_tag(MacCtx& ctx, Bytes data) {
  const DigestAlgorithm& digest = *ctx.digest;
  if (data.size() > ctx.tls.data_size) return false;
  std::vector<std::uint8_t> message(ctx.tls.header);
  message.insert(message.end(), data.begin(), data.end());
  const tazu_lc_rs::hmac::HmacKey key(digest, ctx.key.bytes());
  const auto tag = key.compute_tag(message);
  std::memcpy(ctx.tls.tag.data(), tag.bytes().data(), tag.bytes().size());
  // The longest data: the whole record less the tag and the padding-length byte.
  const size_t longest =
      ctx.tls.data_size > digest.output_len ? ctx.tls.data_size - digest.output_len - 1 : 0;
  // Example with SHA-256 and a 320-byte record: longest is 320 - 32 - 1 = 287, so blocks covers
  // 300 bytes and is 6. If only 32 data bytes remain, used covers 45 bytes and is 2, so the loop
  // adds 4 blocks.
  const size_t blocks = hmac_inner_blocks(digest, kTlsHeaderLen + longest);
  const size_t used = hmac_inner_blocks(digest, message.size());
  // Sized for the largest digest block, 128 bytes; each update below takes just block_len of it,
  // so each pass costs exactly one compression.
  static constexpr std::uint8_t kFiller[128] = {};
  tazu_lc_rs::digest::RunningDigest filler(digest);
  for (size_t i = used; i < blocks; i++) filler.update({kFiller, digest.block_len});
  const auto discarded = std::move(filler).finish();
  // The empty asm claims to read the result, which keeps the compiler from removing the filler
  // digest as unused work.
  __asm__ volatile("" : : "r"(discarded.value.data()) : "memory");
  ctx.tls.done = true;
  return true;
}

// Applies whichever parameters are present and leaves the others as they were. Also called by
// mac_init, so a digest, key or record size may come with either call.
int mac_set_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (auto name = text(params, OSSL_MAC_PARAM_DIGEST)) {
    ctx->digest = hmac_digest_by_name(*name);
    if (ctx->digest == nullptr) return 0;
  }
  if (auto key = octets(params, OSSL_MAC_PARAM_KEY)) ctx->key = WipedBytes(*key);
  if (const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_MAC_PARAM_TLS_DATA_SIZE)) {
    size_t size = 0;
    if (OSSL_PARAM_get_size_t(p, &size) != 1) return 0;
    // Replaces the whole record state, so setting the size also drops the previous header, tag and
    // done flag and starts a new record. A size of 0 returns the context to plain mode.
    ctx->tls = TlsRecordMac{size};
  }
  return 1;
}

void* mac_new(void*) { return new MacCtx; }
void mac_free(void* vctx) { delete static_cast<MacCtx*>(vctx); }
// Copies the record state too, so a duplicate taken between header and data can go on
// independently. The digest is shared by pointer, as the context does not own it.
void* mac_dup(void* vctx) {
  const auto* ctx = static_cast<const MacCtx*>(vctx);
  return new MacCtx{ctx->digest, copy_of(ctx->key), ctx->message, ctx->tls};
}

int mac_init(void* vctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  // Parameters go first: the digest may arrive here, and a key passed as an argument then
  // overrides one given as a parameter.
  if (mac_set_params(ctx, params) != 1) return 0;
  // A null key keeps the one already set, which lets a caller start another message under the same
  // key.
  if (key != nullptr) ctx->key = WipedBytes(Bytes(key, keylen));
  ctx->message.clear();
  // Without a digest from this call or an earlier one, initialisation fails.
  return ctx->digest != nullptr;
}

int mac_update(void* vctx, const unsigned char* data, size_t len) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (ctx->tls.data_size == 0) {
    // Plain input is only buffered, since the tag is computed in one go in mac_final; memory use
    // grows with the message.
    ctx->message.insert(ctx->message.end(), data, data + len);
    return 1;
  }
  // Record mode expects exactly two updates, the header and then all the data. A third call finds
  // done set and fails.
  if (ctx->digest == nullptr || ctx->tls.done) return 0;
  if (ctx->tls.header.empty()) {
    // The header must come alone and whole; a split header, or one joined with data, is refused.
    if (len != kTlsHeaderLen) return 0;
    ctx->tls.header.assign(data, data + len);
    return 1;
  }
  return tls_record_tag(*ctx, {data, len}) ? 1 : 0;
}

int mac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  // The size check comes before either copy, since both write output_len bytes to out.
  if (ctx->digest == nullptr || outsize < ctx->digest->output_len) return 0;
  if (ctx->tls.data_size != 0) {
    if (!ctx->tls.done) return 0;
    // The tag array has room for the largest digest, so only the chosen digest's length is copied.
    std::memcpy(out, ctx->tls.tag.data(), ctx->digest->output_len);
    *outl = ctx->digest->output_len;
    bump(count().macs);
    return 1;
  }
  const tazu_lc_rs::hmac::HmacKey key(*ctx->digest, ctx->key.bytes());
  const auto tag = key.compute_tag(ctx->message);
  std::memcpy(out, tag.bytes().data(), tag.bytes().size());
  *outl = tag.bytes().size();
  bump(count().macs);
  return 1;
}

// Both sizes are reported as 0 while no digest is set, rather than failing the query.
int mac_get_params(void* vctx, OSSL_PARAM params[]) {
  const auto* ctx = static_cast<const MacCtx*>(vctx);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, ctx->digest ? ctx->digest->output_len : 0) != 1)
    return 0;
  p = OSSL_PARAM_locate(params, OSSL_MAC_PARAM_BLOCK_SIZE);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, ctx->digest ? ctx->digest->block_len : 0) != 1)
    return 0;
  return 1;
}

const OSSL_PARAM* mac_gettable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_size_t(OSSL_MAC_PARAM_SIZE, nullptr),
      OSSL_PARAM_size_t(OSSL_MAC_PARAM_BLOCK_SIZE, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

// Tells OpenSSL which parameters the context accepts; keep it in step with the names read in
// mac_set_params.
const OSSL_PARAM* mac_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_utf8_string(OSSL_MAC_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_MAC_PARAM_KEY, nullptr, 0),
      OSSL_PARAM_size_t(OSSL_MAC_PARAM_TLS_DATA_SIZE, nullptr),
      OSSL_PARAM_END,
  };
  return kParams;
}

const OSSL_DISPATCH kHmacFunctions[] = {
    fn(OSSL_FUNC_MAC_NEWCTX, mac_new),
    fn(OSSL_FUNC_MAC_DUPCTX, mac_dup),
    fn(OSSL_FUNC_MAC_FREECTX, mac_free),
    fn(OSSL_FUNC_MAC_INIT, mac_init),
    fn(OSSL_FUNC_MAC_UPDATE, mac_update),
    fn(OSSL_FUNC_MAC_FINAL, mac_final),
    fn(OSSL_FUNC_MAC_GET_CTX_PARAMS, mac_get_params),
    fn(OSSL_FUNC_MAC_GETTABLE_CTX_PARAMS, mac_gettable),
    fn(OSSL_FUNC_MAC_SET_CTX_PARAMS, mac_set_params),
    fn(OSSL_FUNC_MAC_SETTABLE_CTX_PARAMS, mac_settable),
    {0, nullptr},
};

// ---- KDFs ----

enum class KdfKind { Hkdf, Tls13, Tls1Prf };

// One context type serves all three KDFs; kind decides which parameter names fill it and which
// derive function reads it. The digest stays null until set, and kdf_derive refuses to run without
// it.
struct KdfCtx {
  KdfKind kind;
  const DigestAlgorithm* digest = nullptr;
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  WipedBytes key{};  // HKDF and TLS13-KDF input key; TLS1-PRF secret
  WipedBytes salt{};
  // Separates a salt that was given from none at all, which an empty salt field could not show.
  // derive_tls13 chooses its extract path by it.
  bool has_salt = false;
  std::vector<std::uint8_t> info{};  // HKDF info; TLS1-PRF label and seeds, joined
  // Parts of the TLS 1.3 label structure, read only by derive_tls13: data is the context hash.
  std::vector<std::uint8_t> prefix{}, label{}, data{};

  KdfCtx copy() const {
    // Positional initialisation: the values must follow the order in which the members are
    // declared.
    return {kind, digest, mode, copy_of(key), copy_of(salt), has_salt, info, prefix, label, data};
  }
};

// Every instance of a repeatable parameter (HKDF info, PRF seed), joined in order.
bool joined(const OSSL_PARAM* params, const char* name, std::vector<std::uint8_t>& out) {
  bool found = false;
  // The search resumes one past each match, so repeated entries are met in array order. For
  // TLS1-PRF that order matters: the label has to be the first seed.
  for (const OSSL_PARAM* p = params; (p = OSSL_PARAM_locate_const(p, name)) != nullptr; ++p) {
    const void* data = nullptr;
    size_t len = 0;
    if (OSSL_PARAM_get_octet_string_ptr(p, &data, &len) != 1) return false;
    // Cleared only at the first match: a new set of values replaces the old one, while a call
    // without this parameter keeps what was stored.
    if (!found) out.clear();
    found = true;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + len);
  }
  return true;
}

// Accepts the mode as a name or as an integer. An absent mode leaves the current one and counts as
// success.
bool read_mode(const OSSL_PARAM* params, int& mode) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_KDF_PARAM_MODE);
  if (p == nullptr) return true;
  if (p->data_type == OSSL_PARAM_UTF8_STRING) {
    const std::string_view name(static_cast<const char*>(p->data));
    if (name == "EXTRACT_AND_EXPAND")
      mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    else if (name == "EXTRACT_ONLY")
      mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    else if (name == "EXPAND_ONLY")
      mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    else
      return false;
    return true;
  }
  // The three modes are consecutive integers, so a range check from the first to the last is
  // enough.
  return OSSL_PARAM_get_int(p, &mode) == 1 && mode >= EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND &&
         mode <= EVP_KDF_HKDF_MODE_EXPAND_ONLY;
}

int kdf_set_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  // No parameters is valid: kdf_derive passes on whatever it was given, and the earlier settings
  // then stand.
  if (params == nullptr) return 1;
  if (auto name = text(params, OSSL_KDF_PARAM_DIGEST)) {
    ctx->digest = sha2_by_name(*name);
    if (ctx->digest == nullptr) return 0;
  }
  if (!read_mode(params, ctx->mode)) return 0;
  // TLS1-PRF names its inputs "secret" and "seed" where the HKDF kinds use "key" and "info"; both
  // land in the same fields.
  const char* key_name = ctx->kind == KdfKind::Tls1Prf ? OSSL_KDF_PARAM_SECRET : OSSL_KDF_PARAM_KEY;
  if (auto key = octets(params, key_name)) ctx->key = WipedBytes(*key);
  if (auto salt = octets(params, OSSL_KDF_PARAM_SALT)) {
    ctx->salt = WipedBytes(*salt);
    ctx->has_salt = true;
  }
  const char* info_name = ctx->kind == KdfKind::Tls1Prf ? OSSL_KDF_PARAM_SEED : OSSL_KDF_PARAM_INFO;
  if (!joined(params, info_name, ctx->info)) return 0;
  if (auto v = octets(params, OSSL_KDF_PARAM_PREFIX)) ctx->prefix.assign(v->begin(), v->end());
  if (auto v = octets(params, OSSL_KDF_PARAM_LABEL)) ctx->label.assign(v->begin(), v->end());
  if (auto v = octets(params, OSSL_KDF_PARAM_DATA)) ctx->data.assign(v->begin(), v->end());
  return 1;
}

// HKDF-Expand from a pseudorandom key.
bool expand(const DigestAlgorithm& digest, Bytes prk, Bytes info, std::span<std::uint8_t> out) {
  auto key = tazu_lc_rs::hkdf::HkdfPrk::ready(digest, prk);
  if (!key) return false;
  auto okm = key->expand({info}, out.size());
  return okm && std::move(*okm).fill(out).has_value();
}

// HKDF-Extract: HMAC keyed with the salt over the input key.
bool extract(const DigestAlgorithm& digest, Bytes salt, Bytes ikm, std::span<std::uint8_t> out) {
  // Extract yields exactly one digest; a shorter or longer request is an error, not truncated or
  // padded.
  if (out.size() != digest.output_len) return false;
  const auto tag = tazu_lc_rs::hmac::HmacKey(digest, salt).compute_tag(ikm);
  std::memcpy(out.data(), tag.bytes().data(), out.size());
  return true;
}

// HKDF-Expand-Label (RFC 8446, 7.1) with the label's prefix given apart.
bool expand_label(const DigestAlgorithm& digest, Bytes secret, Bytes prefix, Bytes label,
                  Bytes context, std::span<std::uint8_t> out) {
  // These limits match the field widths below, one byte for label and context lengths and two for
  // the output length, so the casts cannot drop bits.
  if (prefix.size() + label.size() > 255 || context.size() > 255 || out.size() > 0xffff)
    return false;
  std::vector<std::uint8_t> info;
  info.reserve(4 + prefix.size() + label.size() + context.size());
  // Layout: output length (2 bytes, high byte first), label length, prefix and label, context
  // length, context. For 32 bytes of output, prefix "tls13 ", label "derived" and a 32-byte
  // context: 00 20, 0d, 13 bytes, 20, 32 bytes, 49 in all.
  info.push_back(static_cast<std::uint8_t>(out.size() >> 8));
  info.push_back(static_cast<std::uint8_t>(out.size()));
  info.push_back(static_cast<std::uint8_t>(prefix.size() + label.size()));
  info.insert(info.end(), prefix.begin(), prefix.end());
  info.insert(info.end(), label.begin(), label.end());
  info.push_back(static_cast<std::uint8_t>(context.size()));
  info.insert(info.end(), context.begin(), context.end());
  return expand(digest, secret, info, out);
}

bool derive_hkdf(const KdfCtx& ctx, std::span<std::uint8_t> out) {
  const DigestAlgorithm& digest = *ctx.digest;
  switch (ctx.mode) {
    case EVP_KDF_HKDF_MODE_EXTRACT_ONLY:
      return extract(digest, ctx.salt.bytes(), ctx.key.bytes(), out);
    case EVP_KDF_HKDF_MODE_EXPAND_ONLY:
      return expand(digest, ctx.key.bytes(), ctx.info, out);
    // Extract and expand in one step, the context's default mode. Unlike extract-only, out may
    // differ in length from the digest.
    default: {
      auto salt = tazu_lc_rs::hkdf::HkdfSalt::make(digest, ctx.salt.bytes());
      if (!salt) return false;
      auto okm =
          tazu_lc_rs::hkdf::HkdfPrk::extract(*salt, ctx.key.bytes()).expand({ctx.info}, out.size());
      return okm && std::move(*okm).fill(out).has_value();
    }
  }
}

// TLS 1.3: Expand-Label, or Extract whose salt is first turned into Derive-Secret(salt,
// "derived", "") when one is given; a missing input key is zeros of the digest's length.
bool derive_tls13(const KdfCtx& ctx, std::span<std::uint8_t> out) {
  const DigestAlgorithm& digest = *ctx.digest;
  if (ctx.mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    return expand_label(digest, ctx.key.bytes(), ctx.prefix, ctx.label, ctx.data, out);
  }
  // The combined mode has no meaning here. As it is also the context's default, a TLS13-KDF caller
  // must set a mode explicitly.
  if (ctx.mode != EVP_KDF_HKDF_MODE_EXTRACT_ONLY) return false;
  const std::vector<std::uint8_t> zeros(digest.output_len, 0);
  const Bytes ikm = ctx.key.bytes().empty() ? Bytes(zeros) : ctx.key.bytes();
  // With no salt the HMAC key is empty, which HMAC pads with zeros, giving the same result as the
  // all-zero salt of the first TLS 1.3 extract.
  if (!ctx.has_salt) return extract(digest, {}, ikm, out);
  // The salt here is the previous stage's secret, itself the output of an extract, so it must be
  // one digest long.
  if (ctx.salt.bytes().size() != digest.output_len) return false;
  // Derive-Secret takes a transcript hash as context; for no messages that is the digest of empty
  // input, not an empty context.
  const auto empty_hash = tazu_lc_rs::digest::RunningDigest(digest).finish();
  WipedBytes derived(digest.output_len);
  // The word "derived" is not built in: the caller supplies it through the label parameter and its
  // prefix apart. The extract runs only if this step succeeded, so a half-made salt is never used.
  return expand_label(digest, ctx.salt.bytes(), ctx.prefix, ctx.label, empty_hash.bytes(),
                      derived.bytes()) &&
         extract(digest, derived.bytes(), ikm, out);
}

bool derive_prf(const KdfCtx& ctx, std::span<std::uint8_t> out) {
  auto secret = tazu_lc_rs::tls_prf::Tls12PrfSecret::make(ctx.digest->id, ctx.key.bytes());
  if (!secret) return false;
  // The label travels as the first seed; the PRF takes label and seed joined.
  auto derived = secret->derive({}, ctx.info, out.size());
  if (!derived) return false;
  std::memcpy(out.data(), derived->bytes().data(), out.size());
  return true;
}

int kdf_derive(void* vctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  // Parameters given here are stored in the context before the checks, so a digest may arrive with
  // this call, and the settings remain for later derivations.
  if (kdf_set_params(ctx, params) != 1 || ctx->digest == nullptr || keylen == 0) return 0;
  const std::span<std::uint8_t> out(key, keylen);
  bool ok = false;
  switch (ctx->kind) {
    case KdfKind::Hkdf:
      ok = derive_hkdf(*ctx, out);
      break;
    case KdfKind::Tls13:
      ok = derive_tls13(*ctx, out);
      break;
    case KdfKind::Tls1Prf:
      ok = derive_prf(*ctx, out);
      break;
  }
  // Counts each derivation that was attempted, including failed ones; calls rejected above are not
  // counted.
  bump(count().kdfs);
  return ok ? 1 : 0;
}

void kdf_free(void* vctx) { delete static_cast<KdfCtx*>(vctx); }
void* kdf_dup(void* vctx) { return new KdfCtx(static_cast<const KdfCtx*>(vctx)->copy()); }
// Clears inputs, digest and mode but keeps kind, which is fixed at creation and cannot be set by a
// parameter.
void kdf_reset(void* vctx) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  *ctx = KdfCtx{ctx->kind};
}

int kdf_get_params(void* vctx, OSSL_PARAM params[]) {
  const auto* ctx = static_cast<const KdfCtx*>(vctx);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_KDF_PARAM_SIZE);
  if (p == nullptr) return 1;
  // Only an extract has a set output size. TLS1-PRF ignores mode, so it is excluded whatever the
  // field holds.
  const bool fixed = ctx->kind != KdfKind::Tls1Prf && ctx->mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  if (fixed && ctx->digest == nullptr) return 0;
  // The largest size_t is the customary OpenSSL answer for "no fixed length". It does not promise
  // that a derivation of any length succeeds.
  return OSSL_PARAM_set_size_t(
      p, fixed ? ctx->digest->output_len : std::numeric_limits<size_t>::max());
}

const OSSL_PARAM* kdf_gettable(void*, void*) {
  static const OSSL_PARAM kParams[] = {OSSL_PARAM_size_t(OSSL_KDF_PARAM_SIZE, nullptr),
                                       OSSL_PARAM_END};
  return kParams;
}

// One list for all three kinds. Mode appears twice because read_mode takes either a string or an
// integer.
const OSSL_PARAM* kdf_settable(void*, void*) {
  static const OSSL_PARAM kParams[] = {
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_KDF_PARAM_MODE, nullptr, 0),
      OSSL_PARAM_int(OSSL_KDF_PARAM_MODE, nullptr),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_KEY, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SECRET, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SALT, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_INFO, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_SEED, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_PREFIX, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_LABEL, nullptr, 0),
      OSSL_PARAM_octet_string(OSSL_KDF_PARAM_DATA, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kParams;
}

// OpenSSL's newctx callback is not told which algorithm it serves, so each kind gets its own
// function and table with the kind fixed at compile time. The other callbacks are shared and read
// kind from the context.
template <KdfKind Kind>
struct KdfOf {
  static void* newctx(void*) { return new KdfCtx{Kind}; }
  static inline const OSSL_DISPATCH kFunctions[] = {
      fn(OSSL_FUNC_KDF_NEWCTX, newctx),
      fn(OSSL_FUNC_KDF_DUPCTX, kdf_dup),
      fn(OSSL_FUNC_KDF_FREECTX, kdf_free),
      fn(OSSL_FUNC_KDF_RESET, kdf_reset),
      fn(OSSL_FUNC_KDF_DERIVE, kdf_derive),
      fn(OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_gettable),
      fn(OSSL_FUNC_KDF_GET_CTX_PARAMS, kdf_get_params),
      fn(OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_settable),
      fn(OSSL_FUNC_KDF_SET_CTX_PARAMS, kdf_set_params),
      {0, nullptr},
  };
};

}  // namespace

// The property string by which a fetch can ask for this provider's implementation when another
// loaded provider offers the same algorithm.
#define TAZU_PROPS "provider=tazu-lc"

const OSSL_ALGORITHM kMacs[] = {
    {"HMAC", TAZU_PROPS, kHmacFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// The same names as OpenSSL's own KDFs, so callers that fetch by name, libssl among them, can be
// served from here. The null entry ends the table.
const OSSL_ALGORITHM kKdfs[] = {
    {"HKDF", TAZU_PROPS, KdfOf<KdfKind::Hkdf>::kFunctions, nullptr},
    {"TLS13-KDF", TAZU_PROPS, KdfOf<KdfKind::Tls13>::kFunctions, nullptr},
    {"TLS1-PRF", TAZU_PROPS, KdfOf<KdfKind::Tls1Prf>::kFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace tazu_lc_provider::detail
