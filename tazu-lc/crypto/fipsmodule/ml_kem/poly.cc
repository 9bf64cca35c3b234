// ML-KEM ring arithmetic, sampling, compression and encodings (FIPS 203 sections 4.2
// and 4.3). Nothing here branches on or indexes by a secret value: the samplers' loop
// counts depend only on the public matrix seed, reductions and compressions are
// multiplications and shifts, selections are masks.

#include <immintrin.h>

#include "crypto/fipsmodule/ml_kem/internal.h"
#include "crypto/fipsmodule/pq/bit_pack.h"
#include "crypto/fipsmodule/pq/keccak_x4.h"
#include "crypto/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

constexpr int32_t kQ = kMlKemQ;
constexpr uint32_t kQinv = 62209;       // 3329^-1 mod 2^16
// fqmul by this value turns a into a * 2^16 mod q, since one factor 2^16 is lost in the reduction;
// mlkem_poly_tomont is built on it.
constexpr int16_t kMontR2 = 1353;       // 2^32 mod 3329
// Undoes the doubling of the seven inverse layers (2^7 = 128) and leaves an extra factor 2^16,
// which cancels the 2^-16 that mlkem_basemul_acc puts on its results.
constexpr int16_t kInvNttScale = 1441;  // 2^32 / 128 mod 3329

// Reverses the low seven bits, so 1 becomes 64 and 3 becomes 96; the layers can then read their
// zetas in plain sequence.
constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; b++) {
    r |= ((i >> b) & 1) << (6 - b);
  }
  return r;
}

struct ZetaTable {
  int16_t v[128];
};

// Entry i is 17^bitrev7(i) * 2^16 mod q, centred around zero. For i = 1 the power is 17^64 = 1729,
// times 2^16 gives 2571, stored as -758. The factor 2^16 makes fqmul by an entry a plain
// multiplication by the power, and the centring keeps every fqmul result below q in absolute
// value.
constexpr ZetaTable make_zetas() {
  ZetaTable t{};
  for (int i = 0; i < 128; i++) {
    int64_t z = 1;
    for (int e = 0; e < bitrev7(i); e++) {
      z = z * 17 % kQ;
    }
    int64_t m = (z << 16) % kQ;
    if (m > kQ / 2) {
      m -= kQ;
    }
    t.v[i] = static_cast<int16_t>(m);
  }
  return t;
}

constexpr ZetaTable kZetas = make_zetas();
static_assert(kZetas.v[1] == -758 && kZetas.v[2] == -359 && kZetas.v[127] == 1628);

// Returns a * 2^-16 mod q, as a signed value below q in absolute value when |a| < 2^15 * q. t is
// chosen so that a - t * q is a multiple of 2^16, which makes the shift exact. For a = 1, t is
// -3327, and (1 + 3327 * 3329) >> 16 = 169, the inverse of 2^16 mod q.
inline int16_t mont_reduce(int32_t a) {
  // The product is taken unsigned because it may exceed 32 bits; only its low half matters, reread
  // as a signed number.
  const int16_t t = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(a) * kQinv));
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * kQ) >> 16);
}

inline int16_t fqmul(int16_t a, int16_t b) { return mont_reduce(static_cast<int32_t>(a) * b); }

// Subtracts the nearest multiple of q, giving a result in -1664..1664 for every int16_t input. The
// constant 20159 is 2^26 / q rounded, and adding 2^25 rounds the quotient. For a = 3000 the
// quotient is 1 and the result is -329.
inline int16_t barrett(int16_t a) {
  const int32_t v = 20159;
  const int16_t t = static_cast<int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<int16_t>(a - t * kQ);
}

inline int16_t to_canonical(int16_t a) {
  const int16_t r = barrett(a);
  // The shift spreads the sign bit into a mask, so q is added only to negative values and the
  // result lies in 0..3328; -329 becomes 3000.
  return static_cast<int16_t>(r + ((r >> 15) & kQ));
}

// Rejection sampling of 12-bit candidates into `r` from position `ctr`; returns the new
// count. The bytes are public (the matrix seed is part of the public key).
// A sampler's output with room for the two candidates past the last coefficient that the
// branch-free store below may write (and that are then dropped).
struct SampleBuffer {
  int16_t coeffs[kMlKemN + 2];
};

