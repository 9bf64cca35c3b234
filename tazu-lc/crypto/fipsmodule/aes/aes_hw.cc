// AES with the processor's AES-NI instructions. Functions carry target attributes, so the
// file builds with the default flags; callers enter it only when the capability words
// report AES-NI. Encryption schedules hold the FIPS 197 round keys in order, decryption
// schedules those of the equivalent inverse cipher; `rounds` counts the middle rounds
// (9, 11 or 13), so round key rounds + 1 is the last.

#include <immintrin.h>

#include <cstring>

#include "crypto/fipsmodule/aes/clear_vector_registers.h"
#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

#define TAZULC_AESNI __attribute__((target("aes,sse4.1")))

namespace tazu_lc {

namespace {

TAZULC_AESNI inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAZULC_AESNI inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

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

TAZULC_AESNI void expand_key_128(const uint8_t* key, __m128i* rk) {
  rk[0] = load(key);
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
TAZULC_AESNI inline void expand256_pair(__m128i* rk, int i) {
  // rk[i] from rk[i-2] with RotWord+SubWord of rk[i-1]; rk[i+1] from rk[i-1] with
  // SubWord of rk[i].
  rk[i] =
      expand_step(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], kRcon), 0xff));
  if (i + 1 < 15) {
    rk[i + 1] =
        expand_step(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i], 0), 0xaa));
  }
}

TAZULC_AESNI void expand_key_256(const uint8_t* key, __m128i* rk) {
  rk[0] = load(key);
  rk[1] = load(key + 16);
  expand256_pair<0x01>(rk, 2);
  expand256_pair<0x02>(rk, 4);
  expand256_pair<0x04>(rk, 6);
  expand256_pair<0x08>(rk, 8);
  expand256_pair<0x10>(rk, 10);
  expand256_pair<0x20>(rk, 12);
  expand256_pair<0x40>(rk, 14);
}

// SubWord of one 32-bit word (bytes in memory order) with the key-generation assist:
// its first output word is SubWord of the input's second word.
TAZULC_AESNI inline uint32_t sub_word(uint32_t w) {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(_mm_aeskeygenassist_si128(_mm_set1_epi32(static_cast<int>(w)), 0)));
}

// The word-by-word FIPS 197 expansion for a 192-bit key (52 words).
TAZULC_AESNI void expand_key_192(const uint8_t* key, __m128i* rk) {
  uint32_t w[52];
  std::memcpy(w, key, 24);
  uint8_t rcon = 1;
  for (int i = 6; i < 52; i++) {
    uint32_t t = w[i - 1];
    if (i % 6 == 0) {
      t = sub_word(CRYPTO_rotr_u32(t, 8)) ^ rcon;
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
    }
    w[i] = w[i - 6] ^ t;
  }
  std::memcpy(rk, w, sizeof(w));
  OPENSSL_cleanse(w, sizeof(w));
}

TAZULC_AESNI inline __m128i round_key(const AES_KEY_SCHEDULE* schedule, unsigned r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r);
}

// Round keys of a schedule loaded once for the multi-block loops.
struct RoundKeys {
  __m128i k[15];
  unsigned last;  // index of the last round key

  TAZULC_AESNI explicit RoundKeys(const AES_KEY_SCHEDULE* schedule) {
    last = schedule->rounds + 1;
    for (unsigned r = 0; r <= last; r++) {
      k[r] = round_key(schedule, r);
    }
  }
};

// Encrypts (kEnc) or decrypts n blocks held in registers, all rounds in lockstep.
template <bool kEnc, size_t N>
TAZULC_AESNI inline void crypt_n(__m128i (&b)[N], size_t n, const RoundKeys& rk) {
  for (size_t j = 0; j < n; j++) {
    b[j] = _mm_xor_si128(b[j], rk.k[0]);
  }
  for (unsigned r = 1; r < rk.last; r++) {
    for (size_t j = 0; j < n; j++) {
      b[j] = kEnc ? _mm_aesenc_si128(b[j], rk.k[r]) : _mm_aesdec_si128(b[j], rk.k[r]);
    }
  }
  for (size_t j = 0; j < n; j++) {
    b[j] = kEnc ? _mm_aesenclast_si128(b[j], rk.k[rk.last])
                : _mm_aesdeclast_si128(b[j], rk.k[rk.last]);
  }
}

