// The Keccak-f[1600] permutation and the bare sponge (FIPS 202).

#include "tazu_lc/sha3.h"

#include "crypto/internal.h"
#include "crypto/fipsmodule/sha/internal.h"
#include "tazu_lc/cpu.h"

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

// ρ offsets, indexed [y][x].
constexpr int kRhotates[5][5] = {
    {0, 1, 62, 28, 27}, {36, 44, 6, 55, 20}, {3, 10, 43, 25, 39},
    {41, 45, 15, 21, 8}, {18, 2, 61, 56, 14}};

// One round from A into R. Writing into a second array makes π free: each output row
// gathers its five input lanes directly, and the next round reads the result back.
//
// The lanes are kept complemented at (x, y) = (1, 0), (2, 0), (3, 1), (2, 2), (2, 3),
// (0, 4) between rounds. In that representation χ needs one NOT per row instead of five:
// for each output lane the complement pattern of its three inputs decides which of
// ~b & c, b | c, ~(b | c), ... gives the (possibly complemented) result.
//
// The per-lane forms below follow from writing χ's a ^ (~b & c) with its inputs and its
// output in their stored (complemented or plain) forms; one lane per row keeps a NOT.
inline __attribute__((always_inline)) void Round(uint64_t R[5][5], const uint64_t A[5][5],
                                                 size_t i) {
  TAZULC_ASSERT(i < (sizeof(iotas) / sizeof(iotas[0])));
  uint64_t C[5], D[5];
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) {
    C[x] = A[0][x] ^ A[1][x] ^ A[2][x] ^ A[3][x] ^ A[4][x];
  }
#pragma GCC unroll 5
  for (int x = 0; x < 5; x++) {
    D[x] = C[(x + 4) % 5] ^ CRYPTO_rotl_u64(C[(x + 1) % 5], 1);
  }

  uint64_t B[5];
  // Row 0.
  B[0] = A[0][0] ^ D[0];
  B[1] = CRYPTO_rotl_u64(A[1][1] ^ D[1], kRhotates[1][1]);
  B[2] = CRYPTO_rotl_u64(A[2][2] ^ D[2], kRhotates[2][2]);
  B[3] = CRYPTO_rotl_u64(A[3][3] ^ D[3], kRhotates[3][3]);
  B[4] = CRYPTO_rotl_u64(A[4][4] ^ D[4], kRhotates[4][4]);
  R[0][0] = B[0] ^ (B[1] | B[2]) ^ iotas[i];
  R[0][1] = B[1] ^ (~B[2] | B[3]);
  R[0][2] = B[2] ^ (B[3] & B[4]);
  R[0][3] = B[3] ^ (B[4] | B[0]);
  R[0][4] = B[4] ^ (B[0] & B[1]);

  // Row 1.
  B[0] = CRYPTO_rotl_u64(A[0][3] ^ D[3], kRhotates[0][3]);
  B[1] = CRYPTO_rotl_u64(A[1][4] ^ D[4], kRhotates[1][4]);
  B[2] = CRYPTO_rotl_u64(A[2][0] ^ D[0], kRhotates[2][0]);
  B[3] = CRYPTO_rotl_u64(A[3][1] ^ D[1], kRhotates[3][1]);
  B[4] = CRYPTO_rotl_u64(A[4][2] ^ D[2], kRhotates[4][2]);
  R[1][0] = B[0] ^ (B[1] | B[2]);
  R[1][1] = B[1] ^ (B[2] & B[3]);
  R[1][2] = B[2] ^ (B[3] | ~B[4]);
  R[1][3] = B[3] ^ (B[4] | B[0]);
  R[1][4] = B[4] ^ (B[0] & B[1]);

  // Row 2.
  B[0] = CRYPTO_rotl_u64(A[0][1] ^ D[1], kRhotates[0][1]);
  B[1] = CRYPTO_rotl_u64(A[1][2] ^ D[2], kRhotates[1][2]);
  B[2] = CRYPTO_rotl_u64(A[2][3] ^ D[3], kRhotates[2][3]);
  B[3] = CRYPTO_rotl_u64(A[3][4] ^ D[4], kRhotates[3][4]);
  B[4] = CRYPTO_rotl_u64(A[4][0] ^ D[0], kRhotates[4][0]);
  R[2][0] = B[0] ^ (B[1] | B[2]);
  R[2][1] = B[1] ^ (B[2] & B[3]);
  R[2][2] = B[2] ^ (~B[3] & B[4]);
  R[2][3] = ~B[3] ^ (B[4] | B[0]);
  R[2][4] = B[4] ^ (B[0] & B[1]);

  // Row 3.
  B[0] = CRYPTO_rotl_u64(A[0][4] ^ D[4], kRhotates[0][4]);
  B[1] = CRYPTO_rotl_u64(A[1][0] ^ D[0], kRhotates[1][0]);
  B[2] = CRYPTO_rotl_u64(A[2][1] ^ D[1], kRhotates[2][1]);
  B[3] = CRYPTO_rotl_u64(A[3][2] ^ D[2], kRhotates[3][2]);
  B[4] = CRYPTO_rotl_u64(A[4][3] ^ D[3], kRhotates[4][3]);
  R[3][0] = B[0] ^ (B[1] & B[2]);
  R[3][1] = B[1] ^ (B[2] | B[3]);
  R[3][2] = B[2] ^ (~B[3] | B[4]);
  R[3][3] = ~B[3] ^ (B[4] & B[0]);
  R[3][4] = B[4] ^ (B[0] | B[1]);

  // Row 4.
  B[0] = CRYPTO_rotl_u64(A[0][2] ^ D[2], kRhotates[0][2]);
  B[1] = CRYPTO_rotl_u64(A[1][3] ^ D[3], kRhotates[1][3]);
  B[2] = CRYPTO_rotl_u64(A[2][4] ^ D[4], kRhotates[2][4]);
  B[3] = CRYPTO_rotl_u64(A[3][0] ^ D[0], kRhotates[3][0]);
  B[4] = CRYPTO_rotl_u64(A[4][1] ^ D[1], kRhotates[4][1]);
  R[4][0] = B[0] ^ (~B[1] & B[2]);
  R[4][1] = ~B[1] ^ (B[2] | B[3]);
  R[4][2] = B[2] ^ (B[3] & B[4]);
  R[4][3] = B[3] ^ (B[4] | B[0]);
  R[4][4] = B[4] ^ (B[0] & B[1]);
}