// Every candidate is stored at the current end and kept by advancing the count when it is
// below q, so accepting costs no branch; past 256 the count is cut back, which drops d2
// exactly when d1 filled the last place.
unsigned rej_uniform(SampleBuffer* r, unsigned ctr, const uint8_t* buf, size_t len) {
  // Each three bytes hold two little-endian 12-bit candidates: 01 23 45 gives 0x301 and 0x452.
  // Both squeeze lengths, 504 and 168, are multiples of three, so no bytes are left over between
  // calls. A call with ctr already at 256 changes nothing, which lets finished lanes stay in the
  // four-way loop.
  for (size_t pos = 0; ctr < kMlKemN && pos + 3 <= len; pos += 3) {
    const uint16_t d1 = static_cast<uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    r->coeffs[ctr] = static_cast<int16_t>(d1);
    ctr += d1 < kQ;
    r->coeffs[ctr] = static_cast<int16_t>(d2);
    ctr += d2 < kQ;
  }
  return ctr < kMlKemN ? ctr : kMlKemN;
}

constexpr size_t kXofFirstSqueeze = 3 * kShake128Rate;  // 504
constexpr uint8_t kShakePad = 0x1F;

void keccak_wipe(KECCAK1600_CTX* ctx) { OPENSSL_cleanse(ctx, sizeof(*ctx)); }

// Keeps the compiler from turning mask arithmetic on the value back into a branch.
inline uint8_t byte_barrier(uint8_t v) {
  // The empty assembly claims to modify v, so the compiler must treat the value as unknown from
  // here on.
  __asm__("" : "+r"(v));
  return v;
}

}  // namespace

// The same values as kZetas under an external name. They are spelled out one by one because an
// array cannot be initialised from another array.
const int16_t mlkem_zetas[128] = {
#define Z(i) kZetas.v[i]
    Z(0),   Z(1),   Z(2),   Z(3),   Z(4),   Z(5),   Z(6),   Z(7),   Z(8),   Z(9),   Z(10),  Z(11),
    Z(12),  Z(13),  Z(14),  Z(15),  Z(16),  Z(17),  Z(18),  Z(19),  Z(20),  Z(21),  Z(22),  Z(23),
    Z(24),  Z(25),  Z(26),  Z(27),  Z(28),  Z(29),  Z(30),  Z(31),  Z(32),  Z(33),  Z(34),  Z(35),
    Z(36),  Z(37),  Z(38),  Z(39),  Z(40),  Z(41),  Z(42),  Z(43),  Z(44),  Z(45),  Z(46),  Z(47),
    Z(48),  Z(49),  Z(50),  Z(51),  Z(52),  Z(53),  Z(54),  Z(55),  Z(56),  Z(57),  Z(58),  Z(59),
    Z(60),  Z(61),  Z(62),  Z(63),  Z(64),  Z(65),  Z(66),  Z(67),  Z(68),  Z(69),  Z(70),  Z(71),
    Z(72),  Z(73),  Z(74),  Z(75),  Z(76),  Z(77),  Z(78),  Z(79),  Z(80),  Z(81),  Z(82),  Z(83),
    Z(84),  Z(85),  Z(86),  Z(87),  Z(88),  Z(89),  Z(90),  Z(91),  Z(92),  Z(93),  Z(94),  Z(95),
    Z(96),  Z(97),  Z(98),  Z(99),  Z(100), Z(101), Z(102), Z(103), Z(104), Z(105), Z(106), Z(107),
    Z(108), Z(109), Z(110), Z(111), Z(112), Z(113), Z(114), Z(115), Z(116), Z(117), Z(118), Z(119),
    Z(120), Z(121), Z(122), Z(123), Z(124), Z(125), Z(126), Z(127),
#undef Z
};

// These three expose the inline helpers above to other source files; the loops here use the inline
// forms directly.
int16_t mlkem_montgomery_reduce(int32_t a) { return mont_reduce(a); }
int16_t mlkem_barrett_reduce(int16_t a) { return barrett(a); }
int16_t mlkem_canonical(int16_t a) { return to_canonical(a); }

