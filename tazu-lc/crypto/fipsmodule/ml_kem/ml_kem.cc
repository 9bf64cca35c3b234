// ML-KEM key generation, encapsulation and decapsulation (FIPS 203 algorithms 13 to 18,
// with the input checks of section 7) and the K-PKE scheme under them. One body serves
// the three parameter sets, instantiated per rank k; the round-3 Kyber KEMs reuse the
// K-PKE functions.

#include "crypto/fipsmodule/ml_kem/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/kem.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

// The K polynomials lie side by side, so vec can be passed directly as the array that
// mlkem_basemul_acc expects.
template <int K>
struct PolyVec {
  mlk_poly vec[K];
};

// Entry i belongs to entry i of one particular vector in NTT form and goes stale when that vector
// changes.
template <int K>
struct PolyVecCache {
  mlk_poly_mulcache vec[K];
};

// The k x k matrix A (or its transpose), row-major: entry [i][j] is SampleNTT of
// rho || j || i, or of rho || i || j when transposed. Four entries per sampler call.
template <int K>
void gen_matrix(mlk_poly* a, const uint8_t rho[32], bool transposed) {
  constexpr int kEntries = K * K;
  uint8_t seeds[4][64];
  // Fills the first 34 bytes of a slot, the part the sampler reads. For K = 3, entry 5 is row 1,
  // column 2: the index bytes are 2, 1, or 1, 2 when transposed.
  auto set_seed = [&](uint8_t* seed, int entry) {
    const int i = entry / K, j = entry % K;
    OPENSSL_memcpy(seed, rho, 32);
    seed[32] = static_cast<uint8_t>(transposed ? i : j);
    seed[33] = static_cast<uint8_t>(transposed ? j : i);
  };
  int entry = 0;
  // K = 2 takes one batch and K = 4 takes four; K = 3 takes two and leaves entry 8 for the single
  // sampler.
  for (; entry + 4 <= kEntries; entry += 4) {
    for (int l = 0; l < 4; l++) {
      set_seed(seeds[l], entry + l);
    }
    mlkem_poly_rej_uniform_x4(&a[entry], seeds);
  }
  // The entries left over (one, when K is 3); none for an even K, whose remainder loop g++
  // -O3 would still analyse and warn about.
  if constexpr (kEntries % 4 != 0) {
    for (; entry < kEntries; entry++) {
      set_seed(seeds[0], entry);
      mlkem_poly_rej_uniform(&a[entry], seeds[0]);
    }
  }
  wipe(seeds);
}

// One noise polynomial: CBD_eta of PRF(seed, nonce).
struct NoiseDraw {
  mlk_poly* poly;
  uint8_t nonce;
  int eta;
};

// Draws four lanes per SHAKE256 batch; a lane without a draw runs on nonce 255 and is
// discarded.
void draw_noise(const uint8_t seed[32], const NoiseDraw* draws, int count) {
  uint8_t in[4][33];
  alignas(8) uint8_t out[4][192];
  for (int first = 0; first < count; first += 4) {
    // All four lanes squeeze the same length, 64 * eta bytes for the largest eta in the batch. A
    // lane with eta 2 in a 192-byte batch uses the first 128 bytes, which are the same as in a
    // shorter squeeze. Encryption with K = 2 mixes both kinds in its first batch.
    int eta_max = 2;
    for (int l = 0; l < 4; l++) {
      OPENSSL_memcpy(in[l], seed, 32);
      // Real nonces go up to 2 * K, at most 8, so the filler 255 never matches one.
      in[l][32] = first + l < count ? draws[first + l].nonce : 255;
      if (first + l < count && draws[first + l].eta > eta_max) {
        eta_max = draws[first + l].eta;
      }
    }
    mlk_shake256x4(out[0], out[1], out[2], out[3], 64 * size_t(eta_max), in);
    for (int l = 0; l < 4 && first + l < count; l++) {
      const NoiseDraw& d = draws[first + l];
      if (d.eta == 3) {
        mlkem_poly_cbd3(d.poly, out[l]);
      } else {
        mlkem_poly_cbd2(d.poly, out[l]);
      }
    }
  }
  wipe(in);
  wipe(out);
}

