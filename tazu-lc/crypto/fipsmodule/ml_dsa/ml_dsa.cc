// ML-DSA key generation, hedged signing and verification (FIPS 204 algorithms 6 to 8 and
// the pure and external-mu wrappers around them), one body for the three sets.
//
// Signing keeps its secrets out of branches and addresses: the rejection tests of an
// attempt are computed over whole vectors, and only their one-bit outcome, the challenge
// seed and the accepted z and hint (all of which the signature publishes) are declared
// public before code branches on them.

#include "crypto/fipsmodule/ml_dsa/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/pqdsa.h"
#include "tazu_lc/rand.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

// Generates ML-DSA keys, signs and verifies, with one body driven by a parameter record whose
// sizes are derived here at compile time. Key generation expands a seed into a public matrix and
// short secret vectors, and packs a rounded product as the public key. Signing draws a mask,
// derives a challenge from the rounded product of matrix and mask, and repeats until the response
// passes its bounds. Verification rebuilds that rounded product from the response and compares
// challenges. The per-set entry points add context or external-mu handling and turn the internal
// 0-for-success results into 1.
constexpr ml_dsa_param_set make_params(uint8_t k, uint8_t l, size_t eta, size_t tau, size_t gamma1,
                                       int32_t gamma2, size_t omega, size_t challenge_bytes) {
  // A coefficient in [-2, 2] has five values and takes 3 bits, 256 * 3 / 8 = 96 bytes; one in [-4,
  // 4] has nine and takes 4 bits, 128 bytes.
  const size_t eta_poly = eta == 2 ? 96 : 128;
  // Coefficients of z take 18 bits for gamma1 = 2^17, so 256 * 18 / 8 = 576 bytes, and 20 bits for
  // 2^19, so 640.
  const size_t z_poly = gamma1 == (1u << 17) ? 576 : 640;
  // The product tau * eta is beta, the largest change that the challenge times a short secret can
  // make to a coefficient. For ML-DSA-44 the sizes come out as 32 + 320 * 4 = 1312, 128 + 8 * 96 +
  // 416 * 4 = 2560 and 32 + 4 * 576 + 80 + 4 = 2420.
  return ml_dsa_param_set{k,
                          l,
                          eta,
                          tau,
                          tau * eta,
                          gamma1,
                          gamma2,
                          omega,
                          challenge_bytes,
                          omega + k,
                          z_poly,
                          size_t(gamma2 == (kMlDsaQ - 1) / 88 ? 192 : 128),
                          eta_poly,
                          32 + 320 * size_t(k),
                          128 + (size_t(k) + l) * eta_poly + 416 * size_t(k),
                          challenge_bytes + l * z_poly + omega + k};
}

constexpr ml_dsa_param_set kParams44 =
    make_params(4, 4, 2, 39, 1u << 17, (kMlDsaQ - 1) / 88, 80, 32);
constexpr ml_dsa_param_set kParams65 =
    make_params(6, 5, 4, 49, 1u << 19, (kMlDsaQ - 1) / 32, 55, 48);
constexpr ml_dsa_param_set kParams87 =
    make_params(8, 7, 2, 60, 1u << 19, (kMlDsaQ - 1) / 32, 75, 64);
// These checks tie the derived sizes to the lengths the standard fixes, so a mistyped parameter
// that alters one stops the build.
static_assert(kParams44.public_key_bytes == 1312 && kParams44.private_key_bytes == 2560 &&
              kParams44.signature_bytes == 2420);
static_assert(kParams65.public_key_bytes == 1952 && kParams65.private_key_bytes == 4032 &&
              kParams65.signature_bytes == 3309);
static_assert(kParams87.public_key_bytes == 2592 && kParams87.private_key_bytes == 4896 &&
              kParams87.signature_bytes == 4627);

