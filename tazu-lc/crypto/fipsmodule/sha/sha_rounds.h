// The scalar round functions that the vector kernels share once they have computed the
// message schedule (with the round constants added) into a table.
#pragma once

#include "crypto/internal.h"

namespace tazu_lc {

inline __attribute__((always_inline)) void sha1_rounds_from_schedule(uint32_t *state,
                                                                     const uint32_t wk[80]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#pragma GCC unroll 80
  for (int i = 0; i < 80; i++) {
    uint32_t f;
    if (i < 20) {
      f = ((c ^ d) & b) ^ d;
    } else if (i < 40 || i >= 60) {
      f = b ^ c ^ d;
    } else {
      f = (b & c) | ((b | c) & d);
    }
    const uint32_t t = CRYPTO_rotl_u32(a, 5) + f + e + wk[i];
    e = d;
    d = c;
    c = CRYPTO_rotl_u32(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

inline __attribute__((always_inline)) void sha256_rounds_from_schedule(uint32_t *state,
                                                                       const uint32_t wk[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 64
  for (int i = 0; i < 64; i++) {
    const uint32_t t1 = h + (CRYPTO_rotr_u32(e, 6) ^ CRYPTO_rotr_u32(e, 11) ^ CRYPTO_rotr_u32(e, 25)) +
                        (((f ^ g) & e) ^ g) + wk[i];
    const uint32_t t2 = (CRYPTO_rotr_u32(a, 2) ^ CRYPTO_rotr_u32(a, 13) ^ CRYPTO_rotr_u32(a, 22)) +
                        ((a & b) | ((a | b) & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

inline __attribute__((always_inline)) void sha512_rounds_from_schedule(uint64_t *state,
                                                                       const uint64_t wk[80]) {
  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
#pragma GCC unroll 80
  for (int i = 0; i < 80; i++) {
    const uint64_t t1 = h + (CRYPTO_rotr_u64(e, 14) ^ CRYPTO_rotr_u64(e, 18) ^ CRYPTO_rotr_u64(e, 41)) +
                        (((f ^ g) & e) ^ g) + wk[i];
    const uint64_t t2 = (CRYPTO_rotr_u64(a, 28) ^ CRYPTO_rotr_u64(a, 34) ^ CRYPTO_rotr_u64(a, 39)) +
                        ((a & b) | ((a | b) & c));
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace tazu_lc
