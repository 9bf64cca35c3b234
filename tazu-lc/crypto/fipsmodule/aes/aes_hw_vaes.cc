// AES counter mode on VAES. With AVX-512: four blocks per 512-bit register, 32 blocks per
// main-loop step, then single registers, then a last register of one to three blocks
// under a byte mask. With AVX2 only: two blocks per 256-bit register, 16 blocks per step,
// then pairs, then one block with AES-NI. The schedule is AES-NI's
// (aes_hw_set_encrypt_key); the round count is a template parameter so that the round
// keys are loaded once per call.

#include <immintrin.h>

#include "crypto/fipsmodule/aes/clear_vector_registers.h"
#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

#define TAZULC_VAES __attribute__((target("avx2,avx512f,avx512bw,avx512vl,vaes,aes,ssse3")))
#define TAZULC_VAES256 __attribute__((target("avx2,vaes,aes,ssse3")))

namespace tazu_lc {

namespace {

// The permutes use the all-lanes masked forms: GCC 12's unmasked intrinsics start from an
// undefined register, which its -Wmaybe-uninitialized reports once they are inlined.
TAZULC_VAES inline __m512i reverse_bytes(__m512i v) {
  const __m512i order = _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  return _mm512_maskz_shuffle_epi8(~__mmask64{0}, v, order);
}

template <unsigned kLast>
struct Keys {
  __m512i k[kLast + 1];
};

template <unsigned kLast>
TAZULC_VAES inline __m512i encrypt(__m512i b, const Keys<kLast>& keys) {
  b = _mm512_xor_si512(b, keys.k[0]);
  for (unsigned r = 1; r < kLast; r++) {
    b = _mm512_aesenc_epi128(b, keys.k[r]);
  }
  return _mm512_aesenclast_epi128(b, keys.k[kLast]);
}

template <unsigned kLast, size_t N>
TAZULC_VAES inline void encrypt_n(__m512i (&b)[N], const Keys<kLast>& keys) {
  for (size_t j = 0; j < N; j++) {
    b[j] = _mm512_xor_si512(b[j], keys.k[0]);
  }
  for (unsigned r = 1; r < kLast; r++) {
    for (size_t j = 0; j < N; j++) {
      b[j] = _mm512_aesenc_epi128(b[j], keys.k[r]);
    }
  }
  for (size_t j = 0; j < N; j++) {
    b[j] = _mm512_aesenclast_epi128(b[j], keys.k[kLast]);
  }
}

template <unsigned kLast>
TAZULC_VAES void ctr32(const uint8_t* in, uint8_t* out, size_t blocks,
                       const AES_KEY_SCHEDULE* schedule, const uint8_t* counter) {
  Keys<kLast> keys;
  for (unsigned r = 0; r <= kLast; r++) {
    keys.k[r] = _mm512_maskz_broadcast_i32x4(
        0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r));
  }
  // The counter block byte-reversed in every lane: its count is then the low 32-bit word
  // of the lane, which a 32-bit add advances modulo 2^32 without touching the nonce.
  __m512i reversed = reverse_bytes(_mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter))));
  reversed =
      _mm512_add_epi32(reversed, _mm512_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0));
  const __m512i four = _mm512_setr_epi32(4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0);

  constexpr size_t kRegs = 8;
  for (; blocks >= 4 * kRegs; blocks -= 4 * kRegs, in += 64 * kRegs, out += 64 * kRegs) {
    __m512i b[kRegs];
    for (size_t j = 0; j < kRegs; j++) {
      b[j] = reverse_bytes(reversed);
      reversed = _mm512_add_epi32(reversed, four);
    }
    encrypt_n(b, keys);
    for (size_t j = 0; j < kRegs; j++) {
      _mm512_storeu_si512(out + 64 * j, _mm512_xor_si512(_mm512_loadu_si512(in + 64 * j), b[j]));
    }
  }
  for (; blocks >= 4; blocks -= 4, in += 64, out += 64) {
    const __m512i b = encrypt(reverse_bytes(reversed), keys);
    reversed = _mm512_add_epi32(reversed, four);
    _mm512_storeu_si512(out, _mm512_xor_si512(_mm512_loadu_si512(in), b));
  }
  if (blocks > 0) {
    const __mmask64 mask = (__mmask64{1} << (16 * blocks)) - 1;
    const __m512i b = encrypt(reverse_bytes(reversed), keys);
    _mm512_mask_storeu_epi8(out, mask, _mm512_xor_si512(_mm512_maskz_loadu_epi8(mask, in), b));
  }
}

