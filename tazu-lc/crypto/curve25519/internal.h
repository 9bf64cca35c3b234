// Curve25519 kernels: arithmetic modulo p = 2^255 - 19 and modulo the group order
// n = 2^252 + 27742317777372353535851937790883648493, the X25519 Montgomery ladder, and
// the edwards25519 point encoding and scalar multiplications under Ed25519.
//
// Conventions every kernel follows:
// - Numbers are little-endian 64-bit words; on this platform that is also the
//   little-endian byte string, so a word kernel and its "_byte" name take the same
//   memory. Inputs are copied before anything is written, so an output may be the very
//   buffer of an input (never a partly overlapping one).
// - No branch and no memory address depends on a secret value.
// - A kernel with multiplications has two forms with bit-identical results: the
//   plain-named form multiplies with MULX and two carry chains (ADCX/ADOX) and needs
//   BMI2 and ADX; the "_alt" twin uses MUL/ADC and runs on any x86-64 processor.
//   curve25519_use_bmi2_adx() is the choice callers make on every call.
#pragma once

#include "tazu_lc/base.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

// True when the capability words allow the MULX/ADCX/ADOX kernel forms.
inline bool curve25519_use_bmi2_adx() { return (OPENSSL_ia32cap_P[2] & 0x80100u) == 0x80100u; }

// z = (-x) mod p for x <= p. Single form.
void bignum_neg_p25519(uint64_t z[4], const uint64_t x[4]) TAZULC_EXPORT(bignum_neg_p25519);

// X25519(scalar, point) of RFC 7748, with the scalar's fixed bits and the point's top
// bit applied inside: any 32-byte strings are accepted. Small-order points give 0.
void curve25519_x25519(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4])
    TAZULC_EXPORT(curve25519_x25519);
void curve25519_x25519_alt(uint64_t res[4], const uint64_t scalar[4], const uint64_t point[4])
    TAZULC_EXPORT(curve25519_x25519_alt);
void curve25519_x25519_byte(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    TAZULC_EXPORT(curve25519_x25519_byte);
void curve25519_x25519_byte_alt(uint8_t res[32], const uint8_t scalar[32], const uint8_t point[32])
    TAZULC_EXPORT(curve25519_x25519_byte_alt);

// X25519(scalar, 9) from the fixed table of base-point multiples, clamping built in.
void curve25519_x25519base(uint64_t res[4], const uint64_t scalar[4])
    TAZULC_EXPORT(curve25519_x25519base);
void curve25519_x25519base_alt(uint64_t res[4], const uint64_t scalar[4])
    TAZULC_EXPORT(curve25519_x25519base_alt);
void curve25519_x25519base_byte(uint8_t res[32], const uint8_t scalar[32])
    TAZULC_EXPORT(curve25519_x25519base_byte);
void curve25519_x25519base_byte_alt(uint8_t res[32], const uint8_t scalar[32])
    TAZULC_EXPORT(curve25519_x25519base_byte_alt);

// z = x mod n for a k-word x (any k, 0 included). Single form.
void bignum_mod_n25519(uint64_t z[4], uint64_t k, const uint64_t* x)
    TAZULC_EXPORT(bignum_mod_n25519);
// z = (x * y + c) mod n.
void bignum_madd_n25519(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                        const uint64_t c[4]) TAZULC_EXPORT(bignum_madd_n25519);
void bignum_madd_n25519_alt(uint64_t z[4], const uint64_t x[4], const uint64_t y[4],
                            const uint64_t c[4]) TAZULC_EXPORT(bignum_madd_n25519_alt);

// Affine edwards25519 points are eight words: x (fully reduced), then y.
// Encoding: y with the low bit of x in bit 255. Single form.
void edwards25519_encode(uint8_t z[32], const uint64_t p[8]) TAZULC_EXPORT(edwards25519_encode);
// Decoding with the checks of RFC 8032: 0 and the point in z on success; 1 for y >= p,
// for a y without a matching x, and for x = 0 with the sign bit set (z is written all
// the same, y as read with bit 255 cleared).
uint64_t edwards25519_decode(uint64_t z[8], const uint8_t c[32]) TAZULC_EXPORT(edwards25519_decode);
uint64_t edwards25519_decode_alt(uint64_t z[8], const uint8_t c[32])
    TAZULC_EXPORT(edwards25519_decode_alt);

// res = (scalar mod n) * B as an affine point, for any 256-bit scalar.
void edwards25519_scalarmulbase(uint64_t res[8], const uint64_t scalar[4])
    TAZULC_EXPORT(edwards25519_scalarmulbase);
void edwards25519_scalarmulbase_alt(uint64_t res[8], const uint64_t scalar[4])
    TAZULC_EXPORT(edwards25519_scalarmulbase_alt);

// res = scalar * point + bscalar * B as an affine point, for any 256-bit scalars and a
// point of the curve (coordinates need not be reduced; the curve is not checked).
void edwards25519_scalarmuldouble(uint64_t res[8], const uint64_t scalar[4],
                                  const uint64_t point[8], const uint64_t bscalar[4])
    TAZULC_EXPORT(edwards25519_scalarmuldouble);
void edwards25519_scalarmuldouble_alt(uint64_t res[8], const uint64_t scalar[4],
                                      const uint64_t point[8], const uint64_t bscalar[4])
    TAZULC_EXPORT(edwards25519_scalarmuldouble_alt);

// Fixed data, generated at build time (curve25519_tables.cc in the build folder). Points
// (x, y) of the table are stored in the precomputed form (y - x, y + x, 2*d*x*y), twelve
// words each, every element below p.
//
// Block k (k = 0 ... 63) of kCurve25519BaseTable holds j * 2^(4k) * B for j = 1 ... 8.
// The edwards25519 multiplications use blocks 0 to 62 (block 0, the first eight
// multiples of B, is also the fixed table of the double multiplication); the X25519
// fixed-base multiplication uses blocks 1 to 63.
inline constexpr int kCurve25519TableBlocks = 64;
extern const uint64_t kCurve25519BaseTable[kCurve25519TableBlocks * 8 * 12];
// Starting points as (x, y, x*y): 2^254 * B and (2^254 + 8) * B for X25519, 2^251 * B for
// the edwards25519 fixed-base multiplication.
extern const uint64_t kCurve25519Base2p254[12];
extern const uint64_t kCurve25519Base2p254Plus8[12];
extern const uint64_t kCurve25519Base2p251[12];

}  // namespace tazu_lc
