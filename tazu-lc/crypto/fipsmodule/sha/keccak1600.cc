// The Keccak-f[1600] permutation and the bare sponge (FIPS 202).

#include "crypto/fipsmodule/sha/internal.h"
#include "crypto/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

alignas(64) constexpr uint64_t iotas[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808aull, 0x8000000080008000ull,
    0x000000000000808bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000aull,
    0x000000008000808bull, 0x800000000000008bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800aull, 0x800000008000000aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

#define TAZULC_KECCAK_INLINE inline __attribute__((always_inline))

// The 25 lanes as named values, so that a round's lanes can live in registers: lane
// (x, y) is <row><column>, rows b, g, k, m, s for y = 0..4 and columns a, e, i, o, u for
// x = 0..4. Its index in A[5][5] and in the byte stream is 5y + x.
struct Lanes {
  uint64_t ba, be, bi, bo, bu;
  uint64_t ga, ge, gi, go, gu;
  uint64_t ka, ke, ki, ko, ku;
  uint64_t ma, me, mi, mo, mu;
  uint64_t sa, se, si, so, su;
};

// The lanes in state order, for the loops that load, store and absorb.
constexpr uint64_t Lanes::*kLaneOrder[25] = {
    &Lanes::ba, &Lanes::be, &Lanes::bi, &Lanes::bo, &Lanes::bu, &Lanes::ga, &Lanes::ge,
    &Lanes::gi, &Lanes::go, &Lanes::gu, &Lanes::ka, &Lanes::ke, &Lanes::ki, &Lanes::ko,
    &Lanes::ku, &Lanes::ma, &Lanes::me, &Lanes::mi, &Lanes::mo, &Lanes::mu, &Lanes::sa,
    &Lanes::se, &Lanes::si, &Lanes::so, &Lanes::su};

// χ on one row, in one of two representations.
//
// Plain: each output is b0 ^ (~b1 & b2), one and-not where BMI1 has it.
//
// Complemented: the lanes at (x, y) = (1, 0), (2, 0), (3, 1), (2, 2), (2, 3), (0, 4) are
// kept complemented between rounds. Writing a ^ (~b & c) with its inputs and its output
// in their stored forms then needs one NOT per row instead of five (for each output lane
// the complement pattern of its three inputs decides which of b | c, b & c, ~b & c, ...
// gives the stored result), which pays where there is no and-not.
template <bool kComplemented, int kRow>
TAZULC_KECCAK_INLINE void chi(uint64_t b0, uint64_t b1, uint64_t b2, uint64_t b3, uint64_t b4,
                              uint64_t& e0, uint64_t& e1, uint64_t& e2, uint64_t& e3,
                              uint64_t& e4) {
  if constexpr (!kComplemented) {
    e0 = b0 ^ (~b1 & b2);
    e1 = b1 ^ (~b2 & b3);
    e2 = b2 ^ (~b3 & b4);
    e3 = b3 ^ (~b4 & b0);
    e4 = b4 ^ (~b0 & b1);
  } else if constexpr (kRow == 0) {
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (~b2 | b3);
    e2 = b2 ^ (b3 & b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (kRow == 1) {
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (b2 & b3);
    e2 = b2 ^ (b3 | ~b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (kRow == 2) {
    e0 = b0 ^ (b1 | b2);
    e1 = b1 ^ (b2 & b3);
    e2 = b2 ^ (~b3 & b4);
    e3 = ~b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  } else if constexpr (kRow == 3) {
    e0 = b0 ^ (b1 & b2);
    e1 = b1 ^ (b2 | b3);
    e2 = b2 ^ (~b3 | b4);
    e3 = ~b3 ^ (b4 & b0);
    e4 = b4 ^ (b0 | b1);
  } else {
    e0 = b0 ^ (~b1 & b2);
    e1 = ~b1 ^ (b2 | b3);
    e2 = b2 ^ (b3 & b4);
    e3 = b3 ^ (b4 | b0);
    e4 = b4 ^ (b0 & b1);
  }
}

TAZULC_KECCAK_INLINE uint64_t rotl(uint64_t v, int n) { return CRYPTO_rotl_u64(v, n); }

// Column parities of all five rows.
struct Parity {
  uint64_t a, e, i, o, u;
};

TAZULC_KECCAK_INLINE Parity parity_of(const Lanes& s) {
  return {s.ba ^ s.ga ^ s.ka ^ s.ma ^ s.sa, s.be ^ s.ge ^ s.ke ^ s.me ^ s.se,
          s.bi ^ s.gi ^ s.ki ^ s.mi ^ s.si, s.bo ^ s.go ^ s.ko ^ s.mo ^ s.so,
          s.bu ^ s.gu ^ s.ku ^ s.mu ^ s.su};
}

// One round from `s` into `t`. `c` holds the column parities of `s` on entry and those of
// `t` on return: each output row is folded in as it is made, so no lane is read twice.
// Writing into a second set of lanes makes π free: each output row gathers its five input
// lanes directly, and the next round reads the result back from there.
template <bool kComplemented>
TAZULC_KECCAK_INLINE void round(const Lanes& s, Lanes& t, Parity& c, uint64_t rc) {
  const uint64_t da = c.u ^ rotl(c.e, 1);
  const uint64_t de = c.a ^ rotl(c.i, 1);
  const uint64_t di = c.e ^ rotl(c.o, 1);
  const uint64_t do_ = c.i ^ rotl(c.u, 1);
  const uint64_t du = c.o ^ rotl(c.a, 1);

  chi<kComplemented, 0>(s.ba ^ da, rotl(s.ge ^ de, 44), rotl(s.ki ^ di, 43), rotl(s.mo ^ do_, 21),
                        rotl(s.su ^ du, 14), t.ba, t.be, t.bi, t.bo, t.bu);
  t.ba ^= rc;
  c = {t.ba, t.be, t.bi, t.bo, t.bu};

  chi<kComplemented, 1>(rotl(s.bo ^ do_, 28), rotl(s.gu ^ du, 20), rotl(s.ka ^ da, 3),
                        rotl(s.me ^ de, 45), rotl(s.si ^ di, 61), t.ga, t.ge, t.gi, t.go, t.gu);
  c.a ^= t.ga, c.e ^= t.ge, c.i ^= t.gi, c.o ^= t.go, c.u ^= t.gu;

  chi<kComplemented, 2>(rotl(s.be ^ de, 1), rotl(s.gi ^ di, 6), rotl(s.ko ^ do_, 25),
                        rotl(s.mu ^ du, 8), rotl(s.sa ^ da, 18), t.ka, t.ke, t.ki, t.ko, t.ku);
  c.a ^= t.ka, c.e ^= t.ke, c.i ^= t.ki, c.o ^= t.ko, c.u ^= t.ku;

  chi<kComplemented, 3>(rotl(s.bu ^ du, 27), rotl(s.ga ^ da, 36), rotl(s.ke ^ de, 10),
                        rotl(s.mi ^ di, 15), rotl(s.so ^ do_, 56), t.ma, t.me, t.mi, t.mo, t.mu);
  c.a ^= t.ma, c.e ^= t.me, c.i ^= t.mi, c.o ^= t.mo, c.u ^= t.mu;

  chi<kComplemented, 4>(rotl(s.bi ^ di, 62), rotl(s.go ^ do_, 55), rotl(s.ku ^ du, 39),
                        rotl(s.ma ^ da, 41), rotl(s.se ^ de, 2), t.sa, t.se, t.si, t.so, t.su);
  c.a ^= t.sa, c.e ^= t.se, c.i ^= t.si, c.o ^= t.so, c.u ^= t.su;
}

// Two rounds per pass, the second writing back into the first's input. Unrolling all
// twelve passes measured no faster and is several times the code.
template <bool kComplemented>
TAZULC_KECCAK_INLINE void permute(Lanes& s) {
  Lanes t;
  Parity c = parity_of(s);
#pragma GCC unroll 1
  for (int i = 0; i < 24; i += 2) {
    round<kComplemented>(s, t, c, iotas[i]);
    round<kComplemented>(t, s, c, iotas[i + 1]);
  }
}

// The stored form of a lane: complemented at the six lanes the complemented χ expects.
template <bool kComplemented>
TAZULC_KECCAK_INLINE uint64_t stored(uint64_t v, int index) {
  if constexpr (kComplemented) {
    if (index == 1 || index == 2 || index == 8 || index == 12 || index == 17 || index == 20) {
      return ~v;
    }
  }
  return v;
}

template <bool kComplemented>
TAZULC_KECCAK_INLINE Lanes load_lanes(const uint64_t A[5][5]) {
  const uint64_t* a = &A[0][0];
  Lanes s;
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) {
    s.*kLaneOrder[i] = stored<kComplemented>(a[i], i);
  }
  return s;
}

template <bool kComplemented>
TAZULC_KECCAK_INLINE void store_lanes(uint64_t A[5][5], const Lanes& s) {
  uint64_t* a = &A[0][0];
#pragma GCC unroll 25
  for (int i = 0; i < 25; i++) {
    a[i] = stored<kComplemented>(s.*kLaneOrder[i], i);
  }
}

// XOR of one block of `w` lanes into the state, straight from the input (which needs no
// alignment); the lane count tests are the same for every block and predicted.
TAZULC_KECCAK_INLINE void xor_block(Lanes& s, const uint8_t* in, size_t w) {
#pragma GCC unroll 25
  for (size_t i = 0; i < 25; i++) {
    if (i < w) {
      s.*kLaneOrder[i] ^= CRYPTO_load_u64_le(in + 8 * i);
    }
  }
}

// Absorbing whole blocks keeps the lanes in their working form from the first block to
// the last: XOR with the input commutes with the complement, so only the ends convert.
template <bool kComplemented>
TAZULC_KECCAK_INLINE size_t absorb_blocks(uint64_t A[5][5], const uint8_t* in, size_t len,
                                          size_t r) {
  if (len < r) {
    return len;
  }
  const size_t w = r / 8;
  Lanes s = load_lanes<kComplemented>(A);
  while (len >= r) {
    xor_block(s, in, w);
    permute<kComplemented>(s);
    in += r;
    len -= r;
  }
  store_lanes<kComplemented>(A, s);
  return len;
}

template <bool kComplemented>
TAZULC_KECCAK_INLINE void permute_state(uint64_t A[5][5]) {
  Lanes s = load_lanes<kComplemented>(A);
  permute<kComplemented>(s);
  store_lanes<kComplemented>(A, s);
}

#undef TAZULC_KECCAK_INLINE

}  // namespace

// Compiled for BMI1/BMI2, the plain χ: and-not does in one three-operand instruction what
// the complemented form spends a NOT and often a register copy on, and rorx rotates
// without overwriting its source. Without BMI1 the complemented form is the faster.
__attribute__((target("bmi,bmi2"))) size_t keccak1600_absorb_bmi2(uint64_t A[5][5],
                                                                  const uint8_t* in, size_t len,
                                                                  size_t r) {
  return absorb_blocks<false>(A, in, len, r);
}

__attribute__((target("bmi,bmi2"))) void keccak1600_permute_bmi2(uint64_t A[5][5]) {
  permute_state<false>(A);
}

size_t keccak1600_absorb_nohw(uint64_t A[5][5], const uint8_t* in, size_t len, size_t r) {
  return absorb_blocks<true>(A, in, len, r);
}

void keccak1600_permute_nohw(uint64_t A[5][5]) { permute_state<true>(A); }

void KeccakF1600(uint64_t A[5][5]) {
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_BMI2_capable()) {
    keccak1600_permute_bmi2(A);
    return;
  }
  keccak1600_permute_nohw(A);
}

size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t* in, size_t len, size_t r) {
  TAZULC_ASSERT(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_BMI2_capable()) {
    return keccak1600_absorb_bmi2(A, in, len, r);
  }
  return keccak1600_absorb_nohw(A, in, len, r);
}
void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t* out, size_t len, size_t r, int continuing) {
  TAZULC_ASSERT(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  const uint64_t* lanes = &A[0][0];
  bool permute = continuing != 0;
  while (len != 0) {
    if (permute) {
      KeccakF1600(A);
    }
    permute = true;
    const size_t n = len < r ? len : r;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      CRYPTO_store_u64_le(out + i, lanes[i / 8]);
    }
    if (i < n) {
      uint64_t lane = lanes[i / 8];
      for (; i < n; i++) {
        out[i] = static_cast<uint8_t>(lane);
        lane >>= 8;
      }
    }
    out += n;
    len -= n;
  }
}

}  // namespace tazu_lc
