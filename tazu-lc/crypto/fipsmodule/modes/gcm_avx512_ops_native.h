// The 512-bit operations of the AVX-512 GCM kernels, as the processor runs them: one
// instruction each (AVX-512 F/BW/VL/DQ, VAES, VPCLMULQDQ). gcm_avx512_body.h is written
// over exactly these names; tests compile the same body over a 128-bit emulation of them.
// Include only from a file whose functions carry TAZULC_GCM_TARGET.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "crypto/fipsmodule/aes/clear_vector_registers.h"

#define TAZULC_GCM_TARGET                                                     \
  __attribute__((                                                             \
      target("avx512f,avx512bw,avx512vl,avx512dq,vaes,vpclmulqdq,aes,pclmul," \
             "ssse3,sse4.1")))
#define TAZULC_GCM_OP TAZULC_GCM_TARGET __attribute__((always_inline))
// Loops over the vectors of a batch and over the AES rounds are unrolled, so that the
// vectors stay in registers instead of an array in memory.
#define TAZULC_GCM_UNROLL _Pragma("GCC unroll 16")

namespace tazu_lc::gcm_native {

using V = __m512i;

TAZULC_GCM_OP inline V v_zero() { return _mm512_setzero_si512(); }
TAZULC_GCM_OP inline V v_load(const void* p) { return _mm512_loadu_si512(p); }
TAZULC_GCM_OP inline void v_store(void* p, V v) { _mm512_storeu_si512(p, v); }
// Bytes whose mask bit is clear read as zero and are not accessed.
TAZULC_GCM_OP inline V v_load_mask(const void* p, uint64_t mask) {
  return _mm512_maskz_loadu_epi8(mask, p);
}
TAZULC_GCM_OP inline void v_store_mask(void* p, uint64_t mask, V v) {
  _mm512_mask_storeu_epi8(p, mask, v);
}
TAZULC_GCM_OP inline V v_maskz(uint64_t mask, V v) { return _mm512_maskz_mov_epi8(mask, v); }
TAZULC_GCM_OP inline V v_xor(V a, V b) { return _mm512_xor_si512(a, b); }
TAZULC_GCM_OP inline V v_xor3(V a, V b, V c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
// Each 128-bit lane shuffled by the same 16-byte pattern (pattern in every lane of `pattern`).
TAZULC_GCM_OP inline V v_shuffle(V v, V pattern) { return _mm512_shuffle_epi8(v, pattern); }
TAZULC_GCM_OP inline V v_add32(V a, V b) { return _mm512_add_epi32(a, b); }
template <int kImm>
TAZULC_GCM_OP inline V v_clmul(V a, V b) {
  return _mm512_clmulepi64_epi128(a, b, kImm);
}
TAZULC_GCM_OP inline V v_aesenc(V v, V key) { return _mm512_aesenc_epi128(v, key); }
TAZULC_GCM_OP inline V v_aesenclast(V v, V key) { return _mm512_aesenclast_epi128(v, key); }
// The 16 bytes at p in all four lanes.
TAZULC_GCM_OP inline V v_bcast_mem(const void* p) {
  return _mm512_broadcast_i32x4(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}
TAZULC_GCM_OP inline V v_bcast(__m128i x) { return _mm512_broadcast_i32x4(x); }
// Byte shifts within each 128-bit lane.
template <int kBytes>
TAZULC_GCM_OP inline V v_bslli(V v) {
  return _mm512_bslli_epi128(v, kBytes);
}
template <int kBytes>
TAZULC_GCM_OP inline V v_bsrli(V v) {
  return _mm512_bsrli_epi128(v, kBytes);
}
// Lane 0 = x, lanes 1-3 zero.
TAZULC_GCM_OP inline V v_zext(__m128i x) { return _mm512_zextsi128_si512(x); }
// The XOR of the four lanes.
TAZULC_GCM_OP inline __m128i v_fold(V v) {
  const __m256i half = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}
// Lane k (0-3).
TAZULC_GCM_OP inline __m128i v_lane(V v, unsigned k) {
  const __m512i index = _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(2 * k)),
                                         _mm512_set_epi64(1, 0, 1, 0, 1, 0, 1, 0));
  return _mm512_castsi512_si128(_mm512_permutexvar_epi64(index, v));
}
// 16-byte masked forms for a single block.
TAZULC_GCM_OP inline __m128i m_load_mask(const void* p, uint32_t mask) {
  return _mm_maskz_loadu_epi8(static_cast<__mmask16>(mask), p);
}
TAZULC_GCM_OP inline void m_store_mask(void* p, uint32_t mask, __m128i v) {
  _mm_mask_storeu_epi8(p, static_cast<__mmask16>(mask), v);
}
// Every vector register cleared: the kernels leave no hash-key power, round key or key
// stream behind for the code that runs next.
TAZULC_GCM_OP inline void v_end() { clear_zmm_registers(); }

}  // namespace tazu_lc::gcm_native