// v must already be in NTT form.
template <int K>
void polyvec_mulcache(PolyVecCache<K>& cache, const PolyVec<K>& v) {
  for (int i = 0; i < K; i++) {
    mlkem_poly_mulcache_compute(&cache.vec[i], &v.vec[i]);
  }
}

// Row i starts at matrix[i * K]. The products carry 2^-16, which the caller removes with
// mlkem_poly_tomont or the inverse NTT.
template <int K>
void matvec_mul(PolyVec<K>& out, const mlk_poly* matrix, const PolyVec<K>& v,
                const PolyVecCache<K>& cache) {
  for (int i = 0; i < K; i++) {
    mlkem_basemul_acc(&out.vec[i], &matrix[i * K], v.vec, cache.vec, K);
  }
}

// SHAKE256 of a || b, 32 bytes.
void shake256_two(uint8_t out[32], const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  // mlkem_decapsulate uses this to derive the secret returned for a ciphertext that does not
  // match, from z and the ciphertext.
  KECCAK1600_CTX ctx;
  SHAKE_Init(&ctx, kShake256Rate);
  FIPS202_Update(&ctx, a, a_len);
  FIPS202_Update(&ctx, b, b_len);
  SHAKE_Final(out, &ctx, 32);
  wipe(ctx);
}

}  // namespace

template <int K>
void mlkem_indcpa_keypair(uint8_t* public_key, uint8_t* indcpa_secret_key, const uint8_t d[32]) {
  constexpr int kEta1 = mlkem_eta1(K);
  uint8_t g_in[33];
  uint8_t rho_sigma[64];
  OPENSSL_memcpy(g_in, d, 32);
  // Hashing the rank with d makes the same d give unrelated keys in different parameter sets.
  g_in[32] = K;
  mlk_hash_g(rho_sigma, g_in, sizeof(g_in));
  const uint8_t* rho = rho_sigma;
  const uint8_t* sigma = rho_sigma + 32;

  mlk_poly a[K * K];
  PolyVec<K> s, e, t;
  PolyVecCache<K> s_cache;
  gen_matrix<K>(a, rho, false);
  NoiseDraw draws[2 * K];
  for (int i = 0; i < K; i++) {
    // s takes nonces 0..K - 1 and e takes K..2K - 1. They share the seed sigma, so a repeated
    // nonce would produce the same polynomial twice.
    draws[i] = {&s.vec[i], static_cast<uint8_t>(i), kEta1};
    draws[K + i] = {&e.vec[i], static_cast<uint8_t>(K + i), kEta1};
  }
  draw_noise(sigma, draws, 2 * K);
  for (int i = 0; i < K; i++) {
    mlkem_poly_ntt(&s.vec[i]);
    mlkem_poly_ntt(&e.vec[i]);
  }
  // The cache has to come after the NTT of s and before s is reduced for output, as it serves the
  // product just below.
  polyvec_mulcache(s_cache, s);
  matvec_mul(t, a, s, s_cache);
  for (int i = 0; i < K; i++) {
    // The product carries 2^-16 while e is at plain scale, so the factor must be cancelled before
    // the addition. The result stays in NTT form and is reduced because the encoder takes
    // canonical coefficients.
    mlkem_poly_tomont(&t.vec[i]);
    mlkem_poly_add(&t.vec[i], &e.vec[i]);
    mlkem_poly_reduce(&t.vec[i]);
    mlkem_poly_reduce(&s.vec[i]);
    mlkem_poly_tobytes(public_key + kMlKemPolyBytes * i, &t.vec[i]);
    mlkem_poly_tobytes(indcpa_secret_key + kMlKemPolyBytes * i, &s.vec[i]);
  }
  // The public key is the encoded t followed by rho, from which encryption rebuilds the matrix.
  OPENSSL_memcpy(public_key + kMlKemPolyBytes * K, rho, 32);

  wipe(g_in);
  wipe(rho_sigma);
  wipe(a);
  wipe(e);
  wipe(s);
  wipe(s_cache);
}

