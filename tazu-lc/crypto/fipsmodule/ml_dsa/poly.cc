// ML-DSA arithmetic modulo 8380417 (Montgomery form, R = 2^32), the NTT, the samplers,
// rounding and the encodings of FIPS 204. Rounding, hints, norm tests and the secret
// encodings use no branch or index that depends on a coefficient; the samplers branch
// only on bytes that are public (the matrix seed, the challenge) or on key generation's
// own seed.

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "crypto/fipsmodule/pq/bit_pack.h"
#include "crypto/internal.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

// q is 2^23 - 2^13 + 1, so a canonical coefficient takes 23 bits. rej_uniform and ml_dsa_reduce32
// both depend on q lying just below 2^23.
constexpr int32_t kQ = kMlDsaQ;
constexpr uint32_t kQinv = 58728449;     // q^-1 mod 2^32
// One Montgomery multiplication by this divides by 256 and leaves a factor 2^32, which cancels the
// 2^-32 that a pointwise product carries.
constexpr int32_t kInvNttScale = 41978;  // 2^64 / 256 mod q
constexpr int32_t kGamma2Small = (kQ - 1) / 88;
constexpr int32_t kGamma2Large = (kQ - 1) / 32;

// Bit b moves to bit 7 - b, so 1 becomes 128 and 3 becomes 192. The argument must lie in 0..255;
// higher bits are dropped.
constexpr int bitrev8(int i) {
  int r = 0;
  for (int b = 0; b < 8; b++) {
    r |= ((i >> b) & 1) << (7 - b);
  }
  return r;
}

struct ZetaTable {
  int32_t v[kMlDsaN];
};

// Entry i is 1753^bitrev8(i) times 2^32 mod q, centred around zero. Entry 0 stays 0 because both
// transforms use indexes 1 to 255. The intermediate values fit in 64 bits: z is below 2^23, so z
// << 32 stays below 2^55.
constexpr ZetaTable make_zetas() {
  ZetaTable t{};
  for (int i = 1; i < kMlDsaN; i++) {
    int64_t z = 1;
    for (int e = 0; e < bitrev8(i); e++) {
      z = z * 1753 % kQ;
    }
    int64_t m = (z << 32) % kQ;
    // Centring keeps each factor at most q / 2 in absolute value, which keeps the products passed
    // to mont small.
    if (m > kQ / 2) {
      m -= kQ;
    }
    t.v[i] = static_cast<int32_t>(m);
  }
  return t;
}

constexpr ZetaTable kZetas = make_zetas();
static_assert(kZetas.v[1] == 25847 && kZetas.v[2] == -2608894 && kZetas.v[5] == -777960);

// Returns a * 2^-32 mod q, strictly between -q and q, for |a| below 2^31 * q. t is chosen so that
// t * q has the same low 32 bits as a; the difference is then a multiple of 2^32 and the shift is
// exact.
inline int32_t mont(int64_t a) {
  const int32_t t = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(a) * kQinv));
  return static_cast<int32_t>((a - static_cast<int64_t>(t) * kQ) >> 32);
}

void shake_squeeze_into(KECCAK1600_CTX* ctx, uint8_t* out, size_t len) {
  SHAKE_Squeeze(out, ctx, len);
}

