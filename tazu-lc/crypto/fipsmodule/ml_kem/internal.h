// ML-KEM (FIPS 203) internals: the ring arithmetic, sampling, compression and encodings
// shared by the three parameter sets, and the set-specific algorithms. The round-3 Kyber
// KEMs (crypto/kyber) run on the same IND-CPA scheme.
//
// Coefficients are signed 16-bit residues modulo 3329, not kept canonical; each step
// states the range it produces. Polynomials in NTT form keep FIPS 203's order (pairs
// 2i, 2i + 1 modulo X^2 - gamma_i). All functions work on caller memory and allocate
// nothing.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr int kMlKemN = 256;
inline constexpr int kMlKemQ = 3329;
inline constexpr size_t kMlKemPolyBytes = 384;
inline constexpr size_t kMlKemSymBytes = 32;

struct mlk_poly {
  int16_t coeffs[kMlKemN];
};

// cache[i] = b[2i + 1] * gamma_i mod 3329 for a polynomial b in NTT form.
struct mlk_poly_mulcache {
  int16_t coeffs[kMlKemN / 2];
};

// --- arithmetic ---

// 2^16 * 17^BitRev7(i) mod 3329, in -1664..1664.
extern const int16_t mlkem_zetas[128];

int16_t mlkem_montgomery_reduce(int32_t a);
int16_t mlkem_barrett_reduce(int16_t a);
// Barrett reduction, then +3329 for a negative result: 0..3328.
int16_t mlkem_canonical(int16_t a);

void mlkem_poly_ntt(mlk_poly* p);
// Inverse NTT of a base-multiplication result (which carries 2^-16): plain result,
// below 3329 in absolute value.
void mlkem_poly_invntt(mlk_poly* p);
void mlkem_poly_mulcache_compute(mlk_poly_mulcache* cache, const mlk_poly* b);
// r = sum over j < k of a[j] o b[j], times 2^-16, one Montgomery reduction per
// coefficient. a below 4096, b below 8 * 3329 and the cache below 3329 in absolute value.
void mlkem_basemul_acc(mlk_poly* r, const mlk_poly* a, const mlk_poly* b,
                       const mlk_poly_mulcache* cache, int k);
void mlkem_poly_reduce(mlk_poly* p);  // to canonical form
// Multiplies by 2^16 (Montgomery multiplication by 1353): below 3329 in absolute value.
void mlkem_poly_tomont(mlk_poly* p);
void mlkem_poly_add(mlk_poly* r, const mlk_poly* a);
void mlkem_poly_sub(mlk_poly* r, const mlk_poly* a);

// --- sampling ---

// SampleNTT of four 34-byte seeds (rho || two index bytes), each in its own 64-byte slot.
void mlkem_poly_rej_uniform_x4(mlk_poly out[4], const uint8_t seeds[4][64]);
void mlkem_poly_rej_uniform(mlk_poly* out, const uint8_t seed[34]);
// Four SHAKE256 computations of 33-byte inputs, `out_len` (at most 272) bytes each.
void mlk_shake256x4(uint8_t* out0, uint8_t* out1, uint8_t* out2, uint8_t* out3, size_t out_len,
                    const uint8_t in[4][33]);
void mlkem_poly_cbd2(mlk_poly* r, const uint8_t buf[128]);
void mlkem_poly_cbd3(mlk_poly* r, const uint8_t buf[192]);

// --- compression and encodings (inputs canonical, 0..3328) ---

uint32_t mlkem_compress(int d, uint32_t x);
uint32_t mlkem_decompress(int d, uint32_t y);
// Compress_d and ByteEncode_d of a polynomial: 32 * d bytes.
void mlkem_poly_compress(int d, uint8_t* out, const mlk_poly* p);
void mlkem_poly_decompress(int d, mlk_poly* p, const uint8_t* in);
void mlkem_poly_compress_d4(uint8_t out[128], const mlk_poly* p);
void mlkem_poly_tomsg(uint8_t msg[32], const mlk_poly* p);
void mlkem_poly_frommsg(mlk_poly* p, const uint8_t msg[32]);
// ByteEncode12 / ByteDecode12 (decoding gives 0..4095, not reduced).
void mlkem_poly_tobytes(uint8_t out[384], const mlk_poly* p);
void mlkem_poly_frombytes(mlk_poly* p, const uint8_t in[384]);

// --- constant-time byte operations ---

// 0 for equal strings, 0xFF otherwise; always reads all bytes.
uint8_t mlk_ct_memcmp(const uint8_t* a, const uint8_t* b, size_t len);
// dst = src when fail is 0; dst kept otherwise.
void mlk_ct_cmov_zero(uint8_t dst[32], const uint8_t src[32], uint8_t fail);

// --- hashes (one-shot, the Keccak state wiped) ---

void mlk_hash_h(uint8_t out[32], const uint8_t* in, size_t len);  // SHA3-256
void mlk_hash_g(uint8_t out[64], const uint8_t* in, size_t len);  // SHA3-512
void mlk_shake256(uint8_t* out, size_t out_len, const uint8_t* in, size_t len);

// --- the IND-CPA scheme and the KEM, per rank k (2, 3, 4) ---

// The set's sizes.
constexpr size_t mlkem_public_key_bytes(int k) { return 384 * size_t(k) + 32; }
constexpr size_t mlkem_secret_key_bytes(int k) { return 768 * size_t(k) + 96; }
constexpr int mlkem_du(int k) { return k == 4 ? 11 : 10; }
constexpr int mlkem_dv(int k) { return k == 4 ? 5 : 4; }
constexpr int mlkem_eta1(int k) { return k == 2 ? 3 : 2; }
constexpr size_t mlkem_ciphertext_bytes(int k) {
  return 32 * size_t(mlkem_du(k) * k + mlkem_dv(k));
}

// K-PKE key generation from the 32-byte d (hashed as d || k). Writes the public key and
// Encode12(s^).
template <int K>
void mlkem_indcpa_keypair(uint8_t* public_key, uint8_t* indcpa_secret_key, const uint8_t d[32]);
template <int K>
void mlkem_indcpa_enc(uint8_t* ciphertext, const uint8_t m[32], const uint8_t* public_key,
                      const uint8_t coins[32]);
template <int K>
void mlkem_indcpa_dec(uint8_t m[32], const uint8_t* ciphertext, const uint8_t* indcpa_secret_key);

template <int K>
void mlkem_keypair_derand(uint8_t* public_key, uint8_t* secret_key, const uint8_t seed[64]);
template <int K>
int mlkem_enc_derand(uint8_t* ciphertext, uint8_t shared_secret[32], const uint8_t* public_key,
                     const uint8_t m[32]);
template <int K>
int mlkem_decapsulate(uint8_t shared_secret[32], const uint8_t* ciphertext,
                      const uint8_t* secret_key);

// The per-set entry points (results: 0, or -1 for a refused key).
void mlkem512_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]);
void mlkem768_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]);
void mlkem1024_keypair_derand(uint8_t* pk, uint8_t* sk, const uint8_t seed[64]);
int mlkem512_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]);
int mlkem768_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]);
int mlkem1024_enc_derand(uint8_t* ct, uint8_t* ss, const uint8_t* pk, const uint8_t seed[32]);

}  // namespace tazu_lc
