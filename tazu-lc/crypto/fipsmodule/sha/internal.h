// Block functions of SHA-1 and SHA-2 and their choice by processor capability.
//
// Every kernel of one hash computes the same compression function; the dispatchers
// read the capability words at each call and take the first kernel they allow, in the
// order listed. The kernels are visible here so that tests can run each one directly.
#pragma once

#include "tazu_lc/base.h"

// The assembly form of the two-block AVX2+BMI2 SHA-256 kernel (sha256_avx2_x86_64.S),
// entered through sha256_block_data_order_avx2.
extern "C" void tazu_lc_sha256_block_data_order_avx2_asm(uint32_t* state, const uint8_t* in,
                                                         size_t num_blocks);
// The same for SHA-512 (sha512_avx2_x86_64.S), entered through
// sha512_block_data_order_avx2.
extern "C" void tazu_lc_sha512_block_data_order_avx2_asm(uint64_t* state, const uint8_t* in,
                                                         size_t num_blocks);

namespace tazu_lc {

enum class Sha1Kernel { kHw, kAvx2, kAvx, kSsse3, kNohw };
enum class Sha256Kernel { kHw, kAvx2, kAvx, kSsse3, kNohw };
enum class Sha512Kernel { kAvx512, kAvx2, kAvx, kNohw };

Sha1Kernel sha1_choose_kernel();
Sha256Kernel sha256_choose_kernel();
Sha512Kernel sha512_choose_kernel();
const char* sha1_kernel_name(Sha1Kernel kernel);
const char* sha256_kernel_name(Sha256Kernel kernel);
const char* sha512_kernel_name(Sha512Kernel kernel);

// Each takes the chaining words, the input (no alignment needed) and a number of
// whole blocks ≥ 1.
void sha1_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha1_block_data_order_nohw(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha1_block_data_order_ssse3(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha1_block_data_order_avx(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha1_block_data_order_avx2(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha1_block_data_order_hw(uint32_t* state, const uint8_t* in, size_t num_blocks);

void sha256_block_data_order(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha256_block_data_order_nohw(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha256_block_data_order_ssse3(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha256_block_data_order_avx(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha256_block_data_order_avx2(uint32_t* state, const uint8_t* in, size_t num_blocks);
void sha256_block_data_order_hw(uint32_t* state, const uint8_t* in, size_t num_blocks);

void sha512_block_data_order(uint64_t* state, const uint8_t* in, size_t num_blocks);
void sha512_block_data_order_nohw(uint64_t* state, const uint8_t* in, size_t num_blocks);
void sha512_block_data_order_avx(uint64_t* state, const uint8_t* in, size_t num_blocks);
void sha512_block_data_order_avx2(uint64_t* state, const uint8_t* in, size_t num_blocks);
void sha512_block_data_order_avx512(uint64_t* state, const uint8_t* in, size_t num_blocks);

// The sponge's absorption of whole blocks (rate r bytes) and the bare permutation,
// portable and compiled for BMI1/BMI2; Keccak1600_Absorb and KeccakF1600 choose between
// them.
size_t keccak1600_absorb_nohw(uint64_t A[5][5], const uint8_t* in, size_t len, size_t r);
size_t keccak1600_absorb_bmi2(uint64_t A[5][5], const uint8_t* in, size_t len, size_t r);
void keccak1600_permute_nohw(uint64_t A[5][5]);
void keccak1600_permute_bmi2(uint64_t A[5][5]);

// Round constants shared by the kernels.
extern const uint32_t kSha256RoundConstants[64];
extern const uint64_t kSha512RoundConstants[80];

}  // namespace tazu_lc
