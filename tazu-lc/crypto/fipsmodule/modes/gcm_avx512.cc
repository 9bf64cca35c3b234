// AES-GCM and GHASH on AVX-512 with VAES and VPCLMULQDQ: four blocks per 512-bit
// register, sixteen blocks per loop step, one reduction per sixteen blocks.
//
// The table holds Ĥ^16 .. Ĥ^1 (entry 16 - p is Ĥ^p), so that four consecutive entries
// are the powers of four consecutive blocks of a group. The counter stays in the one
// form of internal.h: the next counter block.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/modes/ghash_clmul.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"

#define TAZULC_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,vaes,vpclmulqdq,aes,pclmul,ssse3")))
#define TAZULC_AVX512_GHASH \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,vpclmulqdq,pclmul,ssse3")))

// GCC 12's AVX-512 intrinsics start some operations from a deliberately undefined
// register, which -W(maybe-)uninitialized reports once they are inlined here.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tazu_lc {

namespace {

constexpr int kTableEntries = 16;

TAZULC_AVX512_GHASH inline __m512i reverse_lanes(__m512i v) {
  const __m512i mask = _mm512_broadcast_i32x4(
      _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
  return _mm512_shuffle_epi8(v, mask);
}

// Schoolbook products of four lanes, summed unreduced.
struct Wide512 {
  __m512i lo, mid, hi;
};

TAZULC_AVX512_GHASH inline Wide512 zero512() {
  return {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
}

TAZULC_AVX512_GHASH inline void mul_add512(Wide512 &acc, __m512i x, __m512i h) {
  acc.lo = _mm512_xor_si512(acc.lo, _mm512_clmulepi64_epi128(x, h, 0x00));
  acc.hi = _mm512_xor_si512(acc.hi, _mm512_clmulepi64_epi128(x, h, 0x11));
  acc.mid = _mm512_ternarylogic_epi64(acc.mid, _mm512_clmulepi64_epi128(x, h, 0x01),
                                      _mm512_clmulepi64_epi128(x, h, 0x10), 0x96);
}

TAZULC_AVX512_GHASH inline __m128i fold_lanes(__m512i v) {
  const __m256i half =
      _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
}

// Reduces the four-lane sum plus an extra 128-bit schoolbook sum.
TAZULC_AVX512_GHASH inline __m128i reduce512(const Wide512 &acc, __m128i lo, __m128i mid,
                                             __m128i hi) {
  lo = _mm_xor_si128(lo, fold_lanes(acc.lo));
  mid = _mm_xor_si128(mid, fold_lanes(acc.mid));
  hi = _mm_xor_si128(hi, fold_lanes(acc.hi));
  return ghash::reduce256(_mm_xor_si128(lo, _mm_slli_si128(mid, 8)),
                          _mm_xor_si128(hi, _mm_srli_si128(mid, 8)));
}

TAZULC_AVX512_GHASH inline __m512i load_powers(const u128 *h_table, int first_entry) {
  return _mm512_loadu_si512(reinterpret_cast<const __m128i *>(h_table) + first_entry);
}

// y folded into the first of n (1-15) byte-reversed-on-load blocks, all multiplied by
// their powers and reduced.
TAZULC_AVX512_GHASH __m128i ghash_short(__m128i y, const u128 *h_table, const uint8_t *in,
                                        size_t n) {
  Wide512 acc = zero512();
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
  const int first = kTableEntries - static_cast<int>(n);
  size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    __m512i x = reverse_lanes(_mm512_loadu_si512(in + 16 * j));
    if (j == 0) {
      x = _mm512_xor_si512(x, _mm512_zextsi128_si512(y));
    }
    mul_add512(acc, x, load_powers(h_table, first + static_cast<int>(j)));
  }
  for (; j < n; j++) {
    __m128i x = ghash::load_reversed(in + 16 * j);
    if (j == 0) {
      x = _mm_xor_si128(x, y);
    }
    const __m128i h =
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(h_table) + first + static_cast<int>(j));
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(x, h, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(x, h, 0x11));
    mid = _mm_xor_si128(mid, _mm_xor_si128(_mm_clmulepi64_si128(x, h, 0x01),
                                           _mm_clmulepi64_si128(x, h, 0x10)));
  }
  return reduce512(acc, lo, mid, hi);
}

// Sixteen blocks (four registers, already byte-reversed) against Ĥ^16 .. Ĥ^1.
TAZULC_AVX512_GHASH inline __m128i ghash16(__m128i y, const u128 *h_table,
                                           const __m512i (&x)[4]) {
  Wide512 acc = zero512();
  mul_add512(acc, _mm512_xor_si512(x[0], _mm512_zextsi128_si512(y)), load_powers(h_table, 0));
  mul_add512(acc, x[1], load_powers(h_table, 4));
  mul_add512(acc, x[2], load_powers(h_table, 8));
  mul_add512(acc, x[3], load_powers(h_table, 12));
  const __m128i zero = _mm_setzero_si128();
  return reduce512(acc, zero, zero, zero);
}

TAZULC_AVX512_GHASH __m128i ghash_blocks(__m128i y, const u128 *h_table, const uint8_t *in,
                                         size_t blocks) {
  for (; blocks >= 16; blocks -= 16, in += 256) {
    const __m512i x[4] = {reverse_lanes(_mm512_loadu_si512(in)),
                          reverse_lanes(_mm512_loadu_si512(in + 64)),
                          reverse_lanes(_mm512_loadu_si512(in + 128)),
                          reverse_lanes(_mm512_loadu_si512(in + 192))};
    y = ghash16(y, h_table, x);
  }
  if (blocks > 0) {
    y = ghash_short(y, h_table, in, blocks);
  }
  return y;
}

struct Keys512 {
  __m512i k[15];
  unsigned last;
};

TAZULC_AVX512 inline void load_keys(Keys512 &keys, const AES_KEY_SCHEDULE *schedule) {
  keys.last = schedule->rounds + 1;
  for (unsigned r = 0; r <= keys.last; r++) {
    keys.k[r] = _mm512_broadcast_i32x4(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(schedule->round_keys) + r));
  }
}