namespace {

// The scalar butterflies of one forward layer; returns the next zeta index.
unsigned ntt_layer(int16_t* r, unsigned len, unsigned k) {
  for (unsigned start = 0; start < kMlKemN; start += 2 * len) {
    const int16_t zeta = kZetas.v[k++];
    for (unsigned j = start; j < start + len; j++) {
      const int16_t t = fqmul(zeta, r[j + len]);
      r[j + len] = static_cast<int16_t>(r[j] - t);
      r[j] = static_cast<int16_t>(r[j] + t);
    }
  }
  return k;
}

// Undoes one forward layer up to a factor of 2, walking the zetas downwards. The inverse of a zeta
// is minus the one at the mirrored place in its layer (17^1 * 17^127 = 17^128 = -1), so the
// difference is taken as second minus first and no inverse table is needed.
unsigned invntt_layer(int16_t* r, unsigned len, unsigned k) {
  for (unsigned start = 0; start < kMlKemN; start += 2 * len) {
    const int16_t zeta = kZetas.v[k--];
    for (unsigned j = start; j < start + len; j++) {
      const int16_t t = r[j];
      // Reducing the sum in every layer keeps both outputs below q in absolute value, so the next
      // layer's sums and differences cannot overflow 16 bits.
      r[j] = barrett(static_cast<int16_t>(t + r[j + len]));
      r[j + len] = fqmul(zeta, static_cast<int16_t>(r[j + len] - t));
    }
  }
  return k;
}

// AVX2: sixteen coefficients per vector; the layers of length 8, 4 and 2 regroup their
// butterflies with shuffles. Montgomery multiplication by a constant b with its precomputed low
// half b * q^-1: high(a b) - high(low(a b q^-1) q), the scalar result exactly.
__attribute__((target("avx2"))) inline __m256i fqmul_avx2(__m256i a, __m256i b, __m256i b_qinv) {
  const __m256i lo = _mm256_mullo_epi16(a, b_qinv);
  const __m256i hi = _mm256_mulhi_epi16(a, b);
  // a * b and lo * q agree in their low 16 bits, so those cancel without a borrow and subtracting
  // the high halves alone is exact.
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(lo, _mm256_set1_epi16(kQ)));
}

__attribute__((target("avx2"))) inline __m256i fqmul_avx2(__m256i a, int16_t b) {
  return fqmul_avx2(a, _mm256_set1_epi16(b),
                    _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(b * kQinv))));
}

// The layers of length 8, 4 and 2 on 32 coefficients (vectors a and b) at a time: the
// first and second elements of the butterflies are gathered into x and y, and put back
// with the inverse shuffle.
template <unsigned L>
__attribute__((target("avx2"))) inline void split(__m256i a, __m256i b, __m256i* x, __m256i* y) {
  // With L = 8 the butterfly halves are whole 128-bit lanes: x receives coefficients 0..7 and
  // 16..23, y receives 8..15 and 24..31.
  if constexpr (L == 8) {
    *x = _mm256_permute2x128_si256(a, b, 0x20);
    *y = _mm256_permute2x128_si256(a, b, 0x31);
  } else {
    // With L = 2, swapping the middle 32-bit pairs turns the order 0 1 2 3 4 5 6 7 into 0 1 4 5 2
    // 3 6 7, so the first elements share a 64-bit half and the unpack used for L = 4 works here
    // too.
    if constexpr (L == 2) {
      a = _mm256_shuffle_epi32(a, 0xD8);
      b = _mm256_shuffle_epi32(b, 0xD8);
    }
    *x = _mm256_unpacklo_epi64(a, b);
    *y = _mm256_unpackhi_epi64(a, b);
  }
}

template <unsigned L>
__attribute__((target("avx2"))) inline void merge(__m256i x, __m256i y, __m256i* a, __m256i* b) {
  if constexpr (L == 8) {
    *a = _mm256_permute2x128_si256(x, y, 0x20);
    *b = _mm256_permute2x128_si256(x, y, 0x31);
  } else {
    *a = _mm256_unpacklo_epi64(x, y);
    *b = _mm256_unpackhi_epi64(x, y);
    // The swap is its own inverse, but it has to come after the unpacks here, the reverse of the
    // order in split.
    if constexpr (L == 2) {
      *a = _mm256_shuffle_epi32(*a, 0xD8);
      *b = _mm256_shuffle_epi32(*b, 0xD8);
    }
  }
}

