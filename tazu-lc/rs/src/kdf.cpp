// HKDF, HMAC, the TLS 1.2 PRF and random bytes over the library.

#include "tazu_lc_rs/kdf.hpp"

#include <algorithm>

#include "tazu_lc/hkdf.h"
#include "tazu_lc/rand.h"
#include "tazu_lc_rs/iv.hpp"

namespace tazu_lc_rs {

using error::Unspecified;

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    // The old contents are wiped before the move lets go of their buffer. Without the
    // self-assignment test this would erase the very bytes to be kept.
    wipe(bytes_.data(), bytes_.capacity());
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

// Wipes the capacity, not just the size, because the spare room may still hold earlier bytes.
WipedBytes::~WipedBytes() { wipe(bytes_.data(), bytes_.capacity()); }

// Grows by hand because a vector that reallocates on its own frees its old buffer unwiped. The
// bytes are copied to the larger buffer first, then the old one is wiped, then replaced.
void WipedBytes::reserve(size_t capacity) {
  if (capacity <= bytes_.capacity()) return;
  std::vector<uint8_t> bigger;
  bigger.reserve(capacity);
  bigger.assign(bytes_.begin(), bytes_.end());
  wipe(bytes_.data(), bytes_.capacity());
  bytes_ = std::move(bigger);
}

// more must not point into this object, since growing wipes and frees the old buffer before the
// insert reads it.
void WipedBytes::append(std::span<const uint8_t> more) {
  if (bytes_.size() + more.size() > bytes_.capacity()) {
    // At least doubles, so repeated appends seldom copy. With 300 bytes in a capacity of 300,
    // adding 10 asks for max(310, 600) = 600.
    reserve(std::max(bytes_.size() + more.size(), 2 * bytes_.capacity()));
  }
  // The room is already there, so this insert does not reallocate and leaves no unwiped copy.
  bytes_.insert(bytes_.end(), more.begin(), more.end());
}

namespace hkdf {

namespace {
// Copies bytes (already checked to fit) into a fixed array and records their length.
template <size_t N>
void set_bounded(std::array<uint8_t, N>& to, size_t& len, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), to.begin());
  len = bytes.size();
}
}  // namespace

base_error::Result<HkdfSalt, SaltLengthExceeded> HkdfSalt::make(
    const digest::DigestAlgorithm& algorithm, std::span<const uint8_t> salt) {
  // A caller's error, reported as one rather than stopping the process.
  if (salt.size() > kMaxSaltLen) return std::unexpected(SaltLengthExceeded{});
  HkdfSalt out(algorithm);
  set_bounded(out.bytes_, out.len_, salt);
  return out;
}

HkdfSalt::~HkdfSalt() { wipe(bytes_.data(), bytes_.size()); }

// Nothing is computed yet. The salt goes into bytes_ and the input secret into secret_, and both
// steps of HKDF run later in Okm::fill. Copies of the result share the one secret buffer.
HkdfPrk HkdfPrk::extract(const HkdfSalt& salt, std::span<const uint8_t> secret) {
  HkdfPrk out(salt.algorithm());
  set_bounded(out.bytes_, out.len_, salt.bytes());
  out.secret_ = std::make_shared<const WipedBytes>(secret);
  return out;
}

// Takes a key that needs no extract step. secret_ stays null, which is how Okm::fill knows that
// bytes_ holds the key itself and not a salt.
Result<HkdfPrk> HkdfPrk::ready(const digest::DigestAlgorithm& algorithm,
                               std::span<const uint8_t> key) {
  if (key.size() > kMaxPrkLen) return std::unexpected(Unspecified{});
  HkdfPrk out(algorithm);
  set_bounded(out.bytes_, out.len_, key);
  return out;
}

HkdfPrk::~HkdfPrk() { wipe(bytes_.data(), bytes_.size()); }

Result<Okm> HkdfPrk::expand(std::initializer_list<std::span<const uint8_t>> info,
                            size_t len) const {
  // HKDF can produce at most 255 digest blocks, so with SHA-256 the limit is 255 * 32 = 8160
  // bytes.
  if (len > 255 * algorithm_->output_len) return std::unexpected(Unspecified{});
  WipedBytes joined;
  // The pieces are joined because the library takes info as one run of bytes. Reserving up front
  // avoids regrowth while they total 300 bytes or less.
  joined.reserve(300);
  for (std::span<const uint8_t> piece : info) joined.append(piece);
  return Okm(*this, std::move(joined), len);
}