// The sampled entries count as already being in NTT form, so no caller transforms the matrix. Row
// and column share the nonce, which keeps entries distinct: row 2, column 3 uses 0x0203.
void expand_matrix(const ml_dsa_param_set* p, ml_dsa_matrix* a, const uint8_t rho[32]) {
  for (int i = 0; i < p->k; i++) {
    for (int j = 0; j < p->l; j++) {
      ml_dsa_poly_uniform(&a->rows[i].vec[j], rho, static_cast<uint16_t>((i << 8) + j));
    }
  }
}

template <class Vec>
void vec_apply(int n, Vec& v, void (*f)(ml_dsa_poly*)) {
  for (int i = 0; i < n; i++) {
    f(&v.vec[i]);
  }
}

template <class Vec>
void vec_map(int n, Vec& v, int32_t (*f)(int32_t)) {
  for (int i = 0; i < n; i++) {
    for (int32_t& c : v.vec[i].coeffs) {
      c = f(c);
    }
  }
}

// r = c o v (pointwise, Montgomery), then the inverse transform.
template <class Vec>
void mul_challenge(int n, Vec& r, const ml_dsa_poly& c_hat, const Vec& v) {
  // Both factors must be in NTT form. The Montgomery reduction leaves a factor 2^-32, which the
  // inverse transform cancels, so r ends as the plain product in coefficient form.
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < kMlDsaN; j++) {
      r.vec[i].coeffs[j] = ml_dsa_montgomery_reduce(int64_t{c_hat.coeffs[j]} * v.vec[i].coeffs[j]);
    }
    ml_dsa_invntt_tomont(&r.vec[i]);
  }
}

// t = invNTT(A o v) with every coefficient in [0, q).
void matrix_times(const ml_dsa_param_set* p, ml_dsa_polyveck* t, const ml_dsa_matrix* a,
                  const ml_dsa_polyvecl* v_hat) {
  // Each row is a sum of l products and can grow past q, so it is reduced before the additions of
  // the inverse transform enlarge it further.
  ml_dsa_polyvec_matrix_pointwise_montgomery(p, t, a, v_hat);
  vec_map(p->k, *t, ml_dsa_reduce32);
  vec_apply(p->k, *t, ml_dsa_invntt_tomont);
}

template <class Vec>
int vec_chknorm(int n, const Vec& v, int32_t bound) {
  // The results are ORed without an early exit, so the running time does not show which polynomial
  // was too large.
  int over = 0;
  for (int i = 0; i < n; i++) {
    over |= ml_dsa_poly_chknorm(&v.vec[i], bound);
  }
  return over;
}

// Splits a into a1 * 2^13 + a0 with a0 in (-4096, 4096]. For a = 5000, a1 = 9095 >> 13 = 1 and a0
// = 5000 - 8192 = -3192; for a = 4096 the tie stays low, with a1 = 0 and a0 = 4096.
void power2round(const ml_dsa_param_set* p, ml_dsa_polyveck* t1, ml_dsa_polyveck* t0,
                 const ml_dsa_polyveck* t) {
  for (int i = 0; i < p->k; i++) {
    for (int n = 0; n < kMlDsaN; n++) {
      const int32_t a = t->vec[i].coeffs[n];
      const int32_t a1 = (a + (1 << (kMlDsaD - 1)) - 1) >> kMlDsaD;
      t1->vec[i].coeffs[n] = a1;
      t0->vec[i].coeffs[n] = a - (a1 << kMlDsaD);
    }
  }
}

// t = A s1 + s2 in [0, q), from s1 in NTT form.
void public_t(const ml_dsa_param_set* p, ml_dsa_polyveck* t, const ml_dsa_matrix* a,
              const ml_dsa_polyvecl* s1_hat, const ml_dsa_polyveck* s2) {
  // The product is back in coefficient form here, which is the form s2 is in. A negative sum is
  // lifted by q before power2round splits it.
  matrix_times(p, t, a, s1_hat);
  for (int i = 0; i < p->k; i++) {
    for (int n = 0; n < kMlDsaN; n++) {
      t->vec[i].coeffs[n] = ml_dsa_caddq(t->vec[i].coeffs[n] + s2->vec[i].coeffs[n]);
    }
  }
}

