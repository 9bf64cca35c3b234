// The round-3 Kyber KEMs: one body of round-3 code (the Fujisaki-Okamoto transform, the
// IND-CPA scheme, the ring arithmetic and the encodings) instantiated for Kyber512, Kyber768
// and Kyber1024, each under its own exported names and with its own root table, and the
// three KEM descriptors over them.

#include "crypto/internal.h"
#include "crypto/kyber/internal.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace kyber_r3 {
namespace {

constexpr int kN = kKyberN;
constexpr int16_t kQ = kKyberQ;
// 3329 * -3327 = -11075583 = -169 * 65536 + 1, hence 1 mod 2^16.
constexpr int16_t kQinv = -3327;         // 3329^-1 mod 2^16, signed
// fqmul by this value gives c * 2^32 * 2^-16 = c * 2^16, which cancels the 2^-16 left by one
// Montgomery product.
constexpr int16_t kToMont = 1353;        // 2^32 mod 3329
// 1441 * 128 = 184448 = 55 * 3329 + 1353, and 1353 is 2^32 mod q. Through fqmul it divides by 128
// and leaves a factor of 2^16 behind.
constexpr int16_t kInvNttFactor = 1441;  // 2^32 * 128^-1 mod 3329
// (q + 1) / 2, the value farthest from 0 mod q, which leaves the most room for noise between a 0
// bit and a 1 bit.
constexpr int16_t kMessageOne = 1665;
constexpr size_t kSymBytes = 32;
constexpr size_t kPolyBytes = 384;
// The SHAKE128 rate. It is a multiple of 3, so a block holds 56 whole triples for rej_uniform and
// no bytes are left over between blocks.
constexpr size_t kXofBlockBytes = 168;

// ---- Reductions ----

// a * 2^-16 mod q, in -3328..3328 for |a| below q * 2^15.
int16_t montgomery_reduce(int32_t a) {
  // Only the low 16 bits of a matter here: t is chosen so that t * q equals a mod 2^16.
  const int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * kQinv);
  // The low 16 bits of the difference are zero, so the shift divides exactly. For a = 1, t = -3327
  // and the result is 11075584 >> 16 = 169, which is 2^-16 mod q because 169 * 2^16 is 1 mod q.
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * kQ) >> 16);
}

// a mod q in -1664..1664, for every 16-bit a.
int16_t barrett_reduce(int16_t a) {
  constexpr int32_t v = ((1 << 26) + kQ / 2) / kQ;  // 20159
  // Adding 2^25 before the shift rounds to the nearest multiple of q, which centres the result.
  // For a = 1664 the quotient is 0 and a stays; for a = 1665 it is 1 and the result is -1664. The
  // product stays below 2^31 for 16-bit inputs.
  const int16_t t = static_cast<int16_t>(((v * a + (1 << 25)) >> 26) * kQ);
  return static_cast<int16_t>(a - t);
}

// The result is a * b * 2^-16, so a plain product needs one factor that already carries 2^16, as
// the root table does. If one factor is below q in magnitude, the other may be any 16-bit value
// without leaving the input range of montgomery_reduce.
int16_t fqmul(int16_t a, int16_t b) { return montgomery_reduce(static_cast<int32_t>(a) * b); }

// Hides a value from the optimiser, so a mask made from it stays a mask.
uint32_t value_barrier_u32(uint32_t v) {
  // The empty statement emits no instruction, but the read-write operand makes the compiler assume
  // that v may have changed. It can then not deduce from the mask in dec that a branch would do.
  __asm__("" : "+r"(v));
  return v;
}

// ---- Transforms ----

void ntt(int16_t r[kN], const int16_t zetas[128]) {
  // Entry 0 is skipped: the seven layers use 1 + 2 + ... + 64 = 127 roots, entries 1 to 127 in
  // order.
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < kN; start += 2 * len) {
      const int16_t zeta = zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = fqmul(zeta, r[j + len]);
        // Nothing is reduced here. Each layer adds less than q in magnitude, so inputs below q end
        // below 8q = 26632, which still fits 16 bits. Larger inputs could overflow, and callers
        // that go on adding must reduce first, as polyvec_ntt does. The lower half is written
        // first because it needs the old r[j].
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
}

// Undoes ntt layer by layer and multiplies by a further 2^16. That factor is intended: it cancels
// the 2^-16 of a preceding basemul, so a product followed by invntt comes out plain.
void invntt(int16_t r[kN], const int16_t zetas[128]) {
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < kN; start += 2 * len) {
      // The table is walked backwards. Within a layer the mirrored entry is minus the inverse of
      // the root that ntt used, which is why the difference below is r[j + len] - t and not t -
      // r[j + len].
      const int16_t zeta = zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        const int16_t t = r[j];
        // The sums would double with each layer, so they are reduced at once. After the first
        // layer both inputs are within 3328 in magnitude; the caller's inputs must be small enough
        // for one sum to fit 16 bits.
        r[j] = barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = fqmul(zeta, static_cast<int16_t>(r[j + len] - t));
      }
    }
  }
  // Each of the seven layers doubled the values, hence the division by 128. The results lie in
  // -3328..3328.
  for (unsigned j = 0; j < kN; j++) r[j] = fqmul(r[j], kInvNttFactor);
}

// The product of two degree-1 residues modulo X^2 - zeta.
void basemul(int16_t r[2], const int16_t a[2], const int16_t b[2], int16_t zeta) {
  // r must not overlap a or b: r[0] is written before a[0] and b[0] are read again for r[1]. Both
  // results carry 2^-16, since the 2^16 inside zeta cancels the extra reduction of the first term,
  // and both are at most 6656 in magnitude.
  r[0] = static_cast<int16_t>(fqmul(fqmul(a[1], b[1]), zeta) + fqmul(a[0], b[0]));
  r[1] = static_cast<int16_t>(fqmul(a[0], b[1]) + fqmul(a[1], b[0]));
}

