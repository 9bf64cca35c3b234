// GHASH with PCLMULQDQ (4 blocks per reduction) and with AVX (VEX-coded, 8 blocks per
// reduction), and the stitched AES-NI + AVX GHASH kernels, which run six AES blocks in
// the same loop as the carry-less products of six ciphertext blocks.

#include <immintrin.h>

#include "crypto/fipsmodule/modes/ghash_clmul.h"
#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"

// Hashes data for GCM, and encrypts or decrypts long runs of it in counter mode while hashing. The
// hash-only functions hand a table filled beforehand by an init function to shared templates, and
// the target macro on each decides how the same intrinsics are encoded. Both stitched entry points
// share one template that works in 96-byte batches, writes the advanced counter and hash back at
// the end, and returns the bytes it handled so the caller can finish the rest. Encryption hashes
// one batch behind, since its ciphertext must exist first.
#define TAZULC_AVX __attribute__((target("avx,pclmul")))
#define TAZULC_STITCHED __attribute__((target("aes,avx,pclmul")))

namespace tazu_lc {

using ghash::Wide;

// The count of 2 is half the 4 blocks per reduction in gcm_ghash_clmul; gcm_init_avx passes 4 for
// its 8. Change the two together.
TAZULC_CLMUL void gcm_init_clmul(u128* h_table, const uint64_t h[2]) {
  ghash::fill_pairs(h_table, h, 2);
}

TAZULC_CLMUL void gcm_gmult_clmul(uint8_t* hash, const u128* h_table) {
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h_table));
  ghash::store_reversed(hash, ghash::dot(ghash::load_reversed(hash), h));
}

TAZULC_CLMUL void gcm_ghash_clmul(uint8_t* hash, const u128* h_table, const uint8_t* in,
                                  size_t len) {
  ghash::ghash_pairs<4>(hash, h_table, in, len);
}

TAZULC_AVX void gcm_init_avx(u128* h_table, const uint64_t h[2]) {
  ghash::fill_pairs(h_table, h, 4);
}

TAZULC_AVX void gcm_gmult_avx(uint8_t* hash, const u128* h_table) {
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h_table));
  ghash::store_reversed(hash, ghash::dot(ghash::load_reversed(hash), h));
}

TAZULC_AVX void gcm_ghash_avx(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  ghash::ghash_pairs<8>(hash, h_table, in, len);
}

