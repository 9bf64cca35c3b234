// Poly1305 (RFC 8439) in two vector lanes of 26-bit limbs (SSE2, which every x86-64
// processor has): lane 0 absorbs the blocks at even positions of the vector-processed
// stream and lane 1 those at odd positions, four blocks per step as
//   h_lanes <- h_lanes · r^4 + (m0, m1) · r^2 + (m2, m3).
// Finish weighs the lanes by r^2 and r, adds them, and absorbs the last at most 32
// buffered bytes in scalar 44/44/42-bit limbs.
//
// State (from the first 64-byte boundary of the caller's 512 bytes):
//   0    table for r^4: R0..R4, S1..S4 (16 bytes each, a limb in the low 32 bits of each
//        64-bit lane; S = 5R)
//   144  table for r^2, the same; the upper 32-bit halves of its R0..R4 keep the clamped
//        r as three 44/44/42-bit limbs (R0..R2) and the pad s (R3, R4)
//   288  accumulator: five vectors, the two lanes of h in 26-bit limbs
//   368  started flag (64 bits), 376 buffered-byte count (64 bits), 384 buffer (64 bytes)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/poly1305.h"

namespace tazu_lc {

namespace {

using uint128 = unsigned __int128;

constexpr size_t kTable4 = 0, kTable2 = 144, kAccumulator = 288, kStarted = 368;
constexpr size_t kBuffered = 376, kBuffer = 384;
constexpr uint64_t kMask26 = 0x3ffffff, kMask44 = 0xfffffffffff, kMask42 = 0x3ffffffffff;

uint8_t* base(poly1305_state* state) {
  const auto p = reinterpret_cast<uintptr_t>(*state);
  return reinterpret_cast<uint8_t*>((p + 63) & ~uintptr_t{63});
}

uint64_t load64(const uint8_t* p) { return CRYPTO_load_u64_le(p); }
void store64(uint8_t* p, uint64_t v) { CRYPTO_store_u64_le(p, v); }

__m128i load_vec(const uint8_t* b, size_t offset, int i) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(b + offset) + i);
}
void store_vec(uint8_t* b, size_t offset, int i, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(b + offset) + i, v);
}

// The spare upper halves of the r^2 table's R0..R4: entry i holds a 64-bit value as its
// low half in lane 0 and its high half in lane 1.
uint64_t spare(const uint8_t* b, int i) {
  const uint8_t* v = b + kTable2 + 16 * i;
  return uint64_t{CRYPTO_load_u32_le(v + 4)} | uint64_t{CRYPTO_load_u32_le(v + 12)} << 32;
}
void set_spare(uint8_t* b, int i, uint64_t value) {
  uint8_t* v = b + kTable2 + 16 * i;
  CRYPTO_store_u32_le(v + 4, static_cast<uint32_t>(value));
  CRYPTO_store_u32_le(v + 12, static_cast<uint32_t>(value >> 32));
}

// Scalar arithmetic modulo 2^130 - 5 in 44/44/42-bit limbs.
struct Limbs44 {
  uint64_t h[3];
};

Limbs44 mul44(const Limbs44& a, const Limbs44& r) {
  const uint64_t s1 = r.h[1] * 20, s2 = r.h[2] * 20;  // 2^132 = 4 · 5 modulo p
  const uint128 d0 = uint128{a.h[0]} * r.h[0] + uint128{a.h[1]} * s2 + uint128{a.h[2]} * s1;
  uint128 d1 = uint128{a.h[0]} * r.h[1] + uint128{a.h[1]} * r.h[0] + uint128{a.h[2]} * s2;
  uint128 d2 = uint128{a.h[0]} * r.h[2] + uint128{a.h[1]} * r.h[1] + uint128{a.h[2]} * r.h[0];
  Limbs44 out;
  uint64_t c = static_cast<uint64_t>(d0 >> 44);
  out.h[0] = static_cast<uint64_t>(d0) & kMask44;
  d1 += c;
  c = static_cast<uint64_t>(d1 >> 44);
  out.h[1] = static_cast<uint64_t>(d1) & kMask44;
  d2 += c;
  c = static_cast<uint64_t>(d2 >> 42);
  out.h[2] = static_cast<uint64_t>(d2) & kMask42;
  out.h[0] += c * 5;
  c = out.h[0] >> 44;
  out.h[0] &= kMask44;
  out.h[1] += c;
  return out;
}

// h += block (with 2^128 when hibit) in 44-bit limbs.
void add_block44(Limbs44& h, const uint8_t* block, uint64_t hibit) {
  const uint64_t t0 = load64(block), t1 = load64(block + 8);
  h.h[0] += t0 & kMask44;
  h.h[1] += ((t0 >> 44) | (t1 << 20)) & kMask44;
  h.h[2] += ((t1 >> 24) & kMask42) | (hibit << 40);
}

