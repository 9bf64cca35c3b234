// Four Keccak-f[1600] permutations at once: one 64-bit lane of each instance in a 256-bit
// vector, the round written once over GCC vector types (AVX2 form) and the portable form
// running the library's single permutation per instance.

#include "crypto/fipsmodule/pq/keccak_x4.h"

#include "crypto/internal.h"
#include "tazu_lc/cpu.h"
#include "tazu_lc/sha3.h"

namespace tazu_lc {

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// Rotation of lane x + 5y (rho).
constexpr int kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                          25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// Where pi moves lane x + 5y: to y + 5 * ((2x + 3y) mod 5).
constexpr int pi_target(int i) {
  const int x = i % 5, y = i / 5;
  return y + 5 * ((2 * x + 3 * y) % 5);
}

typedef uint64_t V4 __attribute__((vector_size(32)));

// Rotation by a constant (vectors are passed by reference: a by-value vector argument
// would change the ABI of these helpers between instruction sets).
template <int N>
__attribute__((always_inline)) inline void rotl(V4& out, const V4& v) {
  if constexpr (N == 0) {
    out = v;
  } else {
    out = (v << N) | (v >> (64 - N));
  }
}

template <int I>
__attribute__((always_inline)) inline void rho_pi(V4* b, const V4* a) {
  rotl<kRho[I]>(b[pi_target(I)], a[I]);
  if constexpr (I + 1 < 25) {
    rho_pi<I + 1>(b, a);
  }
}

// The permutation, inlined into each instruction-set form below (with AVX-512VL the
// compiler turns the rotations into single instructions and the chi step into
// three-input logic).
__attribute__((always_inline)) inline void permute_body(KeccakX4* st) {
  V4 a[25], b[25];
  for (int i = 0; i < 25; i++) {
    __builtin_memcpy(&a[i], st->s[i], 32);
  }
  for (int round = 0; round < 24; round++) {
    V4 c[5], d[5];
    for (int x = 0; x < 5; x++) {
      c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    }
    for (int x = 0; x < 5; x++) {
      rotl<1>(d[x], c[(x + 1) % 5]);
      d[x] ^= c[(x + 4) % 5];
    }
    for (int i = 0; i < 25; i++) {
      a[i] ^= d[i % 5];
    }
    rho_pi<0>(b, a);
    for (int y = 0; y < 25; y += 5) {
      for (int x = 0; x < 5; x++) {
        a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
      }
    }
    const uint64_t rc = kRoundConstants[round];
    a[0] ^= V4{rc, rc, rc, rc};
  }
  for (int i = 0; i < 25; i++) {
    __builtin_memcpy(st->s[i], &a[i], 32);
  }
}

}  // namespace

__attribute__((target("avx2"))) void keccak_x4_permute_avx2(KeccakX4* st) { permute_body(st); }

__attribute__((target("avx2,avx512f,avx512vl"))) void keccak_x4_permute_avx512(KeccakX4* st) {
  permute_body(st);
}

void keccak_x4_permute_nohw(KeccakX4* st) {
  for (int j = 0; j < 4; j++) {
    uint64_t lanes[5][5];
    for (int i = 0; i < 25; i++) {
      lanes[i / 5][i % 5] = st->s[i][j];
    }
    KeccakF1600(lanes);
    for (int i = 0; i < 25; i++) {
      st->s[i][j] = lanes[i / 5][i % 5];
    }
  }
}

bool keccak_x4_avx2_capable() { return CRYPTO_is_AVX2_capable(); }
bool keccak_x4_avx512_capable() {
  return CRYPTO_is_AVX2_capable() && CRYPTO_is_AVX512F_capable() && CRYPTO_is_AVX512VL_capable();
}

void keccak_x4_permute(KeccakX4* st) {
  if (keccak_x4_avx512_capable()) {
    keccak_x4_permute_avx512(st);
  } else if (keccak_x4_avx2_capable()) {
    keccak_x4_permute_avx2(st);
  } else {
    keccak_x4_permute_nohw(st);
  }
}

void keccak_x4_absorb_once(KeccakX4* st, size_t rate, const uint8_t* const in[4], size_t len,
                           uint8_t pad) {
  TAZULC_ASSERT(len < rate && rate % 8 == 0 && rate < 200);
  OPENSSL_memset(st->s, 0, sizeof(st->s));
  st->rate = rate;
  for (int j = 0; j < 4; j++) {
    for (size_t i = 0; i < len; i++) {
      st->s[i / 8][j] ^= uint64_t{in[j][i]} << (8 * (i % 8));
    }
    st->s[len / 8][j] ^= uint64_t{pad} << (8 * (len % 8));
    st->s[(rate - 1) / 8][j] ^= uint64_t{0x80} << (8 * ((rate - 1) % 8));
  }
}

void keccak_x4_squeezeblocks(KeccakX4* st, uint8_t* const out[4], size_t nblocks) {
  const size_t rate = st->rate;
  for (size_t b = 0; b < nblocks; b++) {
    keccak_x4_permute(st);
    for (int j = 0; j < 4; j++) {
      uint8_t* o = out[j] + b * rate;
      for (size_t w = 0; w < rate / 8; w++) {
        CRYPTO_store_u64_le(o + 8 * w, st->s[w][j]);
      }
    }
  }
}

}  // namespace tazu_lc