// Hashes the parts as one string with no separators, so callers must keep the order and the fixed
// lengths that make the layout unambiguous. Null or empty parts are skipped.
void shake256(uint8_t* out, size_t out_len, const uint8_t* const* parts, const size_t* lens,
              int count) {
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, kShake256Rate);
  for (int i = 0; i < count; i++) {
    if (parts[i] != nullptr && lens[i] != 0) {
      FIPS202_Update(&ctx, parts[i], lens[i]);
    }
  }
  SHAKE_Final(out, &ctx, out_len);
  // The sponge state has absorbed seeds and keys, so it is wiped as well.
  wipe(ctx);
}

}  // namespace

const ml_dsa_param_set& ml_dsa_44_params() { return kParams44; }
const ml_dsa_param_set& ml_dsa_65_params() { return kParams65; }
const ml_dsa_param_set& ml_dsa_87_params() { return kParams87; }

int ml_dsa_keypair_internal(const ml_dsa_param_set* p, uint8_t* pk, uint8_t* sk,
                            const uint8_t seed[32]) {
  uint8_t seedbuf[128];
  uint8_t tr[64];
  // Hashing k and l with the seed makes one seed give unrelated keys in different sets.
  const uint8_t dims[2] = {p->k, p->l};
  const uint8_t* parts[] = {seed, dims};
  const size_t lens[] = {32, 2};
  shake256(seedbuf, sizeof(seedbuf), parts, lens, 2);
  // The 128 bytes are cut into 32 for the matrix seed, 64 for the secret vectors and 32 for the
  // signing key K.
  const uint8_t* rho = seedbuf;
  const uint8_t* rho_prime = seedbuf + 32;
  const uint8_t* key = seedbuf + 96;

  ml_dsa_matrix a;
  ml_dsa_polyvecl s1, s1_hat;
  ml_dsa_polyveck s2, t, t1, t0;
  expand_matrix(p, &a, rho);
  for (int i = 0; i < p->l; i++) {
    ml_dsa_poly_uniform_eta(p, &s1.vec[i], rho_prime, static_cast<uint16_t>(i));
  }
  for (int i = 0; i < p->k; i++) {
    // The nonces continue after those of s1 so that no two secret polynomials share a stream:
    // ML-DSA-65 uses 0 to 4 for s1 and 5 to 10 for s2.
    ml_dsa_poly_uniform_eta(p, &s2.vec[i], rho_prime, static_cast<uint16_t>(p->l + i));
  }
  // The transform works in place, and the private key stores s1 in coefficient form, so a copy is
  // transformed.
  s1_hat = s1;
  vec_apply(p->l, s1_hat, ml_dsa_ntt);
  public_t(p, &t, &a, &s1_hat, &s2);
  power2round(p, &t1, &t0, &t);
  ml_dsa_pack_pk(p, pk, rho, &t1);
  const uint8_t* pk_part[] = {pk};
  const size_t pk_len[] = {p->public_key_bytes};
  // tr is the hash of the packed public key, so the key must be packed before this and tr computed
  // before the private key is packed.
  shake256(tr, 64, pk_part, pk_len, 1);
  ml_dsa_pack_sk(p, sk, rho, tr, key, &t0, &s1, &s2);

  // rho, rho_prime and key point into this buffer, so it may be wiped only after both keys are
  // packed.
  wipe(seedbuf);
  wipe(tr);
  wipe(a);
  wipe(s1);
  wipe(s1_hat);
  wipe(s2);
  wipe(t);
  wipe(t1);
  wipe(t0);
  return 0;
}