// 44-bit limbs to five 26-bit limbs.
void to26(const Limbs44& h, uint64_t l[5]) {
  const uint64_t lo = h.h[0] | (h.h[1] << 44);
  const uint64_t mid = (h.h[1] >> 20) | (h.h[2] << 24);
  const uint64_t top = h.h[2] >> 40;
  l[0] = lo & kMask26;
  l[1] = (lo >> 26) & kMask26;
  l[2] = ((lo >> 52) | (mid << 12)) & kMask26;
  l[3] = (mid >> 14) & kMask26;
  l[4] = (mid >> 40) | (top << 24);
}

// Five 26-bit limbs (carried) to 44-bit limbs.
Limbs44 to44(const uint64_t l[5]) {
  Limbs44 h;
  h.h[0] = l[0] + (l[1] << 26);
  uint64_t c = h.h[0] >> 44;
  h.h[0] &= kMask44;
  h.h[1] = c + (l[2] << 8) + (l[3] << 34);
  c = h.h[1] >> 44;
  h.h[1] &= kMask44;
  h.h[2] = c + (l[4] << 16);
  return h;
}

Limbs44 clamped_r(const uint8_t* b) { return {{spare(b, 0), spare(b, 1), spare(b, 2)}}; }

// Stores a power of r in 26-bit limbs with S = 5R: in both lanes, or only in lane 1.
void store_table(uint8_t* b, size_t offset, const Limbs44& power, bool lane1_only) {
  uint64_t l[5];
  to26(power, l);
  for (int i = 0; i < 5; i++) {
    uint8_t* r = b + offset + 16 * i;
    if (!lane1_only) {
      CRYPTO_store_u32_le(r, static_cast<uint32_t>(l[i]));
    }
    CRYPTO_store_u32_le(r + 8, static_cast<uint32_t>(l[i]));
    if (i > 0) {
      uint8_t* s = b + offset + 16 * (4 + i);
      if (!lane1_only) {
        CRYPTO_store_u32_le(s, static_cast<uint32_t>(5 * l[i]));
        CRYPTO_store_u32_le(s + 4, 0);
      }
      CRYPTO_store_u32_le(s + 8, static_cast<uint32_t>(5 * l[i]));
      CRYPTO_store_u32_le(s + 12, 0);
    }
  }
}

// Two 16-byte blocks as 26-bit limbs with 2^128 added: the first in lane 0.
void load_pair(const uint8_t* in, __m128i m[5]) {
  uint64_t a[5], b[5];
  for (int k = 0; k < 2; k++) {
    uint64_t* l = k == 0 ? a : b;
    const uint64_t t0 = load64(in + 16 * k), t1 = load64(in + 16 * k + 8);
    l[0] = t0 & kMask26;
    l[1] = (t0 >> 26) & kMask26;
    l[2] = ((t0 >> 52) | (t1 << 12)) & kMask26;
    l[3] = (t1 >> 14) & kMask26;
    l[4] = (t1 >> 40) | (uint64_t{1} << 24);
  }
  for (int i = 0; i < 5; i++) {
    m[i] = _mm_set_epi64x(static_cast<long long>(b[i]), static_cast<long long>(a[i]));
  }
}

// d += h · table (per lane).
void mul_add(__m128i d[5], const __m128i h[5], const uint8_t* b, size_t table) {
  __m128i r[5], s[5];
  for (int i = 0; i < 5; i++) {
    r[i] = load_vec(b, table, i);
  }
  for (int i = 1; i < 5; i++) {
    s[i] = load_vec(b, table, 4 + i);
  }
  auto m = [](__m128i x, __m128i y) { return _mm_mul_epu32(x, y); };
  d[0] = _mm_add_epi64(
      d[0],
      _mm_add_epi64(_mm_add_epi64(m(h[0], r[0]), m(h[1], s[4])),
                    _mm_add_epi64(_mm_add_epi64(m(h[2], s[3]), m(h[3], s[2])), m(h[4], s[1]))));
  d[1] = _mm_add_epi64(
      d[1],
      _mm_add_epi64(_mm_add_epi64(m(h[0], r[1]), m(h[1], r[0])),
                    _mm_add_epi64(_mm_add_epi64(m(h[2], s[4]), m(h[3], s[3])), m(h[4], s[2]))));
  d[2] = _mm_add_epi64(
      d[2],
      _mm_add_epi64(_mm_add_epi64(m(h[0], r[2]), m(h[1], r[1])),
                    _mm_add_epi64(_mm_add_epi64(m(h[2], r[0]), m(h[3], s[4])), m(h[4], s[3]))));
  d[3] = _mm_add_epi64(
      d[3],
      _mm_add_epi64(_mm_add_epi64(m(h[0], r[3]), m(h[1], r[2])),
                    _mm_add_epi64(_mm_add_epi64(m(h[2], r[1]), m(h[3], r[0])), m(h[4], s[4]))));
  d[4] = _mm_add_epi64(
      d[4],
      _mm_add_epi64(_mm_add_epi64(m(h[0], r[4]), m(h[1], r[3])),
                    _mm_add_epi64(_mm_add_epi64(m(h[2], r[2]), m(h[3], r[1])), m(h[4], r[0]))));
}