// Seed || nonce (two bytes, least significant first) into a fresh SHAKE context.
void shake_with_nonce(KECCAK1600_CTX* ctx, size_t rate, const uint8_t* seed, size_t seed_len,
                      uint16_t nonce) {
  const uint8_t n[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
  SHAKE_Init(ctx, rate);
  FIPS202_Update(ctx, seed, seed_len);
  FIPS202_Update(ctx, n, 2);
}

// Takes three bytes per candidate, clears the top bit to get 23 bits, and keeps values below q,
// which leaves the accepted ones uniform. ctr is the running total and is also what is returned,
// unlike rej_eta, which returns the count of a single call. A tail shorter than three bytes is
// ignored.
unsigned rej_uniform(int32_t* a, unsigned ctr, const uint8_t* buf, size_t len) {
  for (size_t pos = 0; ctr < kMlDsaN && pos + 3 <= len; pos += 3) {
    const uint32_t t =
        (buf[pos] | (uint32_t{buf[pos + 1]} << 8) | (uint32_t{buf[pos + 2]} << 16)) & 0x7FFFFF;
    if (t < static_cast<uint32_t>(kQ)) {
      a[ctr++] = static_cast<int32_t>(t);
    }
  }
  return ctr;
}

// Masks of 32-bit values: all ones when the condition holds.
inline int32_t mask_if_negative(int32_t a) { return a >> 31; }

// For -5 the mask is all ones and the result is -5 - (-10) = 5; for 5 the mask is zero. 2 * a is
// computed for either sign, so |a| must stay below 2^30.
inline int32_t abs_value(int32_t a) { return a - ((a >> 31) & (2 * a)); }

}  // namespace

// Repeats kZetas entry by entry: Z8 expands to 8 entries, Z64 to 64, and four Z64 uses fill the
// 256 places.
const int32_t ml_dsa_zetas[kMlDsaN] = {
#define Z8(i)                                                                      \
  kZetas.v[i], kZetas.v[i + 1], kZetas.v[i + 2], kZetas.v[i + 3], kZetas.v[i + 4], \
      kZetas.v[i + 5], kZetas.v[i + 6], kZetas.v[i + 7]
#define Z64(i) \
  Z8(i), Z8(i + 8), Z8(i + 16), Z8(i + 24), Z8(i + 32), Z8(i + 40), Z8(i + 48), Z8(i + 56)
    Z64(0),
    Z64(64),
    Z64(128),
    Z64(192),
#undef Z64
#undef Z8
};

int32_t ml_dsa_montgomery_reduce(int64_t a) { return mont(a); }