// The twiddle factors of the x lanes of a 32-coefficient chunk whose first block uses
// zetas[k] (the next blocks k + 1, ... going forward, k - 1, ... for the inverse): the
// block number of every coefficient goes through the same shuffle as the data.
template <unsigned L, bool kInverse>
__attribute__((target("avx2"))) inline void chunk_zetas(unsigned k, __m256i* z, __m256i* zq) {
  alignas(32) int16_t blocks[32];
  for (int i = 0; i < 32; i++) {
    blocks[i] = static_cast<int16_t>(i / (2 * L));
  }
  __m256i bx, by;
  // For L = 2 the numbers in bx come out as 0 0 1 1 4 4 5 5 2 2 3 3 6 6 7 7. Both elements of a
  // butterfly belong to the same block, so by holds the same numbers and is not needed.
  split<L>(_mm256_load_si256(reinterpret_cast<const __m256i*>(blocks)),
           _mm256_load_si256(reinterpret_cast<const __m256i*>(blocks + 16)), &bx, &by);
  _mm256_store_si256(reinterpret_cast<__m256i*>(blocks), bx);
  alignas(32) int16_t zs[16], zqs[16];
  for (int i = 0; i < 16; i++) {
    const int16_t zeta = kZetas.v[kInverse ? k - blocks[i] : k + blocks[i]];
    zs[i] = zeta;
    zqs[i] = static_cast<int16_t>(static_cast<uint16_t>(zeta * kQinv));
  }
  *z = _mm256_load_si256(reinterpret_cast<const __m256i*>(zs));
  *zq = _mm256_load_si256(reinterpret_cast<const __m256i*>(zqs));
}

template <unsigned L>
__attribute__((target("avx2"))) unsigned ntt_short_layer_avx2(int16_t* r, unsigned k) {
  // A chunk of 32 coefficients contains 32 / (2 * L) blocks, and k moves by one zeta per block: 2,
  // 4 or 8 for L = 8, 4 or 2.
  for (unsigned c = 0; c < kMlKemN; c += 32, k += 32 / (2 * L)) {
    __m256i z, zq, x, y;
    chunk_zetas<L, false>(k, &z, &zq);
    auto* pa = reinterpret_cast<__m256i*>(r + c);
    auto* pb = reinterpret_cast<__m256i*>(r + c + 16);
    split<L>(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb), &x, &y);
    const __m256i t = fqmul_avx2(y, z, zq);
    __m256i a, b;
    merge<L>(_mm256_add_epi16(x, t), _mm256_sub_epi16(x, t), &a, &b);
    _mm256_storeu_si256(pa, a);
    _mm256_storeu_si256(pb, b);
  }
  return k;
}

// Same result as the scalar barrett: mulhi already divides by 2^16, so adding 2^9 and shifting by
// 10 completes the rounded division by 2^26.
__attribute__((target("avx2"))) inline __m256i barrett_avx2(__m256i a) {
  __m256i t = _mm256_mulhi_epi16(a, _mm256_set1_epi16(20159));
  t = _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1 << 9)), 10);
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, _mm256_set1_epi16(kQ)));
}

template <unsigned L>
__attribute__((target("avx2"))) unsigned invntt_short_layer_avx2(int16_t* r, unsigned k) {
  for (unsigned c = 0; c < kMlKemN; c += 32, k -= 32 / (2 * L)) {
    __m256i z, zq, x, y;
    chunk_zetas<L, true>(k, &z, &zq);
    auto* pa = reinterpret_cast<__m256i*>(r + c);
    auto* pb = reinterpret_cast<__m256i*>(r + c + 16);
    split<L>(_mm256_loadu_si256(pa), _mm256_loadu_si256(pb), &x, &y);
    __m256i a, b;
    merge<L>(barrett_avx2(_mm256_add_epi16(x, y)), fqmul_avx2(_mm256_sub_epi16(y, x), z, zq), &a,
             &b);
    _mm256_storeu_si256(pa, a);
    _mm256_storeu_si256(pb, b);
  }
  return k;
}

__attribute__((target("avx2"))) void ntt_avx2(int16_t* r) {
  unsigned k = 1;
  // These layers have butterfly halves of at least 16 coefficients, so whole vectors pair up
  // without shuffling. They use zetas 1 to 15 and leave k = 16 for the layer of length 8.
  for (unsigned len = 128; len >= 16; len >>= 1) {
    for (unsigned start = 0; start < kMlKemN; start += 2 * len) {
      const int16_t zeta = kZetas.v[k++];
      for (unsigned j = start; j < start + len; j += 16) {
        auto* lo = reinterpret_cast<__m256i*>(r + j);
        auto* hi = reinterpret_cast<__m256i*>(r + j + len);
        const __m256i a = _mm256_loadu_si256(lo);
        const __m256i t = fqmul_avx2(_mm256_loadu_si256(hi), zeta);
        _mm256_storeu_si256(hi, _mm256_sub_epi16(a, t));
        _mm256_storeu_si256(lo, _mm256_add_epi16(a, t));
      }
    }
  }
  k = ntt_short_layer_avx2<8>(r, k);
  k = ntt_short_layer_avx2<4>(r, k);
  ntt_short_layer_avx2<2>(r, k);
}