template <bool kEnc>
TAZULC_AESNI inline __m128i crypt1(__m128i b, const RoundKeys& rk) {
  b = _mm_xor_si128(b, rk.k[0]);
  for (unsigned r = 1; r < rk.last; r++) {
    b = kEnc ? _mm_aesenc_si128(b, rk.k[r]) : _mm_aesdec_si128(b, rk.k[r]);
  }
  return kEnc ? _mm_aesenclast_si128(b, rk.k[rk.last]) : _mm_aesdeclast_si128(b, rk.k[rk.last]);
}

// The XTS tweak times x in GF(2^128) (little-endian, feedback 0x87), branch-free.
TAZULC_AESNI inline __m128i xts_double(__m128i t) {
  __m128i carry = _mm_shuffle_epi32(_mm_srai_epi32(t, 31), 0x93);
  carry = _mm_and_si128(carry, _mm_set_epi32(1, 1, 1, 0x87));
  return _mm_xor_si128(_mm_slli_epi32(t, 1), carry);
}

template <bool kEnc>
TAZULC_AESNI void xts(const uint8_t* in, uint8_t* out, size_t length, const AES_KEY_SCHEDULE* key1,
                      const AES_KEY_SCHEDULE* key2, const uint8_t* iv) {
  if (length < 16) {
    return;
  }
  const RoundKeys data_keys(key1);
  __m128i tweak = crypt1<true>(load(iv), RoundKeys(key2));
  const size_t tail = length % 16;
  // With a tail, the last whole block is handled together with it below.
  size_t blocks = length / 16 - (tail != 0 ? 1 : 0);

  constexpr size_t kLanes = 8;
  while (blocks > 0) {
    const size_t n = blocks < kLanes ? blocks : kLanes;
    __m128i b[kLanes], t[kLanes];
    for (size_t j = 0; j < n; j++) {
      t[j] = tweak;
      tweak = xts_double(tweak);
      b[j] = _mm_xor_si128(load(in + 16 * j), t[j]);
    }
    crypt_n<kEnc>(b, n, data_keys);
    for (size_t j = 0; j < n; j++) {
      store(out + 16 * j, _mm_xor_si128(b[j], t[j]));
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  if (tail == 0) {
    return;
  }

  // Ciphertext stealing. Encryption: the last whole block under tweak m gives CC, whose
  // first `tail` bytes become the short final block; the short input padded with the
  // rest of CC goes under tweak m+1 into the last whole position. Decryption uses the
  // two tweaks the other way round.
  const __m128i first_tweak = kEnc ? tweak : xts_double(tweak);
  const __m128i second_tweak = kEnc ? xts_double(tweak) : tweak;
  uint8_t cc[16];
  store(cc,
        _mm_xor_si128(crypt1<kEnc>(_mm_xor_si128(load(in), first_tweak), data_keys), first_tweak));
  uint8_t pp[16];
  std::memcpy(pp, in + 16, tail);
  std::memcpy(pp + tail, cc + tail, 16 - tail);
  std::memcpy(out + 16, cc, tail);
  store(out, _mm_xor_si128(crypt1<kEnc>(_mm_xor_si128(load(pp), second_tweak), data_keys),
                           second_tweak));
}

}  // namespace

TAZULC_AESNI int aes_hw_set_encrypt_key(const uint8_t* key, unsigned bits,
                                        AES_KEY_SCHEDULE* schedule) {
  if (key == nullptr || schedule == nullptr) {
    return -1;
  }
  __m128i keys[15];
  unsigned count;
  switch (bits) {
    case 128:
      expand_key_128(key, keys);
      count = 11;
      break;
    case 192:
      expand_key_192(key, keys);
      count = 13;
      break;
    case 256:
      expand_key_256(key, keys);
      count = 15;
      break;
    default:
      return -2;
  }
  std::memcpy(schedule->round_keys, keys, 16 * count);
  schedule->rounds = count - 2;
  OPENSSL_cleanse(keys, sizeof(keys));
  clear_xmm_registers();
  return 0;
}

TAZULC_AESNI int aes_hw_set_decrypt_key(const uint8_t* key, unsigned bits,
                                        AES_KEY_SCHEDULE* schedule) {
  const int ret = aes_hw_set_encrypt_key(key, bits, schedule);
  if (ret != 0) {
    return ret;
  }
  const unsigned last = schedule->rounds + 1;
  auto* rk = reinterpret_cast<__m128i*>(schedule->round_keys);
  __m128i reversed[15];
  reversed[0] = _mm_loadu_si128(rk + last);
  for (unsigned r = 1; r < last; r++) {
    reversed[r] = _mm_aesimc_si128(_mm_loadu_si128(rk + last - r));
  }
  reversed[last] = _mm_loadu_si128(rk);
  std::memcpy(schedule->round_keys, reversed, 16 * (last + 1));
  OPENSSL_cleanse(reversed, sizeof(reversed));
  clear_xmm_registers();
  return 0;
}

TAZULC_AESNI void aes_hw_encrypt(const uint8_t* in, uint8_t* out,
                                 const AES_KEY_SCHEDULE* schedule) {
  const unsigned last = schedule->rounds + 1;
  __m128i b = _mm_xor_si128(load(in), round_key(schedule, 0));
  for (unsigned r = 1; r < last; r++) {
    b = _mm_aesenc_si128(b, round_key(schedule, r));
  }
  store(out, _mm_aesenclast_si128(b, round_key(schedule, last)));
  clear_xmm_registers();
}

TAZULC_AESNI void aes_hw_decrypt(const uint8_t* in, uint8_t* out,
                                 const AES_KEY_SCHEDULE* schedule) {
  const unsigned last = schedule->rounds + 1;
  __m128i b = _mm_xor_si128(load(in), round_key(schedule, 0));
  for (unsigned r = 1; r < last; r++) {
    b = _mm_aesdec_si128(b, round_key(schedule, r));
  }
  store(out, _mm_aesdeclast_si128(b, round_key(schedule, last)));
  clear_xmm_registers();
}

namespace {

// Counter mode with the round count fixed, so that the round keys are read straight from
// the schedule (as memory operands where registers run out) and never copied.

// The blocks of one step, N of them in flight: the first-round inputs in b, the input
// XORed into the last round key rather than into the output, which takes it off the
// rounds' chain.
template <unsigned kLast, size_t N>
__attribute__((always_inline, target("aes,sse4.1"))) inline void ctr32_rounds(__m128i (&b)[N],
                                                                              const uint8_t* in,
                                                                              uint8_t* out,
                                                                              const __m128i* keys) {
  for (unsigned r = 1; r < kLast; r++) {
    const __m128i k = _mm_loadu_si128(keys + r);
    for (size_t j = 0; j < N; j++) {
      b[j] = _mm_aesenc_si128(b[j], k);
    }
  }
  const __m128i last = _mm_loadu_si128(keys + kLast);
  for (size_t j = 0; j < N; j++) {
    store(out + 16 * j, _mm_aesenclast_si128(b[j], _mm_xor_si128(last, load(in + 16 * j))));
  }
}

// A last step of N blocks (fewer than a whole one) from the first N entries of the table.
template <unsigned kLast, size_t N, size_t kLanes>
__attribute__((always_inline, target("aes,sse4.1"))) inline void ctr32_partial(
    const uint8_t (&first)[kLanes][16], const uint8_t*& in, uint8_t*& out, size_t& blocks,
    const __m128i* keys, uint32_t& count) {
  __m128i b[N];
  for (size_t j = 0; j < N; j++) {
    b[j] = load(first[j]);
  }
  ctr32_rounds<kLast>(b, in, out, keys);
  count += N;
  blocks -= N;
  in += 16 * N;
  out += 16 * N;
}

// Twelve blocks are in flight in the main loop: the AES instructions' latency times the
// number that a cycle issues is eight on current cores, and the margin keeps both AES pipes
// fed across the ends of the steps. Their inputs to the first AES round (the counter blocks
// XORed with round key 0) wait in a stack table, wiped at the end; only the last 32-bit
// word of each changes from step to step, and the integer unit writes it (count + j stored
// big-endian, XOR the same word of round key 0) one step ahead, so the vector unit, which
// the AES rounds keep busy, spends no instruction on forming counters. A remainder of
// eight or more blocks, or of four or more, takes one more step from the table's first
// entries, already written; the last few go one at a time.
//
// Written once and inlined into two kernels: the AES-NI one (legacy SSE encoding) and the
// one for processors with AVX too, whose three-operand VEX forms need no register copies
// around the destructive AES and XOR instructions.
template <unsigned kLast>
__attribute__((always_inline, target("aes,sse4.1"))) inline void ctr32(
    const uint8_t* in, uint8_t* out, size_t blocks, const AES_KEY_SCHEDULE* schedule,
    const uint8_t* counter) {
  const auto* keys = reinterpret_cast<const __m128i*>(schedule->round_keys);
  constexpr size_t kLanes = 12;
  uint32_t count = CRYPTO_load_u32_be(counter + 12);

  if (blocks >= 4) {
    // Bytes 12-15 of round key 0 read big-endian, like the count: XORed into the count,
    // the big-endian store gives the counter word XOR the key's word.
    const uint32_t k0_be =
        CRYPTO_load_u32_be(reinterpret_cast<const uint8_t*>(schedule->round_keys) + 12);
    alignas(16) uint8_t first[kLanes][16];
    const __m128i base = _mm_xor_si128(load(counter), _mm_loadu_si128(keys));
    for (size_t j = 0; j < kLanes; j++) {
      store(first[j], base);
      CRYPTO_store_u32_be(first[j] + 12, (count + static_cast<uint32_t>(j)) ^ k0_be);
    }
    if (blocks >= kLanes) {
      // The first step's blocks are formed in registers: loaded from the table just
      // written, they would wait for its stores to leave the store buffer.
      __m128i b[kLanes];
      for (size_t j = 0; j < kLanes; j++) {
        const uint32_t word = (count + static_cast<uint32_t>(j)) ^ k0_be;
        b[j] = _mm_insert_epi32(base, static_cast<int>(__builtin_bswap32(word)), 3);
      }
      for (;;) {
        count += kLanes;
        for (size_t j = 0; j < kLanes; j++) {
          CRYPTO_store_u32_be(first[j] + 12, (count + static_cast<uint32_t>(j)) ^ k0_be);
        }
        ctr32_rounds<kLast>(b, in, out, keys);
        blocks -= kLanes;
        in += 16 * kLanes;
        out += 16 * kLanes;
        if (blocks < kLanes) {
          break;
        }
        for (size_t j = 0; j < kLanes; j++) {
          b[j] = load(first[j]);
        }
      }
    }
    if (blocks >= 8) {
      ctr32_partial<kLast, 8>(first, in, out, blocks, keys, count);
    } else if (blocks >= 4) {
      ctr32_partial<kLast, 4>(first, in, out, blocks, keys, count);
    }
    OPENSSL_cleanse(first, sizeof(first));
  }
  // Single blocks: the counter block byte-reversed in a register (its count is then the
  // low 32-bit word, which a 32-bit add advances modulo 2^32).
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m128i reversed =
      _mm_insert_epi32(_mm_shuffle_epi8(load(counter), reverse), static_cast<int>(count), 0);
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    __m128i b = _mm_xor_si128(_mm_shuffle_epi8(reversed, reverse), _mm_loadu_si128(keys));
    reversed = _mm_add_epi32(reversed, one);
    for (unsigned r = 1; r < kLast; r++) {
      b = _mm_aesenc_si128(b, _mm_loadu_si128(keys + r));
    }
    store(out, _mm_xor_si128(load(in), _mm_aesenclast_si128(b, _mm_loadu_si128(keys + kLast))));
  }
}

}  // namespace