template <size_t N>
TAZULC_AVX512 inline void aes512(__m512i (&b)[N], const Keys512 &keys) {
  for (size_t j = 0; j < N; j++) {
    b[j] = _mm512_xor_si512(b[j], keys.k[0]);
  }
  for (unsigned r = 1; r < keys.last; r++) {
    for (size_t j = 0; j < N; j++) {
      b[j] = _mm512_aesenc_epi128(b[j], keys.k[r]);
    }
  }
  for (size_t j = 0; j < N; j++) {
    b[j] = _mm512_aesenclast_epi128(b[j], keys.k[keys.last]);
  }
}

// Counter blocks c .. c+3 from the byte-reversed counter block in every lane (its count
// is then the low 32-bit word of each lane, so a 32-bit add wraps without carrying).
TAZULC_AVX512 inline __m512i counters4(__m512i reversed_base, uint32_t offset) {
  const __m512i add = _mm512_set_epi32(0, 0, 0, static_cast<int>(offset + 3), 0, 0, 0,
                                       static_cast<int>(offset + 2), 0, 0, 0,
                                       static_cast<int>(offset + 1), 0, 0, 0,
                                       static_cast<int>(offset));
  return reverse_lanes(_mm512_add_epi32(reversed_base, add));
}

TAZULC_AVX512 inline __mmask64 byte_mask(size_t bytes) {
  return bytes >= 64 ? ~__mmask64{0} : ((__mmask64{1} << bytes) - 1);
}

