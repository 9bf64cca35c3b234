// AEAD keys, TLS record keys and the QUIC header-protection mask over the library's AEAD
// contexts and block ciphers.

#include "tazu_lc_rs/aead.hpp"

#include <algorithm>

#include "tazu_lc/chacha.h"

namespace tazu_lc_rs::aead {

namespace {

using error::Unspecified;

// A context allocated with the library's allocator, cleared and set up; released on
// failure.
Result<AeadCtxPtr> new_context(const tazu_lc::EVP_AEAD* aead, std::span<const uint8_t> key,
                               bool with_direction, int direction) {
  auto* raw =
      static_cast<tazu_lc::EVP_AEAD_CTX*>(tazu_lc::OPENSSL_malloc(sizeof(tazu_lc::EVP_AEAD_CTX)));
  auto owner = AeadCtxPtr::make(raw);
  if (!owner) return std::unexpected(Unspecified{});
  // The owner already holds this memory, so a failed set-up below hands it to the release
  // function; clearing it first gives that function a defined state to work on.
  tazu_lc::EVP_AEAD_CTX_zero(raw);
  // Only the first call receives the direction; the second drops it, so callers without a
  // direction may pass any number. Both fix the tag at kTagLen bytes.
  const int ok = with_direction ? tazu_lc::EVP_AEAD_CTX_init_with_direction(
                                      raw, aead, key.data(), key.size(), kTagLen, direction)
                                : tazu_lc::EVP_AEAD_CTX_init(raw, aead, key.data(), key.size(),
                                                             kTagLen, nullptr);
  if (ok != 1) return std::unexpected(Unspecified{});
  return std::move(*owner);
}

// Shared path of the three init functions below. The context keeps the address of `spec`, not a
// copy, so the spec must outlive it; sealing and opening read their length limit through it.
Result<KeyedContext> plain(const tazu_lc::EVP_AEAD* aead, std::span<const uint8_t> key,
                           size_t key_len, AeadContextKind kind, const AeadSpec& spec) {
  if (key.size() != key_len) return std::unexpected(Unspecified{});
  auto ctx = new_context(aead, key, false, 0);
  if (!ctx) return std::unexpected(ctx.error());
  return KeyedContext{kind, std::move(*ctx), &spec};
}

// The TLS record variant of an AES-GCM algorithm, made for one direction.
Result<KeyedContext> tls_context(const AeadSpec& algorithm, TlsProtocol protocol,
                                 std::span<const uint8_t> key, int direction) {
  const bool aes128 = algorithm.id == AlgorithmId::Aes128Gcm;
  // This must come before the choices below: they test only for AES-128 and would treat every
  // other algorithm, ChaCha20-Poly1305 included, as AES-256.
  if ((!aes128 && algorithm.id != AlgorithmId::Aes256Gcm) || key.size() != algorithm.key_len) {
    return std::unexpected(Unspecified{});
  }
  // Any protocol value other than Tls12 selects the TLS 1.3 variant.
  const bool tls12 = protocol == TlsProtocol::Tls12;
  const tazu_lc::EVP_AEAD* aead =
      aes128
          ? (tls12 ? tazu_lc::EVP_aead_aes_128_gcm_tls12() : tazu_lc::EVP_aead_aes_128_gcm_tls13())
          : (tls12 ? tazu_lc::EVP_aead_aes_256_gcm_tls12() : tazu_lc::EVP_aead_aes_256_gcm_tls13());
  // Has to follow the same two conditions as the choice of `aead`, or the kind would misdescribe
  // the context stored beside it.
  const AeadContextKind kind =
      aes128 ? (tls12 ? AeadContextKind::Aes128GcmTls12 : AeadContextKind::Aes128GcmTls13)
             : (tls12 ? AeadContextKind::Aes256GcmTls12 : AeadContextKind::Aes256GcmTls13);
  auto ctx = new_context(aead, key, true, direction);
  if (!ctx) return std::unexpected(ctx.error());
  return KeyedContext{kind, std::move(*ctx), &algorithm};
}

}  // namespace

namespace aes_gcm {
Result<KeyedContext> init_128_aead(std::span<const uint8_t> key) {
  return plain(tazu_lc::EVP_aead_aes_128_gcm(), key, 16, AeadContextKind::Aes128Gcm, AES_128_GCM);
}
Result<KeyedContext> init_256_aead(std::span<const uint8_t> key) {
  return plain(tazu_lc::EVP_aead_aes_256_gcm(), key, 32, AeadContextKind::Aes256Gcm, AES_256_GCM);
}
}  // namespace aes_gcm

namespace chacha {
Result<KeyedContext> init_chacha_aead(std::span<const uint8_t> key) {
  return plain(tazu_lc::EVP_aead_chacha20_poly1305(), key, 32, AeadContextKind::ChaCha20Poly1305,
               CHACHA20_POLY1305);
}
}  // namespace chacha

Result<void> AeadOperations::seal_in_place_append_tag(Nonce nonce, std::span<const uint8_t> aad,
                                                      std::vector<uint8_t>& buffer,
                                                      size_t payload_offset) {
  // The offset is tested first because the subtraction is unsigned: with 5 bytes and an offset of
  // 6 it would wrap to a huge length.
  if (payload_offset > buffer.size() || buffer.size() - payload_offset > key_.spec->max_input_len) {
    return std::unexpected(Unspecified{});
  }
  const size_t payload_len = buffer.size() - payload_offset;
  // Growing may move the storage, so the payload pointer is taken only afterwards, and `aad` must
  // not view this buffer. With 105 bytes and an offset of 5, the payload length stays 100 and the
  // tag goes behind it.
  buffer.resize(buffer.size() + kTagLen, 0);
  uint8_t* payload = buffer.data() + payload_offset;
  size_t out_len = 0;
  // Encrypts in place, as input and output start at the same byte. The bytes before the offset are
  // left as they are, and are authenticated only if the caller also passes them in `aad`.
  if (tazu_lc::EVP_AEAD_CTX_seal(key_.ctx.get(), payload, &out_len, payload_len + kTagLen,
                                 nonce.data(), nonce.size(), payload, payload_len, aad.data(),
                                 aad.size()) != 1) {
    return std::unexpected(Unspecified{});
  }
  return {};
}

Result<std::array<uint8_t, kTagLen>> AeadOperations::seal_in_place_separate_tag(
    Nonce nonce, std::span<const uint8_t> aad, std::span<uint8_t> payload) {
  if (payload.size() > key_.spec->max_input_len) return std::unexpected(Unspecified{});
  std::array<uint8_t, kTagLen> tag{};
  size_t tag_len = 0;
  // The ciphertext replaces the payload at equal length and the tag goes to its own array; the
  // null pointer and 0 mean no extra input. A tag of another length counts as failure, since the
  // array is returned whole.
  if (tazu_lc::EVP_AEAD_CTX_seal_scatter(key_.ctx.get(), payload.data(), tag.data(), &tag_len,
                                         tag.size(), nonce.data(), nonce.size(), payload.data(),
                                         payload.size(), nullptr, 0, aad.data(), aad.size()) != 1 ||
      tag_len != kTagLen) {
    return std::unexpected(Unspecified{});
  }
  return tag;
}

Result<std::span<uint8_t>> AeadOperations::open_within(Nonce nonce, std::span<const uint8_t> aad,
                                                       std::span<uint8_t> buffer) {
  // The first test keeps the subtraction from wrapping when the buffer is shorter than a tag. A
  // buffer of exactly kTagLen bytes passes, as an empty message.
  if (buffer.size() < kTagLen || buffer.size() - kTagLen > key_.spec->max_input_len) {
    return std::unexpected(Unspecified{});
  }
  const size_t ciphertext_len = buffer.size() - kTagLen;
  size_t out_len = 0;
  // The input is the whole buffer, tag included, while the output may fill only the part before
  // the tag. The plaintext overwrites the ciphertext from the first byte.
  if (tazu_lc::EVP_AEAD_CTX_open(key_.ctx.get(), buffer.data(), &out_len, ciphertext_len,
                                 nonce.data(), nonce.size(), buffer.data(), buffer.size(),
                                 aad.data(), aad.size()) != 1) {
    return std::unexpected(Unspecified{});
  }
  // A view into the caller's buffer, not a copy: it holds only as long as that storage does, and
  // leaves the tag bytes out.
  return buffer.first(out_len);
}

namespace unbound_key {
Result<UnboundKey> UnboundKey::make(const AeadSpec& algorithm, std::span<const uint8_t> key) {
  // Nothing is checked here; a refused key shows up as the error of the spec's own init.
  auto keyed = algorithm.init(key);
  if (!keyed) return std::unexpected(keyed.error());
  return UnboundKey(std::move(*keyed));
}
}  // namespace unbound_key

namespace tls {
template <int Direction>
Result<TlsRecordKey<Direction>> TlsRecordKey<Direction>::new_(const AeadSpec& algorithm,
                                                              TlsProtocol protocol,
                                                              std::span<const uint8_t> key) {
  // The direction comes from the template argument, so sealing and opening keys are distinct types
  // and cannot be swapped by passing a wrong value.
  auto keyed = tls_context(algorithm, protocol, key, Direction);
  if (!keyed) return std::unexpected(keyed.error());
  return TlsRecordKey(std::move(*keyed), protocol);
}

// The definition of new_ is in this source file, so other sources can link only against the
// directions instantiated here.
template class TlsRecordKey<tazu_lc::kAeadSeal>;
template class TlsRecordKey<tazu_lc::kAeadOpen>;
}  // namespace tls

namespace quic {
Result<QuicHeaderKey> QuicHeaderKey::make(const QuicHeaderAlgorithm& algorithm,
                                          std::span<const uint8_t> key) {
  auto raw = algorithm.init(key);
  if (!raw) return std::unexpected(raw.error());
  return QuicHeaderKey(std::move(*raw));
}

Result<std::array<uint8_t, 5>> QuicHeaderKey::header_mask(std::span<const uint8_t> sample) const {
  // Both branches use exactly 16 bytes: one AES block, or a 4-byte counter followed by a 12-byte
  // nonce for ChaCha20.
  if (sample.size() != 16) return std::unexpected(Unspecified{});
  std::array<uint8_t, 16> block{};
  if (key_.kind() == cipher::key::SymmetricCipherKey::Kind::ChaCha20) {
    // The counter is read little-endian whatever the host's byte order: sample bytes 01 02 00 00
    // give 1 + 2 * 256 = 513.
    const uint32_t counter =
        static_cast<uint32_t>(sample[0]) | static_cast<uint32_t>(sample[1]) << 8 |
        static_cast<uint32_t>(sample[2]) << 16 | static_cast<uint32_t>(sample[3]) << 24;
    // The block is still all zeros, so encrypting it onto itself leaves the bare keystream.
    tazu_lc::CRYPTO_chacha_20(block.data(), block.data(), block.size(), key_.chacha_key().data(),
                              sample.data() + 4, counter);
  } else {
    tazu_lc::AES_ecb_encrypt(sample.data(), block.data(), &key_.encrypt_schedule(),
                             tazu_lc::kAesEncrypt);
  }
  // The mask is the first 5 of the 16 bytes. They are copied out before the wipe, which also
  // clears the 11 unused ones.
  std::array<uint8_t, 5> mask;
  std::copy(block.begin(), block.begin() + 5, mask.begin());
  wipe(block.data(), block.size());
  return mask;
}
}  // namespace quic

}  // namespace tazu_lc_rs::aead