namespace {

constexpr size_t kStitchBlocks = 6;

// Fifteen slots hold round keys 0 to 14, enough for AES-256; `last` is the index of the final one.
struct StitchKeys {
  __m128i k[15];
  unsigned last;
};

TAZULC_STITCHED inline void load_keys(StitchKeys& keys, const AES_KEY_SCHEDULE* schedule) {
  // `rounds` is one less than the final key's index: 9 gives last = 10, the AES-128 case.
  keys.last = schedule->rounds + 1;
  for (unsigned r = 0; r <= keys.last; r++) {
    keys.k[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r);
  }
}

// Six counter blocks through all rounds, with the products of six blocks of earlier
// ciphertext (`hash_in`, already byte-reversed, the running hash folded into the first)
// spread over the first rounds.
template <bool kHash>
TAZULC_STITCHED inline void six_blocks(__m128i (&b)[kStitchBlocks], const StitchKeys& keys,
                                       const __m128i (&hash_in)[kStitchBlocks], const u128* h_table,
                                       Wide& acc) {
  for (size_t j = 0; j < kStitchBlocks; j++) {
    b[j] = _mm_xor_si128(b[j], keys.k[0]);
  }
  for (unsigned r = 1; r < keys.last; r++) {
    for (size_t j = 0; j < kStitchBlocks; j++) {
      b[j] = _mm_aesenc_si128(b[j], keys.k[r]);
    }
    // Round r takes block r - 1 with power 7 - r: the first block gets power 6, the sixth power 1.
    // Even AES-128 has nine rounds in this loop, so all six products fit.
    if (kHash && r <= kStitchBlocks) {
      ghash::mul_add_power(acc, hash_in[r - 1], h_table, static_cast<int>(kStitchBlocks + 1 - r));
    }
  }
  for (size_t j = 0; j < kStitchBlocks; j++) {
    b[j] = _mm_aesenclast_si128(b[j], keys.k[keys.last]);
  }
}

template <bool kEncrypt>
TAZULC_STITCHED size_t stitched(const uint8_t* in, uint8_t* out, size_t len,
                                const AES_KEY_SCHEDULE* schedule, uint8_t* counter,
                                const u128* h_table, uint8_t* hash) {
  constexpr size_t kBatch = 16 * kStitchBlocks;
  // Returning 0 leaves the counter and hash untouched. Encryption needs at least 288 bytes,
  // decryption 96.
  if (len < (kEncrypt ? 3 * kBatch : kBatch)) {
    return 0;
  }
  // Whole batches only: len 300 gives 288, leaving 12 bytes.
  const size_t total = len - len % kBatch;
  StitchKeys keys;
  load_keys(keys, schedule);
  const __m128i iv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counter));
  uint32_t ctr = CRYPTO_load_u32_be(counter + 12);
  __m128i y = ghash::load_reversed(hash);

  __m128i pending[kStitchBlocks];  // byte-reversed blocks waiting to be hashed
  bool have_pending = false;
  for (size_t done = 0; done < total; done += kBatch) {
    const uint8_t* src = in + done;
    uint8_t* dst = out + done;
    __m128i b[kStitchBlocks];
    for (size_t j = 0; j < kStitchBlocks; j++) {
      // Only the last four bytes change, stored big-endian; the 32-bit sum wraps, so 0xFFFFFFFF is
      // followed by 0.
      b[j] = _mm_insert_epi32(iv, static_cast<int>(__builtin_bswap32(ctr + uint32_t(j))), 3);
    }
    ctr += kStitchBlocks;
    if (!kEncrypt) {
      // Decryption hashes the ciphertext of this very batch while decrypting it.
      for (size_t j = 0; j < kStitchBlocks; j++) {
        pending[j] = ghash::load_reversed(src + 16 * j);
      }
      // The running hash joins the first block, which has the highest power, so one reduction
      // covers the whole batch. The ciphertext was loaded before any output is stored, so out may
      // equal in.
      pending[0] = _mm_xor_si128(pending[0], y);
      have_pending = true;
    }
    Wide acc = ghash::zero_wide();
    if (have_pending) {
      six_blocks<true>(b, keys, pending, h_table, acc);
      y = ghash::reduce(acc);
    } else {
      // Reached only by encryption's first batch; `pending` is still unset and is not read when
      // kHash is false.
      six_blocks<false>(b, keys, pending, h_table, acc);
    }
    for (size_t j = 0; j < kStitchBlocks; j++) {
      const __m128i c =
          _mm_xor_si128(b[j], _mm_loadu_si128(reinterpret_cast<const __m128i*>(src) + j));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + j, c);
      if (kEncrypt) {
        pending[j] = ghash::byte_reverse(c);
      }
    }
    if (kEncrypt) {
      // By now y includes every earlier batch, and six_blocks has finished with the old `pending`,
      // so it can be refilled.
      pending[0] = _mm_xor_si128(pending[0], y);
      have_pending = true;
    }
  }
  if (kEncrypt) {
    // The last batch's ciphertext is still to be hashed.
    Wide acc = ghash::zero_wide();
    for (size_t j = 0; j < kStitchBlocks; j++) {
      ghash::mul_add_power(acc, pending[j], h_table, static_cast<int>(kStitchBlocks - j));
    }
    y = ghash::reduce(acc);
  }
  ghash::store_reversed(hash, y);
  // Stores the next unused counter value, so a later call continues the key stream.
  CRYPTO_store_u32_be(counter + 12, ctr);
  return total;
}

}  // namespace

size_t aesni_gcm_encrypt(const uint8_t* in, uint8_t* out, size_t len,
                         const AES_KEY_SCHEDULE* schedule, uint8_t* counter, const u128* h_table,
                         uint8_t* hash) {
  return stitched<true>(in, out, len, schedule, counter, h_table, hash);
}

size_t aesni_gcm_decrypt(const uint8_t* in, uint8_t* out, size_t len,
                         const AES_KEY_SCHEDULE* schedule, uint8_t* counter, const u128* h_table,
                         uint8_t* hash) {
  return stitched<false>(in, out, len, schedule, counter, h_table, hash);
}

}  // namespace tazu_lc