// Subtracts q times the rounded quotient a / 2^23. For example, 10000000 gives t = 1 and the
// result 1619583. The result may be negative but stays below q in absolute value. The input must
// be below 2^31 - 2^22, or the rounding addition overflows.
int32_t ml_dsa_reduce32(int32_t a) {
  const int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// Adds q once at most, so an input in -q + 1..q - 1 comes out in 0..q - 1: -1 becomes 8380416.
// Larger inputs need ml_dsa_reduce32 first.
int32_t ml_dsa_caddq(int32_t a) { return a + (mask_if_negative(a) & kQ); }

// Eight butterfly layers, in place, with output in bit-reversed order. The layers use 1 + 2 + ...
// + 128 = 255 factors, so k runs from 1 to 255. Since the factors carry 2^32, mont leaves the
// values at plain scale. Nothing is reduced between layers: each adds less than q to the bound, so
// input below q in absolute value ends below 9q, well inside 32 bits.
void ml_dsa_ntt(ml_dsa_poly* p) {
  int32_t* a = p->coeffs;
  unsigned k = 0;
  for (unsigned len = 128; len > 0; len >>= 1) {
    for (unsigned start = 0; start < kMlDsaN; start += 2 * len) {
      const int64_t zeta = kZetas.v[++k];
      for (unsigned j = start; j < start + len; j++) {
        const int32_t t = mont(zeta * a[j + len]);
        a[j + len] = a[j] - t;
        a[j] = a[j] + t;
      }
    }
  }
}

// Undoes ml_dsa_ntt layer by layer and multiplies the result by 2^32. Sums are not reduced and can
// double in each of the eight layers, so inputs must be below q in absolute value: 256 * q is
// 2145386752, just under 2^31.
void ml_dsa_invntt_tomont(ml_dsa_poly* p) {
  int32_t* a = p->coeffs;
  unsigned k = 256;
  for (unsigned len = 1; len < kMlDsaN; len <<= 1) {
    for (unsigned start = 0; start < kMlDsaN; start += 2 * len) {
      // Walking the table backwards with a minus sign gives the inverse factors, because 1753^256
      // is -1 mod q. The first block went forward with 1753^1 (entry 128) and comes back with
      // -1753^255 (entry 255), which equals 1753^-1.
      const int64_t zeta = -kZetas.v[--k];
      for (unsigned j = start; j < start + len; j++) {
        const int32_t t = a[j];
        a[j] = t + a[j + len];
        a[j + len] = mont(zeta * (t - a[j + len]));
      }
    }
  }
  // This pass divides by 256, adds the factor 2^32 and brings the grown sums back below q in
  // absolute value.
  for (int j = 0; j < kMlDsaN; j++) {
    a[j] = mont(int64_t{kInvNttScale} * a[j]);
  }
}

// Computes t = A * v with all operands in NTT form; the result carries 2^-32, which
// ml_dsa_invntt_tomont cancels. Each output is a sum of l terms below q in absolute value and is
// left unreduced. It can therefore exceed what the inverse transform accepts, and ml_dsa_reduce32
// belongs between the two.
void ml_dsa_polyvec_matrix_pointwise_montgomery(const ml_dsa_param_set* params, ml_dsa_polyveck* t,
                                                const ml_dsa_matrix* a, const ml_dsa_polyvecl* v) {
  for (int i = 0; i < params->k; i++) {
    int32_t* out = t->vec[i].coeffs;
    for (int n = 0; n < kMlDsaN; n++) {
      out[n] = 0;
    }
    for (int j = 0; j < params->l; j++) {
      const int32_t* x = a->rows[i].vec[j].coeffs;
      const int32_t* y = v->vec[j].coeffs;
      for (int n = 0; n < kMlDsaN; n++) {
        out[n] += mont(int64_t{x[n]} * y[n]);
      }
    }
  }
}

// The first squeeze gives 840 bytes, or 280 candidates for 256 places, and about one in a thousand
// is rejected, so the loop seldom runs. The SHAKE128 rate, 168, is a multiple of three, so no
// candidate straddles two squeezes.
void ml_dsa_poly_uniform(ml_dsa_poly* a, const uint8_t seed[32], uint16_t nonce) {
  KECCAK1600_CTX ctx;
  uint8_t buf[5 * kShake128Rate];
  shake_with_nonce(&ctx, kShake128Rate, seed, 32, nonce);
  shake_squeeze_into(&ctx, buf, sizeof(buf));
  unsigned ctr = rej_uniform(a->coeffs, 0, buf, sizeof(buf));
  while (ctr < kMlDsaN) {
    shake_squeeze_into(&ctx, buf, kShake128Rate);
    ctr = rej_uniform(a->coeffs, ctr, buf, kShake128Rate);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Each byte gives two candidates, low half first. The return value counts what this call wrote,
// starting from a[0], so callers advance the pointer themselves.
unsigned rej_eta(size_t eta, int32_t* a, unsigned wanted, const uint8_t* buf, size_t len) {
  TAZULC_ASSERT(eta == 2 || eta == 4);
  unsigned ctr = 0;
  for (size_t pos = 0; ctr < wanted && pos < len; pos++) {
    const uint32_t halves[2] = {buf[pos] & 0x0Fu, uint32_t{buf[pos]} >> 4};
    for (uint32_t t : halves) {
      // One byte can yield two coefficients, so the limit is tested again before the second.
      if (ctr >= wanted) {
        break;
      }
      // Values 0..14 hit each residue mod 5 three times, so dropping 15 keeps the result uniform.
      // (205 * t) >> 10 equals t / 5 here without a division: t = 14 gives 2, then 14 - 10 = 4,
      // and the coefficient is -2.
      if (eta == 2 && t < 15) {
        a[ctr++] = 2 - static_cast<int32_t>(t - (205 * t >> 10) * 5);
      } else if (eta == 4 && t < 9) {
        a[ctr++] = 4 - static_cast<int32_t>(t);
      }
    }
  }
  return ctr;
}

// 272 bytes hold 544 half-byte candidates. Eta 2 keeps 15 of 16 and eta 4 keeps 9 of 16, about 510
// and 306 on average, so one squeeze usually fills the 256 places.
void ml_dsa_poly_uniform_eta(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t seed[64],
                             uint16_t nonce) {
  KECCAK1600_CTX ctx;
  uint8_t buf[2 * kShake256Rate];
  shake_with_nonce(&ctx, kShake256Rate, seed, 64, nonce);
  shake_squeeze_into(&ctx, buf, sizeof(buf));
  unsigned ctr = rej_eta(params->eta, a->coeffs, kMlDsaN, buf, sizeof(buf));
  while (ctr < kMlDsaN) {
    shake_squeeze_into(&ctx, buf, kShake256Rate);
    ctr += rej_eta(params->eta, a->coeffs + ctr, kMlDsaN - ctr, buf, kShake256Rate);
  }
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Builds a polynomial with exactly tau coefficients of 1 or -1 and zeros elsewhere. The first 8
// bytes supply the sign bits, so tau can be at most 64; the bytes after them choose positions.
void ml_dsa_poly_challenge(const ml_dsa_param_set* params, ml_dsa_poly* c, const uint8_t* c_tilde) {
  KECCAK1600_CTX ctx;
  uint8_t buf[kShake256Rate];
  SHAKE_Init(&ctx, kShake256Rate);
  FIPS202_Update(&ctx, c_tilde, params->challenge_bytes);
  shake_squeeze_into(&ctx, buf, sizeof(buf));
  uint64_t signs = CRYPTO_load_u64_le(buf);
  size_t pos = 8;
  for (int i = 0; i < kMlDsaN; i++) {
    c->coeffs[i] = 0;
  }
  for (size_t i = kMlDsaN - params->tau; i < kMlDsaN; i++) {
    size_t b;
    do {
      // Later blocks hold positions alone, so reading restarts at 0 and not at 8.
      if (pos >= sizeof(buf)) {
        shake_squeeze_into(&ctx, buf, sizeof(buf));
        pos = 0;
      }
      b = buf[pos++];
    } while (b > i);
    // The old value at b moves to the new slot i before b gets its sign. When b equals i the copy
    // changes nothing; in the reverse order the new sign would be copied and the count of nonzero
    // coefficients would be wrong.
    c->coeffs[i] = c->coeffs[b];
    c->coeffs[b] = 1 - 2 * static_cast<int32_t>(signs & 1);
    signs >>= 1;
  }
  OPENSSL_cleanse(&signs, sizeof(signs));
  OPENSSL_cleanse(buf, sizeof(buf));
  OPENSSL_cleanse(&ctx, sizeof(ctx));
}

// Splits a, which must be in 0..q - 1, into a1 * 2 * gamma2 + a0 mod q with a0 centred. The
// division by 2 * gamma2 is done by multiply and shift, so no division instruction sees the
// coefficient.
int32_t ml_dsa_decompose(const ml_dsa_param_set* params, int32_t* a0, int32_t a) {
  int32_t a1 = (a + 127) >> 7;
  if (params->gamma2 == kGamma2Large) {
    // After the division by 128, the remaining divisor is 523776 / 128 = 4092, and 1025 / 2^22 is
    // close to 1 / 4092. The quotient 16, reached near q, wraps to 0 through the mask.
    a1 = (a1 * 1025 + (1 << 21)) >> 22;
    a1 &= 15;
  } else {
    TAZULC_ASSERT(params->gamma2 == kGamma2Small);
    // Here the remaining divisor is 190464 / 128 = 1488, approximated by 11275 / 2^24. The largest
    // product, 65472 * 11275, still fits in 32 bits.
    a1 = (a1 * 11275 + (1 << 23)) >> 24;
    a1 ^= ((43 - a1) >> 31) & a1;  // 44 becomes 0
  }
  int32_t r0 = a - a1 * 2 * params->gamma2;
  // Needed when the top quotient wrapped to 0: a = q - 1 leaves r0 = q - 1, and subtracting q
  // makes it -1.
  r0 -= (((kQ - 1) / 2 - r0) >> 31) & kQ;
  *a0 = r0;
  return a1;
}

// A set hint moves the high part one step towards the side a0 lies on, wrapping modulo 16 or 44.
// An a0 of exactly 0 counts as the lower side, so a1 = 0 then becomes 15 or 43.
int32_t ml_dsa_use_hint(const ml_dsa_param_set* params, int32_t a, unsigned hint) {
  int32_t a0;
  const int32_t a1 = ml_dsa_decompose(params, &a0, a);
  if (hint == 0) {
    return a1;
  }
  if (params->gamma2 == kGamma2Large) {
    return a0 > 0 ? (a1 + 1) & 15 : (a1 - 1) & 15;
  }
  if (a0 > 0) {
    return a1 == 43 ? 0 : a1 + 1;
  }
  return a1 == 0 ? 43 : a1 - 1;
}

void ml_dsa_polyveck_use_hint(const ml_dsa_param_set* params, ml_dsa_polyveck* out,
                              const ml_dsa_polyveck* w, const ml_dsa_polyveck* hint) {
  for (int i = 0; i < params->k; i++) {
    for (int n = 0; n < kMlDsaN; n++) {
      out->vec[i].coeffs[n] = ml_dsa_use_hint(params, w->vec[i].coeffs[n],
                                              static_cast<unsigned>(hint->vec[i].coeffs[n]));
    }
  }
}

// Returns 1 if some coefficient has absolute value at or above bound, or if bound exceeds (q - 1)
// / 8, and 0 otherwise. Coefficients must already be centred, since the test looks at the stored
// integer and not at its residue.
int ml_dsa_poly_chknorm(const ml_dsa_poly* a, int32_t bound) {
  if (bound > (kQ - 1) / 8) {
    return 1;
  }
  int32_t over = 0;
  for (int n = 0; n < kMlDsaN; n++) {
    // Negative exactly when |a| >= bound.
    over |= (bound - 1) - abs_value(a->coeffs[n]);
  }
  // The sign bit of over is set once one difference was negative. The loop runs to the end in
  // either case, so its time does not tell which coefficient failed.
  return static_cast<int>(static_cast<uint32_t>(over) >> 31);
}

namespace {

// A packing of `bits` bits per coefficient, storing offset - a (offset 0: the value).
void pack_offset(uint8_t* out, const ml_dsa_poly* a, int bits, int32_t offset, int32_t sign) {
  pack_bits(out, kMlDsaN, bits, [&](int i) { return offset + sign * a->coeffs[i]; });
}

// The same map as pack_offset run backwards. With offset 2 and sign -1, the coefficient -2 is
// stored as 4 and read back as -(4 - 2) = -2.
void unpack_offset(ml_dsa_poly* a, const uint8_t* in, int bits, int32_t offset, int32_t sign) {
  unpack_bits(in, kMlDsaN, bits,
              [&](int i, uint32_t v) { a->coeffs[i] = sign * (static_cast<int32_t>(v) - offset); });
}

// eta - a lies in 0..2 * eta: 0..4 needs 3 bits and 0..8 needs 4.
int eta_bits(const ml_dsa_param_set* params) {
  TAZULC_ASSERT(params->eta == 2 || params->eta == 4);
  return params->eta == 2 ? 3 : 4;
}

// For z in -gamma1 + 1..gamma1, gamma1 - z lies in 0..2 * gamma1 - 1, hence one bit more than
// gamma1's exponent.
int z_bits(const ml_dsa_param_set* params) {
  TAZULC_ASSERT(params->gamma1 == (1u << 17) || params->gamma1 == (1u << 19));
  return params->gamma1 == (1u << 17) ? 18 : 20;
}

}  // namespace

void ml_dsa_polyeta_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a) {
  pack_offset(out, a, eta_bits(params), static_cast<int32_t>(params->eta), -1);
}
void ml_dsa_polyeta_unpack(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t* in) {
  unpack_offset(a, in, eta_bits(params), static_cast<int32_t>(params->eta), -1);
}
// Coefficients in -4095..4096 become 8191..0, which fills 13 bits exactly; 256 of them take 416
// bytes, the step used in the secret key.
void ml_dsa_polyt0_pack(uint8_t* out, const ml_dsa_poly* a) {
  pack_offset(out, a, kMlDsaD, 1 << (kMlDsaD - 1), -1);
}
void ml_dsa_polyt0_unpack(ml_dsa_poly* a, const uint8_t* in) {
  unpack_offset(a, in, kMlDsaD, 1 << (kMlDsaD - 1), -1);
}
void ml_dsa_polyz_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a) {
  pack_offset(out, a, z_bits(params), static_cast<int32_t>(params->gamma1), -1);
}
void ml_dsa_polyz_unpack(const ml_dsa_param_set* params, ml_dsa_poly* a, const uint8_t* in) {
  unpack_offset(a, in, z_bits(params), static_cast<int32_t>(params->gamma1), -1);
}
// High parts run over 0..43 for the small gamma2 and 0..15 otherwise, hence 6 or 4 bits.
void ml_dsa_polyw1_pack(const ml_dsa_param_set* params, uint8_t* out, const ml_dsa_poly* a) {
  pack_offset(out, a, params->gamma2 == kGamma2Small ? 6 : 4, 0, 1);
}

// The layout is rho, then k blocks of 256 * 10 / 8 = 320 bytes. Each t1 coefficient must be in
// 0..1023.
void ml_dsa_pack_pk(const ml_dsa_param_set* params, uint8_t* pk, const uint8_t rho[32],
                    const ml_dsa_polyveck* t1) {
  OPENSSL_memcpy(pk, rho, 32);
  for (int i = 0; i < params->k; i++) {
    pack_offset(pk + 32 + 320 * i, &t1->vec[i], 10, 0, 1);
  }
}

void ml_dsa_unpack_pk(const ml_dsa_param_set* params, uint8_t rho[32], ml_dsa_polyveck* t1,
                      const uint8_t* pk) {
  OPENSSL_memcpy(rho, pk, 32);
  for (int i = 0; i < params->k; i++) {
    unpack_offset(&t1->vec[i], pk + 32 + 320 * i, 10, 0, 1);
  }
}

void ml_dsa_pack_sk(const ml_dsa_param_set* params, uint8_t* sk, const uint8_t rho[32],
                    const uint8_t tr[64], const uint8_t key[32], const ml_dsa_polyveck* t0,
                    const ml_dsa_polyvecl* s1, const ml_dsa_polyveck* s2) {
  OPENSSL_memcpy(sk, rho, 32);
  // The stored order is rho, key, tr, although the parameter list names tr before key.
  // ml_dsa_unpack_sk reads the same offsets.
  OPENSSL_memcpy(sk + 32, key, 32);
  OPENSSL_memcpy(sk + 64, tr, 64);
  // p runs on through the three loops, so their order (s1, s2, t0) is the key format.
  uint8_t* p = sk + 128;
  for (int i = 0; i < params->l; i++, p += params->eta_poly_bytes) {
    ml_dsa_polyeta_pack(params, p, &s1->vec[i]);
  }
  for (int i = 0; i < params->k; i++, p += params->eta_poly_bytes) {
    ml_dsa_polyeta_pack(params, p, &s2->vec[i]);
  }
  for (int i = 0; i < params->k; i++, p += 416) {
    ml_dsa_polyt0_pack(p, &t0->vec[i]);
  }
}

void ml_dsa_unpack_sk(const ml_dsa_param_set* params, uint8_t rho[32], uint8_t tr[64],
                      uint8_t key[32], ml_dsa_polyveck* t0, ml_dsa_polyvecl* s1,
                      ml_dsa_polyveck* s2, const uint8_t* sk) {
  OPENSSL_memcpy(rho, sk, 32);
  OPENSSL_memcpy(key, sk + 32, 32);
  OPENSSL_memcpy(tr, sk + 64, 64);
  const uint8_t* p = sk + 128;
  for (int i = 0; i < params->l; i++, p += params->eta_poly_bytes) {
    ml_dsa_polyeta_unpack(params, &s1->vec[i], p);
  }
  for (int i = 0; i < params->k; i++, p += params->eta_poly_bytes) {
    ml_dsa_polyeta_unpack(params, &s2->vec[i], p);
  }
  for (int i = 0; i < params->k; i++, p += 416) {
    ml_dsa_polyt0_unpack(&t0->vec[i], p);
  }
}

// The hint part holds omega position bytes followed by k running totals. Ones at 3 and 7 in the
// first polynomial and at 5 in the second give positions 3, 7, 5 and totals 2, 3. h must hold at
// most omega nonzero coefficients, or positions would run into the totals.
void ml_dsa_pack_sig(const ml_dsa_param_set* params, uint8_t* sig, const uint8_t* c_tilde,
                     const ml_dsa_polyvecl* z, const ml_dsa_polyveck* h) {
  OPENSSL_memmove(sig, c_tilde, params->challenge_bytes);
  uint8_t* p = sig + params->challenge_bytes;
  for (int i = 0; i < params->l; i++, p += params->z_poly_bytes) {
    ml_dsa_polyz_pack(params, p, &z->vec[i]);
  }
  // Clears the unused position bytes, which ml_dsa_unpack_sig requires to be zero.
  OPENSSL_memset(p, 0, params->hint_bytes);
  size_t written = 0;
  for (int i = 0; i < params->k; i++) {
    for (int n = 0; n < kMlDsaN; n++) {
      if (h->vec[i].coeffs[n] != 0) {
        p[written++] = static_cast<uint8_t>(n);
      }
    }
    p[params->omega + i] = static_cast<uint8_t>(written);
  }
}

// Returns 0, or 1 for a malformed hint part. By then c_tilde, z and part of h have been written,
// so callers must discard them on failure. The checks leave one accepted encoding for each hint
// vector.
int ml_dsa_unpack_sig(const ml_dsa_param_set* params, uint8_t* c_tilde, ml_dsa_polyvecl* z,
                      ml_dsa_polyveck* h, const uint8_t* sig) {
  OPENSSL_memcpy(c_tilde, sig, params->challenge_bytes);
  const uint8_t* p = sig + params->challenge_bytes;
  for (int i = 0; i < params->l; i++, p += params->z_poly_bytes) {
    ml_dsa_polyz_unpack(params, &z->vec[i], p);
  }
  size_t prev = 0;
  for (int i = 0; i < params->k; i++) {
    for (int n = 0; n < kMlDsaN; n++) {
      h->vec[i].coeffs[n] = 0;
    }
    const size_t count = p[params->omega + i];
    // Totals may not fall or exceed omega, which also keeps the position reads below inside the
    // omega bytes.
    if (count < prev || count > params->omega) {
      return 1;
    }
    for (size_t pos = prev; pos < count; pos++) {
      // Positions must strictly increase within one polynomial. The first position of each
      // polynomial is exempt, as its predecessor belongs to another one.
      if (pos > prev && p[pos] <= p[pos - 1]) {
        return 1;
      }
      h->vec[i].coeffs[p[pos]] = 1;
    }
    prev = count;
  }
  for (size_t pos = prev; pos < params->omega; pos++) {
    if (p[pos] != 0) {
      return 1;
    }
  }
  return 0;
}

}  // namespace tazu_lc