// Loops until an attempt passes all its tests, with no limit on attempts. The signature buffer
// doubles as scratch space during the loop and must have room for signature_bytes from the start;
// its content means nothing until the loop ends.
int ml_dsa_sign_internal(const ml_dsa_param_set* p, uint8_t* sig, size_t* sig_len,
                         const uint8_t* input, size_t input_len, const uint8_t* prefix,
                         size_t prefix_len, const uint8_t rnd[32], const uint8_t* sk,
                         int external_mu) {
  // rho, K, tr, mu and rho'' one after another, wiped together.
  struct {
    uint8_t rho[32];
    uint8_t key[32];
    uint8_t tr[64];
    uint8_t mu[64];
    uint8_t rho_prime[64];
  } seeds;
  ml_dsa_matrix a;
  ml_dsa_polyvecl s1, y, z;
  ml_dsa_polyveck t0, s2, w, w1, w0, h;
  ml_dsa_poly c;
  ml_dsa_unpack_sk(p, seeds.rho, seeds.tr, seeds.key, &t0, &s1, &s2, sk);

  if (external_mu) {
    // Exactly 64 bytes are read whatever input_len says, and prefix is ignored, so callers must
    // check the length first.
    OPENSSL_memcpy(seeds.mu, input, 64);
  } else {
    // Starting with tr binds the message to this public key.
    const uint8_t* parts[] = {seeds.tr, prefix, input};
    const size_t lens[] = {64, prefix_len, input_len};
    shake256(seeds.mu, 64, parts, lens, 3);
  }
  {
    // The mask seed mixes K, fresh randomness and mu. Should the randomness ever repeat, different
    // messages still get different masks.
    const uint8_t* parts[] = {seeds.key, rnd, seeds.mu};
    const size_t lens[] = {32, 32, 64};
    shake256(seeds.rho_prime, 64, parts, lens, 3);
  }

  expand_matrix(p, &a, seeds.rho);
  // The secrets are transformed once, in place, and every attempt reuses them in NTT form.
  vec_apply(p->l, s1, ml_dsa_ntt);
  vec_apply(p->k, s2, ml_dsa_ntt);
  vec_apply(p->k, t0, ml_dsa_ntt);

  const int32_t gamma2 = p->gamma2;
  const int32_t beta = static_cast<int32_t>(p->beta);
  uint16_t kappa = 0;
  for (;;) {
    // y from rho'' with nonces l * kappa + i.
    for (int i = 0; i < p->l; i++) {
      // No nonce may repeat across attempts, or a mask would be used twice. With l = 5 the first
      // attempt takes 0 to 4 and the second 5 to 9.
      const uint16_t nonce = static_cast<uint16_t>(p->l * kappa + i);
      const uint8_t n[2] = {static_cast<uint8_t>(nonce), static_cast<uint8_t>(nonce >> 8)};
      // 640 bytes is the larger of the two packed sizes; sets with gamma1 = 2^17 fill only 576.
      uint8_t buf[640];
      const uint8_t* parts[] = {seeds.rho_prime, n};
      const size_t lens[] = {64, 2};
      shake256(buf, p->z_poly_bytes, parts, lens, 2);
      ml_dsa_polyz_unpack(p, &y.vec[i], buf);
      wipe(buf);
    }
    kappa++;

    // y must survive in coefficient form for the later sum z = y + c s1, so z serves as the copy
    // to transform.
    z = y;
    vec_apply(p->l, z, ml_dsa_ntt);
    matrix_times(p, &w, &a, &z);
    // ml_dsa_decompose takes values in [0, q), so negative coefficients are lifted first.
    vec_map(p->k, w, ml_dsa_caddq);
    for (int i = 0; i < p->k; i++) {
      for (int n = 0; n < kMlDsaN; n++) {
        w1.vec[i].coeffs[n] = ml_dsa_decompose(p, &w0.vec[i].coeffs[n], w.vec[i].coeffs[n]);
      }
      // The packed w1 goes right behind the place of c~, so the hash below can read it there and
      // write c~ in front. For ML-DSA-44 it takes 4 * 192 = 768 bytes, well within the signature.
      ml_dsa_polyw1_pack(p, sig + p->challenge_bytes + i * p->w1_poly_bytes, &w1.vec[i]);
    }
    {
      const uint8_t* parts[] = {seeds.mu, sig + p->challenge_bytes};
      const size_t lens[] = {64, p->k * p->w1_poly_bytes};
      shake256(sig, p->challenge_bytes, parts, lens, 2);
    }
    TAZULC_DECLASSIFY(sig, p->challenge_bytes);  // c~ is part of the signature
    ml_dsa_poly_challenge(p, &c, sig);
    ml_dsa_ntt(&c);

    // z = y + c s1
    mul_challenge(p->l, z, c, s1);
    for (int i = 0; i < p->l; i++) {
      for (int n = 0; n < kMlDsaN; n++) {
        z.vec[i].coeffs[n] = ml_dsa_reduce32(z.vec[i].coeffs[n] + y.vec[i].coeffs[n]);
      }
    }
    // A z outside this bound would depend visibly on s1, so the attempt is dropped. For ML-DSA-44
    // the bound is 131072 - 78 = 130994.
    int reject = vec_chknorm(p->l, z, static_cast<int32_t>(p->gamma1) - beta);
    // w0 - c s2, and c t0
    mul_challenge(p->k, h, c, s2);
    for (int i = 0; i < p->k; i++) {
      for (int n = 0; n < kMlDsaN; n++) {
        w0.vec[i].coeffs[n] = ml_dsa_reduce32(w0.vec[i].coeffs[n] - h.vec[i].coeffs[n]);
      }
    }
    // Low parts this small ensure that subtracting c s2 leaves the high part w1 unchanged, which
    // verification relies on.
    reject |= vec_chknorm(p->k, w0, gamma2 - beta);
    // h is reused in turn for c s2, for c t0 and finally for the hint bits, so this may run only
    // after w0 has absorbed c s2.
    mul_challenge(p->k, h, c, t0);
    vec_map(p->k, h, ml_dsa_reduce32);
    reject |= vec_chknorm(p->k, h, gamma2);
    // The hint of w0 - c s2 + c t0, counted without branches.
    uint32_t ones = 0;
    for (int i = 0; i < p->k; i++) {
      for (int n = 0; n < kMlDsaN; n++) {
        // This is the low part once c t0, which the verifier cannot compute, is added back. A hint
        // bit is needed where it leaves the range belonging to a1.
        const int32_t a0 = w0.vec[i].coeffs[n] + h.vec[i].coeffs[n];
        const int32_t a1 = w1.vec[i].coeffs[n];
        // The sign bit serves as the comparison: for a0 = gamma2 + 1 the difference is -1, whose
        // top bit is 1.
        const uint32_t above = static_cast<uint32_t>(gamma2 - a0) >> 31;
        const uint32_t below = static_cast<uint32_t>(a0 + gamma2) >> 31;
        // For nonzero x either x or -x has its top bit set, so the flipped bit is 1 only for a0 =
        // -gamma2. That edge needs a hint only when a1 is not zero.
        const uint32_t at_edge = (static_cast<uint32_t>((a0 + gamma2) | -(a0 + gamma2)) >> 31) ^ 1;
        const uint32_t a1_set = static_cast<uint32_t>(a1 | -a1) >> 31;
        const uint32_t bit = above | below | (at_edge & a1_set);
        h.vec[i].coeffs[n] = static_cast<int32_t>(bit);
        ones += bit;
      }
    }
    // More than omega ones do not fit the hint encoding. With omega 80 and 81 ones the difference
    // wraps to 0xffffffff, whose top bit rejects the attempt.
    reject |= static_cast<int>((static_cast<uint32_t>(p->omega) - ones) >> 31);
    TAZULC_DECLASSIFY(&reject, sizeof(reject));
    if (reject == 0) {
      break;
    }
  }
  // z and the hint are published in the signature.
  TAZULC_DECLASSIFY(&z, sizeof(z));
  TAZULC_DECLASSIFY(&h, sizeof(h));
  // c~ already lies at the start of the buffer; packing z and the hint overwrites the w1 scratch
  // data behind it.
  ml_dsa_pack_sig(p, sig, sig, &z, &h);
  *sig_len = p->signature_bytes;

  wipe(seeds);
  wipe(kappa);
  wipe(a);
  wipe(s1);
  wipe(y);
  wipe(z);
  wipe(t0);
  wipe(s2);
  wipe(w);
  wipe(w1);
  wipe(w0);
  wipe(h);
  wipe(c);
  return 0;
}

