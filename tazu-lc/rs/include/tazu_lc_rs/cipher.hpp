// A raw block-cipher key kept in expanded form (QUIC header protection), wiped when it
// goes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tazu_lc/aes.h"
#include "tazu_lc_rs/error.hpp"

namespace tazu_lc_rs::cipher::key {

// New keys come from the three static factories, which report failure through Result, because the
// constructor taking a Kind is private.
class SymmetricCipherKey {
 public:
  enum class Kind { Aes128, Aes256, ChaCha20 };

  static Result<SymmetricCipherKey> aes128(std::span<const uint8_t> key);    // 16 bytes
  static Result<SymmetricCipherKey> aes256(std::span<const uint8_t> key);    // 32 bytes
  static Result<SymmetricCipherKey> chacha20(std::span<const uint8_t> key);  // 32 bytes
  // Declaring the copy operations suppresses the implicit moves, so std::move on a key, as in
  // QuicHeaderKey's constructor, still copies: the source keeps its key material until its own
  // destructor runs.
  SymmetricCipherKey(const SymmetricCipherKey&) = default;
  SymmetricCipherKey& operator=(const SymmetricCipherKey&) = default;
  ~SymmetricCipherKey();

  Kind kind() const { return kind_; }
  // The reference is valid only while this key object lives.
  const tazu_lc::AES_KEY_SCHEDULE& encrypt_schedule() const { return encrypt_; }
  const std::array<uint8_t, 32>& chacha_key() const { return chacha_key_; }

 private:
  // Sets the kind alone; the schedules and the ChaCha20 key start zeroed, to be filled in
  // afterwards.
  explicit SymmetricCipherKey(Kind kind) : kind_(kind) {}
  friend Result<SymmetricCipherKey> aes_key(std::span<const uint8_t>, size_t, Kind);
  Kind kind_;
  tazu_lc::AES_KEY_SCHEDULE encrypt_{};
  tazu_lc::AES_KEY_SCHEDULE decrypt_{};
  std::array<uint8_t, 32> chacha_key_{};
};

}  // namespace tazu_lc_rs::cipher::key
