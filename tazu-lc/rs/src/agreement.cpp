// Key shares and shared secrets of the TLS key exchange.

#include "tazu_lc_rs/agreement.hpp"

#include "tazu_lc/bytestring.h"
#include "tazu_lc/err.h"
#include "tazu_lc_rs/signature.hpp"

namespace tazu_lc_rs::agreement {

namespace {

// X25519 has no curve nid here and yields 0. generate and derive_into both branch on X25519 before
// they use the result, so that 0 does not reach the EC code.
int curve_nid(AlgorithmId id) {
  switch (id) {
    case AlgorithmId::EcdhP256:
      return tazu_lc::kNidP256;
    case AlgorithmId::EcdhP384:
      return tazu_lc::kNidP384;
    case AlgorithmId::EcdhP521:
      return tazu_lc::kNidP521;
    case AlgorithmId::X25519:
      break;
  }
  return 0;
}

// derive_init, set_peer and derive into `out` (capacity in, secret length out).
Result<size_t> derive_with(const LcPkey& own, const LcPkey& peer,
                           std::span<uint8_t, kMaxSecretLen> out) {
  auto ctx = LcPkeyCtx::make(tazu_lc::EVP_PKEY_CTX_new(own.get(), nullptr));
  size_t len = out.size();
  // The order is fixed: the context is tested for null before it is used, derive_init precedes
  // set_peer, and the peer must be in place before derive. A secret of zero length counts as
  // failure even when derive reports success.
  if (!ctx || tazu_lc::EVP_PKEY_derive_init(ctx->get()) != 1 ||
      tazu_lc::EVP_PKEY_derive_set_peer(ctx->get(), peer.get()) != 1 ||
      tazu_lc::EVP_PKEY_derive(ctx->get(), out.data(), &len) != 1 || len == 0) {
    return std::unexpected(error::Unspecified{});
  }
  return len;
}

}  // namespace

Result<PrivateKey> PrivateKey::generate(const AgreementAlgorithm& algorithm) {
  auto key = algorithm.id == AlgorithmId::X25519 ? evp_pkey::generate(tazu_lc::kEvpPkeyX25519)
                                                 : evp_pkey::generate_ec(curve_nid(algorithm.id));
  if (!key) return std::unexpected(key.error());
  return PrivateKey(algorithm, std::move(*key));
}

Result<AgreementPublicKey> PrivateKey::compute_public_key() const {
  // share raises the reference count, so the public key holds the same envelope as this private
  // key and may outlive it.
  AgreementPublicKey out(algorithm_, evp_pkey::share(key_));
  if (algorithm_.id == AlgorithmId::X25519) {
    // len goes in as the buffer's capacity and comes back as the number of bytes written, 32 for
    // X25519.
    size_t len = out.bytes_.size();
    if (tazu_lc::EVP_PKEY_get_raw_public_key(key_.get(), out.bytes_.data(), &len) != 1) {
      return std::unexpected(error::Unspecified{});
    }
    out.len_ = len;
    return out;
  }
  // false asks for the uncompressed point: one form byte and two coordinates, so 1 + 2 * 32 = 65
  // bytes for P-256.
  auto len = ec::encoding::sec1::marshal_sec1_public_point_into_buffer(out.bytes_, key_, false);
  if (!len) return std::unexpected(len.error());
  out.len_ = *len;
  return out;
}

// Tries SubjectPublicKeyInfo first and falls back to the raw key. The two forms differ in length,
// 44 bytes against 32, so a raw key is not mistaken for an envelope.
Result<LcPkey> try_parse_x25519_public_key_bytes(std::span<const uint8_t> bytes) {
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, bytes.data(), bytes.size());
  auto spki = LcPkey::make(tazu_lc::EVP_parse_public_key(&cbs));
  if (spki && tazu_lc::EVP_PKEY_id(spki->get()) == tazu_lc::kEvpPkeyX25519) {
    return std::move(*spki);
  }
  spki.reset();
  // The failed first parse may have queued errors; they are dropped so that a successful raw parse
  // does not leave them behind.
  tazu_lc::ERR_clear_error();
  if (bytes.size() != 32) return std::unexpected(error::Unspecified{});
  auto raw = LcPkey::make(tazu_lc::EVP_PKEY_new_raw_public_key(tazu_lc::kEvpPkeyX25519, nullptr,
                                                               bytes.data(), bytes.size()));
  if (!raw) return std::unexpected(error::Unspecified{});
  return std::move(*raw);
}

Result<size_t> ec_key_ecdh(std::span<uint8_t, kMaxSecretLen> out, const LcPkey& own,
                           std::span<const uint8_t> peer, int nid) {
  auto peer_key = ec::encoding::parse_ec_public_key(peer, nid);
  if (!peer_key) return std::unexpected(error::Unspecified{});
  return derive_with(own, *peer_key, out);
}

// The private key is taken by value, so this handle to it is released when the call ends, on
// failure as well.
Result<size_t> derive_into(PrivateKey key, const PeerPublicKey& peer,
                           std::span<uint8_t, kMaxSecretLen> out) {
  if (!(peer.algorithm == key.algorithm_)) return std::unexpected(error::Unspecified{});
  if (key.algorithm_.id == AlgorithmId::X25519) {
    auto peer_key = try_parse_x25519_public_key_bytes(peer.bytes);
    if (!peer_key) return std::unexpected(peer_key.error());
    auto len = derive_with(key.key_, *peer_key, out);
    // An X25519 secret is 32 bytes, so a shorter result is refused.
    if (!len || *len < 32) return std::unexpected(error::Unspecified{});
    return size_t{32};
  }
  return ec_key_ecdh(out, key.key_, peer.bytes, curve_nid(key.algorithm_.id));
}

}  // namespace tazu_lc_rs::agreement
