// Key encapsulation for the TLS key exchange: ML-KEM-768 (alone or as the KEM half of the
// hybrid X25519 + ML-KEM-768 group).
#pragma once

#include <base_error/result.hpp>
#include <cstdint>
#include <span>
#include <vector>

#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/evp_pkey.hpp"
#include "tazu_lc_rs/kdf.hpp"

namespace tazu_lc_rs::kem {

struct KemAlgorithm {
  size_t decapsulate_key_size;
  size_t encapsulate_key_size;
  size_t ciphertext_size;
  size_t shared_secret_size;
  int nid;
};

inline constexpr KemAlgorithm ML_KEM_768{2400, 1184, 1088, 32, 989};

// Bytes that are either the caller's (borrowed) or the wrapper's (owned, wiped when they
// go: first over their length, then over the whole capacity).
class MaybeOwnedBytes {
 public:
  static MaybeOwnedBytes borrowed(std::span<const uint8_t> bytes) { return MaybeOwnedBytes(bytes); }
  static MaybeOwnedBytes owned(std::vector<uint8_t> bytes) {
    return MaybeOwnedBytes(std::move(bytes));
  }
  MaybeOwnedBytes(MaybeOwnedBytes&& other) noexcept;
  MaybeOwnedBytes& operator=(MaybeOwnedBytes&&) = delete;
  ~MaybeOwnedBytes();
  std::span<const uint8_t> as_ref() const {
    return owned_ ? std::span<const uint8_t>(bytes_) : view_;
  }
  bool is_owned() const { return owned_; }

 private:
  explicit MaybeOwnedBytes(std::span<const uint8_t> view) : view_(view) {}
  explicit MaybeOwnedBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)), owned_(true) {}
  std::vector<uint8_t> bytes_;
  std::span<const uint8_t> view_;
  bool owned_ = false;
};

using Ciphertext = MaybeOwnedBytes;
using EncapsulationKeyBytes = MaybeOwnedBytes;
using KemSharedSecret = WipedBytes;

class EncapsulationKey {
 public:
  // The peer's encoded key; KeyRejected "InvalidEncoding" for a wrong length or a key the
  // library refuses.
  static base_error::Result<EncapsulationKey, error::KeyRejected> from_bytes(
      const KemAlgorithm& algorithm, std::span<const uint8_t> bytes);
  Result<EncapsulationKeyBytes> encoded_public_key() const;
  struct Encapsulated {
    Ciphertext ciphertext;
    KemSharedSecret secret;
  };
  Result<Encapsulated> encapsulate() const;
  const KemAlgorithm& algorithm() const { return *algorithm_; }

 private:
  friend class DecapsulationKey;
  EncapsulationKey(const KemAlgorithm& algorithm, LcPkey key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const KemAlgorithm* algorithm_;
  LcPkey key_;
};

class DecapsulationKey {
 public:
  static Result<DecapsulationKey> generate(const KemAlgorithm& algorithm);
  // The key pair the algorithm derives from `seed` (for ML-KEM 64 bytes: d, then z), for
  // known-answer checks; Unspecified for a seed of another length. Key shares never come
  // from here.
  static Result<DecapsulationKey> from_seed(const KemAlgorithm& algorithm,
                                            std::span<const uint8_t> seed);
  // Shares the envelope.
  EncapsulationKey to_encapsulation_key() const;
  // The ciphertext is consumed (wiped when owned) whatever the outcome.
  Result<KemSharedSecret> decapsulate(Ciphertext ciphertext) const;
  const KemAlgorithm& algorithm() const { return *algorithm_; }

 private:
  DecapsulationKey(const KemAlgorithm& algorithm, LcPkey key)
      : algorithm_(&algorithm), key_(std::move(key)) {}
  const KemAlgorithm* algorithm_;
  LcPkey key_;
};

}  // namespace tazu_lc_rs::kem
