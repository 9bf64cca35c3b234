// AES with the processor's AES-NI instructions. The functions carry target attributes,
// so this file builds with the default flags; callers enter it only when the capability
// words report AES-NI. The schedule holds the FIPS 197 round keys in order and counts
// rounds as 9, 11 or 13 (the number of middle rounds).

#include <immintrin.h>

#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/aes.h"
#include "tazu_lc/cpu.h"

#define TAZULC_AESNI __attribute__((target("aes,sse4.1")))

namespace tazu_lc {

int aes_expand_key_bytes(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_expand_key_bytes);

namespace {

TAZULC_AESNI inline __m128i expand_step(__m128i key, __m128i assist) {
  __m128i t = _mm_slli_si128(key, 4);
  key = _mm_xor_si128(key, t);
  t = _mm_slli_si128(t, 4);
  key = _mm_xor_si128(key, t);
  t = _mm_slli_si128(t, 4);
  key = _mm_xor_si128(key, t);
  return _mm_xor_si128(key, assist);
}

template <int kRcon>
TAZULC_AESNI inline __m128i expand128(__m128i key) {
  return expand_step(key, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, kRcon), 0xff));
}

TAZULC_AESNI void expand_key_128(const uint8_t *key, __m128i *rk) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  rk[1] = expand128<0x01>(rk[0]);
  rk[2] = expand128<0x02>(rk[1]);
  rk[3] = expand128<0x04>(rk[2]);
  rk[4] = expand128<0x08>(rk[3]);
  rk[5] = expand128<0x10>(rk[4]);
  rk[6] = expand128<0x20>(rk[5]);
  rk[7] = expand128<0x40>(rk[6]);
  rk[8] = expand128<0x80>(rk[7]);
  rk[9] = expand128<0x1b>(rk[8]);
  rk[10] = expand128<0x36>(rk[9]);
}

template <int kRcon>
TAZULC_AESNI inline void expand256_pair(__m128i *rk, int i) {
  // rk[i] from rk[i-2] with RotWord+SubWord of rk[i-1]; rk[i+1] from rk[i-1] with
  // SubWord of rk[i].
  rk[i] = expand_step(rk[i - 2],
                      _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], kRcon), 0xff));
  if (i + 1 < 15) {
    rk[i + 1] = expand_step(rk[i - 1],
                            _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i], 0), 0xaa));
  }
}

TAZULC_AESNI void expand_key_256(const uint8_t *key, __m128i *rk) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key + 16));
  expand256_pair<0x01>(rk, 2);
  expand256_pair<0x02>(rk, 4);
  expand256_pair<0x04>(rk, 6);
  expand256_pair<0x08>(rk, 8);
  expand256_pair<0x10>(rk, 10);
  expand256_pair<0x20>(rk, 12);
  expand256_pair<0x40>(rk, 14);
}

TAZULC_AESNI inline __m128i load_rk(const AES_KEY_SCHEDULE *schedule, unsigned r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(schedule->round_keys) + r);
}

}  // namespace

bool aes_hw_available() { return CRYPTO_is_AESNI_capable(); }

TAZULC_AESNI int aes_hw_set_encrypt_key(const uint8_t *key, unsigned bits,
                                        AES_KEY_SCHEDULE *schedule) {
  if (key == nullptr || schedule == nullptr) {
    return -1;
  }
  auto *rk = reinterpret_cast<__m128i *>(schedule->round_keys);
  __m128i keys[15];
  switch (bits) {
    case 128:
      expand_key_128(key, keys);
      std::memcpy(rk, keys, 11 * 16);
      schedule->rounds = 9;
      return 0;
    case 192: {
      // 192-bit keys are rare (no TLS suite uses them); the byte-wise expansion gives
      // the same round keys.
      const int ret = aes_expand_key_bytes(key, bits, schedule);
      schedule->rounds = 11;
      return ret;
    }
    case 256:
      expand_key_256(key, keys);
      std::memcpy(rk, keys, 15 * 16);
      schedule->rounds = 13;
      return 0;
    default:
      return -2;
  }
}

TAZULC_AESNI void aes_hw_encrypt(const uint8_t in[16], uint8_t out[16],
                                 const AES_KEY_SCHEDULE *schedule) {
  __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)),
                            load_rk(schedule, 0));
  const unsigned rounds = schedule->rounds;
  for (unsigned r = 1; r <= rounds; r++) {
    b = _mm_aesenc_si128(b, load_rk(schedule, r));
  }
  b = _mm_aesenclast_si128(b, load_rk(schedule, rounds + 1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), b);
}

TAZULC_AESNI void aes_hw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                              const AES_KEY_SCHEDULE *schedule,
                                              const uint8_t ivec[16]) {
  constexpr size_t kLanes = 8;
  const unsigned rounds = schedule->rounds;
  __m128i rk[15];
  for (unsigned r = 0; r <= rounds + 1; r++) {
    rk[r] = load_rk(schedule, r);
  }
  const __m128i iv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ivec));
  uint32_t ctr = CRYPTO_load_u32_be(ivec + 12);

  while (blocks > 0) {
    const size_t n = blocks < kLanes ? blocks : kLanes;
    __m128i b[kLanes];
    for (size_t j = 0; j < n; j++) {
      const __m128i block = _mm_insert_epi32(iv, static_cast<int>(__builtin_bswap32(ctr++)), 3);
      b[j] = _mm_xor_si128(block, rk[0]);
    }
    for (unsigned r = 1; r <= rounds; r++) {
      for (size_t j = 0; j < n; j++) {
        b[j] = _mm_aesenc_si128(b[j], rk[r]);
      }
    }
    for (size_t j = 0; j < n; j++) {
      b[j] = _mm_aesenclast_si128(b[j], rk[rounds + 1]);
      const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in) + j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out) + j, _mm_xor_si128(data, b[j]));
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

}  // namespace tazu_lc