Result<void> Okm::fill(std::span<uint8_t> out) && {
  // The output must have exactly the length given to expand, neither shorter nor longer.
  if (out.size() != len_) return std::unexpected(Unspecified{});
  const tazu_lc::EVP_MD* md = digest::match_digest_type(prk_.algorithm_->id);
  const std::span<const uint8_t> info = info_.bytes();
  // Without a secret, bytes_ is the pseudorandom key and only expand runs. With one, bytes_ is the
  // salt and HKDF does extract and expand together.
  const int ok = prk_.secret_ == nullptr
                     ? tazu_lc::HKDF_expand(out.data(), out.size(), md, prk_.bytes_.data(),
                                            prk_.len_, info.data(), info.size())
                     : tazu_lc::HKDF(out.data(), out.size(), md, prk_.secret_->bytes().data(),
                                     prk_.secret_->bytes().size(), prk_.bytes_.data(), prk_.len_,
                                     info.data(), info.size());
  if (ok != 1) return std::unexpected(Unspecified{});
  return {};
}

}  // namespace hkdf

namespace hmac {

LcHmacCtx::LcHmacCtx(const LcHmacCtx& other) {
  tazu_lc::HMAC_CTX_init(&ctx_);
  if (tazu_lc::HMAC_CTX_copy_ex(&ctx_, &other.ctx_) != 1) {
    invariant_breach("Unable to clone LcHmacCtx");
  }
}

// The key is absorbed once here, and compute_tag then starts from copies of this state. Failure
// stops the process, as a constructor cannot return an error.
HmacKey::HmacKey(const digest::DigestAlgorithm& algorithm, std::span<const uint8_t> key) {
  if (tazu_lc::HMAC_Init_ex(ctx_.get(), key.data(), key.size(),
                            digest::match_digest_type(algorithm.id), nullptr) != 1) {
    invariant_breach("Unable to create HmacContext");
  }
}

HmacTag HmacKey::compute_tag(std::span<const uint8_t> message) const {
  // Works on a copy, so the keyed context stays untouched and one key can tag many messages, each
  // from the same starting state.
  LcHmacCtx copy(ctx_);
  if (tazu_lc::HMAC_Update(copy.get(), message.data(), message.size()) != 1) {
    invariant_breach("HMAC_Update failed");
  }
  HmacTag tag;
  unsigned len = 0;
  if (tazu_lc::HMAC_Final(copy.get(), tag.bytes_.data(), &len) != 1 || len > tag.bytes_.size()) {
    invariant_breach("HMAC_Final failed");
  }
  // Tag length depends on the digest, so the number of bytes really written is kept beside the
  // array.
  tag.len_ = len;
  return tag;
}

}  // namespace hmac

namespace tls_prf {

Result<Tls12PrfSecret> Tls12PrfSecret::make(digest::DigestId digest,
                                            std::span<const uint8_t> secret) {
  if (secret.empty()) return std::unexpected(Unspecified{});
  return Tls12PrfSecret(digest, WipedBytes(secret));
}

Result<Tls12PrfOutput> Tls12PrfSecret::derive(std::span<const uint8_t> label,
                                              std::span<const uint8_t> seed, size_t len) const {
  if (len == 0) return std::unexpected(Unspecified{});
  // The output is created with its full length first, and the PRF then writes exactly len bytes
  // into it.
  Tls12PrfOutput out(len);
  const std::span<const uint8_t> secret = secret_.bytes();
  // The label is passed with its length and needs no terminating null. The PRF accepts two seeds;
  // the second is unused, hence null and 0.
  if (tazu_lc::CRYPTO_tls1_prf(digest::match_digest_type(digest_), out.bytes_.bytes().data(), len,
                               secret.data(), secret.size(),
                               reinterpret_cast<const char*>(label.data()), label.size(),
                               seed.data(), seed.size(), nullptr, 0) != 1) {
    return std::unexpected(Unspecified{});
  }
  return out;
}

}  // namespace tls_prf

namespace rand {
// A failure is returned to the caller, who must then not use the contents of out as random bytes.
Result<void> fill(std::span<uint8_t> out) {
  if (tazu_lc::RAND_bytes(out.data(), out.size()) != 1) return std::unexpected(Unspecified{});
  return {};
}
}  // namespace rand

}  // namespace tazu_lc_rs
