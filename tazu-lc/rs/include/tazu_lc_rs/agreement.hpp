// Ephemeral key agreement for the TLS key exchange: X25519, P-256, P-384 and P-521.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/evp_pkey.hpp"
#include "tazu_lc_rs/iv.hpp"

namespace tazu_lc_rs::agreement {

enum class AlgorithmId { X25519, EcdhP256, EcdhP384, EcdhP521 };

struct AgreementAlgorithm {
  AlgorithmId id;
  friend bool operator==(const AgreementAlgorithm&, const AgreementAlgorithm&) = default;
};

inline constexpr AgreementAlgorithm X25519{AlgorithmId::X25519};
inline constexpr AgreementAlgorithm ECDH_P256{AlgorithmId::EcdhP256};
inline constexpr AgreementAlgorithm ECDH_P384{AlgorithmId::EcdhP384};
inline constexpr AgreementAlgorithm ECDH_P521{AlgorithmId::EcdhP521};

inline constexpr size_t kMaxPublicKeyLen = 133;
inline constexpr size_t kMaxSecretLen = 66;

// The own public key share: its bytes and a second reference to the private key's envelope.
class AgreementPublicKey {
 public:
  const AgreementAlgorithm& algorithm() const { return algorithm_; }
  std::span<const uint8_t> as_ref() const { return {bytes_.data(), len_}; }

 private:
  friend class PrivateKey;
  AgreementPublicKey(AgreementAlgorithm algorithm, LcPkey key)
      : algorithm_(algorithm), key_(std::move(key)) {}
  AgreementAlgorithm algorithm_;
  LcPkey key_;
  size_t len_ = 0;
  std::array<uint8_t, kMaxPublicKeyLen> bytes_{};
};

// The peer's share as received (parsed only when the secret is derived).
struct PeerPublicKey {
  AgreementAlgorithm algorithm;
  std::span<const uint8_t> bytes;
};

class PrivateKey {
 public:
  static Result<PrivateKey> generate(const AgreementAlgorithm& algorithm);
  const AgreementAlgorithm& algorithm() const { return algorithm_; }
  Result<AgreementPublicKey> compute_public_key() const;
  const LcPkey& evp_pkey() const { return key_; }

 private:
  friend Result<size_t> derive_into(PrivateKey key, const PeerPublicKey& peer,
                                    std::span<uint8_t, kMaxSecretLen> out);
  PrivateKey(AgreementAlgorithm algorithm, LcPkey key)
      : algorithm_(algorithm), key_(std::move(key)) {}
  AgreementAlgorithm algorithm_;
  LcPkey key_;
};

// The secret's length in `out`; the private key is released whatever the outcome.
Result<size_t> derive_into(PrivateKey key, const PeerPublicKey& peer,
                           std::span<uint8_t, kMaxSecretLen> out);

// Derives the secret and hands it to `consumer` (called with a span of the secret);
// returns the consumer's result. The secret's buffer is wiped afterwards.
template <class F, class T = std::invoke_result_t<F, std::span<const uint8_t>>>
Result<T> derive_shared_secret(PrivateKey key, const PeerPublicKey& peer, F&& consumer) {
  std::array<uint8_t, kMaxSecretLen> buffer{};
  auto len = derive_into(std::move(key), peer, buffer);
  if (!len) {
    wipe(buffer.data(), buffer.size());
    return std::unexpected(len.error());
  }
  const std::span<const uint8_t> secret(buffer.data(), *len);
  if constexpr (std::is_void_v<T>) {
    consumer(secret);
    wipe(buffer.data(), buffer.size());
    return {};
  } else {
    T result = consumer(secret);
    wipe(buffer.data(), buffer.size());
    return result;
  }
}

// The peer's X25519 key from a SubjectPublicKeyInfo or 32 raw bytes.
Result<LcPkey> try_parse_x25519_public_key_bytes(std::span<const uint8_t> bytes);

// ECDH of the own envelope with the peer's SPKI or SEC1 point on the curve of `nid`; the
// secret's length at the start of `out`.
Result<size_t> ec_key_ecdh(std::span<uint8_t, kMaxSecretLen> out, const LcPkey& own,
                           std::span<const uint8_t> peer, int nid);

}  // namespace tazu_lc_rs::agreement
