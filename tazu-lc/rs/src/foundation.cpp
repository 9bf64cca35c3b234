// What every wrapper operation shares: invariant breaches, wiping, the library's start
// and FIPS query, digests, the byte builder and the raw symmetric keys.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "tazu_lc/aes.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/sha.h"
#include "tazu_lc/thread.h"
#include "tazu_lc_rs/cbb.hpp"
#include "tazu_lc_rs/cipher.hpp"
#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/fips.hpp"
#include "tazu_lc_rs/iv.hpp"

namespace tazu_lc_rs {

// Prints one line to stderr and aborts, so code after a call may rely on the condition that was
// tested. The %.*s form is needed because a string_view need not end in a null byte; the colon
// appears only when there is a detail.
void invariant_breach(std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "tazu_lc_rs: %.*s%s%.*s\n", static_cast<int>(text.size()), text.data(),
               detail.empty() ? "" : ": ", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// Uses OPENSSL_cleanse because a compiler may drop a plain memset on memory that is about to be
// freed.
void wipe(void* data, size_t len) { tazu_lc::OPENSSL_cleanse(data, len); }

std::once_flag START;

// The library is initialised before its mode is read. call_once lets concurrent first callers wait
// for that one initialisation.
bool fips_mode() {
  std::call_once(START, [] { tazu_lc::CRYPTO_library_init(); });
  return tazu_lc::FIPS_mode() == 1;
}

// ---- Digests ------------------------------------------------------------------------------

namespace digest {

std::string_view debug_text(DigestId id) {
  static constexpr std::string_view kTexts[] = {"SHA1",     "SHA224",   "SHA256",
                                                "SHA384",   "SHA512",   "SHA512_256",
                                                "SHA3_256", "SHA3_384", "SHA3_512"};
  // The enumerator's value is the index, so the table must keep the order of DigestId, and a new
  // id needs an entry at its own position.
  return kTexts[static_cast<size_t>(id)];
}

const tazu_lc::EVP_MD* match_digest_type(DigestId id) {
  // Starting from null sends both an id without a case and a null from the library to the abort
  // below, so callers use the result without a null check.
  const tazu_lc::EVP_MD* md = nullptr;
  switch (id) {
    case DigestId::SHA1:
      md = tazu_lc::EVP_sha1();
      break;
    case DigestId::SHA224:
      md = tazu_lc::EVP_sha224();
      break;
    case DigestId::SHA256:
      md = tazu_lc::EVP_sha256();
      break;
    case DigestId::SHA384:
      md = tazu_lc::EVP_sha384();
      break;
    case DigestId::SHA512:
      md = tazu_lc::EVP_sha512();
      break;
    case DigestId::SHA512_256:
      md = tazu_lc::EVP_sha512_256();
      break;
    case DigestId::SHA3_256:
      md = tazu_lc::EVP_sha3_256();
      break;
    case DigestId::SHA3_384:
      md = tazu_lc::EVP_sha3_384();
      break;
    case DigestId::SHA3_512:
      md = tazu_lc::EVP_sha3_512();
      break;
  }
  if (md == nullptr) invariant_breach("Digest algorithm not found: ", debug_text(id));
  return md;
}

namespace sha {
// These one-shot helpers get no output size, so the caller must provide room for the whole digest:
// 20 bytes here, then 32, 48 and 64 for the ones that follow.
void sha1_digest(std::span<const uint8_t> message, uint8_t* out) {
  tazu_lc::SHA1(message.data(), message.size(), out);
}
void sha256_digest(std::span<const uint8_t> message, uint8_t* out) {
  tazu_lc::SHA256(message.data(), message.size(), out);
}
void sha384_digest(std::span<const uint8_t> message, uint8_t* out) {
  tazu_lc::SHA384(message.data(), message.size(), out);
}
void sha512_digest(std::span<const uint8_t> message, uint8_t* out) {
  tazu_lc::SHA512(message.data(), message.size(), out);
}
}  // namespace sha

namespace digest_ctx {
DigestContext::DigestContext() { tazu_lc::EVP_MD_CTX_init(&ctx_); }
DigestContext::DigestContext(const DigestContext& other) {
  // The new context is put in its empty state before the copy. A constructor has no result to
  // return, so a failed copy stops the process.
  tazu_lc::EVP_MD_CTX_init(&ctx_);
  if (tazu_lc::EVP_MD_CTX_copy(&ctx_, &other.ctx_) != 1) {
    invariant_breach("Unable to clone DigestContext", "EVP_MD_CTX_copy failed");
  }
}
DigestContext::~DigestContext() { tazu_lc::EVP_MD_CTX_cleanup(&ctx_); }
}  // namespace digest_ctx

// Keeps a pointer to the algorithm, and finish passes it on in the DigestValue, so the algorithm
// object must outlive both.
RunningDigest::RunningDigest(const DigestAlgorithm& algorithm) : algorithm_(&algorithm) {
  if (tazu_lc::EVP_DigestInit_ex(ctx_.get(), match_digest_type(algorithm.id), nullptr) != 1) {
    invariant_breach("digest update failed");
  }
}

void RunningDigest::update(std::span<const uint8_t> data) {
  const uint64_t total = bytes_ + data.size();
  // The first test catches wraparound: if bytes_ were 2^64 - 1 and two bytes came in, total would
  // be 1, below bytes_. The second enforces the algorithm's own input limit. Both come before the
  // library sees the data.
  if (total < bytes_ || total > algorithm_->max_input_len ||
      tazu_lc::EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) {
    invariant_breach("digest update failed");
  }
  bytes_ = total;
}

// Callable only on an rvalue, since the context is spent afterwards. The length reported by the
// library must match output_len, otherwise the process stops.
DigestValue RunningDigest::finish() && {
  DigestValue out;
  out.algorithm = algorithm_;
  unsigned len = 0;
  if (tazu_lc::EVP_DigestFinal(ctx_.get(), out.value.data(), &len) != 1 ||
      len != algorithm_->output_len) {
    invariant_breach("EVP_DigestFinal failed");
  }
  return out;
}

}  // namespace digest

// ---- Byte builder -------------------------------------------------------------------------

namespace cbb {

std::optional<LcCBB> LcCBB::growable(size_t capacity_hint) {
  LcCBB out;
  if (!tazu_lc::CBB_init(&out.cbb_, capacity_hint)) return std::nullopt;
  // live_ is set only after a successful init, so the destructor leaves a builder that failed to
  // start alone.
  out.live_ = true;
  return out;
}

// Writes into the caller's memory, which must stay valid while the builder is in use, and fails
// instead of growing once the span is full.
std::optional<LcCBB> LcCBB::fixed(std::span<uint8_t> buffer) {
  LcCBB out;
  if (!tazu_lc::CBB_init_fixed(&out.cbb_, buffer.data(), buffer.size())) return std::nullopt;
  out.live_ = true;
  return out;
}

// The struct is copied as it stands and the live flag is taken from the source, so exactly one of
// the two objects cleans up. Returning out from the factories above relies on this.
LcCBB::LcCBB(LcCBB&& other) noexcept : cbb_(other.cbb_), live_(std::exchange(other.live_, false)) {}

LcCBB::~LcCBB() {
  if (live_) tazu_lc::CBB_cleanup(&cbb_);
}

// Copies the finished bytes into a vector and frees the library's buffer. It is for growable
// builders: the pointer goes to OPENSSL_free, while a fixed builder writes into memory the caller
// owns.
std::optional<std::vector<uint8_t>> LcCBB::into_vec() && {
  uint8_t* data = nullptr;
  size_t len = 0;
  std::optional<std::vector<uint8_t>> out;
  if (live_ && tazu_lc::CBB_finish(&cbb_, &data, &len) && data != nullptr && len != 0) {
    out.emplace(data, data + len);
  }
  tazu_lc::OPENSSL_free(data);
  if (live_) tazu_lc::CBB_cleanup(&cbb_);
  // Cleanup has just been done, so the flag keeps the destructor from repeating it.
  live_ = false;
  return out;
}

}  // namespace cbb

// ---- Raw symmetric keys -------------------------------------------------------------------

namespace cipher::key {

// The length must match exactly. len counts bytes and the library wants bits, so 16 becomes 128
// and 32 becomes 256.
Result<SymmetricCipherKey> aes_key(std::span<const uint8_t> key, size_t len,
                                   SymmetricCipherKey::Kind kind) {
  if (key.size() != len) return std::unexpected(error::Unspecified{});
  SymmetricCipherKey out(kind);
  const unsigned bits = static_cast<unsigned>(len * 8);
  // These two calls return 0 on success, unlike the calls above that return 1. If the second
  // fails, the destructor of out still wipes the schedule made by the first.
  if (tazu_lc::AES_set_encrypt_key(key.data(), bits, &out.encrypt_) != 0 ||
      tazu_lc::AES_set_decrypt_key(key.data(), bits, &out.decrypt_) != 0) {
    return std::unexpected(error::Unspecified{});
  }
  return out;
}

Result<SymmetricCipherKey> SymmetricCipherKey::aes128(std::span<const uint8_t> key) {
  return aes_key(key, 16, Kind::Aes128);
}
Result<SymmetricCipherKey> SymmetricCipherKey::aes256(std::span<const uint8_t> key) {
  return aes_key(key, 32, Kind::Aes256);
}
Result<SymmetricCipherKey> SymmetricCipherKey::chacha20(std::span<const uint8_t> key) {
  if (key.size() != 32) return std::unexpected(error::Unspecified{});
  SymmetricCipherKey out(Kind::ChaCha20);
  // ChaCha20 has no key schedule to prepare, so the raw key itself is stored.
  std::copy(key.begin(), key.end(), out.chacha_key_.begin());
  return out;
}

// Wipes all three fields without looking at the kind, so whichever of them held key material is
// covered.
SymmetricCipherKey::~SymmetricCipherKey() {
  wipe(&encrypt_, sizeof(encrypt_));
  wipe(&decrypt_, sizeof(decrypt_));
  wipe(chacha_key_.data(), chacha_key_.size());
}

}  // namespace cipher::key

}  // namespace tazu_lc_rs