// Computes u = A^T * y + e1 and v = t * y + e2 + mu, then writes both compressed. It is
// deterministic in m, public_key and coins; decapsulation depends on this when it encrypts again.
template <int K>
void mlkem_indcpa_enc(uint8_t* ciphertext, const uint8_t m[32], const uint8_t* public_key,
                      const uint8_t coins[32]) {
  constexpr int kEta1 = mlkem_eta1(K);
  constexpr int kDu = mlkem_du(K);
  constexpr int kDv = mlkem_dv(K);
  PolyVec<K> t, y, e1, u;
  PolyVecCache<K> y_cache;
  mlk_poly at[K * K];
  mlk_poly e2, mu, v;
  uint8_t rho[32];

  for (int i = 0; i < K; i++) {
    // Decoded values may reach 4095 and are not reduced here; mlkem_basemul_acc accepts a first
    // operand below 4096.
    mlkem_poly_frombytes(&t.vec[i], public_key + kMlKemPolyBytes * i);
  }
  OPENSSL_memcpy(rho, public_key + kMlKemPolyBytes * K, 32);
  mlkem_poly_frommsg(&mu, m);
  gen_matrix<K>(at, rho, true);

  NoiseDraw draws[2 * K + 1];
  for (int i = 0; i < K; i++) {
    // y uses the set's eta1, while e1 and e2 always use 2. The nonces run on through y, e1 and e2,
    // from 0 to 2K.
    draws[i] = {&y.vec[i], static_cast<uint8_t>(i), kEta1};
    draws[K + i] = {&e1.vec[i], static_cast<uint8_t>(K + i), 2};
  }
  draws[2 * K] = {&e2, static_cast<uint8_t>(2 * K), 2};
  draw_noise(coins, draws, 2 * K + 1);

  for (int i = 0; i < K; i++) {
    mlkem_poly_ntt(&y.vec[i]);
  }
  polyvec_mulcache(y_cache, y);
  matvec_mul(u, at, y, y_cache);
  // t * y reuses the cache made for y, since y is the second operand in both products.
  mlkem_basemul_acc(&v, t.vec, y.vec, y_cache.vec, K);

  for (int i = 0; i < K; i++) {
    // The inverse NTT removes the 2^-16 itself, so the noise can be added directly, without the
    // mlkem_poly_tomont step of key generation.
    mlkem_poly_invntt(&u.vec[i]);
    mlkem_poly_add(&u.vec[i], &e1.vec[i]);
    mlkem_poly_reduce(&u.vec[i]);
    // Compression needs canonical input, hence the reduction just before. Each polynomial takes 32
    // * kDu bytes; for K = 3 that is 3 * 320, and v adds 128, for 1088 in all.
    mlkem_poly_compress(kDu, ciphertext + 32 * kDu * i, &u.vec[i]);
  }
  mlkem_poly_invntt(&v);
  mlkem_poly_add(&v, &e2);
  mlkem_poly_add(&v, &mu);
  mlkem_poly_reduce(&v);
  mlkem_poly_compress(kDv, ciphertext + 32 * kDu * K, &v);

  wipe(rho);
  wipe(at);
  wipe(y);
  wipe(y_cache);
  wipe(e1);
  wipe(e2);
  wipe(mu);
  wipe(u);
  wipe(v);
}