template <unsigned kLast>
struct Keys256 {
  __m256i k[kLast + 1];
};

template <unsigned kLast>
TAZULC_VAES256 inline __m256i encrypt256(__m256i b, const Keys256<kLast>& keys) {
  b = _mm256_xor_si256(b, keys.k[0]);
  for (unsigned r = 1; r < kLast; r++) {
    b = _mm256_aesenc_epi128(b, keys.k[r]);
  }
  return _mm256_aesenclast_epi128(b, keys.k[kLast]);
}

template <unsigned kLast>
TAZULC_VAES256 void ctr32_256(const uint8_t* in, uint8_t* out, size_t blocks,
                              const AES_KEY_SCHEDULE* schedule, const uint8_t* counter) {
  Keys256<kLast> keys;
  for (unsigned r = 0; r <= kLast; r++) {
    keys.k[r] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r));
  }
  const __m256i order = _mm256_broadcastsi128_si256(
      _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  // The counter block byte-reversed in both lanes, as in the 512-bit form.
  __m256i reversed = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter))),
      order);
  reversed = _mm256_add_epi32(reversed, _mm256_setr_epi32(0, 0, 0, 0, 1, 0, 0, 0));
  const __m256i two = _mm256_setr_epi32(2, 0, 0, 0, 2, 0, 0, 0);

  constexpr size_t kRegs = 8;
  for (; blocks >= 2 * kRegs; blocks -= 2 * kRegs, in += 32 * kRegs, out += 32 * kRegs) {
    __m256i b[kRegs];
    for (size_t j = 0; j < kRegs; j++) {
      b[j] = _mm256_xor_si256(_mm256_shuffle_epi8(reversed, order), keys.k[0]);
      reversed = _mm256_add_epi32(reversed, two);
    }
    for (unsigned r = 1; r < kLast; r++) {
      for (size_t j = 0; j < kRegs; j++) {
        b[j] = _mm256_aesenc_epi128(b[j], keys.k[r]);
      }
    }
    for (size_t j = 0; j < kRegs; j++) {
      const auto* src = reinterpret_cast<const __m256i*>(in + 32 * j);
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(out + 32 * j),
          _mm256_xor_si256(_mm256_loadu_si256(src), _mm256_aesenclast_epi128(b[j], keys.k[kLast])));
    }
  }
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32) {
    const __m256i b = encrypt256(_mm256_shuffle_epi8(reversed, order), keys);
    reversed = _mm256_add_epi32(reversed, two);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(out),
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)), b));
  }
  if (blocks > 0) {
    // The low lane holds the next counter block.
    const __m128i b =
        _mm256_castsi256_si128(encrypt256(_mm256_shuffle_epi8(reversed, order), keys));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), b));
  }
}

}  // namespace

void aes_hw_ctr32_encrypt_blocks_vaes256(const uint8_t* in, uint8_t* out, size_t blocks,
                                         const AES_KEY_SCHEDULE* schedule, const uint8_t* counter) {
  if (blocks < 4) {
    // Too few blocks to pay for the broadcast round keys.
    aes_hw_ctr32_encrypt_blocks(in, out, blocks, schedule, counter);
    return;
  }
  with_last_round_key(schedule, [&](auto last) TAZULC_VAES256 {
    ctr32_256<last()>(in, out, blocks, schedule, counter);
  });
  clear_ymm_registers();
}

void aes_hw_ctr32_encrypt_blocks_vaes(const uint8_t* in, uint8_t* out, size_t blocks,
                                      const AES_KEY_SCHEDULE* schedule, const uint8_t* counter) {
  if (blocks < 4) {
    // Too few blocks to pay for the broadcast round keys.
    aes_hw_ctr32_encrypt_blocks(in, out, blocks, schedule, counter);
    return;
  }
  with_last_round_key(schedule, [&](auto last) TAZULC_VAES {
    ctr32<last()>(in, out, blocks, schedule, counter);
    clear_zmm_registers();
  });
}

}  // namespace tazu_lc