// Recomputes the signer's w1 from A z - c t1 * 2^13 and the hint, then hashes it with mu. Its
// inputs are public, so it may return as soon as one check fails.
int ml_dsa_verify_internal(const ml_dsa_param_set* p, const uint8_t* sig, size_t sig_len,
                           const uint8_t* input, size_t input_len, const uint8_t* prefix,
                           size_t prefix_len, const uint8_t* pk, int external_mu) {
  // The length is checked before anything is read, since unpacking relies on the full size.
  if (sig_len != p->signature_bytes) {
    return -1;
  }
  uint8_t rho[32], mu[64], tr[64], c_tilde[64], c_again[64];
  // The buffer fits the largest k together with the largest packed w1, although no single set uses
  // both.
  uint8_t w1_packed[kMlDsaMaxK * 192];
  ml_dsa_matrix a;
  ml_dsa_polyvecl z;
  ml_dsa_polyveck t1, h, w1;
  ml_dsa_poly c;
  ml_dsa_unpack_pk(p, rho, &t1, pk);
  if (ml_dsa_unpack_sig(p, c_tilde, &z, &h, sig) != 0) {
    return -1;
  }
  // This is the bound the signer enforced; without it, forging would not require a short z.
  if (vec_chknorm(p->l, z, static_cast<int32_t>(p->gamma1 - p->beta)) != 0) {
    return -1;
  }
  if (external_mu) {
    OPENSSL_memcpy(mu, input, 64);
  } else {
    const uint8_t* pk_part[] = {pk};
    const size_t pk_len[] = {p->public_key_bytes};
    shake256(tr, 64, pk_part, pk_len, 1);
    const uint8_t* parts[] = {tr, prefix, input};
    const size_t lens[] = {64, prefix_len, input_len};
    shake256(mu, 64, parts, lens, 3);
  }
  ml_dsa_poly_challenge(p, &c, c_tilde);
  expand_matrix(p, &a, rho);
  vec_apply(p->l, z, ml_dsa_ntt);
  // The product stays in NTT form, unlike in matrix_times, so that c t1 can be subtracted before a
  // single inverse transform per row.
  ml_dsa_polyvec_matrix_pointwise_montgomery(p, &w1, &a, &z);
  ml_dsa_ntt(&c);
  for (int i = 0; i < p->k; i++) {
    for (int32_t& v : t1.vec[i].coeffs) {
      // Restores the scale that power2round removed. The largest 10-bit value gives 1023 * 8192 =
      // 8380416 = q - 1, so the shift stays in range.
      v <<= kMlDsaD;
    }
    ml_dsa_ntt(&t1.vec[i]);
    for (int n = 0; n < kMlDsaN; n++) {
      // This product carries the same Montgomery factor as the matrix product, so the two can be
      // subtracted directly.
      const int32_t ct1 = ml_dsa_montgomery_reduce(int64_t{c.coeffs[n]} * t1.vec[i].coeffs[n]);
      w1.vec[i].coeffs[n] = ml_dsa_reduce32(w1.vec[i].coeffs[n] - ct1);
    }
    ml_dsa_invntt_tomont(&w1.vec[i]);
    for (int32_t& v : w1.vec[i].coeffs) {
      v = ml_dsa_caddq(v);
    }
  }
  // The hint corrects the high parts for the missing c t0. Input and output are the same vector.
  ml_dsa_polyveck_use_hint(p, &w1, &w1, &h);
  for (int i = 0; i < p->k; i++) {
    ml_dsa_polyw1_pack(p, w1_packed + i * p->w1_poly_bytes, &w1.vec[i]);
  }
  const uint8_t* parts[] = {mu, w1_packed};
  const size_t lens[] = {64, p->k * p->w1_poly_bytes};
  shake256(c_again, p->challenge_bytes, parts, lens, 2);
  for (size_t i = 0; i < p->challenge_bytes; i++) {
    if (c_again[i] != c_tilde[i]) {
      return -1;
    }
  }
  wipe(w1_packed);
  wipe(rho);
  wipe(mu);
  wipe(tr);
  wipe(c_tilde);
  wipe(c_again);
  wipe(c);
  wipe(a);
  wipe(z);
  wipe(t1);
  wipe(w1);
  wipe(h);
  return 0;
}

