// The 512-bit operations of the AVX-512 GCM kernels emulated with 128-bit AES-NI,
// PCLMULQDQ and SSSE3 code, so that the kernel body of gcm_avx512_body.h runs every path on
// any build machine. For tests only: the library itself runs the native operations.
// Masked loads and stores touch exactly the bytes their mask selects, one byte at a time,
// so the emulated copy honours the buffer bounds as the native one does.
#pragma once

#include <immintrin.h>

#include <cstdint>

#define TAZULC_GCM_TARGET __attribute__((target("aes,pclmul,ssse3,sse4.1")))
#define TAZULC_GCM_OP TAZULC_GCM_TARGET __attribute__((always_inline))
// The emulation keeps its loops rolled: unrolled, the kernels compile for many minutes in
// the sanitizer builds, and the emulation has no speed to gain.
// A lane-wise operation names its four lanes one by one (TAZULC_EMU_EACH) rather than in a
// loop: with constant lane numbers a 512-bit value stays in registers; with a loop index it
// stayed in memory, and the AddressSanitizer + UndefinedBehaviorSanitizer build checked each
// lane's access and index (in bounds by construction): 39 CPU seconds for the file, not 18.
#define TAZULC_GCM_UNROLL

namespace tazu_lc::gcm_emulated {

struct V {
  __m128i l[4];
};

#define TAZULC_EMU_EACH(expr) \
  V r;                        \
  TAZULC_EMU_LANE(0, expr);   \
  TAZULC_EMU_LANE(1, expr);   \
  TAZULC_EMU_LANE(2, expr);   \
  TAZULC_EMU_LANE(3, expr);   \
  return r
#define TAZULC_EMU_LANE(n, expr) \
  do {                           \
    constexpr int i = n;         \
    r.l[i] = (expr);             \
  } while (0)

TAZULC_GCM_OP inline V v_zero() { TAZULC_EMU_EACH(_mm_setzero_si128()); }
TAZULC_GCM_OP inline V v_load(const void* p) {
  TAZULC_EMU_EACH(_mm_loadu_si128(static_cast<const __m128i*>(p) + i));
}
TAZULC_GCM_OP inline void v_store(void* p, V v) {
  for (int i = 0; i < 4; i++) {
    _mm_storeu_si128(static_cast<__m128i*>(p) + i, v.l[i]);
  }
}
TAZULC_GCM_OP inline V v_load_mask(const void* p, uint64_t mask) {
  alignas(16) uint8_t bytes[64] = {0};
  const volatile uint8_t* src = static_cast<const volatile uint8_t*>(p);
  for (int i = 0; i < 64; i++) {
    if ((mask >> i) & 1) {
      bytes[i] = src[i];
    }
  }
  return v_load(bytes);
}
TAZULC_GCM_OP inline void v_store_mask(void* p, uint64_t mask, V v) {
  alignas(16) uint8_t bytes[64];
  v_store(bytes, v);
  volatile uint8_t* dst = static_cast<volatile uint8_t*>(p);
  for (int i = 0; i < 64; i++) {
    if ((mask >> i) & 1) {
      dst[i] = bytes[i];
    }
  }
}
TAZULC_GCM_OP inline __m128i lane_mask(uint64_t mask, int lane) {
  const uint64_t bits = mask >> (16 * lane);
  alignas(16) uint8_t m[16];
  for (int j = 0; j < 16; j++) {
    m[j] = ((bits >> j) & 1) ? 0xFF : 0;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}
TAZULC_GCM_OP inline V v_maskz(uint64_t mask, V v) {
  TAZULC_EMU_EACH(_mm_and_si128(v.l[i], lane_mask(mask, i)));
}
TAZULC_GCM_OP inline V v_xor(V a, V b) { TAZULC_EMU_EACH(_mm_xor_si128(a.l[i], b.l[i])); }
TAZULC_GCM_OP inline V v_xor3(V a, V b, V c) {
  TAZULC_EMU_EACH(_mm_xor_si128(a.l[i], _mm_xor_si128(b.l[i], c.l[i])));
}
TAZULC_GCM_OP inline V v_shuffle(V v, V pattern) {
  TAZULC_EMU_EACH(_mm_shuffle_epi8(v.l[i], pattern.l[i]));
}
TAZULC_GCM_OP inline V v_add32(V a, V b) { TAZULC_EMU_EACH(_mm_add_epi32(a.l[i], b.l[i])); }
template <int kImm>
TAZULC_GCM_OP inline V v_clmul(V a, V b) {
  TAZULC_EMU_EACH(_mm_clmulepi64_si128(a.l[i], b.l[i], kImm));
}
TAZULC_GCM_OP inline V v_aesenc(V v, V key) { TAZULC_EMU_EACH(_mm_aesenc_si128(v.l[i], key.l[i])); }
TAZULC_GCM_OP inline V v_aesenclast(V v, V key) {
  TAZULC_EMU_EACH(_mm_aesenclast_si128(v.l[i], key.l[i]));
}
TAZULC_GCM_OP inline V v_bcast(__m128i x) { TAZULC_EMU_EACH(x); }
TAZULC_GCM_OP inline V v_bcast_mem(const void* p) {
  return v_bcast(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}
template <int kBytes>
TAZULC_GCM_OP inline V v_bslli(V v) {
  TAZULC_EMU_EACH(_mm_slli_si128(v.l[i], kBytes));
}
template <int kBytes>
TAZULC_GCM_OP inline V v_bsrli(V v) {
  TAZULC_EMU_EACH(_mm_srli_si128(v.l[i], kBytes));
}
TAZULC_GCM_OP inline V v_zext(__m128i x) {
  V r = v_zero();
  r.l[0] = x;
  return r;
}
TAZULC_GCM_OP inline __m128i v_fold(V v) {
  return _mm_xor_si128(_mm_xor_si128(v.l[0], v.l[1]), _mm_xor_si128(v.l[2], v.l[3]));
}
TAZULC_GCM_OP inline __m128i v_lane(V v, unsigned k) { return v.l[k & 3]; }
TAZULC_GCM_OP inline __m128i m_load_mask(const void* p, uint32_t mask) {
  return v_load_mask(p, mask).l[0];
}
TAZULC_GCM_OP inline void m_store_mask(void* p, uint32_t mask, __m128i v) {
  V w = v_zero();
  w.l[0] = v;
  v_store_mask(p, mask & 0xFFFF, w);
}
TAZULC_GCM_OP inline void v_end() {}

#undef TAZULC_EMU_EACH
#undef TAZULC_EMU_LANE

}  // namespace tazu_lc::gcm_emulated
