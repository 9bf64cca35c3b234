// Four Keccak-f[1600] sponges side by side, for the samplers of the lattice schemes that
// draw four independent SHAKE streams at once. With AVX2 (or AVX-512VL) the four
// permutations run as one on 256-bit lanes; otherwise the library's single permutation runs four
// times. Either way each instance yields exactly its own FIPS 202 output.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tazu_lc {

// Lane i of instance j is s[i][j] (lane i = x + 5y, FIPS 202's A[x, y]).
struct KeccakX4 {
  alignas(32) uint64_t s[25][4];
  size_t rate;
};

// The permutation of all four instances: the AVX-512VL form, else the AVX2 form, else
// the portable one, as the processor allows.
void keccak_x4_permute(KeccakX4* st);
// The forms, for tests.
void keccak_x4_permute_nohw(KeccakX4* st);
void keccak_x4_permute_avx2(KeccakX4* st);
void keccak_x4_permute_avx512(KeccakX4* st);
bool keccak_x4_avx2_capable();
bool keccak_x4_avx512_capable();

// A fresh state that has absorbed in[j] (len bytes each, below the rate) and the padding
// with domain byte `pad` (0x1F for SHAKE); squeezing starts with a permutation.
void keccak_x4_absorb_once(KeccakX4* st, size_t rate, const uint8_t* const in[4], size_t len,
                           uint8_t pad);
// Whole blocks of output: nblocks * rate bytes to each out[j].
void keccak_x4_squeezeblocks(KeccakX4* st, uint8_t* const out[4], size_t nblocks);

}  // namespace tazu_lc