// Rebuilds the public key from rho, s1 and s2. The key is written before the comparison, so
// callers must look at the result before using it.
int ml_dsa_pack_pk_from_sk(const ml_dsa_param_set* p, uint8_t* pk, const uint8_t* sk) {
  uint8_t rho[32], tr[64], key[32], tr_again[64];
  ml_dsa_matrix a;
  ml_dsa_polyvecl s1;
  ml_dsa_polyveck s2, t0, t, t1;
  ml_dsa_unpack_sk(p, rho, tr, key, &t0, &s1, &s2, sk);
  expand_matrix(p, &a, rho);
  vec_apply(p->l, s1, ml_dsa_ntt);
  public_t(p, &t, &a, &s1, &s2);
  // This overwrites the t0 read from the private key; the comparison below covers only the hash of
  // the public key.
  power2round(p, &t1, &t0, &t);
  ml_dsa_pack_pk(p, pk, rho, &t1);
  const uint8_t* pk_part[] = {pk};
  const size_t pk_len[] = {p->public_key_bytes};
  shake256(tr_again, 64, pk_part, pk_len, 1);
  const int differs = CRYPTO_memcmp(tr, tr_again, 64);
  wipe(key);
  wipe(a);
  wipe(s1);
  wipe(s2);
  wipe(t0);
  wipe(t);
  wipe(t1);
  return differs;
}

