/*
 * Computes SipHash-1-3, a keyed 64-bit hash, with one mixing round per 8-byte block and three to
 * finish. The same keys and bytes give the same hash on every host, so altering a constant, a
 * rotation or the round count changes the results.
 */
#include "jov_install/siphash.hpp"

#include <bit>
#include <cstring>

namespace jov_install::siphash {

namespace {
struct State {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Assembles bytes one at a time, so neither host byte order nor alignment matters. n must be at
// most 8.
uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t out = 0;
  for (size_t i = 0; i < n; ++i) out |= static_cast<uint64_t>(p[i]) << (8 * i);
  return out;
}
}  // namespace

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view data) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t full = n - n % 8;
  for (size_t i = 0; i < full; i += 8) {
    const uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The final block is mixed in even when no tail remains. For 11 bytes, the last 3 fill bits 0 to
  // 23 and the length 11 sits in bits 56 to 63.
  const uint64_t last = (static_cast<uint64_t>(n & 0xff) << 56) | load_le(p + full, n % 8);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace jov_install::siphash