__attribute__((target("avx2"))) void invntt_avx2(int16_t* r) {
  // Scaling first also brings every coefficient below q in absolute value, which the sums of the
  // first inverse layer rely on.
  for (int j = 0; j < kMlKemN; j += 16) {
    auto* v = reinterpret_cast<__m256i*>(r + j);
    _mm256_storeu_si256(v, fqmul_avx2(_mm256_loadu_si256(v), kInvNttScale));
  }
  unsigned k = 127;
  k = invntt_short_layer_avx2<2>(r, k);
  k = invntt_short_layer_avx2<4>(r, k);
  k = invntt_short_layer_avx2<8>(r, k);
  for (unsigned len = 16; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < kMlKemN; start += 2 * len) {
      const int16_t zeta = kZetas.v[k--];
      for (unsigned j = start; j < start + len; j += 16) {
        auto* lo = reinterpret_cast<__m256i*>(r + j);
        auto* hi = reinterpret_cast<__m256i*>(r + j + len);
        const __m256i t = _mm256_loadu_si256(lo);
        const __m256i u = _mm256_loadu_si256(hi);
        _mm256_storeu_si256(lo, barrett_avx2(_mm256_add_epi16(t, u)));
        _mm256_storeu_si256(hi, fqmul_avx2(_mm256_sub_epi16(u, t), zeta));
      }
    }
  }
}

}  // namespace

// Transforms in place, leaving 128 pairs in bit-reversed order. Coefficients should be below q in
// absolute value on entry, and the output is not reduced. Both paths compute the same values; the
// check keeps AVX2 instructions off processors that lack them.
void mlkem_poly_ntt(mlk_poly* p) {
  if (CRYPTO_is_AVX2_capable()) {
    ntt_avx2(p->coeffs);
    return;
  }
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    k = ntt_layer(p->coeffs, len, k);
  }
}

// The result carries an additional factor 2^16 from kInvNttScale, so a plain forward and inverse
// round trip does not return the input; it is meant to follow mlkem_basemul_acc.
void mlkem_poly_invntt(mlk_poly* p) {
  if (CRYPTO_is_AVX2_capable()) {
    invntt_avx2(p->coeffs);
    return;
  }
  int16_t* r = p->coeffs;
  for (int j = 0; j < kMlKemN; j++) {
    r[j] = fqmul(r[j], kInvNttScale);
  }
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    k = invntt_layer(r, len, k);
  }
}

// Stores the odd coefficient of each pair of b times that pair's root, the one product in a base
// multiplication that depends on b alone. Neighbouring pairs use roots z and -z, so 64 zetas serve
// 128 pairs. The cache must be recomputed whenever b changes.
void mlkem_poly_mulcache_compute(mlk_poly_mulcache* cache, const mlk_poly* b) {
  for (int j = 0; j < 64; j++) {
    const int16_t z = kZetas.v[64 + j];
    cache->coeffs[2 * j] = fqmul(b->coeffs[4 * j + 1], z);
    cache->coeffs[2 * j + 1] = fqmul(b->coeffs[4 * j + 3], static_cast<int16_t>(-z));
  }
}

// Sums k products of degree-one polynomials: (a0 + a1 X)(b0 + b1 X) has constant term a0 b0 + a1
// (b1 z), with b1 z from the cache, and linear term a0 b1 + a1 b0. Results carry a factor 2^-16.
// They are written only after all input has been read, so r may overlap a or b.
void mlkem_basemul_acc(mlk_poly* r, const mlk_poly* a, const mlk_poly* b,
                       const mlk_poly_mulcache* cache, int k) {
  int32_t x[kMlKemN / 2] = {};
  int32_t y[kMlKemN / 2] = {};
  for (int j = 0; j < k; j++) {
    const int16_t* aj = a[j].coeffs;
    const int16_t* bj = b[j].coeffs;
    const int16_t* cj = cache[j].coeffs;
    for (int i = 0; i < kMlKemN / 2; i++) {
      // Reduction waits until all k products are summed, so 2 * k terms must fit in 32 bits. With
      // k = 4, a in 0..4095 and b of any 16-bit value, the sum is at most 8 * 2^12 * 2^15 = 2^30.
      x[i] +=
          static_cast<int32_t>(aj[2 * i]) * bj[2 * i] + static_cast<int32_t>(aj[2 * i + 1]) * cj[i];
      y[i] += static_cast<int32_t>(aj[2 * i]) * bj[2 * i + 1] +
              static_cast<int32_t>(aj[2 * i + 1]) * bj[2 * i];
    }
  }
  for (int i = 0; i < kMlKemN / 2; i++) {
    r->coeffs[2 * i] = mont_reduce(x[i]);
    r->coeffs[2 * i + 1] = mont_reduce(y[i]);
  }
}