constexpr int kComplementedLanes[6][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 2}, {3, 2}, {4, 0}};

inline void complement_lanes(uint64_t A[5][5]) {
  for (const auto &lane : kComplementedLanes) {
    A[lane[0]][lane[1]] = ~A[lane[0]][lane[1]];
  }
}

// Twelve double rounds on lanes already in the complemented form.
inline __attribute__((always_inline)) void permute_complemented(uint64_t A[5][5]) {
  uint64_t T[5][5];
  for (size_t i = 0; i < 24; i += 2) {
    Round(T, A, i);
    Round(A, T, i + 1);
  }
}

// Absorbing whole blocks keeps the lanes complemented from the first block to the last:
// XOR with the input commutes with the complement, so only the ends convert.
inline __attribute__((always_inline)) size_t absorb_blocks(uint64_t A[5][5], const uint8_t *in,
                                                           size_t len, size_t r) {
  uint64_t *lanes = &A[0][0];
  const size_t w = r / 8;
  if (len < r) {
    return len;
  }
  complement_lanes(A);
  while (len >= r) {
    for (size_t i = 0; i < w; i++) {
      lanes[i] ^= CRYPTO_load_u64_le(in + 8 * i);
    }
    permute_complemented(A);
    in += r;
    len -= r;
  }
  complement_lanes(A);
  return len;
}

}  // namespace

// The same code compiled for BMI1/BMI2, whose three-operand rotate (rorx) and and-not
// save a register copy per lane.
__attribute__((target("bmi,bmi2"))) size_t keccak1600_absorb_bmi2(uint64_t A[5][5],
                                                                 const uint8_t *in, size_t len,
                                                                 size_t r) {
  return absorb_blocks(A, in, len, r);
}

size_t keccak1600_absorb_nohw(uint64_t A[5][5], const uint8_t *in, size_t len, size_t r) {
  return absorb_blocks(A, in, len, r);
}

void KeccakF1600(uint64_t A[5][5]) {
  complement_lanes(A);
  permute_complemented(A);
  complement_lanes(A);
}

size_t Keccak1600_Absorb(uint64_t A[5][5], const uint8_t *in, size_t len, size_t r) {
  TAZULC_ASSERT(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  if (CRYPTO_is_BMI1_capable() && CRYPTO_is_BMI2_capable()) {
    return keccak1600_absorb_bmi2(A, in, len, r);
  }
  return keccak1600_absorb_nohw(A, in, len, r);
}

void Keccak1600_Squeeze(uint64_t A[5][5], uint8_t *out, size_t len, size_t r, int continuing) {
  TAZULC_ASSERT(r < (25 * sizeof(A[0][0])) && (r % 8) == 0);
  const uint64_t *lanes = &A[0][0];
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