void poly_basemul_montgomery(kyber_poly* r, const kyber_poly* a, const kyber_poly* b,
                             const int16_t zetas[128]) {
  for (unsigned i = 0; i < kN / 4; i++) {
    // Entries 64 to 127 are the roots of the last ntt layer. That layer splits a group of four
    // coefficients into a residue mod X^2 - zeta and one mod X^2 + zeta, hence the negated root
    // for the second pair.
    const int16_t zeta = zetas[64 + i];
    basemul(&r->coeffs[4 * i], &a->coeffs[4 * i], &b->coeffs[4 * i], zeta);
    basemul(&r->coeffs[4 * i + 2], &a->coeffs[4 * i + 2], &b->coeffs[4 * i + 2],
            static_cast<int16_t>(-zeta));
  }
}

void poly_reduce(kyber_poly* r) {
  for (int16_t& c : r->coeffs) c = barrett_reduce(c);
}

// Needed where a product stays in the NTT domain, as the public key does; elsewhere invntt
// supplies the missing 2^16.
void poly_tomont(kyber_poly* r) {
  for (int16_t& c : r->coeffs) c = fqmul(c, kToMont);
}

// No reduction, so the caller must know that the sums fit 16 bits. r may be a or b, as each index
// is read before it is written.
void poly_add(kyber_poly* r, const kyber_poly* a, const kyber_poly* b) {
  for (int i = 0; i < kN; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] + b->coeffs[i]);
}

void poly_sub(kyber_poly* r, const kyber_poly* a, const kyber_poly* b) {
  for (int i = 0; i < kN; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] - b->coeffs[i]);
}

// ---- Noise ----

uint32_t load32_le(const uint8_t* x) {
  // Widening each byte first keeps the shift by 24 out of the sign bit of int.
  return uint32_t{x[0]} | uint32_t{x[1]} << 8 | uint32_t{x[2]} << 16 | uint32_t{x[3]} << 24;
}

uint32_t load24_le(const uint8_t* x) {
  return uint32_t{x[0]} | uint32_t{x[1]} << 8 | uint32_t{x[2]} << 16;
}

