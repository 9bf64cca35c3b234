// The plain-named kernel forms (MULX/ADCX/ADOX multiplications). Entered only when the
// capability words report BMI2 and ADX.

#include "crypto/curve25519/kernels.h"
#include "crypto/curve25519/mul_bmi2_adx.h"

namespace tazu_lc {

// This is the same ladder template as the _alt form with only the multiplication policy changed,
// so a change to the algorithm belongs in the template and reaches both. MULX, ADCX and ADOX raise
// an invalid-opcode fault on a processor without them, hence the capability check before entry.
void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4]) {
  x25519_ladder<MulxAdx>(res, scalar, point);
}
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32]) {
  x25519_ladder<MulxAdx>(res, scalar, point);
}
void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4]) {
  x25519_base<MulxAdx>(res, scalar);
}
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32]) {
  x25519_base<MulxAdx>(res, scalar);
}
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                        const uint64_t c[4]) {
  madd_n25519<MulxAdx>(z, x, y, c);
}
// The status word from the template is passed through unchanged, so both forms must keep reporting
// success and failure alike.
uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) {
  return ed_decode<MulxAdx>(z, c);
}
void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4]) {
  ed_scalarmulbase<MulxAdx>(res, scalar);
}
void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4],
                                  const uint64_t point[8], const uint64_t bscalar[4]) {
  ed_scalarmuldouble<MulxAdx>(res, scalar, point, bscalar);
}

}  // namespace tazu_lc
