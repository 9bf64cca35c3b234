// Portable constant-time GHASH: carry-less products from ordinary integer
// multiplications on interleaved bit classes, Karatsuba, and a shift-and-XOR reduction.

#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

using uint128 = unsigned __int128;

// The 256-bit value r3:r2:r1:r0 times x^-128 modulo the GHASH polynomial: the low words
// are folded into the high ones, each in one step with shifts by 63, 62, 57 and 1, 2, 7.
inline u128 reduce(uint64_t r0, uint64_t r1, uint64_t r2, uint64_t r3) {
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  r2 ^= r0 ^ (r0 >> 1) ^ (r0 >> 2) ^ (r0 >> 7);
  r2 ^= (r1 << 63) ^ (r1 << 62) ^ (r1 << 57);
  r3 ^= r1 ^ (r1 >> 1) ^ (r1 >> 2) ^ (r1 >> 7);
  return {r3, r2};
}

inline void mul(uint8_t* hash, const u128& h) {
  const uint64_t x_hi = CRYPTO_load_u64_be(hash), x_lo = CRYPTO_load_u64_be(hash + 8);
  const u128 lo = gcm_mul64_nohw(x_lo, h.lo);
  const u128 hi = gcm_mul64_nohw(x_hi, h.hi);
  u128 mid = gcm_mul64_nohw(x_lo ^ x_hi, h.lo ^ h.hi);
  mid.hi ^= lo.hi ^ hi.hi;
  mid.lo ^= lo.lo ^ hi.lo;
  const u128 r = reduce(lo.lo, lo.hi ^ mid.lo, hi.lo ^ mid.hi, hi.hi);
  CRYPTO_store_u64_be(hash, r.hi);
  CRYPTO_store_u64_be(hash + 8, r.lo);
}

}  // namespace

u128 gcm_mul64_nohw(uint64_t a, uint64_t b) {
  // Bits of each class sit four apart, so at most 15 products meet in one position of a
  // class (a's low four bits are set aside) and no carry reaches the next bit of the class.
  const uint64_t a0 = a & 0x1111111111111110u, a1 = a & 0x2222222222222220u;
  const uint64_t a2 = a & 0x4444444444444440u, a3 = a & 0x8888888888888880u;
  const uint64_t b0 = b & 0x1111111111111111u, b1 = b & 0x2222222222222222u;
  const uint64_t b2 = b & 0x4444444444444444u, b3 = b & 0x8888888888888888u;
  auto m = [](uint64_t x, uint64_t y) { return static_cast<uint128>(x) * y; };
  uint128 c0 = m(a0, b0) ^ m(a1, b3) ^ m(a2, b2) ^ m(a3, b1);
  uint128 c1 = m(a0, b1) ^ m(a1, b0) ^ m(a2, b3) ^ m(a3, b2);
  uint128 c2 = m(a0, b2) ^ m(a1, b1) ^ m(a2, b0) ^ m(a3, b3);
  uint128 c3 = m(a0, b3) ^ m(a1, b2) ^ m(a2, b1) ^ m(a3, b0);
  auto mask = [](uint64_t w) { return (static_cast<uint128>(w) << 64) | w; };
  c0 &= mask(0x1111111111111111u);
  c1 &= mask(0x2222222222222222u);
  c2 &= mask(0x4444444444444444u);
  c3 &= mask(0x8888888888888888u);
  uint128 r = c0 | c1 | c2 | c3;
  // a's low four bits, branch-free.
  for (int i = 0; i < 4; i++) {
    const uint128 take = static_cast<uint128>(0) - ((a >> i) & 1);
    r ^= (static_cast<uint128>(b) << i) & take;
  }
  return {static_cast<uint64_t>(r >> 64), static_cast<uint64_t>(r)};
}

void gcm_gmult_nohw(uint8_t* hash, const u128* h_table) { mul(hash, h_table[0]); }

void gcm_ghash_nohw(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  for (; len >= 16; len -= 16, in += 16) {
    for (int i = 0; i < 16; i++) {
      hash[i] ^= in[i];
    }
    mul(hash, h_table[0]);
  }
}

}  // namespace tazu_lc