// The 26-bit carry chain, the carry out of limb 4 folded into limb 0 times 5.
void carry(__m128i d[5]) {
  const __m128i mask = _mm_set1_epi64x(kMask26);
  for (int i = 0; i < 4; i++) {
    d[i + 1] = _mm_add_epi64(d[i + 1], _mm_srli_epi64(d[i], 26));
    d[i] = _mm_and_si128(d[i], mask);
  }
  const __m128i c = _mm_srli_epi64(d[4], 26);
  d[4] = _mm_and_si128(d[4], mask);
  d[0] = _mm_add_epi64(d[0], _mm_add_epi64(c, _mm_slli_epi64(c, 2)));
  d[1] = _mm_add_epi64(d[1], _mm_srli_epi64(d[0], 26));
  d[0] = _mm_and_si128(d[0], mask);
}

void load_h(const uint8_t* b, __m128i h[5]) {
  for (int i = 0; i < 5; i++) {
    h[i] = load_vec(b, kAccumulator, i);
  }
}
void store_h(uint8_t* b, const __m128i h[5]) {
  for (int i = 0; i < 5; i++) {
    store_vec(b, kAccumulator, i, h[i]);
  }
}

void poly1305_first_block(uint8_t* b, const uint8_t* in) {
  const Limbs44 r = clamped_r(b);
  const uint64_t s0 = spare(b, 3), s1 = spare(b, 4);
  const Limbs44 r2 = mul44(r, r);
  const Limbs44 r4 = mul44(r2, r2);
  store_table(b, kTable2, r2, false);
  store_table(b, kTable4, r4, false);
  for (int i = 0; i < 3; i++) {
    set_spare(b, i, r.h[i]);
  }
  set_spare(b, 3, s0);
  set_spare(b, 4, s1);
  __m128i m[5];
  load_pair(in, m);
  store_h(b, m);
}

// Whole 64-byte groups.
void poly1305_blocks(uint8_t* b, const uint8_t* in, size_t len) {
  __m128i h[5];
  load_h(b, h);
  for (; len >= 64; len -= 64, in += 64) {
    __m128i d[5], m01[5];
    load_pair(in + 32, d);  // (m2, m3) start the sums
    load_pair(in, m01);
    mul_add(d, h, b, kTable4);
    mul_add(d, m01, b, kTable2);
    carry(d);
    for (int i = 0; i < 5; i++) {
      h[i] = d[i];
    }
  }
  store_h(b, h);
}

}  // namespace

void CRYPTO_poly1305_init(poly1305_state* state, const uint8_t key[32]) {
  uint8_t* b = base(state);
  const uint64_t t0 = load64(key), t1 = load64(key + 8);
  set_spare(b, 0, t0 & 0xffc0fffffffu);
  set_spare(b, 1, ((t0 >> 44) | (t1 << 20)) & 0xfffffc0ffffu);
  set_spare(b, 2, (t1 >> 24) & 0x00ffffffc0fu);
  set_spare(b, 3, load64(key + 16));
  set_spare(b, 4, load64(key + 24));
  std::memset(b + kAccumulator, 0, 80);
  store64(b + kStarted, 0);
  store64(b + kBuffered, 0);
}

