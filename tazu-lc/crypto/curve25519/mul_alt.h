// The "_alt" multiplication policy: plain MUL and ADC through 128-bit products, for any
// x86-64 processor. Bit-identical to the MULX/ADCX/ADOX policy of mul_bmi2_adx.h.
#pragma once

#include "crypto/curve25519/field.h"

namespace tazu_lc {
namespace {

struct MulAdc {
  // Full product, column by column into a three-word accumulator.
  static inline void mul8(u64 z[8], const u64 x[4], const u64 y[4]) {
    u64 a0 = 0, a1 = 0, a2 = 0;
    for (int col = 0; col < 7; col++) {
      const int lo = col < 4 ? 0 : col - 3;
      const int hi = col < 4 ? col : 3;
      for (int i = lo; i <= hi; i++) {
        const u128 p = static_cast<u128>(x[i]) * y[col - i];
        u64 c = 0;
        a0 = adc(a0, static_cast<u64>(p), c);
        a1 = adc(a1, static_cast<u64>(p >> 64), c);
        a2 += c;
      }
      z[col] = a0;
      a0 = a1, a1 = a2, a2 = 0;
    }
    z[7] = a0;
  }

  // Square: the six cross products doubled, plus the four diagonal squares.
  static inline void sqr8(u64 z[8], const u64 x[4]) {
    u64 c[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; i++) {
      u64 carry = 0;
      for (int j = i + 1; j < 4; j++) {
        const u128 p = static_cast<u128>(x[i]) * x[j] + c[i + j] + carry;
        c[i + j] = static_cast<u64>(p);
        carry = static_cast<u64>(p >> 64);
      }
      c[i + 4] = carry;
    }
    u64 carry = 0;
    for (int i = 0; i < 4; i++) {
      const u128 d = static_cast<u128>(x[i]) * x[i];
      const u64 lo2 = (c[2 * i] << 1) | (i == 0 ? 0 : c[2 * i - 1] >> 63);
      const u64 hi2 = (c[2 * i + 1] << 1) | (c[2 * i] >> 63);
      z[2 * i] = adc(lo2, static_cast<u64>(d), carry);
      z[2 * i + 1] = adc(hi2, static_cast<u64>(d >> 64), carry);
    }
  }

  static inline void mul5(u64 z[5], const u64 x[4], const u64 y[4]) {
    u64 h[8];
    mul8(h, x, y);
    fold38(z, h);
  }
  static inline void mul(u64 z[4], const u64 x[4], const u64 y[4]) {
    u64 h[8], f[5];
    mul8(h, x, y);
    fold38(f, h);
    fold255(z, f);
  }
  static inline void sqr(u64 z[4], const u64 x[4]) {
    u64 h[8], f[5];
    sqr8(h, x);
    fold38(f, h);
    fold255(z, f);
  }
};

}  // namespace
}  // namespace tazu_lc
