// ML-KEM-768 through the KEM key type.

#include "tazu_lc_rs/kem.hpp"

#include <base_error/result.hpp>

#include "tazu_lc_rs/iv.hpp"

namespace tazu_lc_rs::kem {

// Clearing the source's owned_ flag makes its destructor return early, so only the new object
// wipes the buffer.
MaybeOwnedBytes::MaybeOwnedBytes(MaybeOwnedBytes&& other) noexcept
    : bytes_(std::move(other.bytes_)),
      view_(other.view_),
      owned_(std::exchange(other.owned_, false)) {}

MaybeOwnedBytes::~MaybeOwnedBytes() {
  // A borrowed value refers to memory that belongs to someone else and is left untouched. A
  // moved-from value also stops here, since the move cleared its flag.
  if (!owned_) return;
  wipe(bytes_.data(), bytes_.size());
  wipe(bytes_.data(), bytes_.capacity());
}

Result<DecapsulationKey> DecapsulationKey::generate(const KemAlgorithm& algorithm) {
  auto key = evp_pkey::generate_kem(algorithm.nid);
  if (!key) return std::unexpected(key.error());
  return DecapsulationKey(algorithm, std::move(*key));
}

Result<DecapsulationKey> DecapsulationKey::from_seed(const KemAlgorithm& algorithm,
                                                     std::span<const uint8_t> seed) {
  auto key = evp_pkey::generate_kem_from_seed(algorithm.nid, seed);
  if (!key) return std::unexpected(key.error());
  return DecapsulationKey(algorithm, std::move(*key));
}

EncapsulationKey DecapsulationKey::to_encapsulation_key() const {
  return EncapsulationKey(*algorithm_, evp_pkey::share(key_));
}

Result<KemSharedSecret> DecapsulationKey::decapsulate(Ciphertext ciphertext) const {
  KemSharedSecret secret(algorithm_->shared_secret_size);
  auto ctx = LcPkeyCtx::make(tazu_lc::EVP_PKEY_CTX_new(key_.get(), nullptr));
  if (!ctx) return std::unexpected(error::Unspecified{});
  // len goes in as the room in the buffer and comes back as the number of bytes written, which is
  // why the two are compared below.
  size_t len = secret.bytes().size();
  const std::span<const uint8_t> ct = ciphertext.as_ref();
  if (tazu_lc::EVP_PKEY_decapsulate(ctx->get(), secret.bytes().data(), &len, ct.data(),
                                    ct.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // A secret shorter than the algorithm's size is copied into an object of exactly len bytes, so
  // the caller never sees the unused tail.
  if (len < secret.bytes().size()) {
    KemSharedSecret trimmed(secret.bytes().first(len));
    return trimmed;
  }
  return secret;
}

base_error::Result<EncapsulationKey, error::KeyRejected> EncapsulationKey::from_bytes(
    const KemAlgorithm& algorithm, std::span<const uint8_t> bytes) {
  // The length must match exactly before the library reads the bytes. ML-KEM-768 wants 1184, so
  // 1183 and 1185 are both refused here.
  if (bytes.size() != algorithm.encapsulate_key_size) {
    return std::unexpected(error::KeyRejected::invalid_encoding());
  }
  auto key = LcPkey::make(
      tazu_lc::EVP_PKEY_kem_new_raw_public_key(algorithm.nid, bytes.data(), bytes.size()));
  if (!key) return std::unexpected(error::KeyRejected::invalid_encoding());
  return EncapsulationKey(algorithm, std::move(*key));
}

Result<EncapsulationKeyBytes> EncapsulationKey::encoded_public_key() const {
  std::vector<uint8_t> bytes(algorithm_->encapsulate_key_size, 0);
  size_t len = bytes.size();
  if (tazu_lc::EVP_PKEY_get_raw_public_key(key_.get(), bytes.data(), &len) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // The min only lets the vector shrink. A reported length above the room given would otherwise
  // pad the key with zero bytes.
  bytes.resize(std::min(len, bytes.size()));
  return EncapsulationKeyBytes::owned(std::move(bytes));
}

Result<EncapsulationKey::Encapsulated> EncapsulationKey::encapsulate() const {
  std::vector<uint8_t> ciphertext(algorithm_->ciphertext_size, 0);
  KemSharedSecret secret(algorithm_->shared_secret_size);
  auto ctx = LcPkeyCtx::make(tazu_lc::EVP_PKEY_CTX_new(key_.get(), nullptr));
  size_t ct_len = ciphertext.size();
  size_t ss_len = secret.bytes().size();
  // A missing context and a failed call share one exit, so both wipe the ciphertext buffer. The
  // context test has to come first, because the short circuit keeps an empty ctx from being
  // dereferenced.
  if (!ctx || tazu_lc::EVP_PKEY_encapsulate(ctx->get(), ciphertext.data(), &ct_len,
                                            secret.bytes().data(), &ss_len) != 1) {
    wipe(ciphertext.data(), ciphertext.size());
    return std::unexpected(error::Unspecified{});
  }
  ciphertext.resize(std::min(ct_len, ciphertext.size()));
  // ss_len was set to the full size before the call, so this replacement happens only when the
  // library wrote less.
  if (ss_len < secret.bytes().size()) secret = KemSharedSecret(secret.bytes().first(ss_len));
  return Encapsulated{Ciphertext::owned(std::move(ciphertext)), std::move(secret)};
}

}  // namespace tazu_lc_rs::kem