TAZULC_AESNI void aes_hw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                              const AES_KEY_SCHEDULE* schedule,
                                              const uint8_t* counter) {
  with_last_round_key(
      schedule, [&](auto last) TAZULC_AESNI { ctr32<last()>(in, out, blocks, schedule, counter); });
  clear_xmm_registers();
}

#define TAZULC_AESNI_AVX __attribute__((target("aes,avx")))

TAZULC_AESNI_AVX void aes_hw_ctr32_encrypt_blocks_avx(const uint8_t* in, uint8_t* out,
                                                      size_t blocks,
                                                      const AES_KEY_SCHEDULE* schedule,
                                                      const uint8_t* counter) {
  with_last_round_key(schedule, [&](auto last) TAZULC_AESNI_AVX {
    ctr32<last()>(in, out, blocks, schedule, counter);
  });
  clear_ymm_registers();
}

#undef TAZULC_AESNI_AVX

TAZULC_AESNI void aes_hw_ecb_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                                     const AES_KEY_SCHEDULE* schedule, int enc) {
  const RoundKeys rk(schedule);
  size_t blocks = length / 16;
  constexpr size_t kLanes = 8;
  while (blocks > 0) {
    const size_t n = blocks < kLanes ? blocks : kLanes;
    __m128i b[kLanes];
    for (size_t j = 0; j < n; j++) {
      b[j] = load(in + 16 * j);
    }
    if (enc) {
      crypt_n<true>(b, n, rk);
    } else {
      crypt_n<false>(b, n, rk);
    }
    for (size_t j = 0; j < n; j++) {
      store(out + 16 * j, b[j]);
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

TAZULC_AESNI void aes_hw_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                                     const AES_KEY_SCHEDULE* schedule, uint8_t* iv, int enc) {
  const RoundKeys rk(schedule);
  size_t blocks = length / 16;
  __m128i chain = load(iv);
  if (enc) {
    for (; blocks > 0; blocks--, in += 16, out += 16) {
      chain = crypt1<true>(_mm_xor_si128(load(in), chain), rk);
      store(out, chain);
    }
  } else {
    constexpr size_t kLanes = 8;
    while (blocks > 0) {
      const size_t n = blocks < kLanes ? blocks : kLanes;
      __m128i b[kLanes], c[kLanes];
      for (size_t j = 0; j < n; j++) {
        c[j] = b[j] = load(in + 16 * j);
      }
      crypt_n<false>(b, n, rk);
      for (size_t j = 0; j < n; j++) {
        store(out + 16 * j, _mm_xor_si128(b[j], j == 0 ? chain : c[j - 1]));
      }
      chain = c[n - 1];
      in += 16 * n;
      out += 16 * n;
      blocks -= n;
    }
  }
  store(iv, chain);
}

void aes_hw_xts_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                        const uint8_t* iv) {
  xts<true>(in, out, length, key1, key2, iv);
}

void aes_hw_xts_decrypt(const uint8_t* in, uint8_t* out, size_t length,
                        const AES_KEY_SCHEDULE* key1, const AES_KEY_SCHEDULE* key2,
                        const uint8_t* iv) {
  xts<false>(in, out, length, key1, key2, iv);
}

}  // namespace tazu_lc
