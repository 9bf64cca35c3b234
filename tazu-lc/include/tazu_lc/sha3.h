// The Keccak sponge, SHA-3 and SHAKE (FIPS 202).
//
// The sponge operations are an interface of their own: the digest descriptors use them,
// and so do callers that absorb, pad and squeeze by hand.
#pragma once

#include "tazu_lc/base.h"

namespace tazu_lc {

inline constexpr size_t kKeccakMaxRate = 168;
inline constexpr size_t kShake128Rate = 168;
inline constexpr size_t kShake256Rate = 136;

enum : uint8_t {
  kKeccakPhaseAbsorb = 0,
  kKeccakPhaseSqueeze = 1,
  kKeccakPhaseFinished = 2,
};

struct KECCAK1600_CTX {
  uint64_t A[5][5];
  size_t rate;
  size_t output_size;
  size_t buffer_count;
  uint8_t buffer[kKeccakMaxRate];
  uint8_t pad_byte;
  uint8_t phase;
};

int(SHA3_Init)(KECCAK1600_CTX* ctx, size_t bit_len) TAZULC_EXPORT(SHA3_Init);
int(SHAKE_Init)(KECCAK1600_CTX* ctx, size_t rate) TAZULC_EXPORT(SHAKE_Init);
// 0 once output has started.
int(FIPS202_Update)(KECCAK1600_CTX* ctx, const void* data, size_t len)
    TAZULC_EXPORT(FIPS202_Update);
// Pads and absorbs the last block; leaves the phase at absorbing, so the next squeeze
// takes the current lanes as its first block.
int(FIPS202_Finalize)(KECCAK1600_CTX* ctx) TAZULC_EXPORT(FIPS202_Finalize);
// Writes the fixed-length SHA-3 digest and ends the state.
int(SHA3_Final)(uint8_t* out, KECCAK1600_CTX* ctx) TAZULC_EXPORT(SHA3_Final);
// One-shot extendable output: `len` bytes, then the state is finished.
int(SHAKE_Final)(uint8_t* out, KECCAK1600_CTX* ctx, size_t len) TAZULC_EXPORT(SHAKE_Final);
// Incremental extendable output; any split of the output gives the same stream.
int(SHAKE_Squeeze)(uint8_t* out, KECCAK1600_CTX* ctx, size_t len) TAZULC_EXPORT(SHAKE_Squeeze);

// The bare sponge. `rate` is a multiple of 8 below 200.
size_t(Keccak1600_Absorb)(uint64_t A[5][5], const uint8_t* in, size_t len, size_t rate)
    TAZULC_EXPORT(Keccak1600_Absorb);
void(Keccak1600_Squeeze)(uint64_t A[5][5], uint8_t* out, size_t len, size_t rate, int continuing)
    TAZULC_EXPORT(Keccak1600_Squeeze);
void(KeccakF1600)(uint64_t A[5][5]) TAZULC_EXPORT(KeccakF1600);

}  // namespace tazu_lc