// Brings all coefficients into 0..3328, the form that compression and mlkem_poly_tobytes need.
void mlkem_poly_reduce(mlk_poly* p) {
  for (int i = 0; i < kMlKemN; i++) {
    p->coeffs[i] = to_canonical(p->coeffs[i]);
  }
}

// No reduction takes place in the addition or in the subtraction below, so the caller must keep
// results within 16 bits and reduce later.
void mlkem_poly_add(mlk_poly* r, const mlk_poly* a) {
  for (int i = 0; i < kMlKemN; i++) {
    r->coeffs[i] = static_cast<int16_t>(r->coeffs[i] + a->coeffs[i]);
  }
}

void mlkem_poly_sub(mlk_poly* r, const mlk_poly* a) {
  for (int i = 0; i < kMlKemN; i++) {
    r->coeffs[i] = static_cast<int16_t>(r->coeffs[i] - a->coeffs[i]);
  }
}

void mlkem_poly_tomont(mlk_poly* p) {
  for (int i = 0; i < kMlKemN; i++) {
    p->coeffs[i] = fqmul(p->coeffs[i], kMontR2);
  }
}

// Only the first 34 bytes of each 64-byte seed are absorbed. The four lanes are squeezed in step
// until the slowest has 256 coefficients.
void mlkem_poly_rej_uniform_x4(mlk_poly out[4], const uint8_t seeds[4][64]) {
  KeccakX4 st;
  alignas(8) uint8_t buf[4][512];
  const uint8_t* in[4] = {seeds[0], seeds[1], seeds[2], seeds[3]};
  uint8_t* outs[4] = {buf[0], buf[1], buf[2], buf[3]};
  keccak_x4_absorb_once(&st, kShake128Rate, in, 34, kShakePad);
  keccak_x4_squeezeblocks(&st, outs, 3);
  unsigned ctr[4];
  SampleBuffer samples[4];
  for (int l = 0; l < 4; l++) {
    ctr[l] = rej_uniform(&samples[l], 0, buf[l], kXofFirstSqueeze);
  }
  while (ctr[0] < kMlKemN || ctr[1] < kMlKemN || ctr[2] < kMlKemN || ctr[3] < kMlKemN) {
    // Each further block overwrites the start of buf, whose previous bytes have all been consumed
    // by then.
    keccak_x4_squeezeblocks(&st, outs, 1);
    for (int l = 0; l < 4; l++) {
      ctr[l] = rej_uniform(&samples[l], ctr[l], buf[l], kShake128Rate);
    }
  }
  for (int l = 0; l < 4; l++) {
    // Copies exactly 256 coefficients, leaving behind the spare places of the sample buffer.
    OPENSSL_memcpy(out[l].coeffs, samples[l].coeffs, sizeof(out[l].coeffs));
  }
  OPENSSL_cleanse(buf, sizeof(buf));
}

// One-lane counterpart of the function above, with the same pattern of three blocks first and then
// one at a time.
void mlkem_poly_rej_uniform(mlk_poly* out, const uint8_t seed[34]) {
  KECCAK1600_CTX ctx;
  alignas(8) uint8_t buf[kXofFirstSqueeze];
  SHAKE_Init(&ctx, kShake128Rate);
  FIPS202_Update(&ctx, seed, 34);
  SHAKE_Squeeze(buf, &ctx, kXofFirstSqueeze);
  SampleBuffer samples;
  unsigned ctr = rej_uniform(&samples, 0, buf, kXofFirstSqueeze);
  while (ctr < kMlKemN) {
    SHAKE_Squeeze(buf, &ctx, kShake128Rate);
    ctr = rej_uniform(&samples, ctr, buf, kShake128Rate);
  }
  OPENSSL_memcpy(out->coeffs, samples.coeffs, sizeof(out->coeffs));
  OPENSSL_cleanse(buf, sizeof(buf));
}