// The per-set entry points.
namespace {

// The context length is encoded in one byte, which caps it at 255.
constexpr size_t kMaxContext = 255;
constexpr size_t kMuLen = 64;

int sign_pure(const ml_dsa_param_set& p, const uint8_t* sk, uint8_t* sig, size_t* sig_len,
              const uint8_t* message, size_t message_len, const uint8_t* ctx, size_t ctx_len) {
  if (ctx_len > kMaxContext) {
    return 0;
  }
  uint8_t prefix[2 + kMaxContext];
  // The prefix is a zero byte, which marks the pure variant, then the length, then the context. A
  // 3-byte context gives 00 03 and its bytes, 5 in all.
  prefix[0] = 0;
  prefix[1] = static_cast<uint8_t>(ctx_len);
  OPENSSL_memcpy(prefix + 2, ctx, ctx_len);
  uint8_t rnd[32];
  // Fresh randomness per call means that signing the same message twice gives different
  // signatures.
  RAND_bytes(rnd, sizeof(rnd));
  ml_dsa_sign_internal(&p, sig, sig_len, message, message_len, prefix, ctx_len + 2, rnd, sk, 0);
  wipe(prefix);
  wipe(rnd);
  return 1;
}

// mu must be exactly 64 bytes: any other length is refused without writing anything.
int sign_extmu(const ml_dsa_param_set& p, const uint8_t* sk, uint8_t* sig, size_t* sig_len,
               const uint8_t* mu, size_t mu_len) {
  if (mu == nullptr || mu_len != kMuLen) {
    return 0;
  }
  uint8_t rnd[32];
  RAND_bytes(rnd, sizeof(rnd));
  // With external_mu set the prefix is not read, so null is passed.
  ml_dsa_sign_internal(&p, sig, sig_len, mu, kMuLen, nullptr, 0, rnd, sk, 1);
  wipe(rnd);
  return 1;
}

int verify_pure(const ml_dsa_param_set& p, const uint8_t* pk, const uint8_t* sig, size_t sig_len,
                const uint8_t* message, size_t message_len, const uint8_t* ctx, size_t ctx_len) {
  if (ctx_len > kMaxContext) {
    return 0;
  }
  // The prefix must be built just as in sign_pure: a different context changes mu and the
  // signature is refused.
  uint8_t prefix[2 + kMaxContext];
  prefix[0] = 0;
  prefix[1] = static_cast<uint8_t>(ctx_len);
  OPENSSL_memcpy(prefix + 2, ctx, ctx_len);
  return ml_dsa_verify_internal(&p, sig, sig_len, message, message_len, prefix, ctx_len + 2, pk,
                                0) == 0;
}

int verify_extmu(const ml_dsa_param_set& p, const uint8_t* pk, const uint8_t* sig, size_t sig_len,
                 const uint8_t* mu, size_t mu_len) {
  if (mu == nullptr || mu_len != kMuLen) {
    return 0;
  }
  return ml_dsa_verify_internal(&p, sig, sig_len, mu, kMuLen, nullptr, 0, pk, 1) == 0;
}

}  // namespace

