// Known-answer checks of the hybrid group X25519MLKEM768. Nothing on the TLS path uses this
// header: libssl and the pooled client never arm a seed, so their key shares always come
// from fresh randomness.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tazu_lc_provider::testing {

// While it lives, every X25519MLKEM768 key pair generated on the constructing thread takes
// its ML-KEM-768 half from `seed` (64 bytes: d, then z) instead of fresh randomness; its
// X25519 half stays random. Scopes do not nest.
class ScopedHybridKemSeed {
 public:
  explicit ScopedHybridKemSeed(std::span<const std::uint8_t, 64> seed);
  ~ScopedHybridKemSeed();
  ScopedHybridKemSeed(const ScopedHybridKemSeed&) = delete;
  ScopedHybridKemSeed& operator=(const ScopedHybridKemSeed&) = delete;
};

}  // namespace tazu_lc_provider::testing
