// Fixed-length byte values held by value and wiped when they go: nonces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tazu_lc_rs {

// Zeroes bytes so that the compiler keeps the stores (the library's wipe).
void wipe(void* data, size_t len);

namespace iv {

template <size_t N>
class FixedLength {
 public:
  explicit FixedLength(const std::array<uint8_t, N>& bytes) : bytes_(bytes) {}
  // Nothing unless exactly N bytes are given.
  static std::optional<FixedLength> from_slice(std::span<const uint8_t> bytes) {
    if (bytes.size() != N) return std::nullopt;
    std::array<uint8_t, N> copy;
    for (size_t i = 0; i < N; i++) copy[i] = bytes[i];
    FixedLength out(copy);
    wipe(copy.data(), N);
    return out;
  }
  FixedLength(const FixedLength&) = default;
  FixedLength& operator=(const FixedLength&) = default;
  ~FixedLength() { wipe(bytes_.data(), N); }

  const uint8_t* data() const { return bytes_.data(); }
  static constexpr size_t size() { return N; }

 private:
  std::array<uint8_t, N> bytes_;
};

}  // namespace iv

namespace aead {
// The nonce of every AEAD here: 12 bytes.
using Nonce = iv::FixedLength<12>;
}  // namespace aead

}  // namespace tazu_lc_rs