void mlk_shake256x4(uint8_t* out0, uint8_t* out1, uint8_t* out2, uint8_t* out3, size_t out_len,
                    const uint8_t in[4][33]) {
  KeccakX4 st;
  alignas(8) uint8_t buf[4][2 * kShake256Rate];
  const uint8_t* ins[4] = {in[0], in[1], in[2], in[3]};
  uint8_t* outs[4] = {buf[0], buf[1], buf[2], buf[3]};
  // Rounds up to whole blocks: with the SHAKE256 rate of 136 bytes, 128 bytes need one block and
  // 192 need two. The buffers hold two, so out_len may be at most 272.
  const size_t blocks = (out_len + kShake256Rate - 1) / kShake256Rate;
  TAZULC_ASSERT(blocks <= 2);
  keccak_x4_absorb_once(&st, kShake256Rate, ins, 33, kShakePad);
  keccak_x4_squeezeblocks(&st, outs, blocks);
  uint8_t* dst[4] = {out0, out1, out2, out3};
  for (int l = 0; l < 4; l++) {
    OPENSSL_memcpy(dst[l], buf[l], out_len);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&st, sizeof(st));
}

// Each four input bits give one coefficient: the sum of the low two minus the sum of the high two,
// in -2..2. Adding the even and odd bits under the mask does all sixteen pair sums of a word at
// once; bits 0111 give 2 - 1 = 1.
void mlkem_poly_cbd2(mlk_poly* r, const uint8_t buf[128]) {
  for (int m = 0; m < 32; m++) {
    const uint32_t w = CRYPTO_load_u32_le(buf + 4 * m);
    const uint32_t d = (w & 0x55555555) + ((w >> 1) & 0x55555555);
    for (int j = 0; j < 8; j++) {
      const int16_t a = static_cast<int16_t>((d >> (4 * j)) & 3);
      const int16_t b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      r->coeffs[8 * m + j] = static_cast<int16_t>(a - b);
    }
  }
}

void mlkem_poly_cbd3(mlk_poly* r, const uint8_t buf[192]) {
  for (int m = 0; m < 64; m++) {
    const uint32_t w = static_cast<uint32_t>(buf[3 * m]) |
                       (static_cast<uint32_t>(buf[3 * m + 1]) << 8) |
                       (static_cast<uint32_t>(buf[3 * m + 2]) << 16);
    // The mask picks every third bit, so this forms eight sums of three bits each. A sum is at
    // most 3 and cannot spill into the next field; the coefficients lie in -3..3.
    const uint32_t d = (w & 0x249249) + ((w >> 1) & 0x249249) + ((w >> 2) & 0x249249);
    for (int j = 0; j < 4; j++) {
      const int16_t a = static_cast<int16_t>((d >> (6 * j)) & 7);
      const int16_t b = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
      r->coeffs[4 * m + j] = static_cast<int16_t>(a - b);
    }
  }
}

// Computes round(x * 2^d / q) mod 2^d for x in 0..3328, with a scaled reciprocal in place of a
// division. For d = 1, the values 833..2496 give 1 and the others 0.
uint32_t mlkem_compress(int d, uint32_t x) {
  switch (d) {
    case 1:
      // For the small widths the 32-bit sum is allowed to wrap, which performs the reduction mod
      // 2^d: x = 2497 passes 2^32 and yields 0. The 64-bit cases do not wrap and need the explicit
      // mask.
      return (x * 1290168u + (1u << 30)) >> 31;
    case 4:
      return (x * 1290160u + (1u << 27)) >> 28;
    case 5:
      return (x * 1290176u + (1u << 26)) >> 27;
    case 10:
      return static_cast<uint32_t>((uint64_t{x} * 2642263040u + (uint64_t{1} << 32)) >> 33) & 1023;
    default:  // 11
      return static_cast<uint32_t>((uint64_t{x} * 5284526080u + (uint64_t{1} << 32)) >> 33) & 2047;
  }
}

// Computes round(y * q / 2^d) for y below 2^d; for d = 1 and y = 1 this is 3330 >> 1 = 1665.
uint32_t mlkem_decompress(int d, uint32_t y) { return (y * kQ + (1u << (d - 1))) >> d; }

void mlkem_poly_compress(int d, uint8_t* out, const mlk_poly* p) {
  // Coefficients must already be canonical: a negative one would turn into a huge unsigned number
  // and compress to a wrong value.
  pack_bits(out, kMlKemN, d,
            [&](int i) { return mlkem_compress(d, static_cast<uint32_t>(p->coeffs[i])); });
}

void mlkem_poly_decompress(int d, mlk_poly* p, const uint8_t* in) {
  unpack_bits(in, kMlKemN, d, [&](int i, uint32_t y) {
    p->coeffs[i] = static_cast<int16_t>(mlkem_decompress(d, y));
  });
}