// Centred binomial sampler for eta = 2: four bits make one coefficient, the ones in the lower two
// minus the ones in the upper two, giving -2..2. No branch or table index depends on the secret
// bits.
void cbd2(kyber_poly* r, const uint8_t buf[2 * kN / 4]) {
  for (unsigned i = 0; i < kN / 8; i++) {
    const uint32_t t = load32_le(buf + 4 * i);
    // Adds neighbouring bits in parallel, leaving 16 two-bit counts of 0 to 2. For a low nibble of
    // 0111 the counts are 2 and 1, so the coefficient is 1.
    const uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (unsigned j = 0; j < 8; j++) {
      const int16_t a = static_cast<int16_t>((d >> (4 * j)) & 3);
      const int16_t b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      r->coeffs[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// The same for eta = 3, with six bits per coefficient and a range of -3..3. Three bytes hold four
// coefficients, hence the 24-bit load.
void cbd3(kyber_poly* r, const uint8_t buf[3 * kN / 4]) {
  for (unsigned i = 0; i < kN / 4; i++) {
    const uint32_t t = load24_le(buf + 3 * i);
    // The mask picks every third bit, so d holds eight three-bit counts of 0 to 3. Six bits of
    // 001111 give 3 - 1 = 2.
    const uint32_t d = (t & 0x00249249) + ((t >> 1) & 0x00249249) + ((t >> 2) & 0x00249249);
    for (unsigned j = 0; j < 4; j++) {
      const int16_t a = static_cast<int16_t>((d >> (6 * j)) & 7);
      const int16_t b = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
      r->coeffs[4 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// PRF(key, nonce) = SHAKE256(key || nonce) of `len` bytes, then the sampler of eta.
template <int Eta>
void poly_getnoise(kyber_poly* r, const uint8_t seed[kSymBytes], uint8_t nonce) {
  // The nonce is what separates polynomials drawn from one seed. Reusing a value with the same
  // seed would repeat the same noise.
  uint8_t extkey[kSymBytes + 1];
  OPENSSL_memcpy(extkey, seed, kSymBytes);
  extkey[kSymBytes] = nonce;
  uint8_t buf[Eta * kN / 4];
  pqcrystals_kyber_fips202_ref_shake256(buf, sizeof(buf), extkey, sizeof(extkey));
  if constexpr (Eta == 2) {
    cbd2(r, buf);
  } else {
    static_assert(Eta == 3);
    cbd3(r, buf);
  }
  // The sampler input reveals the noise and the key regenerates it, so both are wiped.
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(extkey, sizeof(extkey));
}

// ---- Message encoding and compression ----

void poly_frommsg(kyber_poly* r, const uint8_t msg[kSymBytes]) {
  for (unsigned i = 0; i < kN / 8; i++) {
    for (unsigned j = 0; j < 8; j++) {
      // The bit becomes a mask of 0 or -1 so that no branch depends on the message. A first byte
      // of 0x05 sets coefficients 0 and 2 to 1665 and leaves 1 and 3 to 7 at 0.
      const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>((msg[i] >> j) & 1));
      r->coeffs[8 * i + j] = static_cast<int16_t>(mask & kMessageOne);
    }
  }
}

// The inverse of poly_frommsg under noise: each coefficient gives the bit whose encoding, 0 or
// 1665, is nearer mod q. Expects coefficients in -1664..1664, which indcpa_dec gets from
// poly_reduce.
void poly_tomsg(uint8_t msg[kSymBytes], const kyber_poly* a) {
  for (unsigned i = 0; i < kN / 8; i++) {
    msg[i] = 0;
    for (unsigned j = 0; j < 8; j++) {
      // A negative coefficient wraps to a large unsigned value, and the final & 1 still reads the
      // right bit from it: -832 gives 0 and -833 gives 1, like 832 and 833.
      uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(a->coeffs[8 * i + j]));
      t <<= 1;
      t += 1665;
      // Computes round(2x / q) with 80635, about 2^28 / q, in place of a division, whose running
      // time could depend on the secret value.
      t *= 80635;
      t >>= 28;
      t &= 1;
      msg[i] = static_cast<uint8_t>(msg[i] | (t << j));
    }
  }
}

// x + q when x is negative, without a branch.
uint32_t to_unsigned(int16_t x) { return static_cast<uint16_t>(x + ((x >> 15) & kQ)); }

// round(2^d * u / q) mod 2^d for u in 0..q-1, by multiplication and shift.
template <int D>
uint32_t compress(int16_t x) {
  const uint32_t u = to_unsigned(x);
  if constexpr (D == 4) {
    // For large u the 32-bit product wraps, which does no harm: only bits 28 to 31 are kept. With
    // u = 3328 the exact quotient rounds to 16, and the wrapped product gives 0, which is 16 mod
    // 16. With u = 1665 the result is 8.
    return (((u << 4) + 1665) * 80635 >> 28) & 15;
  } else if constexpr (D == 5) {
    return (((u << 5) + 1664) * 40318 >> 27) & 31;
  } else if constexpr (D == 10) {
    // The bits wanted start at bit 32 of the product, so this case needs 64-bit arithmetic; so
    // does the next one, which reads bits 31 to 41.
    return static_cast<uint32_t>((((uint64_t{u} << 10) + 1665) * 1290167 >> 32) & 1023);
  } else {
    static_assert(D == 11);
    return static_cast<uint32_t>((((uint64_t{u} << 11) + 1664) * 645084 >> 31) & 2047);
  }
}

template <int D>
int16_t decompress(uint32_t t) {
  // round(q * t / 2^D). With D = 4 and t = 8 this is (26632 + 8) >> 4 = 1665. It does not undo
  // compress exactly; the rounding difference adds to the noise that decryption has to absorb.
  return static_cast<int16_t>((t * static_cast<uint32_t>(kQ) + (1u << (D - 1))) >> D);
}

// Values of D bits, least significant bit first: value i takes bits D*i .. D*i + D - 1.
template <int D>
void pack_bits(uint8_t* out, const uint32_t* values, size_t count) {
  uint32_t acc = 0;
  unsigned bits = 0;
  for (size_t i = 0; i < count; i++) {
    // Each value must be below 2^D, or its high bits would run into the next one. At most 7 bits
    // wait in acc, so 19 are in use at D = 12. Two 12-bit values 0x123 and 0x456 come out as bytes
    // 0x23, 0x61, 0x45. Leftover bits are not flushed, so count * D must be a multiple of 8, as
    // 256 * D is.
    acc |= values[i] << bits;
    bits += D;
    while (bits >= 8) {
      *out++ = static_cast<uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

template <int D>
void unpack_bits(uint32_t* values, const uint8_t* in, size_t count) {
  uint32_t acc = 0;
  unsigned bits = 0;
  for (size_t i = 0; i < count; i++) {
    // Input is fetched only when the next value needs it, so 256 values read exactly 32 * D bytes
    // and nothing beyond them.
    while (bits < D) {
      acc |= uint32_t{*in++} << bits;
      bits += 8;
    }
    values[i] = acc & ((1u << D) - 1);
    acc >>= D;
    bits -= D;
  }
}

template <int D>
void poly_compress_d(uint8_t* r, const kyber_poly* a) {
  uint32_t t[kN];
  for (int i = 0; i < kN; i++) t[i] = compress<D>(a->coeffs[i]);
  pack_bits<D>(r, t, kN);
}

template <int D>
void poly_decompress_d(kyber_poly* r, const uint8_t* a) {
  uint32_t t[kN];
  unpack_bits<D>(t, a, kN);
  for (int i = 0; i < kN; i++) r->coeffs[i] = decompress<D>(t[i]);
}

// Encode12: x + q for a negative x; Decode12 keeps the 12-bit values as they are.
void poly_tobytes(uint8_t r[kPolyBytes], const kyber_poly* a) {
  uint32_t t[kN];
  for (int i = 0; i < kN; i++) t[i] = to_unsigned(a->coeffs[i]);
  pack_bits<12>(r, t, kN);
}

// Values from q to 4095 pass through unreduced. They stay in range for the next step, a basemul
// against a reduced vector, as 4095 * 1664 is far below q * 2^15.
void poly_frombytes(kyber_poly* r, const uint8_t a[kPolyBytes]) {
  uint32_t t[kN];
  unpack_bits<12>(t, a, kN);
  for (int i = 0; i < kN; i++) r->coeffs[i] = static_cast<int16_t>(t[i]);
}

// ---- Matrix generation ----

// Uniform coefficients below q from 12-bit pairs of three bytes; stops at `len`.
unsigned rej_uniform(int16_t* r, unsigned len, const uint8_t* buf, size_t buflen) {
  unsigned ctr = 0;
  size_t pos = 0;
  // Returns early with fewer than len values when the bytes run out, so the caller has to check
  // the count.
  while (ctr < len && pos + 3 <= buflen) {
    // Same bit order as pack_bits: bytes 0x23, 0x61, 0x45 give 0x123 = 291 and 0x456 = 1110.
    const uint16_t val0 = static_cast<uint16_t>((buf[pos] | (uint16_t{buf[pos + 1]} << 8)) & 0xFFF);
    const uint16_t val1 =
        static_cast<uint16_t>(((buf[pos + 1] >> 4) | (uint16_t{buf[pos + 2]} << 4)) & 0xFFF);
    pos += 3;
    // Values of q and above are dropped, not reduced, because reduction would make 0..766 twice as
    // likely as the rest.
    if (val0 < kQ) r[ctr++] = static_cast<int16_t>(val0);
    // The count is tested again because the first value of the pair may have filled the last
    // place; without it this would write past the polynomial.
    if (ctr < len && val1 < kQ) r[ctr++] = static_cast<int16_t>(val1);
  }
  return ctr;
}

// Three blocks hold 336 candidates, of which about 273 pass on average. Two blocks hold only 224
// and could not fill 256 places.
constexpr int kGenMatrixBlocks = 3;

// Expands a public seed into the K by K matrix, with a[i] as row i. The coefficients are taken as
// being in the NTT domain already, so no transform is run on them.
template <int K>
void gen_matrix(kyber_polyvec<K>* a, const uint8_t seed[kSymBytes], bool transposed) {
  uint8_t extseed[kSymBytes + 2];
  OPENSSL_memcpy(extseed, seed, kSymBytes);
  uint8_t buf[kGenMatrixBlocks * kXofBlockBytes];
  for (int i = 0; i < K; i++) {
    for (int j = 0; j < K; j++) {
      // Swapping the two index bytes yields the transpose from the same seed: entry [0][1] of the
      // transpose and entry [1][0] of the plain matrix both hash seed || 0 || 1.
      extseed[kSymBytes] = static_cast<uint8_t>(transposed ? i : j);
      extseed[kSymBytes + 1] = static_cast<uint8_t>(transposed ? j : i);
      kyber_sponge_state state;
      pqcrystals_kyber_fips202_ref_shake128_absorb_once(&state, extseed, sizeof(extseed));
      pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf, kGenMatrixBlocks, &state);
      int16_t* coeffs = a[i].vec[j].coeffs;
      unsigned ctr = rej_uniform(coeffs, kN, buf, sizeof(buf));
      // Squeezes one block at a time until the polynomial is full. The number of rounds varies,
      // but it depends only on the seed, which is part of the public key.
      while (ctr < kN) {
        pqcrystals_kyber_fips202_ref_shake128_squeezeblocks(buf, 1, &state);
        ctr += rej_uniform(coeffs + ctr, kN - ctr, buf, kXofBlockBytes);
      }
    }
  }
}

// ---- One parameter set ----

template <int K>
struct Params;
template <>
struct Params<2> {
  // The smallest rank takes wider noise for the secret; kEta1 = 3 selects cbd3 and 192 bytes of
  // SHAKE256 output per polynomial.
  static constexpr int kEta1 = 3, kDu = 10, kDv = 4;
  static const int16_t* zetas() { return pqcrystals_kyber512_ref_zetas; }
};
template <>
struct Params<3> {
  static constexpr int kEta1 = 2, kDu = 10, kDv = 4;
  static const int16_t* zetas() { return pqcrystals_kyber768_ref_zetas; }
};
template <>
struct Params<4> {
  // Rank 4 keeps one more bit per compressed coefficient than the other two sets, both for the
  // vector and for the single polynomial.
  static constexpr int kEta1 = 2, kDu = 11, kDv = 5;
  static const int16_t* zetas() { return pqcrystals_kyber1024_ref_zetas; }
};

template <int K>
struct Kyber {
  using P = Params<K>;
  using Vec = kyber_polyvec<K>;
  static constexpr int kEta2 = 2;
  static constexpr size_t kPolyVecBytes = K * kPolyBytes;
  // 256 coefficients of D bits take 32 * D bytes.
  static constexpr size_t kPolyCompressed = 32 * P::kDv;
  static constexpr size_t kPolyVecCompressed = K * 32 * P::kDu;
  static constexpr size_t kIndcpaSk = kPolyVecBytes;
  static constexpr size_t kPk = kPolyVecBytes + kSymBytes;
  // The secret key is laid out as the NTT-domain secret, the public key, its 32-byte hash and the
  // 32-byte z. For K = 3 that is 1152 + 1184 + 32 + 32 = 2400; keypair_derand writes it and dec
  // reads it by the same offsets.
  static constexpr size_t kSk = kIndcpaSk + kPk + 2 * kSymBytes;
  // For K = 3: 3 * 320 + 128 = 1088 bytes.
  static constexpr size_t kCt = kPolyVecCompressed + kPolyCompressed;

  static void ntt(int16_t r[kN]) { kyber_r3::ntt(r, P::zetas()); }
  static void invntt(int16_t r[kN]) { kyber_r3::invntt(r, P::zetas()); }

  static void polyvec_ntt(Vec* v) {
    for (kyber_poly& p : v->vec) {
      ntt(p.coeffs);
      // ntt may leave values close to 8q; centring them here lets later products and sums start
      // from a known range.
      poly_reduce(&p);
    }
  }
  static void polyvec_invntt(Vec* v) {
    for (kyber_poly& p : v->vec) invntt(p.coeffs);
  }
  static void poly_basemul(kyber_poly* r, const kyber_poly* a, const kyber_poly* b) {
    poly_basemul_montgomery(r, a, b, P::zetas());
  }
  // Inner product of two NTT-domain vectors, carrying a factor of 2^-16. r must not overlap a or
  // b.
  static void polyvec_basemul_acc(kyber_poly* r, const Vec* a, const Vec* b) {
    poly_basemul(r, &a->vec[0], &b->vec[0]);
    for (int i = 1; i < K; i++) {
      kyber_poly t;
      poly_basemul(&t, &a->vec[i], &b->vec[i]);
      // The sums may wait for one reduction at the end: each product is at most 6656 in magnitude,
      // so even K = 4 reaches only 26624.
      poly_add(r, r, &t);
    }
    poly_reduce(r);
  }
  static void polyvec_add(Vec* r, const Vec* a, const Vec* b) {
    for (int i = 0; i < K; i++) poly_add(&r->vec[i], &a->vec[i], &b->vec[i]);
  }
  static void polyvec_reduce(Vec* r) {
    for (kyber_poly& p : r->vec) poly_reduce(&p);
  }
  static void polyvec_tobytes(uint8_t* r, const Vec* a) {
    for (int i = 0; i < K; i++) poly_tobytes(r + i * kPolyBytes, &a->vec[i]);
  }
  static void polyvec_frombytes(Vec* r, const uint8_t* a) {
    for (int i = 0; i < K; i++) poly_frombytes(&r->vec[i], a + i * kPolyBytes);
  }
  static void polyvec_compress(uint8_t* r, const Vec* a) {
    for (int i = 0; i < K; i++) poly_compress_d<P::kDu>(r + i * 32 * P::kDu, &a->vec[i]);
  }
  static void polyvec_decompress(Vec* r, const uint8_t* a) {
    for (int i = 0; i < K; i++) poly_decompress_d<P::kDu>(&r->vec[i], a + i * 32 * P::kDu);
  }

  // Computes t = A * s + e in the NTT domain from 32 bytes of coins, and stores s and t in that
  // domain so that encryption and decryption need not transform them again.
  static void indcpa_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* coins) {
    uint8_t buf[2 * kSymBytes];
    // Hashing turns one seed into two: the first half becomes public, and the noise seed cannot be
    // computed from it.
    pqcrystals_kyber_fips202_ref_sha3_512(buf, coins, kSymBytes);
    const uint8_t* publicseed = buf;
    const uint8_t* noiseseed = buf + kSymBytes;
    Vec a[K], e, pkpv, skpv;
    gen_matrix<K>(a, publicseed, false);
    uint8_t nonce = 0;
    // s takes nonces 0..K-1 and e takes K..2K-1. The counter must run on between the loops, or e
    // would equal s.
    for (int i = 0; i < K; i++) poly_getnoise<P::kEta1>(&skpv.vec[i], noiseseed, nonce++);
    for (int i = 0; i < K; i++) poly_getnoise<P::kEta1>(&e.vec[i], noiseseed, nonce++);
    polyvec_ntt(&skpv);
    polyvec_ntt(&e);
    for (int i = 0; i < K; i++) {
      polyvec_basemul_acc(&pkpv.vec[i], &a[i], &skpv);
      // No inverse transform follows here, so the 2^-16 of the product has to be removed before e,
      // which does not carry it, is added.
      poly_tomont(&pkpv.vec[i]);
    }
    polyvec_add(&pkpv, &pkpv, &e);
    // to_unsigned needs values in -q..q-1, which the unreduced sums can exceed.
    polyvec_reduce(&pkpv);
    polyvec_tobytes(sk, &skpv);
    polyvec_tobytes(pk, &pkpv);
    OPENSSL_memcpy(pk + kPolyVecBytes, publicseed, kSymBytes);
    OPENSSL_cleanse(buf, sizeof(buf));
    OPENSSL_cleanse(&skpv, sizeof(skpv));
    OPENSSL_cleanse(&e, sizeof(e));
  }

  // Computes u = A^T * r + e1 and v = t * r + e2 + message, then compresses both. The result
  // depends only on m, pk and coins; dec relies on that to rebuild the same ciphertext.
  static void indcpa_enc(uint8_t* c, const uint8_t* m, const uint8_t* pk, const uint8_t* coins) {
    Vec pkpv, at[K], sp, ep, b;
    kyber_poly v, k, epp;
    polyvec_frombytes(&pkpv, pk);
    const uint8_t* seed = pk + kPolyVecBytes;
    poly_frommsg(&k, m);
    gen_matrix<K>(at, seed, true);
    uint8_t nonce = 0;
    // The nonces run on through all the noise: 0..K-1 for sp, K..2K-1 for ep, 2K for epp. Changing
    // the order would change the ciphertexts.
    for (int i = 0; i < K; i++) poly_getnoise<P::kEta1>(&sp.vec[i], coins, nonce++);
    for (int i = 0; i < K; i++) poly_getnoise<kEta2>(&ep.vec[i], coins, nonce++);
    poly_getnoise<kEta2>(&epp, coins, nonce++);
    polyvec_ntt(&sp);
    for (int i = 0; i < K; i++) polyvec_basemul_acc(&b.vec[i], &at[i], &sp);
    polyvec_basemul_acc(&v, &pkpv, &sp);
    // The 2^16 from invntt cancels the 2^-16 of the products, so no poly_tomont is needed before
    // the noise and message are added.
    polyvec_invntt(&b);
    invntt(v.coeffs);
    polyvec_add(&b, &b, &ep);
    poly_add(&v, &v, &epp);
    poly_add(&v, &v, &k);
    // The sums can pass q (3328 + 2 + 1665 = 4995 for v), while compress accepts only -q..q-1.
    polyvec_reduce(&b);
    poly_reduce(&v);
    polyvec_compress(c, &b);
    poly_compress_d<P::kDv>(c + kPolyVecCompressed, &v);
    // Knowing the noise or the encoded message would give away the plaintext.
    OPENSSL_cleanse(&sp, sizeof(sp));
    OPENSSL_cleanse(&ep, sizeof(ep));
    OPENSSL_cleanse(&epp, sizeof(epp));
    OPENSSL_cleanse(&k, sizeof(k));
  }

  // Computes v - s * u, which leaves the encoded message plus a small error, and rounds it to
  // bits. It has no way to report a bad ciphertext; dec finds that out by encrypting again.
  static void indcpa_dec(uint8_t* m, const uint8_t* c, const uint8_t* sk) {
    Vec b, skpv;
    kyber_poly v, mp;
    polyvec_decompress(&b, c);
    poly_decompress_d<P::kDv>(&v, c + kPolyVecCompressed);
    polyvec_frombytes(&skpv, sk);
    polyvec_ntt(&b);
    polyvec_basemul_acc(&mp, &skpv, &b);
    invntt(mp.coeffs);
    poly_sub(&mp, &v, &mp);
    // The difference can reach 6656, while poly_tomsg relies on centred values.
    poly_reduce(&mp);
    poly_tomsg(m, &mp);
    OPENSSL_cleanse(&skpv, sizeof(skpv));
    OPENSSL_cleanse(&mp, sizeof(mp));
  }

  // seed is 64 bytes: the first 32 drive the IND-CPA key pair and the last 32 become z. The public
  // key must be complete before it is copied and hashed into sk.
  static int keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
    indcpa_keypair_derand(pk, sk, seed);
    OPENSSL_memcpy(sk + kIndcpaSk, pk, kPk);
    // Stored so that dec need not hash the public key each time.
    pqcrystals_kyber_fips202_ref_sha3_256(sk + kSk - 2 * kSymBytes, pk, kPk);
    OPENSSL_memcpy(sk + kSk - kSymBytes, seed + kSymBytes, kSymBytes);
    return 0;
  }

  static int keypair(uint8_t* pk, uint8_t* sk) {
    uint8_t seed[2 * kSymBytes];
    RAND_bytes(seed, kSymBytes);
    RAND_bytes(seed + kSymBytes, kSymBytes);
    keypair_derand(pk, sk, seed);
    // The seed reproduces the entire secret key.
    OPENSSL_cleanse(seed, sizeof(seed));
    return 0;
  }

  // Derives the message, the coins and the shared secret from a 32-byte seed, so equal inputs give
  // equal outputs.
  static int enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t* seed) {
    uint8_t buf[2 * kSymBytes];
    uint8_t kr[2 * kSymBytes];
    pqcrystals_kyber_fips202_ref_sha3_256(buf, seed, kSymBytes);  // never the seed raw
    // Mixing in the public key hash ties the pre-key and coins to this recipient.
    pqcrystals_kyber_fips202_ref_sha3_256(buf + kSymBytes, pk, kPk);
    pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
    // The first half of kr is the pre-key, the second half the coins.
    indcpa_enc(ct, buf, pk, kr + kSymBytes);
    // Overwrites the coins, so it has to come after indcpa_enc has used them. The shared secret
    // then depends on the pre-key and on the ciphertext as sent.
    pqcrystals_kyber_fips202_ref_sha3_256(kr + kSymBytes, ct, kCt);
    pqcrystals_kyber_fips202_ref_shake256(ss, kSymBytes, kr, sizeof(kr));
    OPENSSL_cleanse(buf, sizeof(buf));
    OPENSSL_cleanse(kr, sizeof(kr));
    return 0;
  }

  static int enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
    uint8_t seed[kSymBytes];
    RAND_bytes(seed, sizeof(seed));
    enc_derand(ct, ss, pk, seed);
    OPENSSL_cleanse(seed, sizeof(seed));
    return 0;
  }

  // Decrypts, derives the coins again from the decrypted message and re-encrypts. On a mismatch
  // the shared secret comes from z and the ciphertext hash instead. The return value is 0 either
  // way, so a caller learns of a rejection only when the secrets differ.
  static int dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
    const uint8_t* pk = sk + kIndcpaSk;
    const uint8_t* z = sk + kSk - kSymBytes;
    uint8_t buf[2 * kSymBytes];
    uint8_t kr[2 * kSymBytes];
    uint8_t cmp[kCt];
    indcpa_dec(buf, ct, sk);
    // Rebuilds the input that enc_derand hashed, with the hash kept in sk in place of H(pk).
    OPENSSL_memcpy(buf + kSymBytes, sk + kSk - 2 * kSymBytes, kSymBytes);
    pqcrystals_kyber_fips202_ref_sha3_512(kr, buf, sizeof(buf));
    indcpa_enc(cmp, buf, pk, kr + kSymBytes);
    // The whole ciphertext is compared, without an early exit.
    uint8_t diff = 0;
    for (size_t i = 0; i < kCt; i++) diff = static_cast<uint8_t>(diff | (ct[i] ^ cmp[i]));
    // Hashes the received ciphertext, not cmp, so a rejected ciphertext yields a secret of its
    // own. It overwrites the coins, which the re-encryption has already used.
    pqcrystals_kyber_fips202_ref_sha3_256(kr + kSymBytes, ct, kCt);
    // All ones when the re-encryption matched, zero otherwise; z replaces K-bar then.
    const uint8_t keep = static_cast<uint8_t>(value_barrier_u32(uint32_t{diff} - 1) >> 8);
    // diff = 0 wraps to 0xFFFFFFFF and keep is 0xFF; diff = 1..255 leaves at most 254, so the
    // shift gives 0. Both sources are read in full in either case, so the timing does not tell
    // which one was used.
    for (size_t i = 0; i < kSymBytes; i++) {
      kr[i] = static_cast<uint8_t>((kr[i] & keep) | (z[i] & static_cast<uint8_t>(~keep)));
    }
    pqcrystals_kyber_fips202_ref_shake256(ss, kSymBytes, kr, sizeof(kr));
    OPENSSL_cleanse(buf, sizeof(buf));
    OPENSSL_cleanse(kr, sizeof(kr));
    OPENSSL_cleanse(cmp, sizeof(cmp));
    return 0;
  }
};

}  // namespace
}  // namespace kyber_r3

// The roots are stored times 2^16 mod q and centred, so that fqmul by an entry gives a plain
// product: entry 0 is -1044, which is 2^16 mod 3329. The order is the one ntt consumes, and invntt
// and the basemul step index the same table.
#define TAZULC_KYBER_ZETAS                                                                         \
  -1044, -758, -359, -1517, 1493, 1422, 287, 202, -171, 622, 1577, 182, 962, -1202, -1474, 1468,   \
      573, -1325, 264, 383, -829, 1458, -1602, -130, -681, 1017, 732, 608, -1542, 411, -205,       \
      -1571, 1223, 652, -552, 1015, -1293, 1491, -282, -1544, 516, -8, -320, -666, -1618, -1162,   \
      126, 1469, -853, -90, -271, 830, 107, -1421, -247, -951, -398, 961, -1508, -725, 448, -1065, \
      677, -1275, -1103, 430, 555, 843, -1251, 871, 1550, 105, 422, 587, 177, -235, -291, -460,    \
      1574, 1653, -246, 778, 1159, -147, -777, 1483, -602, 1119, -1590, 644, -872, 349, 418, 329,  \
      -156, -75, 817, 1097, 603, 610, 1322, -1285, -1465, 384, -1215, -136, 1218, -1335, -874,     \
      220, -1187, -1659, -1185, -1530, -1278, 794, -1510, -854, -870, 478, -108, -308, 996, 991,   \
      958, -1460, 1522, 1628

// The exported functions of one instance over the body.
#define TAZULC_KYBER_DEFINE(set, K)                                                          \
  const int16_t pqcrystals_##set##_ref_zetas[128] = {TAZULC_KYBER_ZETAS};                    \
  int pqcrystals_##set##_ref_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t* seed) { \
    return kyber_r3::Kyber<K>::keypair_derand(pk, sk, seed);                                 \
  }                                                                                          \
  int pqcrystals_##set##_ref_keypair(uint8_t* pk, uint8_t* sk) {                             \
    return kyber_r3::Kyber<K>::keypair(pk, sk);                                              \
  }                                                                                          \
  int pqcrystals_##set##_ref_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk,         \
                                        const uint8_t* seed) {                               \
    return kyber_r3::Kyber<K>::enc_derand(ct, ss, pk, seed);                                 \
  }                                                                                          \
  int pqcrystals_##set##_ref_enc(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {              \
    return kyber_r3::Kyber<K>::enc(ct, ss, pk);                                              \
  }                                                                                          \
  int pqcrystals_##set##_ref_dec(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {        \
    return kyber_r3::Kyber<K>::dec(ss, ct, sk);                                              \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_keypair_derand(uint8_t* pk, uint8_t* sk,                \
                                                    const uint8_t* seed) {                   \
    kyber_r3::Kyber<K>::indcpa_keypair_derand(pk, sk, seed);                                 \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_enc(uint8_t* ct, const uint8_t* m, const uint8_t* pk,   \
                                         const uint8_t* coins) {                             \
    kyber_r3::Kyber<K>::indcpa_enc(ct, m, pk, coins);                                        \
  }                                                                                          \
  void pqcrystals_##set##_ref_indcpa_dec(uint8_t* m, const uint8_t* ct, const uint8_t* sk) { \
    kyber_r3::Kyber<K>::indcpa_dec(m, ct, sk);                                               \
  }                                                                                          \
  void pqcrystals_##set##_ref_gen_matrix(kyber_polyvec<K>* a, const uint8_t* seed,           \
                                         int transposed) {                                   \
    kyber_r3::gen_matrix<K>(a, seed, transposed != 0);                                       \
  }                                                                                          \
  void pqcrystals_##set##_ref_ntt(int16_t r[kKyberN]) { kyber_r3::Kyber<K>::ntt(r); }        \
  void pqcrystals_##set##_ref_invntt(int16_t r[kKyberN]) { kyber_r3::Kyber<K>::invntt(r); }  \
  void pqcrystals_##set##_ref_polyvec_ntt(kyber_polyvec<K>* v) {                             \
    kyber_r3::Kyber<K>::polyvec_ntt(v);                                                      \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_basemul_montgomery(kyber_poly* r, const kyber_poly* a,    \
                                                      const kyber_poly* b) {                 \
    kyber_r3::Kyber<K>::poly_basemul(r, a, b);                                               \
  }                                                                                          \
  void pqcrystals_##set##_ref_polyvec_basemul_acc_montgomery(                                \
      kyber_poly* r, const kyber_polyvec<K>* a, const kyber_polyvec<K>* b) {                 \
    kyber_r3::Kyber<K>::polyvec_basemul_acc(r, a, b);                                        \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_cbd_eta2(kyber_poly* r, const uint8_t buf[128]) {         \
    kyber_r3::cbd2(r, buf);                                                                  \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_frommsg(kyber_poly* r, const uint8_t msg[32]) {           \
    kyber_r3::poly_frommsg(r, msg);                                                          \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_tomsg(uint8_t msg[32], const kyber_poly* a) {             \
    kyber_r3::poly_tomsg(msg, a);                                                            \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_compress(uint8_t* r, const kyber_poly* a) {               \
    kyber_r3::poly_compress_d<kyber_r3::Params<K>::kDv>(r, a);                               \
  }                                                                                          \
  void pqcrystals_##set##_ref_poly_decompress(kyber_poly* r, const uint8_t* a) {             \
    kyber_r3::poly_decompress_d<kyber_r3::Params<K>::kDv>(r, a);                             \
  }                                                                                          \
  void pqcrystals_##set##_ref_polyvec_compress(uint8_t* r, const kyber_polyvec<K>* a) {      \
    kyber_r3::Kyber<K>::polyvec_compress(r, a);                                              \
  }                                                                                          \
  void pqcrystals_##set##_ref_polyvec_decompress(kyber_polyvec<K>* r, const uint8_t* a) {    \
    kyber_r3::Kyber<K>::polyvec_decompress(r, a);                                            \
  }                                                                                          \
  void pqcrystals_##set##_ref_polyvec_tobytes(uint8_t* r, const kyber_polyvec<K>* a) {       \
    kyber_r3::Kyber<K>::polyvec_tobytes(r, a);                                               \
  }                                                                                          \
  void pqcrystals_##set##_ref_polyvec_frombytes(kyber_polyvec<K>* r, const uint8_t* a) {     \
    kyber_r3::Kyber<K>::polyvec_frombytes(r, a);                                             \
  }