// Computes v - s * u, which is the encoded message plus small noise, and rounds each coefficient
// to a bit. It reports no failure: a bad ciphertext simply yields some other 32 bytes.
template <int K>
void mlkem_indcpa_dec(uint8_t m[32], const uint8_t* ciphertext, const uint8_t* indcpa_secret_key) {
  constexpr int kDu = mlkem_du(K);
  constexpr int kDv = mlkem_dv(K);
  PolyVec<K> u, s;
  PolyVecCache<K> u_cache;
  mlk_poly v, w;
  for (int i = 0; i < K; i++) {
    mlkem_poly_decompress(kDu, &u.vec[i], ciphertext + 32 * kDu * i);
    // u travels in normal form and needs the NTT here, while s was stored in NTT form by
    // mlkem_indcpa_keypair.
    mlkem_poly_ntt(&u.vec[i]);
    mlkem_poly_frombytes(&s.vec[i], indcpa_secret_key + kMlKemPolyBytes * i);
  }
  mlkem_poly_decompress(kDv, &v, ciphertext + 32 * kDu * K);
  polyvec_mulcache(u_cache, u);
  // s is the first operand and u the second because the cache was computed for u.
  mlkem_basemul_acc(&w, s.vec, u.vec, u_cache.vec, K);
  mlkem_poly_invntt(&w);
  mlkem_poly_sub(&v, &w);
  mlkem_poly_reduce(&v);
  mlkem_poly_tomsg(m, &v);
  wipe(u);
  wipe(s);
  wipe(u_cache);
  wipe(v);
  wipe(w);
}

// The seed is d in the first 32 bytes and z in the last 32. The secret key is laid out as encoded
// s, public key, hash of the public key, z; for K = 3 that is 1152 + 1184 + 32 + 32 = 2400 bytes.
template <int K>
void mlkem_keypair_derand(uint8_t* public_key, uint8_t* secret_key, const uint8_t seed[64]) {
  constexpr size_t kIndcpaSk = kMlKemPolyBytes * K;
  constexpr size_t kPk = mlkem_public_key_bytes(K);
  mlkem_indcpa_keypair<K>(public_key, secret_key, seed);
  OPENSSL_memcpy(secret_key + kIndcpaSk, public_key, kPk);
  mlk_hash_h(secret_key + kIndcpaSk + kPk, public_key, kPk);
  OPENSSL_memcpy(secret_key + kIndcpaSk + kPk + 32, seed + 32, 32);
}

template <int K>
int mlkem_enc_derand(uint8_t* ciphertext, uint8_t shared_secret[32], const uint8_t* public_key,
                     const uint8_t m[32]) {
  constexpr size_t kPk = mlkem_public_key_bytes(K);
  // The modulus check: every 12-bit value of the key must be below 3329, that is, the
  // key must survive decoding, reduction and encoding unchanged.
  {
    mlk_poly p;
    uint8_t again[kMlKemPolyBytes * K];
    for (int i = 0; i < K; i++) {
      mlkem_poly_frombytes(&p, public_key + kMlKemPolyBytes * i);
      mlkem_poly_reduce(&p);
      mlkem_poly_tobytes(again + kMlKemPolyBytes * i, &p);
    }
    // A stored 3329 would reduce to 0 and encode differently, so the key is refused with -1 before
    // any output is written. The comparison covers the encoded t and not rho, for which any 32
    // bytes are valid.
    const uint8_t differs = mlk_ct_memcmp(again, public_key, sizeof(again));
    wipe(p);
    wipe(again);
    if (differs != 0) {
      return -1;
    }
  }
  uint8_t buf[64];
  uint8_t kr[64];
  OPENSSL_memcpy(buf, m, 32);
  mlk_hash_h(buf + 32, public_key, kPk);
  // Hashes m with the hash of the public key. The first half of kr becomes the shared secret and
  // the second half the encryption coins, so both are bound to this key.
  mlk_hash_g(kr, buf, 64);
  mlkem_indcpa_enc<K>(ciphertext, m, public_key, kr + 32);
  OPENSSL_memcpy(shared_secret, kr, 32);
  wipe(buf);
  wipe(kr);
  return 0;
}