void mlkem_poly_compress_d4(uint8_t out[128], const mlk_poly* p) { mlkem_poly_compress(4, out, p); }

void mlkem_poly_tomsg(uint8_t msg[32], const mlk_poly* p) { mlkem_poly_compress(1, msg, p); }

void mlkem_poly_frommsg(mlk_poly* p, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 8; j++) {
      // Zero or all ones depending on the message bit, so the bit selects 0 or 1665 without a
      // branch.
      const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      p->coeffs[8 * i + j] = static_cast<int16_t>(mask & ((kQ + 1) / 2));
    }
  }
}

// Packs two 12-bit coefficients into three bytes. They must be in 0..3328, since the sign bits of
// a negative one would spill into its neighbour's nibble.
void mlkem_poly_tobytes(uint8_t out[384], const mlk_poly* p) {
  for (int i = 0; i < kMlKemN / 2; i++) {
    const uint16_t a = static_cast<uint16_t>(p->coeffs[2 * i]);
    const uint16_t b = static_cast<uint16_t>(p->coeffs[2 * i + 1]);
    out[3 * i] = static_cast<uint8_t>(a);
    out[3 * i + 1] = static_cast<uint8_t>((a >> 8) | ((b & 0xF) << 4));
    out[3 * i + 2] = static_cast<uint8_t>(b >> 4);
  }
}

// Inverse of the packing above. Values from 3329 to 4095 are kept as read, so the output is not
// necessarily canonical.
void mlkem_poly_frombytes(mlk_poly* p, const uint8_t in[384]) {
  for (int i = 0; i < kMlKemN / 2; i++) {
    const uint16_t b0 = in[3 * i], b1 = in[3 * i + 1], b2 = in[3 * i + 2];
    p->coeffs[2 * i] = static_cast<int16_t>(b0 | ((b1 & 0xF) << 8));
    p->coeffs[2 * i + 1] = static_cast<int16_t>((b1 >> 4) | (b2 << 4));
  }
}

// Returns 0 when the buffers are equal (also for len = 0) and 0xFF otherwise, always reading every
// byte.
uint8_t mlk_ct_memcmp(const uint8_t* a, const uint8_t* b, size_t len) {
  uint8_t r = 0, s = 0;
  for (size_t i = 0; i < len; i++) {
    r |= a[i] ^ b[i];
    s ^= a[i] ^ b[i];
  }
  // 0xFF when r is not zero: the top byte of -r (as 32 bits) is then all ones.
  const uint8_t mask = static_cast<uint8_t>((0u - static_cast<uint32_t>(r)) >> 24);
  // The two XORs with s cancel, leaving mask. As s depends on every byte and the barrier hides the
  // cancellation, the compiler cannot end the loop early once r is all ones.
  return static_cast<uint8_t>(byte_barrier(static_cast<uint8_t>(mask ^ s)) ^ s);
}

// Copies src over dst when fail is 0 and keeps dst for any other value, with the same memory
// accesses either way. It takes the result of mlk_ct_memcmp directly.
void mlk_ct_cmov_zero(uint8_t dst[32], const uint8_t src[32], uint8_t fail) {
  const uint8_t mask = byte_barrier(static_cast<uint8_t>((-static_cast<uint32_t>(fail)) >> 24));
  for (int i = 0; i < 32; i++) {
    dst[i] = static_cast<uint8_t>(src[i] ^ (mask & (dst[i] ^ src[i])));
  }
}

void mlk_hash_h(uint8_t out[32], const uint8_t* in, size_t len) {
  KECCAK1600_CTX ctx;
  SHA3_Init(&ctx, 256);
  FIPS202_Update(&ctx, in, len);
  SHA3_Final(out, &ctx);
  // The context still holds state derived from the input, so it is cleared before returning.
  keccak_wipe(&ctx);
}

void mlk_hash_g(uint8_t out[64], const uint8_t* in, size_t len) {
  KECCAK1600_CTX ctx;
  SHA3_Init(&ctx, 512);
  FIPS202_Update(&ctx, in, len);
  SHA3_Final(out, &ctx);
  keccak_wipe(&ctx);
}

void mlk_shake256(uint8_t* out, size_t out_len, const uint8_t* in, size_t len) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, kShake256Rate);
  FIPS202_Update(&ctx, in, len);
  SHAKE_Final(out, &ctx, out_len);
  keccak_wipe(&ctx);
}

}  // namespace tazu_lc