// The set number is pasted into the function names and the record is passed on. The random keypair
// form hands its 32-byte seed back to the caller; it regenerates the whole key and must be guarded
// like the private key.
#define TAZULC_ML_DSA_ENTRIES(set, params)                                                  \
  int ml_dsa_##set##_keypair(uint8_t* pk, uint8_t* sk, uint8_t* seed) {                     \
    RAND_bytes(seed, 32);                                                                   \
    ml_dsa_keypair_internal(&params, pk, sk, seed);                                         \
    return 1;                                                                               \
  }                                                                                         \
  int ml_dsa_##set##_keypair_internal(uint8_t* pk, uint8_t* sk, const uint8_t* seed) {      \
    ml_dsa_keypair_internal(&params, pk, sk, seed);                                         \
    return 1;                                                                               \
  }                                                                                         \
  int ml_dsa_##set##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len,                 \
                          const uint8_t* message, size_t message_len, const uint8_t* ctx,   \
                          size_t ctx_len) {                                                 \
    return sign_pure(params, sk, sig, sig_len, message, message_len, ctx, ctx_len);         \
  }                                                                                         \
  int ml_dsa_extmu_##set##_sign(const uint8_t* sk, uint8_t* sig, size_t* sig_len,           \
                                const uint8_t* mu, size_t mu_len) {                         \
    return sign_extmu(params, sk, sig, sig_len, mu, mu_len);                                \
  }                                                                                         \
  int ml_dsa_##set##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,          \
                            const uint8_t* message, size_t message_len, const uint8_t* ctx, \
                            size_t ctx_len) {                                               \
    return verify_pure(params, pk, sig, sig_len, message, message_len, ctx, ctx_len);       \
  }                                                                                         \
  int ml_dsa_extmu_##set##_verify(const uint8_t* pk, const uint8_t* sig, size_t sig_len,    \
                                  const uint8_t* mu, size_t mu_len) {                       \
    return verify_extmu(params, pk, sig, sig_len, mu, mu_len);                              \
  }                                                                                         \
  int ml_dsa_##set##_pack_pk_from_sk(uint8_t* pk, const uint8_t* sk) {                      \
    return ml_dsa_pack_pk_from_sk(&params, pk, sk) == 0;                                    \
  }
TAZULC_ML_DSA_ENTRIES(44, kParams44)
TAZULC_ML_DSA_ENTRIES(65, kParams65)
TAZULC_ML_DSA_ENTRIES(87, kParams87)
#undef TAZULC_ML_DSA_ENTRIES

}  // namespace tazu_lc