template <bool kEncrypt>
TAZULC_AVX512 void gcm_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                              uint32_t *msg_partial, const uint8_t *in, size_t len,
                              uint8_t *out) {
  const u128 *h_table = state->hash_key.h_table;
  // Finish a block that an earlier call left open.
  uint32_t n = *msg_partial;
  const bool was_open = n != 0;
  while (n != 0 && len > 0) {
    const uint8_t c = kEncrypt ? static_cast<uint8_t>(*in ^ state->keystream[n]) : *in;
    *out++ = static_cast<uint8_t>(*in++ ^ state->keystream[n]);
    state->hash[n] ^= c;
    len--;
    n = (n + 1) % 16;
  }
  *msg_partial = n;
  if (n != 0) {
    return;
  }
  if (was_open) {
    gcm_gmult_avx512(state->hash, h_table);
  }
  __m128i y = ghash::load_reversed(state->hash);

  Keys512 keys;
  load_keys(keys, schedule);
  const __m128i base128 = ghash::load_reversed(state->counter);
  __m512i base = _mm512_broadcast_i32x4(base128);
  const __m512i sixteen = _mm512_set_epi32(0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 16, 0, 0, 0, 16);
  uint32_t blocks_done = 0;

  __m512i pending[4];  // encryption: the previous step's ciphertext, byte-reversed
  bool have_pending = false;
  for (; len >= 256; len -= 256, in += 256, out += 256) {
    __m512i b[4] = {counters4(base, 0), counters4(base, 4), counters4(base, 8),
                    counters4(base, 12)};
    base = _mm512_add_epi32(base, sixteen);
    blocks_done += 16;
    if (!kEncrypt) {
      const __m512i x[4] = {reverse_lanes(_mm512_loadu_si512(in)),
                            reverse_lanes(_mm512_loadu_si512(in + 64)),
                            reverse_lanes(_mm512_loadu_si512(in + 128)),
                            reverse_lanes(_mm512_loadu_si512(in + 192))};
      y = ghash16(y, h_table, x);
    } else if (have_pending) {
      y = ghash16(y, h_table, pending);
    }
    aes512(b, keys);
    for (int j = 0; j < 4; j++) {
      const __m512i c = _mm512_xor_si512(b[j], _mm512_loadu_si512(in + 64 * j));
      _mm512_storeu_si512(out + 64 * j, c);
      if (kEncrypt) {
        pending[j] = reverse_lanes(c);
      }
    }
    have_pending = kEncrypt;
  }
  if (have_pending) {
    y = ghash16(y, h_table, pending);
  }

  // Remaining whole blocks, four per register with masked loads and stores.
  const size_t whole = len & ~size_t{15};
  if (whole > 0) {
    if (!kEncrypt) {
      y = ghash_blocks(y, h_table, in, whole / 16);
    }
    for (size_t off = 0; off < whole; off += 64) {
      const __mmask64 mask = byte_mask(whole - off);
      __m512i b[1] = {counters4(base, static_cast<uint32_t>(off / 16))};
      aes512(b, keys);
      const __m512i c = _mm512_xor_si512(b[0], _mm512_maskz_loadu_epi8(mask, in + off));
      _mm512_mask_storeu_epi8(out + off, mask, c);
    }
    if (kEncrypt) {
      y = ghash_blocks(y, h_table, out, whole / 16);
    }
    blocks_done += static_cast<uint32_t>(whole / 16);
    in += whole;
    out += whole;
    len -= whole;
  }

  uint32_t count = CRYPTO_load_u32_be(state->counter + 12) + blocks_done;
  CRYPTO_store_u32_be(state->counter + 12, count);
  ghash::store_reversed(state->hash, y);

  // A trailing partial block: its key stream stays in the state for the next call.
  if (len > 0) {
    __m128i ks = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state->counter)),
                               _mm512_castsi512_si128(keys.k[0]));
    for (unsigned r = 1; r < keys.last; r++) {
      ks = _mm_aesenc_si128(ks, _mm512_castsi512_si128(keys.k[r]));
    }
    ks = _mm_aesenclast_si128(ks, _mm512_castsi512_si128(keys.k[keys.last]));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state->keystream), ks);
    CRYPTO_store_u32_be(state->counter + 12, count + 1);
    for (size_t i = 0; i < len; i++) {
      const uint8_t c = kEncrypt ? static_cast<uint8_t>(in[i] ^ state->keystream[i]) : in[i];
      out[i] = static_cast<uint8_t>(in[i] ^ state->keystream[i]);
      state->hash[i] ^= c;
    }
    *msg_partial = static_cast<uint32_t>(len);
  }
}

}  // namespace

TAZULC_AVX512_GHASH void gcm_init_avx512(u128 *h_table, const uint64_t h[2]) {
  auto *t = reinterpret_cast<__m128i *>(h_table);
  const __m128i h1 = ghash::hash_key_times_x(h);
  __m128i p = h1;
  for (int power = 1; power <= kTableEntries; power++) {
    _mm_storeu_si128(t + kTableEntries - power, p);
    p = ghash::dot(p, h1);
  }
}

TAZULC_AVX512_GHASH void gcm_gmult_avx512(uint8_t *hash, const u128 *h_table) {
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h_table) + 15);
  ghash::store_reversed(hash, ghash::dot(ghash::load_reversed(hash), h));
}

TAZULC_AVX512_GHASH void gcm_ghash_avx512(uint8_t *hash, const u128 *h_table,
                                          const uint8_t *in, size_t len) {
  ghash::store_reversed(hash, ghash_blocks(ghash::load_reversed(hash), h_table, in, len / 16));
}

void gcm_setiv_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                      const uint8_t *iv, size_t iv_len) {
  const u128 *h_table = state->hash_key.h_table;
  if (iv_len == 12) {
    std::memcpy(state->counter, iv, 12);
    state->counter[15] = 1;
  } else {
    const size_t whole = iv_len & ~size_t{15};
    gcm_ghash_avx512(state->counter, h_table, iv, whole);
    uint8_t last[16] = {0};
    if (whole < iv_len) {
      std::memcpy(last, iv + whole, iv_len - whole);
      gcm_ghash_avx512(state->counter, h_table, last, 16);
    }
    std::memset(last, 0, 8);
    CRYPTO_store_u64_be(last + 8, uint64_t{iv_len} * 8);
    gcm_ghash_avx512(state->counter, h_table, last, 16);
  }
  aes_hw_encrypt(state->counter, state->tag_mask, schedule);
  CRYPTO_store_u32_be(state->counter + 12, CRYPTO_load_u32_be(state->counter + 12) + 1);
}

void aes_gcm_encrypt_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                            uint32_t *msg_partial, const uint8_t *in, size_t len,
                            uint8_t *out) {
  gcm_avx512<true>(schedule, state, msg_partial, in, len, out);
}

void aes_gcm_decrypt_avx512(const AES_KEY_SCHEDULE *schedule, GCM128_STATE *state,
                            uint32_t *msg_partial, const uint8_t *in, size_t len,
                            uint8_t *out) {
  gcm_avx512<false>(schedule, state, msg_partial, in, len, out);
}

}  // namespace tazu_lc