// K must match the rank in the header's declarations, as it selects both the vector type and the
// parameters.
TAZULC_KYBER_DEFINE(kyber512, 2)
TAZULC_KYBER_DEFINE(kyber768, 3)
TAZULC_KYBER_DEFINE(kyber1024, 4)
#undef TAZULC_KYBER_DEFINE
#undef TAZULC_KYBER_ZETAS

// ---- The KEM descriptors ----

namespace kyber_r3 {
namespace {

// The method slots of a set: 1 when the round-3 function returned 0 (always).
template <int K>
struct Slots {
  // seed must hold 64 bytes here, against 32 for encaps_deterministic.
  static int keygen_deterministic(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {
    return Kyber<K>::keypair_derand(pk, sk, seed) == 0;
  }
  static int keygen(uint8_t* pk, uint8_t* sk) { return Kyber<K>::keypair(pk, sk) == 0; }
  static int encaps_deterministic(uint8_t* ct, uint8_t* ss, const uint8_t* pk,
                                  const uint8_t* seed) {
    return Kyber<K>::enc_derand(ct, ss, pk, seed) == 0;
  }
  static int encaps(uint8_t* ct, uint8_t* ss, const uint8_t* pk) {
    return Kyber<K>::enc(ct, ss, pk) == 0;
  }
  static int decaps(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
    return Kyber<K>::dec(ss, ct, sk) == 0;
  }
};

// The slots and method tables by their names.
constexpr auto kyber512r3_keygen_deterministic = Slots<2>::keygen_deterministic;
constexpr auto kyber512r3_keygen = Slots<2>::keygen;
constexpr auto kyber512r3_encaps_deterministic = Slots<2>::encaps_deterministic;
constexpr auto kyber512r3_encaps = Slots<2>::encaps;
constexpr auto kyber512r3_decaps = Slots<2>::decaps;
constexpr auto kyber768r3_keygen_deterministic = Slots<3>::keygen_deterministic;
constexpr auto kyber768r3_keygen = Slots<3>::keygen;
constexpr auto kyber768r3_encaps_deterministic = Slots<3>::encaps_deterministic;
constexpr auto kyber768r3_encaps = Slots<3>::encaps;
constexpr auto kyber768r3_decaps = Slots<3>::decaps;
constexpr auto kyber1024r3_keygen_deterministic = Slots<4>::keygen_deterministic;
constexpr auto kyber1024r3_keygen = Slots<4>::keygen;
constexpr auto kyber1024r3_encaps_deterministic = Slots<4>::encaps_deterministic;
constexpr auto kyber1024r3_encaps = Slots<4>::encaps;
constexpr auto kyber1024r3_decaps = Slots<4>::decaps;
// The initialisers are positional. keygen_deterministic and encaps have the same signature, so
// exchanging them would still compile.
constexpr KEM_METHOD kem_kyber512r3_method = {kyber512r3_keygen_deterministic, kyber512r3_keygen,
                                              kyber512r3_encaps_deterministic, kyber512r3_encaps,
                                              kyber512r3_decaps};
constexpr KEM_METHOD kem_kyber768r3_method = {kyber768r3_keygen_deterministic, kyber768r3_keygen,
                                              kyber768r3_encaps_deterministic, kyber768r3_encaps,
                                              kyber768r3_decaps};
constexpr KEM_METHOD kem_kyber1024r3_method = {kyber1024r3_keygen_deterministic, kyber1024r3_keygen,
                                               kyber1024r3_encaps_deterministic, kyber1024r3_encaps,
                                               kyber1024r3_decaps};

// These sets have no object identifier.
constexpr uint8_t kOIDKyber512r3[] = {0xFF, 0xFF, 0xFF, 0xFF};
// All three sets hold the same four bytes, so these cannot tell one set from another.
constexpr uint8_t kOIDKyber768r3[] = {0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kOIDKyber1024r3[] = {0xFF, 0xFF, 0xFF, 0xFF};

// Taking the array by reference keeps its bound, so sizeof(oid) is 4 and not the size of a
// pointer.
template <int K>
constexpr KEM descriptor(int nid, const uint8_t (&oid)[4], const char* name,
                         const KEM_METHOD* method) {
  // The sizes come from Kyber<K>, so they follow any change to Params. The last three lengths, 32,
  // 64 and 32, fit the shared secret and the seeds that keypair_derand and enc_derand read.
  return KEM{nid,           oid,       sizeof(oid),   name,      Kyber<K>::kPk, Kyber<K>::kSk,
             Kyber<K>::kCt, kSymBytes, 2 * kSymBytes, kSymBytes, method};
}

constexpr KEM legacy_kem_kyber512_r3 =
    descriptor<2>(kNidKyber512R3, kOIDKyber512r3, "Kyber512 Round-3", &kem_kyber512r3_method);
constexpr KEM legacy_kem_kyber768_r3 =
    descriptor<3>(kNidKyber768R3, kOIDKyber768r3, "Kyber768 Round-3", &kem_kyber768r3_method);
constexpr KEM legacy_kem_kyber1024_r3 =
    descriptor<4>(kNidKyber1024R3, kOIDKyber1024r3, "Kyber1024 Round-3", &kem_kyber1024r3_method);

}  // namespace
}  // namespace kyber_r3

// Returns the address of a constant with static storage: it stays valid for the whole run, is the
// same on each call and must not be freed.
const KEM* get_legacy_kem_kyber512_r3() { return &kyber_r3::legacy_kem_kyber512_r3; }
const KEM* get_legacy_kem_kyber768_r3() { return &kyber_r3::legacy_kem_kyber768_r3; }
const KEM* get_legacy_kem_kyber1024_r3() { return &kyber_r3::legacy_kem_kyber1024_r3; }

}  // namespace tazu_lc
