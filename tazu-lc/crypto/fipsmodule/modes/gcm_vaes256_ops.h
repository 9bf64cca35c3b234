// The 512-bit operations of gcm_avx512_body.h for processors with VAES and VPCLMULQDQ on
// 256-bit registers but no AVX-512 (AMD Zen 3 and Zen 4 used without it, Intel client
// cores from Alder Lake on): each 512-bit value is a pair of YMM registers, lanes 0-1 in
// the first and 2-3 in the second, and each operation is the AVX2 instruction twice.
//
// AVX2 has no byte-masked load or store. The body's masks always select the first n bytes
// of a vector or block (len_to_mask16/len_to_mask64), so the masked forms here take the
// whole 32-bit words of those n bytes with VPMASKMOVD, which neither reads nor writes the
// words it leaves out (and cannot fault on them), and the last 1 to 3 bytes one by one.
// Lengths are public; no branch or address depends on the data.
//
// Include only from a file that defined TAZULC_GCM_TARGET (the target attribute of the
// kernels) first, so that the file's own text names the target it compiles for.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "crypto/fipsmodule/aes/clear_vector_registers.h"

#if !defined(TAZULC_GCM_TARGET)
#error "define TAZULC_GCM_TARGET before including gcm_vaes256_ops.h"
#endif

#define TAZULC_GCM_OP TAZULC_GCM_TARGET __attribute__((always_inline))
// Loops over the vectors of a batch and over the AES rounds are unrolled, so that the
// vectors stay in registers instead of an array in memory.
#define TAZULC_GCM_UNROLL _Pragma("GCC unroll 16")

