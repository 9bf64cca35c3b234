// AEAD keys (AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305), the TLS record keys with the
// library's nonce-order rules, and the QUIC header-protection mask.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tazu_lc/aead.h"
#include "tazu_lc/mem.h"
#include "tazu_lc_rs/cipher.hpp"
#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/iv.hpp"
#include "tazu_lc_rs/ptr.hpp"

namespace tazu_lc_rs::aead {

inline constexpr size_t kTagLen = 16;
inline constexpr size_t kNonceLen = 12;

enum class AlgorithmId { Aes128Gcm, Aes256Gcm, ChaCha20Poly1305 };

enum class AeadContextKind {
  Aes128Gcm,
  Aes256Gcm,
  ChaCha20Poly1305,
  Aes128GcmTls12,
  Aes256GcmTls12,
  Aes128GcmTls13,
  Aes256GcmTls13,
};

inline void free_aead_ctx(tazu_lc::EVP_AEAD_CTX* ctx) { tazu_lc::EVP_AEAD_CTX_free(ctx); }
using AeadCtxPtr = ptr::ManagedPointer<tazu_lc::EVP_AEAD_CTX, free_aead_ctx>;

struct AeadSpec;

// A keyed context: the context, what it was made for and its algorithm.
struct KeyedContext {
  AeadContextKind kind;
  AeadCtxPtr ctx;
  const AeadSpec* spec;
};

struct AeadSpec {
  Result<KeyedContext> (*init)(std::span<const uint8_t> key);
  size_t key_len;
  uint64_t max_input_len;
  AlgorithmId id;
};

namespace aes_gcm {
Result<KeyedContext> init_128_aead(std::span<const uint8_t> key);
Result<KeyedContext> init_256_aead(std::span<const uint8_t> key);
}  // namespace aes_gcm
namespace chacha {
Result<KeyedContext> init_chacha_aead(std::span<const uint8_t> key);
}  // namespace chacha

inline constexpr AeadSpec AES_128_GCM{aes_gcm::init_128_aead, 16, UINT64_MAX,
                                      AlgorithmId::Aes128Gcm};
inline constexpr AeadSpec AES_256_GCM{aes_gcm::init_256_aead, 32, UINT64_MAX,
                                      AlgorithmId::Aes256Gcm};
inline constexpr AeadSpec CHACHA20_POLY1305{chacha::init_chacha_aead, 32, UINT64_MAX,
                                            AlgorithmId::ChaCha20Poly1305};

// The three operations every key offers (a sealing-only or opening-only context refuses
// the other direction). The nonce is consumed and wiped on every path.
class AeadOperations {
 public:
  // The payload (buffer[payload_offset..]) becomes the ciphertext and the 16-byte tag is
  // appended; the bytes before the payload (a record header) are left alone. A failed
  // seal leaves the payload and tag space zeroed.
  Result<void> seal_in_place_append_tag(Nonce nonce, std::span<const uint8_t> aad,
                                        std::vector<uint8_t>& buffer, size_t payload_offset = 0);
  // The payload is encrypted in place; the tag comes back beside it.
  Result<std::array<uint8_t, kTagLen>> seal_in_place_separate_tag(Nonce nonce,
                                                                  std::span<const uint8_t> aad,
                                                                  std::span<uint8_t> payload);
  // The buffer holds the ciphertext then the tag; the plaintext is left at its start.
  Result<std::span<uint8_t>> open_within(Nonce nonce, std::span<const uint8_t> aad,
                                         std::span<uint8_t> buffer);

  AeadContextKind kind() const { return key_.kind; }
  const AeadSpec& algorithm() const { return *key_.spec; }

 protected:
  explicit AeadOperations(KeyedContext key) : key_(std::move(key)) {}
  KeyedContext key_;
};

namespace unbound_key {
class UnboundKey : public AeadOperations {
 public:
  static Result<UnboundKey> make(const AeadSpec& algorithm, std::span<const uint8_t> key);

 private:
  using AeadOperations::AeadOperations;
};
}  // namespace unbound_key
using unbound_key::UnboundKey;

enum class TlsProtocol { Tls12, Tls13 };

namespace tls {
// AES-GCM keys for TLS records: a sealing key refuses a nonce whose counter does not
// grow (TLS 1.2: the last 8 bytes; TLS 1.3: the last 8 bytes XOR those of the first
// nonce); an opening key checks no order.
template <int Direction>
class TlsRecordKey : public AeadOperations {
 public:
  // (`new`, a C++ keyword, as `new_`.)
  static Result<TlsRecordKey> new_(const AeadSpec& algorithm, TlsProtocol protocol,
                                   std::span<const uint8_t> key);
  TlsProtocol protocol() const { return protocol_; }

 private:
  TlsRecordKey(KeyedContext key, TlsProtocol protocol)
      : AeadOperations(std::move(key)), protocol_(protocol) {}
  TlsProtocol protocol_;
};

// A sealing key's context seals only, an opening key's opens only.
using TlsRecordSealingKey = TlsRecordKey<tazu_lc::kAeadSeal>;
using TlsRecordOpeningKey = TlsRecordKey<tazu_lc::kAeadOpen>;
extern template class TlsRecordKey<tazu_lc::kAeadSeal>;
extern template class TlsRecordKey<tazu_lc::kAeadOpen>;
}  // namespace tls

namespace quic {
struct QuicHeaderAlgorithm {
  Result<cipher::key::SymmetricCipherKey> (*init)(std::span<const uint8_t> key);
  size_t key_len;
  AlgorithmId id;
};
inline constexpr QuicHeaderAlgorithm AES_128{cipher::key::SymmetricCipherKey::aes128, 16,
                                             AlgorithmId::Aes128Gcm};
inline constexpr QuicHeaderAlgorithm AES_256{cipher::key::SymmetricCipherKey::aes256, 32,
                                             AlgorithmId::Aes256Gcm};
inline constexpr QuicHeaderAlgorithm CHACHA20{cipher::key::SymmetricCipherKey::chacha20, 32,
                                              AlgorithmId::ChaCha20Poly1305};

class QuicHeaderKey {
 public:
  static Result<QuicHeaderKey> make(const QuicHeaderAlgorithm& algorithm,
                                    std::span<const uint8_t> key);
  // The 5-byte header-protection mask of a 16-byte sample (RFC 9001).
  Result<std::array<uint8_t, 5>> header_mask(std::span<const uint8_t> sample) const;

 private:
  explicit QuicHeaderKey(cipher::key::SymmetricCipherKey key) : key_(std::move(key)) {}
  cipher::key::SymmetricCipherKey key_;
};
}  // namespace quic

}  // namespace tazu_lc_rs::aead