void CRYPTO_poly1305_update(poly1305_state* state, const uint8_t* in, size_t n) {
  if (n == 0) {
    return;
  }
  uint8_t* b = base(state);
  uint64_t buffered = load64(b + kBuffered);
  if (load64(b + kStarted) == 0) {
    if (buffered == 0 && n > 32) {
      poly1305_first_block(b, in);
      in += 32;
      n -= 32;
    } else {
      const size_t take = n < 32 - buffered ? n : static_cast<size_t>(32 - buffered);
      std::memcpy(b + kBuffer + buffered, in, take);
      buffered += take;
      in += take;
      n -= take;
      store64(b + kBuffered, buffered);
      if (n == 0 || buffered < 32) {
        return;
      }
      poly1305_first_block(b, b + kBuffer);
      buffered = 0;
    }
    store64(b + kStarted, 1);
  }
  if (buffered != 0) {
    const size_t take = n < 64 - buffered ? n : static_cast<size_t>(64 - buffered);
    std::memcpy(b + kBuffer + buffered, in, take);
    buffered += take;
    in += take;
    n -= take;
    if (buffered < 64) {
      store64(b + kBuffered, buffered);
      return;
    }
    poly1305_blocks(b, b + kBuffer, 64);
    buffered = 0;
  }
  const size_t whole = n & ~size_t{63};
  if (whole > 0) {
    poly1305_blocks(b, in, whole);
    in += whole;
    n -= whole;
  }
  std::memcpy(b + kBuffer, in, n);
  store64(b + kBuffered, n);
}

void CRYPTO_poly1305_finish(poly1305_state* state, uint8_t mac[16]) {
  uint8_t* b = base(state);
  const Limbs44 r = clamped_r(b);
  const uint64_t s0 = spare(b, 3), s1 = spare(b, 4);
  uint64_t buffered = load64(b + kBuffered);
  const uint8_t* rest = b + kBuffer;
  Limbs44 h = {{0, 0, 0}};
  if (load64(b + kStarted) != 0) {
    __m128i lanes[5];
    load_h(b, lanes);
    if (buffered >= 32) {
      __m128i d[5];
      load_pair(rest, d);
      mul_add(d, lanes, b, kTable2);
      carry(d);
      for (int i = 0; i < 5; i++) {
        lanes[i] = d[i];
      }
      rest += 32;
      buffered -= 32;
    }
    // Lane 0 times r^2, lane 1 times r, then the lanes added.
    store_table(b, kTable2, r, true);
    __m128i d[5] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                    _mm_setzero_si128(), _mm_setzero_si128()};
    mul_add(d, lanes, b, kTable2);
    for (int i = 0; i < 5; i++) {
      d[i] = _mm_add_epi64(d[i], _mm_unpackhi_epi64(d[i], d[i]));
    }
    carry(d);
    uint64_t l[5];
    for (int i = 0; i < 5; i++) {
      l[i] = static_cast<uint64_t>(_mm_cvtsi128_si64(d[i]));
    }
    h = to44(l);
  }
  // The last buffered bytes in scalar form; a final partial block is padded with 0x01
  // and zeros in the state's own buffer and carries no 2^128.
  uint8_t* pad = b + kBuffer;
  for (; buffered >= 16; buffered -= 16, rest += 16) {
    add_block44(h, rest, 1);
    h = mul44(h, r);
  }
  if (buffered > 0) {
    std::memmove(pad, rest, buffered);
    pad[buffered] = 1;
    std::memset(pad + buffered + 1, 0, 16 - buffered - 1);
    add_block44(h, pad, 0);
    h = mul44(h, r);
  }

  // Full carry, then h - p when that is not negative, chosen without a branch.
  uint64_t c = h.h[1] >> 44;
  h.h[1] &= kMask44;
  h.h[2] += c;
  c = h.h[2] >> 42;
  h.h[2] &= kMask42;
  h.h[0] += c * 5;
  c = h.h[0] >> 44;
  h.h[0] &= kMask44;
  h.h[1] += c;
  c = h.h[1] >> 44;
  h.h[1] &= kMask44;
  h.h[2] += c;
  c = h.h[2] >> 42;
  h.h[2] &= kMask42;
  h.h[0] += c * 5;
  c = h.h[0] >> 44;
  h.h[0] &= kMask44;
  h.h[1] += c;

  uint64_t g0 = h.h[0] + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  uint64_t g1 = h.h[1] + c;
  c = g1 >> 44;
  g1 &= kMask44;
  const uint64_t g2 = h.h[2] + c - (uint64_t{1} << 42);
  const uint64_t use_g = (g2 >> 63) - 1;  // all ones when g2 did not go negative
  h.h[0] = (h.h[0] & ~use_g) | (g0 & use_g);
  h.h[1] = (h.h[1] & ~use_g) | (g1 & use_g);
  h.h[2] = (h.h[2] & ~use_g) | (g2 & use_g);

  // h + s modulo 2^128.
  const uint64_t lo = h.h[0] | (h.h[1] << 44);
  const uint64_t hi = (h.h[1] >> 20) | (h.h[2] << 24);
  const uint128 sum = ((uint128{hi} << 64) | lo) + ((uint128{s1} << 64) | s0);
  store64(mac, static_cast<uint64_t>(sum));
  store64(mac + 8, static_cast<uint64_t>(sum >> 64));
}

}  // namespace tazu_lc
