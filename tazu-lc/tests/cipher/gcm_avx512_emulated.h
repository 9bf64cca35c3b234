// The AVX-512 GCM kernels compiled over the 128-bit emulation of their 512-bit operations
// (gcm_avx512_ops_emulated.h): the same kernel body as the library's, runnable on any
// x86-64 processor with AES-NI and PCLMULQDQ. Same arguments and effects as the
// library's gcm_*_avx512 entry points.
#pragma once

#include "crypto/fipsmodule/modes/internal.h"

namespace tazu_lc::gcm_emulated {

void init_avx512(u128* h_table, const uint64_t h[2]);
void gmult_avx512(uint8_t* hash, const u128* h_table);
void ghash_avx512(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len);
void setiv_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, const uint8_t* iv,
                  size_t iv_len);
void encrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, uint32_t* msg_partial,
                    const uint8_t* in, size_t len, uint8_t* out);
void decrypt_avx512(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state, uint32_t* msg_partial,
                    const uint8_t* in, size_t len, uint8_t* out);

}  // namespace tazu_lc::gcm_emulated