namespace tazu_lc::TAZULC_GCM_NS {

struct V {
  __m256i lo;  // lanes 0 and 1
  __m256i hi;  // lanes 2 and 3
};

// Sixteen all-ones 32-bit words, then sixteen zero ones: the 8 (or 4) words from 16 - n on
// select the first n words of a register.
alignas(64) inline constexpr int32_t kWordRun[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, 0,  0,  0,  0,  0,  0,
                                                     0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
// Sixty-four 0xFF bytes, then sixty-four zero ones: the 64 bytes from 64 - n on keep the
// first n bytes of a vector.
alignas(64) inline constexpr uint8_t kByteRun[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TAZULC_GCM_OP inline __m256i load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
TAZULC_GCM_OP inline void store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
// The number of bytes a mask of the first n bytes selects.
TAZULC_GCM_OP inline unsigned mask_length(uint64_t mask) {
  return static_cast<unsigned>(_mm_popcnt_u64(mask));
}
// The 1 to 3 bytes at p as the low bytes of a word, read one by one.
TAZULC_GCM_OP inline uint32_t load_short(const uint8_t* p, unsigned n) {
  uint32_t w = p[0];
  if (n > 1) {
    w |= uint32_t{p[1]} << 8;
  }
  if (n > 2) {
    w |= uint32_t{p[2]} << 16;
  }
  return w;
}
TAZULC_GCM_OP inline void store_short(uint8_t* p, unsigned n, uint32_t w) {
  p[0] = static_cast<uint8_t>(w);
  if (n > 1) {
    p[1] = static_cast<uint8_t>(w >> 8);
  }
  if (n > 2) {
    p[2] = static_cast<uint8_t>(w >> 16);
  }
}

TAZULC_GCM_OP inline V v_zero() { return {_mm256_setzero_si256(), _mm256_setzero_si256()}; }
TAZULC_GCM_OP inline V v_load(const void* p) {
  return {load256(p), load256(static_cast<const uint8_t*>(p) + 32)};
}
TAZULC_GCM_OP inline void v_store(void* p, V v) {
  store256(p, v.lo);
  store256(static_cast<uint8_t*>(p) + 32, v.hi);
}
// The first n bytes at p (mask = the first n bits); the rest read as zero and are not
// accessed.
TAZULC_GCM_OP inline V v_load_mask(const void* p, uint64_t mask) {
  const unsigned n = mask_length(mask);
  const unsigned words = n >> 2, rest = n & 3;
  const int32_t* run = kWordRun + 16 - words;
  const int* src = static_cast<const int*>(p);
  V r{_mm256_maskload_epi32(src, load256(run)), _mm256_maskload_epi32(src + 8, load256(run + 8))};
  if (rest != 0) {
    // Word `words` (at most 15 here) gets the last bytes.
    const __m256i w = _mm256_set1_epi32(
        static_cast<int>(load_short(static_cast<const uint8_t*>(p) + 4 * words, rest)));
    r.lo = _mm256_or_si256(r.lo,
                           _mm256_and_si256(w, _mm256_xor_si256(load256(run - 1), load256(run))));
    r.hi = _mm256_or_si256(
        r.hi, _mm256_and_si256(w, _mm256_xor_si256(load256(run + 7), load256(run + 8))));
  }
  return r;
}
// Writes the first n bytes of v to p (mask = the first n bits) and nothing else.
TAZULC_GCM_OP inline void v_store_mask(void* p, uint64_t mask, V v) {
  const unsigned n = mask_length(mask);
  const unsigned words = n >> 2, rest = n & 3;
  const int32_t* run = kWordRun + 16 - words;
  int* dst = static_cast<int*>(p);
  _mm256_maskstore_epi32(dst, load256(run), v.lo);
  _mm256_maskstore_epi32(dst + 8, load256(run + 8), v.hi);
  if (rest != 0) {
    const __m256i half = words >= 8 ? v.hi : v.lo;
    const __m256i word = _mm256_permutevar8x32_epi32(half, _mm256_set1_epi32(words & 7));
    store_short(static_cast<uint8_t*>(p) + 4 * words, rest,
                static_cast<uint32_t>(_mm256_cvtsi256_si32(word)));
  }
}
TAZULC_GCM_OP inline V v_maskz(uint64_t mask, V v) {
  const uint8_t* keep = kByteRun + 64 - mask_length(mask);
  return {_mm256_and_si256(v.lo, load256(keep)), _mm256_and_si256(v.hi, load256(keep + 32))};
}
TAZULC_GCM_OP inline V v_xor(V a, V b) {
  return {_mm256_xor_si256(a.lo, b.lo), _mm256_xor_si256(a.hi, b.hi)};
}
TAZULC_GCM_OP inline V v_xor3(V a, V b, V c) { return v_xor(v_xor(a, b), c); }
// Each 128-bit lane shuffled by the same 16-byte pattern (pattern in every lane of `pattern`).
TAZULC_GCM_OP inline V v_shuffle(V v, V pattern) {
  return {_mm256_shuffle_epi8(v.lo, pattern.lo), _mm256_shuffle_epi8(v.hi, pattern.hi)};
}
TAZULC_GCM_OP inline V v_add32(V a, V b) {
  return {_mm256_add_epi32(a.lo, b.lo), _mm256_add_epi32(a.hi, b.hi)};
}
template <int kImm>
TAZULC_GCM_OP inline V v_clmul(V a, V b) {
  return {_mm256_clmulepi64_epi128(a.lo, b.lo, kImm), _mm256_clmulepi64_epi128(a.hi, b.hi, kImm)};
}
TAZULC_GCM_OP inline V v_aesenc(V v, V key) {
  return {_mm256_aesenc_epi128(v.lo, key.lo), _mm256_aesenc_epi128(v.hi, key.hi)};
}
TAZULC_GCM_OP inline V v_aesenclast(V v, V key) {
  return {_mm256_aesenclast_epi128(v.lo, key.lo), _mm256_aesenclast_epi128(v.hi, key.hi)};
}
// The 16 bytes at p in all four lanes.
TAZULC_GCM_OP inline V v_bcast_mem(const void* p) {
  const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
  return {x, x};
}
TAZULC_GCM_OP inline V v_bcast(__m128i x) {
  const __m256i y = _mm256_broadcastsi128_si256(x);
  return {y, y};
}
// Byte shifts within each 128-bit lane.
template <int kBytes>
TAZULC_GCM_OP inline V v_bslli(V v) {
  return {_mm256_bslli_epi128(v.lo, kBytes), _mm256_bslli_epi128(v.hi, kBytes)};
}
template <int kBytes>
TAZULC_GCM_OP inline V v_bsrli(V v) {
  return {_mm256_bsrli_epi128(v.lo, kBytes), _mm256_bsrli_epi128(v.hi, kBytes)};
}
// Lane 0 = x, lanes 1-3 zero.
TAZULC_GCM_OP inline V v_zext(__m128i x) {
  return {_mm256_inserti128_si256(_mm256_setzero_si256(), x, 0), _mm256_setzero_si256()};
}
// The XOR of the four lanes.
TAZULC_GCM_OP inline __m128i v_fold(V v) {
  const __m256i half = _mm256_xor_si256(v.lo, v.hi);
  return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}
// Lane k (0-3).
TAZULC_GCM_OP inline __m128i v_lane(V v, unsigned k) {
  const __m256i half = (k & 2) != 0 ? v.hi : v.lo;
  return (k & 1) != 0 ? _mm256_extracti128_si256(half, 1) : _mm256_castsi256_si128(half);
}
// 16-byte masked forms for a single block, mask = the first n bits.
TAZULC_GCM_OP inline __m128i m_load_mask(const void* p, uint32_t mask) {
  const unsigned n = mask_length(mask);
  const unsigned words = n >> 2, rest = n & 3;
  const int32_t* run = kWordRun + 16 - words;
  __m128i r = _mm_maskload_epi32(static_cast<const int*>(p),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)));
  if (rest != 0) {
    const __m128i w = _mm_set1_epi32(
        static_cast<int>(load_short(static_cast<const uint8_t*>(p) + 4 * words, rest)));
    const __m128i at = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run - 1)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)));
    r = _mm_or_si128(r, _mm_and_si128(w, at));
  }
  return r;
}
TAZULC_GCM_OP inline void m_store_mask(void* p, uint32_t mask, __m128i v) {
  const unsigned n = mask_length(mask);
  const unsigned words = n >> 2, rest = n & 3;
  const int32_t* run = kWordRun + 16 - words;
  _mm_maskstore_epi32(static_cast<int*>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(run)),
                      v);
  if (rest != 0) {
    const __m128i word = _mm_castps_si128(
        _mm_permutevar_ps(_mm_castsi128_ps(v), _mm_set1_epi32(static_cast<int>(words))));
    store_short(static_cast<uint8_t*>(p) + 4 * words, rest,
                static_cast<uint32_t>(_mm_cvtsi128_si32(word)));
  }
}
// The kernels held key material and data in the vector registers: clear them all.
TAZULC_GCM_OP inline void v_end() { clear_ymm_registers(); }

}  // namespace tazu_lc::TAZULC_GCM_NS
