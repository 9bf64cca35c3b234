// The TLS key schedule's primitives: HKDF (RFC 5869) with extract deferred to the first
// expansion, HMAC (RFC 2104) and the TLS 1.2 PRF (RFC 5246). Secrets live in buffers that
// are wiped when they go.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "tazu_lc/hmac.h"
#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/error.hpp"

namespace tazu_lc_rs {

// Bytes owned by the wrapper and wiped when they go.
class WipedBytes {
 public:
  WipedBytes() = default;
  explicit WipedBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit WipedBytes(size_t len) : bytes_(len, 0) {}
  WipedBytes(WipedBytes&&) noexcept = default;
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes();

  std::span<const uint8_t> bytes() const { return bytes_; }
  std::span<uint8_t> bytes() { return bytes_; }
  // Appends, reserving first so the secret is never left behind in a dropped allocation.
  void append(std::span<const uint8_t> more);
  void reserve(size_t capacity);

 private:
  std::vector<uint8_t> bytes_;
};

namespace hkdf {

inline constexpr size_t kMaxSaltLen = 80;
inline constexpr size_t kMaxPrkLen = 64;

// The refusal of a salt longer than kMaxSaltLen bytes, a limit the caller must respect.
struct SaltLengthExceeded {
  // The display rendering: "Salt length limit exceeded.".
  static constexpr std::string_view display() { return "Salt length limit exceeded."; }
  friend bool operator==(SaltLengthExceeded, SaltLengthExceeded) = default;
};

class HkdfSalt {
 public:
  // A salt longer than 80 bytes is refused (an error, not a stop).
  static base_error::Result<HkdfSalt, SaltLengthExceeded> make(
      const digest::DigestAlgorithm& algorithm, std::span<const uint8_t> salt);
  HkdfSalt(const HkdfSalt&) = default;
  ~HkdfSalt();
  const digest::DigestAlgorithm& algorithm() const { return *algorithm_; }
  std::span<const uint8_t> bytes() const { return {bytes_.data(), len_}; }

 private:
  explicit HkdfSalt(const digest::DigestAlgorithm& algorithm) : algorithm_(&algorithm) {}
  const digest::DigestAlgorithm* algorithm_;
  std::array<uint8_t, kMaxSaltLen> bytes_{};
  size_t len_ = 0;
};

class Okm;

class HkdfPrk {
 public:
  // The pending form: the secret is kept (shared by the copies) until an expansion runs
  // extract and expand in one call.
  static HkdfPrk extract(const HkdfSalt& salt, std::span<const uint8_t> secret);
  // The ready form, for a key that is itself an HKDF output (at most 64 bytes).
  static Result<HkdfPrk> ready(const digest::DigestAlgorithm& algorithm,
                               std::span<const uint8_t> key);
  HkdfPrk(const HkdfPrk&) = default;
  ~HkdfPrk();

  // Refused beyond 255 blocks of the digest.
  Result<Okm> expand(std::initializer_list<std::span<const uint8_t>> info, size_t len) const;
  const digest::DigestAlgorithm& algorithm() const { return *algorithm_; }

 private:
  friend class Okm;
  explicit HkdfPrk(const digest::DigestAlgorithm& algorithm) : algorithm_(&algorithm) {}
  const digest::DigestAlgorithm* algorithm_;
  // Ready: the key. Pending: the salt, with the shared secret.
  std::array<uint8_t, kMaxSaltLen> bytes_{};
  size_t len_ = 0;
  std::shared_ptr<const WipedBytes> secret_;
};

class Okm {
 public:
  // `out` must have the length the expansion asked for.
  Result<void> fill(std::span<uint8_t> out) &&;
  size_t len() const { return len_; }

 private:
  friend class HkdfPrk;
  Okm(const HkdfPrk& prk, WipedBytes info, size_t len)
      : prk_(prk), info_(std::move(info)), len_(len) {}
  HkdfPrk prk_;
  WipedBytes info_;
  size_t len_;
};

}  // namespace hkdf

namespace hmac {

// The library's HMAC context held by value, cleaned up when it goes; a copy is an
// independent context in the same state.
class LcHmacCtx {
 public:
  LcHmacCtx() { tazu_lc::HMAC_CTX_init(&ctx_); }
  LcHmacCtx(const LcHmacCtx& other);
  LcHmacCtx& operator=(const LcHmacCtx&) = delete;
  ~LcHmacCtx() { tazu_lc::HMAC_CTX_cleanup(&ctx_); }
  tazu_lc::HMAC_CTX* get() { return &ctx_; }
  const tazu_lc::HMAC_CTX* get() const { return &ctx_; }

 private:
  tazu_lc::HMAC_CTX ctx_;
};

class HmacTag {
 public:
  std::span<const uint8_t> bytes() const { return {bytes_.data(), len_}; }

 private:
  friend class HmacKey;
  std::array<uint8_t, 64> bytes_{};
  size_t len_ = 0;
};

class HmacKey {
 public:
  HmacKey(const digest::DigestAlgorithm& algorithm, std::span<const uint8_t> key);
  HmacKey(const HmacKey&) = delete;
  HmacKey& operator=(const HmacKey&) = delete;
  // The key is not changed: any number of tags may follow.
  HmacTag compute_tag(std::span<const uint8_t> message) const;

 private:
  LcHmacCtx ctx_;  // keyed once; every tag runs on a copy
};

}  // namespace hmac

using hmac::LcHmacCtx;

namespace tls_prf {

// The derived bytes, wiped when they go.
class Tls12PrfOutput {
 public:
  std::span<const uint8_t> bytes() const { return bytes_.bytes(); }

 private:
  friend class Tls12PrfSecret;
  explicit Tls12PrfOutput(size_t len) : bytes_(len) {}
  WipedBytes bytes_;
};

class Tls12PrfSecret {
 public:
  // An empty secret is refused.
  static Result<Tls12PrfSecret> make(digest::DigestId digest, std::span<const uint8_t> secret);
  // `len` bytes of P_hash(secret, label ‖ seed); 0 is refused.
  Result<Tls12PrfOutput> derive(std::span<const uint8_t> label, std::span<const uint8_t> seed,
                                size_t len) const;

 private:
  Tls12PrfSecret(digest::DigestId digest, WipedBytes secret)
      : digest_(digest), secret_(std::move(secret)) {}
  digest::DigestId digest_;
  WipedBytes secret_;
};

}  // namespace tls_prf

namespace rand {
// Random bytes from the library's generator.
Result<void> fill(std::span<uint8_t> out);
}  // namespace rand

}  // namespace tazu_lc_rs