// Returns -1 if the secret key's stored hash does not match its public key. A ciphertext that
// fails re-encryption still returns 0, with a secret derived from z, so the caller cannot tell the
// two outcomes apart from the result code.
template <int K>
int mlkem_decapsulate(uint8_t shared_secret[32], const uint8_t* ciphertext,
                      const uint8_t* secret_key) {
  constexpr size_t kIndcpaSk = kMlKemPolyBytes * K;
  constexpr size_t kPk = mlkem_public_key_bytes(K);
  constexpr size_t kCt = mlkem_ciphertext_bytes(K);
  const uint8_t* public_key = secret_key + kIndcpaSk;
  const uint8_t* stored_hash = public_key + kPk;
  const uint8_t* z = stored_hash + 32;
  {
    uint8_t hash[32];
    mlk_hash_h(hash, public_key, kPk);
    const uint8_t differs = mlk_ct_memcmp(hash, stored_hash, 32);
    wipe(hash);
    if (differs != 0) {
      return -1;
    }
  }
  uint8_t buf[64];
  uint8_t kr[64];
  uint8_t again[kCt];
  mlkem_indcpa_dec<K>(buf, ciphertext, secret_key);
  // The stored hash was just compared with a fresh one, so it can stand in for hashing the public
  // key again.
  OPENSSL_memcpy(buf + 32, stored_hash, 32);
  mlk_hash_g(kr, buf, 64);
  mlkem_indcpa_enc<K>(again, buf, public_key, kr + 32);
  const uint8_t fail = mlk_ct_memcmp(ciphertext, again, kCt);
  // The rejection secret is computed in both cases and then overwritten with the first half of kr
  // when fail is 0. The work done does not depend on whether the ciphertext matched.
  shake256_two(shared_secret, z, 32, ciphertext, kCt);
  mlk_ct_cmov_zero(shared_secret, kr, fail);
  wipe(buf);
  wipe(kr);
  wipe(again);
  return 0;
}

// The template bodies live in this source file, so these explicit instantiations are what other
// source files link against. A further rank would need its own line here.
#define TAZULC_MLKEM_INSTANCE(K)                                                               \
  template void mlkem_indcpa_keypair<K>(uint8_t*, uint8_t*, const uint8_t*);                   \
  template void mlkem_indcpa_enc<K>(uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*); \
  template void mlkem_indcpa_dec<K>(uint8_t*, const uint8_t*, const uint8_t*);                 \
  template void mlkem_keypair_derand<K>(uint8_t*, uint8_t*, const uint8_t*);                   \
  template int mlkem_enc_derand<K>(uint8_t*, uint8_t*, const uint8_t*, const uint8_t*);        \
  template int mlkem_decapsulate<K>(uint8_t*, const uint8_t*, const uint8_t*);
TAZULC_MLKEM_INSTANCE(2)
TAZULC_MLKEM_INSTANCE(3)
TAZULC_MLKEM_INSTANCE(4)
#undef TAZULC_MLKEM_INSTANCE

void mlkem512_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]) {
  mlkem_keypair_derand<2>(pk, sk, seed);
}
void mlkem768_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]) {
  mlkem_keypair_derand<3>(pk, sk, seed);
}
void mlkem1024_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]) {
  mlkem_keypair_derand<4>(pk, sk, seed);
}
// The argument called seed is the message m of mlkem_enc_derand, 32 bytes, unlike the 64-byte seed
// of key generation.
int mlkem512_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]) {
  return mlkem_enc_derand<2>(ct, ss, pk, seed);
}
int mlkem768_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]) {
  return mlkem_enc_derand<3>(ct, ss, pk, seed);
}
int mlkem1024_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]) {
  return mlkem_enc_derand<4>(ct, ss, pk, seed);
}
int ml_kem_512_decapsulate_no_self_test(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  return mlkem_decapsulate<2>(ss, ct, sk);
}
int ml_kem_768_decapsulate(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  return mlkem_decapsulate<3>(ss, ct, sk);
}
int ml_kem_1024_decapsulate(uint8_t* ss, const uint8_t* ct, const uint8_t* sk) {
  return mlkem_decapsulate<4>(ss, ct, sk);
}

}  // namespace tazu_lc
