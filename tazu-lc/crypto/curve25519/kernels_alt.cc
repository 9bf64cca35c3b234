// The "_alt" kernel forms (MUL/ADC multiplications, any x86-64 processor), and the
// single-form kernels.

#include "crypto/curve25519/kernels.h"
#include "crypto/curve25519/mul_alt.h"

namespace tazu_lc {

void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  x25519_ladder<MulAdc>(res, scalar, point);
}
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32],
                                const uint8_t point[32]) {
  x25519_ladder<MulAdc>(res, scalar, point);
}
void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4]) {
  x25519_base<MulAdc>(res, scalar);
}
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32]) {
  x25519_base<MulAdc>(res, scalar);
}
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]) {
  madd_n25519<MulAdc>(z, x, y, c);
}
uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32]) {
  return ed_decode<MulAdc>(z, c);
}
void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4]) {
  ed_scalarmulbase<MulAdc>(res, scalar);
}
void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4],
                                      const uint64_t point[8], const uint64_t bscalar[4]) {
  ed_scalarmuldouble<MulAdc>(res, scalar, point, bscalar);
}

// The single-form kernels live here too: they multiply nothing form-specific.
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) {
  u64 t[4];
  std::memcpy(t, x, 32);
  neg_p25519(t, t);
  std::memcpy(z, t, 32);
}

// Reduces a k-word little-endian number. Under four words the value is below 2^192, already
// smaller than the roughly 2^252 modulus, so it is just zero-extended; k = 0 gives zero and never
// reads x.
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x) {
  u64 r[4] = {0, 0, 0, 0};
  if (k < 4) {
    for (uint64_t i = 0; i < k; i++) r[i] = x[i];
  } else {
    // The top four words are reduced first, then the lower words enter from the most significant
    // down. With k = 6 this takes x[2] to x[5], then x[1], then x[0]; with k = 4 the loop body
    // never runs.
    n25519_top_reduce(r, x + (k - 4));
    for (uint64_t i = k - 4; i-- > 0;) n25519_word_in(r, x[i]);
  }
  std::memcpy(z, r, 32);
}

// Point layout is x in p[0] to p[3] and y in p[4] to p[7]. The output is y with its top bit
// replaced by the lowest bit of x, which is the sign only if x is fully reduced; no reduction
// happens here.
void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) {
  u64 out[4] = {p[4], p[5], p[6], (p[7] & ~kTop) | (p[0] << 63)};
  std::memcpy(z, out, 32);
}

}  // namespace tazu_lc
