// ChaCha20 (RFC 8439): the four kernels and the run-time choice per chunk.

#include "tazu_lc/chacha.h"

#include <cstdint>

#include "crypto/chacha/internal.h"
#include "tazu_lc/cpu.h"

namespace tazu_lc {

namespace {

// The steps cannot be reordered, since each one uses the word changed just before it. Additions
// wrap modulo 2^32.
inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = CRYPTO_rotl_u32(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = CRYPTO_rotl_u32(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = CRYPTO_rotl_u32(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = CRYPTO_rotl_u32(x[b] ^ x[c], 7);
}

// Produces one 64-byte key stream block. The state holds the constants in words 0-3, the key in
// 4-11, the block counter in 12 and the nonce in 13-15.
void block_nohw(uint8_t ks[64], const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t input[16], x[16];
  for (int i = 0; i < 4; i++) {
    input[i] = chacha::kSigma[i];
    input[12 + i] = counter[i];
  }
  for (int i = 0; i < 8; i++) {
    input[4 + i] = key[i];
  }
  std::memcpy(x, input, sizeof(x));
  for (int round = 0; round < 10; round++) {
    // Four calls mix the columns and the next four the diagonals, so ten passes make the twenty
    // rounds.
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // The rounds alone can be run backwards; adding the input state is what keeps the key from being
  // recovered out of the key stream.
  for (int i = 0; i < 16; i++) {
    CRYPTO_store_u32_le(ks + 4 * i, x[i] + input[i]);
  }
}

// Splits len bytes into steps of kStep bytes, each produced by `whole`, and a last part
// taken from key stream that `tail` writes into a buffer of kStep bytes.
template <size_t kStep, typename Whole, typename Tail>
inline void run(uint8_t* out, const uint8_t* in, size_t len, const uint32_t counter[4],
                uint32_t blocks_per_step, Whole whole, Tail tail) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  for (; len >= kStep; len -= kStep, in += kStep, out += kStep, ctr[0] += blocks_per_step) {
    whole(out, in, ctr);
  }
  // With kStep 64 and 200 bytes, three whole steps leave 8 bytes. The tail still makes a full step
  // of key stream, and the rest of it is discarded.
  if (len > 0) {
    alignas(32) uint8_t ks[kStep];
    tail(ks, ctr);
    chacha::xor_bytes(out, in, ks, len);
  }
}

}  // namespace

void ChaCha20_ctr32_nohw(uint8_t* out, const uint8_t* in, size_t len, const uint32_t key[8],
                         const uint32_t counter[4]) {
  run<64>(
      out, in, len, counter, 1,
      [key](uint8_t* o, const uint8_t* i, const uint32_t* c) {
        uint8_t ks[64];
        block_nohw(ks, key, c);
        chacha::xor_bytes(o, i, ks, 64);
      },
      [key](uint8_t* ks, const uint32_t* c) { block_nohw(ks, key, c); });
}

TAZULC_CHACHA_SSSE3 void ChaCha20_ctr32_ssse3(uint8_t* out, const uint8_t* in, size_t len,
                                              const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  alignas(16) uint8_t ks[64];
  // n falls below 64 only on the last block, so len reaches exactly zero.
  for (; len > 0; ctr[0]++) {
    chacha::rows_sse<1>(ks, key, ctr);
    const size_t n = len < 64 ? len : 64;
    chacha::xor_bytes(out, in, ks, n);
    in += n;
    out += n;
    len -= n;
  }
}

TAZULC_CHACHA_SSSE3 void ChaCha20_ctr32_ssse3_4x(uint8_t* out, const uint8_t* in, size_t len,
                                                 const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  for (; len >= 256; len -= 256, in += 256, out += 256, ctr[0] += 4) {
    chacha::xor_4x(out, in, key, ctr);
  }
  // One call covers any rest under 256 bytes. For 300 bytes the loop runs once, ctr[0] is up by 4,
  // and the last 44 bytes use the start of this key stream.
  if (len > 0) {
    alignas(16) uint8_t ks[256];
    chacha::rows_sse<4>(ks, key, ctr);
    chacha::xor_bytes(out, in, ks, len);
  }
}

TAZULC_CHACHA_AVX2 void ChaCha20_ctr32_avx2(uint8_t* out, const uint8_t* in, size_t len,
                                            const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  for (; len >= 512; len -= 512, in += 512, out += 512, ctr[0] += 8) {
    chacha::xor_8x(out, in, key, ctr);
  }
  // Four registers per state row with two blocks each make eight blocks, enough for any rest under
  // 512 bytes.
  if (len > 0) {
    alignas(32) uint8_t ks[512];
    chacha::rows_avx2<4>(ks, key, ctr);
    chacha::xor_bytes(out, in, ks, len);
  }
}

TAZULC_CHACHA_AVX512 void ChaCha20_ctr32_avx512(uint8_t* out, const uint8_t* in, size_t len,
                                                const uint32_t key[8], const uint32_t counter[4]) {
  uint32_t ctr[4] = {counter[0], counter[1], counter[2], counter[3]};
  for (; len >= 1024; len -= 1024, in += 1024, out += 1024, ctr[0] += 16) {
    chacha::xor_16x(out, in, key, ctr, [](int) {});
  }
  if (len > 512) {
    // Sixteen blocks through a buffer, of which the leading len bytes are used.
    alignas(64) uint8_t buf[1024];
    // xor_16x handles exactly 1,024 bytes, so working in buf keeps it from reading past the end of
    // in or writing past the end of out.
    std::memcpy(buf, in, len);
    chacha::xor_16x(buf, buf, key, ctr, [](int) {});
    std::memcpy(out, buf, len);
    OPENSSL_cleanse(buf, sizeof(buf));
  } else if (len > 0) {
    // For 512 bytes or fewer, eight blocks from the 256-bit kernel are enough.
    alignas(32) uint8_t ks[512];
    chacha::rows_avx2<4>(ks, key, ctr);
    chacha::xor_bytes(out, in, ks, len);
    OPENSSL_cleanse(ks, sizeof(ks));
  }
}

// Encrypts or decrypts, as both are the same XOR. out must be in itself or not overlap it at all.
void CRYPTO_chacha_20(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t key[32],
                      const uint8_t nonce[12], uint32_t counter) {
  TAZULC_ASSERT(!buffers_alias(out, in_len, in, in_len) || in == out);
  uint32_t key_words[8], block[4];
  for (int i = 0; i < 8; i++) {
    key_words[i] = CRYPTO_load_u32_le(key + 4 * i);
  }
  block[0] = counter;
  for (int i = 0; i < 3; i++) {
    block[1 + i] = CRYPTO_load_u32_le(nonce + 4 * i);
  }
  while (in_len > 0) {
    // What is left before the 32-bit block counter wraps.
    const uint64_t to_wrap = 64 * (uint64_t{1} << 32) - 64 * uint64_t{block[0]};
    // The comparison is made in 64 bits because to_wrap can reach 2^38, too large for a 32-bit
    // size_t.
    const size_t chunk = in_len < to_wrap ? in_len : static_cast<size_t>(to_wrap);
    // The widest kernel that the CPU and the chunk size allow comes first. The kernels agree on
    // the output, so these thresholds affect speed and not results.
    if (chunk > 512 && chacha_avx512_capable()) {
      ChaCha20_ctr32_avx512(out, in, chunk, key_words, block);
    } else if (chunk > 128 && CRYPTO_is_AVX2_capable()) {
      ChaCha20_ctr32_avx2(out, in, chunk, key_words, block);
    } else if (chunk > 128 && CRYPTO_is_SSSE3_capable() &&
               (chunk > 192 || (OPENSSL_ia32cap_P[1] & 0x4400000u) != 0x400000u)) {
      ChaCha20_ctr32_ssse3_4x(out, in, chunk, key_words, block);
    } else if (chunk > 128 && CRYPTO_is_SSSE3_capable()) {
      ChaCha20_ctr32_ssse3(out, in, chunk, key_words, block);
    } else {
      ChaCha20_ctr32_nohw(out, in, chunk, key_words, block);
    }
    // Either the input is finished or the chunk ended exactly at the wrap, where counting resumes
    // from 0 with the same nonce words.
    block[0] = 0;
    in += chunk;
    out += chunk;
    in_len -= chunk;
  }
}

}  // namespace tazu_lc
