// GCM mode: hash-key set-up with the run-time GHASH choice, IV, additional data, the
// message passes and the tag.

#include <cstring>

#include "crypto/fipsmodule/modes/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

inline void xor16(uint8_t* out, const uint8_t* a) {
  for (int i = 0; i < 16; i++) {
    out[i] ^= a[i];
  }
}

// Only the last four bytes of the block count, in big-endian order. They wrap mod 2^32 without a
// carry into the first twelve.
inline uint32_t counter_value(const GCM128_STATE* state) {
  return CRYPTO_load_u32_be(state->counter + 12);
}
inline void set_counter_value(GCM128_STATE* state, uint32_t c) {
  CRYPTO_store_u32_be(state->counter + 12, c);
}

// Reserves len more message bytes and completes a pending additional-data block.
int start_message_bytes(GCM128_STATE* state, size_t len) {
  const uint64_t total = state->msg_len + len;
  // The second test catches wrap-around of the 64-bit sum. A refused call leaves the state
  // untouched.
  if (total > kGcmMaxMessage || total < state->msg_len) {
    return 0;
  }
  state->msg_len = total;
  if (state->aad_partial != 0) {
    // The missing bytes of the additional-data block count as zeros, so multiplying is all it
    // takes to pad it. Message bytes then start on a fresh hash block.
    state->hash_key.gmult(state->hash, state->hash_key.h_table);
    state->aad_partial = 0;
  }
  return 1;
}

// Uses up the rest of a partial key-stream block. Returns false when the block is still
// not complete (nothing left to do in this call).
template <bool kEncrypt>
bool finish_partial_block(GCM128_STATE* state, const uint8_t*& in, uint8_t*& out, size_t& len) {
  uint32_t n = state->msg_partial;
  if (n == 0) {
    return true;
  }
  if (n == 16) {
    // A whole block left pending by the AVX-512 kernel (a short call of exactly 256
    // bytes): already XORed in, it only awaits its multiplication; no key stream is left.
    state->hash_key.gmult(state->hash, state->hash_key.h_table);
    state->msg_partial = 0;
    return true;
  }
  // n is the position in both the key stream and the hash block. With 5 bytes used and 20 more
  // arriving, 11 finish the block and 9 remain for the caller, whose in, out and len are advanced
  // through the references.
  while (n != 0 && len > 0) {
    // The hash takes the ciphertext byte, which is the output when encrypting and the input when
    // decrypting. It is read before the output is written, so in and out may be the same buffer.
    const uint8_t c = kEncrypt ? static_cast<uint8_t>(*in ^ state->keystream[n]) : *in;
    *out = static_cast<uint8_t>(*in ^ state->keystream[n]);
    state->hash[n] ^= c;
    in++;
    out++;
    len--;
    n = (n + 1) % 16;
  }
  state->msg_partial = n;
  if (n != 0) {
    return false;
  }
  state->hash_key.gmult(state->hash, state->hash_key.h_table);
  return true;
}

// Encrypts (or decrypts) a final part of a block with a fresh key-stream block.
template <bool kEncrypt>
void start_partial_block(GCM128_STATE* state, const uint8_t* in, uint8_t* out, size_t r) {
  for (size_t i = 0; i < r; i++) {
    const uint8_t c = kEncrypt ? static_cast<uint8_t>(in[i] ^ state->keystream[i]) : in[i];
    out[i] = static_cast<uint8_t>(in[i] ^ state->keystream[i]);
    state->hash[i] ^= c;
  }
  state->msg_partial = static_cast<uint32_t>(r);
}

template <bool kEncrypt>
int gcm_crypt(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* in,
              uint8_t* out, size_t len, AES_CTR32_FN ctr32) {
  if (!start_message_bytes(state, len)) {
    return 0;
  }
  const GCM128_HASH_KEY& key = state->hash_key;
  // The block-only functions on a message the AVX-512 kernels (or their 256-bit copy)
  // serve run on the next counter block in standard order and leave the kernels' form
  // behind them. (A call of no bytes writes no counter.)
  bool back_to_avx512_form = false;
  if (gcm_wide_kernels_serve(key) && len > 0) {
    if (ctr32 != nullptr) {
      if (gcm_avx512_capable()) {
        (kEncrypt ? aes_gcm_encrypt_avx512 : aes_gcm_decrypt_avx512)(
            schedule, state, &state->msg_partial, in, len, out);
      } else {
        (kEncrypt ? aes_gcm_encrypt_vaes_avx2 : aes_gcm_decrypt_vaes_avx2)(
            schedule, state, &state->msg_partial, in, len, out);
      }
      return 1;
    }
    gcm_counter_to_standard(state->counter);
    back_to_avx512_form = true;
  }
  if (!finish_partial_block<kEncrypt>(state, in, out, len)) {
    // Every exit after the switch to standard order has to convert the counter back, or the next
    // kernel call would misread it.
    if (back_to_avx512_form) {
      gcm_counter_to_reflected(state->counter);
    }
    return 1;
  }
  if (ctr32 != nullptr && key.use_stitched && len > 0) {
    // The stitched code handles a leading part of the message and returns how many bytes it did;
    // the loop and tail below take the rest.
    const size_t done = (kEncrypt ? aesni_gcm_encrypt : aesni_gcm_decrypt)(
        in, out, len, schedule, state->counter, key.h_table, state->hash);
    in += done;
    out += done;
    len -= done;
  }

  // Read only now because the stitched call is handed the counter itself and may have advanced it.
  uint32_t c = counter_value(state);
  // Whole blocks in chunks of GHASH_CHUNK, then the remaining whole blocks; the
  // ciphertext is hashed after encryption and before decryption.
  while (len >= 16) {
    // When less than GHASH_CHUNK remains, this rounds down to whole blocks: 40 bytes give a chunk
    // of 32 and leave 8 for the tail.
    const size_t chunk = len >= GHASH_CHUNK ? GHASH_CHUNK : (len & ~size_t{15});
    const size_t blocks = chunk / 16;
    // Decryption in place overwrites the ciphertext, so it has to be hashed first.
    if (!kEncrypt) {
      key.ghash(state->hash, key.h_table, in, chunk);
    }
    if (ctr32 != nullptr) {
      ctr32(in, out, blocks, schedule, state->counter);
      c += static_cast<uint32_t>(blocks);
      // The counter is stored explicitly after the call, so the next chunk does not depend on what
      // ctr32 leaves in it.
      set_counter_value(state, c);
    } else {
      for (size_t j = 0; j < blocks; j++) {
        uint8_t ks[16];
        key.block(state->counter, ks, schedule);
        set_counter_value(state, ++c);
        for (int i = 0; i < 16; i++) {
          out[16 * j + i] = static_cast<uint8_t>(in[16 * j + i] ^ ks[i]);
        }
      }
    }
    if (kEncrypt) {
      key.ghash(state->hash, key.h_table, out, chunk);
    }
    in += chunk;
    out += chunk;
    len -= chunk;
  }
  if (len > 0) {
    // The key-stream block is kept in the state because a later call continues in it at
    // msg_partial.
    key.block(state->counter, state->keystream, schedule);
    set_counter_value(state, ++c);
    start_partial_block<kEncrypt>(state, in, out, len);
  }
  if (back_to_avx512_form) {
    gcm_counter_to_reflected(state->counter);
  }
  return 1;
}

}  // namespace

// Tries the implementations from the widest vectors down to portable code. Table, gmult and ghash
// have to come from the same branch, since each implementation fills h_table for its own
// functions.
void CRYPTO_ghash_init(GCM_GMULT_FN* out_gmult, GCM_GHASH_FN* out_ghash, u128* h_table,
                       int* out_is_avx, const uint8_t* h) {
  const uint64_t words[2] = {CRYPTO_load_u64_be(h), CRYPTO_load_u64_be(h + 8)};
  *out_is_avx = 0;
  if (gcm_avx512_capable()) {
    gcm_init_avx512(h_table, words);
    *out_gmult = gcm_gmult_avx512;
    *out_ghash = gcm_ghash_avx512;
    *out_is_avx = 1;
    return;
  }
  if (gcm_vaes_avx2_capable()) {
    gcm_init_vaes_avx2(h_table, words);
    *out_gmult = gcm_gmult_vaes_avx2;
    *out_ghash = gcm_ghash_vaes_avx2;
    *out_is_avx = 1;
    return;
  }
  if ((OPENSSL_ia32cap_P[0] & (1u << 24)) != 0 && CRYPTO_is_PCLMUL_capable()) {
    if (CRYPTO_is_AVX_capable() && CRYPTO_is_MOVBE_capable()) {
      gcm_init_avx(h_table, words);
      *out_gmult = gcm_gmult_avx;
      *out_ghash = gcm_ghash_avx;
      *out_is_avx = 1;
      return;
    }
    gcm_init_clmul(h_table, words);
    *out_gmult = gcm_gmult_clmul;
    *out_ghash = gcm_ghash_clmul;
    return;
  }
  if (CRYPTO_is_SSSE3_capable()) {
    gcm_init_ssse3(h_table, words);
    *out_gmult = gcm_gmult_ssse3;
    *out_ghash = gcm_ghash_ssse3;
    return;
  }
  // Portable: H·x, high half first.
  const uint64_t carry = words[0] >> 63;
  // A mask folds the carried-out bit back in, avoiding a branch on the secret H. If only the top
  // bit of H is set, the shift leaves zero and the result is 0xC200000000000000 in hi and 1 in lo.
  const uint64_t mask = 0 - carry;
  h_table[0].hi = (words[0] << 1 | words[1] >> 63) ^ (mask & 0xC200000000000000u);
  h_table[0].lo = (words[1] << 1) ^ carry;
  *out_gmult = gcm_gmult_nohw;
  *out_ghash = gcm_ghash_nohw;
}

void gcm128_init_hash_key(GCM128_HASH_KEY* hash_key, const AES_KEY_SCHEDULE* schedule,
                          AES_BLOCK_FN block, int block_is_aes_ni) {
  std::memset(hash_key, 0, sizeof(*hash_key));
  hash_key->block = block;
  uint8_t h[16] = {0};
  // The hash key H is the encryption of the all-zero block, done in place and wiped once the table
  // has been built.
  block(h, h, schedule);
  int is_avx = 0;
  CRYPTO_ghash_init(&hash_key->gmult, &hash_key->ghash, hash_key->h_table, &is_avx, h);
  // The stitched functions do AES and GHASH together, so both the AVX table layout and the AES-NI
  // key schedule are required.
  hash_key->use_stitched = (is_avx == 1 && block_is_aes_ni == 1) ? 1 : 0;
  OPENSSL_cleanse(h, sizeof(h));
}

// Starts a new message: resets the hash, lengths and partial counts but keeps hash_key, which must
// have been set up before.
void CRYPTO_gcm128_setiv(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* iv,
                         size_t iv_len) {
  std::memset(state->counter, 0, sizeof(state->counter));
  std::memset(state->hash, 0, sizeof(state->hash));
  state->aad_len = 0;
  state->msg_len = 0;
  state->msg_partial = 0;
  state->aad_partial = 0;
  const GCM128_HASH_KEY& key = state->hash_key;
  if (gcm_wide_kernels_serve(key)) {
    (gcm_avx512_capable() ? gcm_setiv_avx512 : gcm_setiv_vaes_avx2)(schedule, state, iv, iv_len);
    return;
  }
  // A 12-byte IV is used directly, followed by the 32-bit number 1. Any other length is hashed,
  // with the counter field as the accumulator: a 20-byte IV takes one full block, one zero-padded
  // block of 4 bytes, and a block holding the bit length 160.
  if (iv_len == 12) {
    std::memcpy(state->counter, iv, 12);
    state->counter[15] = 1;
  } else {
    size_t i = 0;
    for (; i + 16 <= iv_len; i += 16) {
      xor16(state->counter, iv + i);
      key.gmult(state->counter, key.h_table);
    }
    if (i < iv_len) {
      for (size_t j = 0; i + j < iv_len; j++) {
        state->counter[j] ^= iv[i + j];
      }
      key.gmult(state->counter, key.h_table);
    }
    uint8_t bits[8];
    CRYPTO_store_u64_be(bits, uint64_t{iv_len} * 8);
    for (int j = 0; j < 8; j++) {
      state->counter[8 + j] ^= bits[j];
    }
    key.gmult(state->counter, key.h_table);
  }
  // The first counter block is reserved for masking the tag, so message encryption starts at the
  // next one.
  key.block(state->counter, state->tag_mask, schedule);
  set_counter_value(state, counter_value(state) + 1);
}

int gcm128_absorb_aad(GCM128_STATE* state, const uint8_t* aad, size_t len) {
  // Additional data has to come before the message; once message bytes have been counted, more is
  // refused.
  if (state->msg_len != 0) {
    return 0;
  }
  const uint64_t total = state->aad_len + len;
  if (total > kGcmMaxAad || total < state->aad_len) {
    return 0;
  }
  state->aad_len = total;
  const GCM128_HASH_KEY& key = state->hash_key;
  uint32_t n = state->aad_partial;
  if (n != 0) {
    // Fills up a block left open by an earlier call, so splitting the data differently between
    // calls gives the same hash.
    while (n != 0 && len > 0) {
      state->hash[n] ^= *aad++;
      len--;
      n = (n + 1) % 16;
    }
    if (n != 0) {
      state->aad_partial = n;
      return 1;
    }
    key.gmult(state->hash, key.h_table);
  }
  const size_t whole = len & ~size_t{15};
  if (whole > 0) {
    key.ghash(state->hash, key.h_table, aad, whole);
    aad += whole;
    len -= whole;
  }
  // The tail is only XORed in. Its multiplication waits for more additional data, the first
  // message call or the finish.
  for (size_t i = 0; i < len; i++) {
    state->hash[i] ^= aad[i];
  }
  state->aad_partial = static_cast<uint32_t>(len);
  return 1;
}

int CRYPTO_gcm128_encrypt(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* in,
                          uint8_t* out, size_t len) {
  // Without a ctr32 function, gcm_crypt makes the key stream one block at a time and skips the
  // kernels and stitched code.
  return gcm_crypt<true>(state, schedule, in, out, len, nullptr);
}

int CRYPTO_gcm128_decrypt(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule, const uint8_t* in,
                          uint8_t* out, size_t len) {
  return gcm_crypt<false>(state, schedule, in, out, len, nullptr);
}

int CRYPTO_gcm128_encrypt_ctr32(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule,
                                const uint8_t* in, uint8_t* out, size_t len, AES_CTR32_FN ctr32) {
  return gcm_crypt<true>(state, schedule, in, out, len, ctr32);
}

int CRYPTO_gcm128_decrypt_ctr32(GCM128_STATE* state, const AES_KEY_SCHEDULE* schedule,
                                const uint8_t* in, uint8_t* out, size_t len, AES_CTR32_FN ctr32) {
  return gcm_crypt<false>(state, schedule, in, out, len, ctr32);
}

// Completes the hash and compares it with tag, returning 1 on a match. The computed tag stays in
// state->hash, even when a null tag makes the result 0. Call it once per message, as a second call
// would hash the lengths again.
int CRYPTO_gcm128_finish(GCM128_STATE* state, const uint8_t* tag, size_t tag_len) {
  const GCM128_HASH_KEY& key = state->hash_key;
  // One multiplication is enough: starting the message closes any open additional-data block, so
  // the two are not pending together.
  if (state->msg_partial != 0 || state->aad_partial != 0) {
    key.gmult(state->hash, key.h_table);
    state->msg_partial = 0;
    state->aad_partial = 0;
  }
  uint8_t lengths[16];
  // The last hashed block holds both lengths in bits, additional data first.
  CRYPTO_store_u64_be(lengths, state->aad_len * 8);
  CRYPTO_store_u64_be(lengths + 8, state->msg_len * 8);
  xor16(state->hash, lengths);
  key.gmult(state->hash, key.h_table);
  xor16(state->hash, state->tag_mask);
  if (tag == nullptr || tag_len > 16) {
    return 0;
  }
  // CRYPTO_memcmp takes the same time wherever the tags differ; a tag_len below 16 compares only
  // the leading bytes.
  return CRYPTO_memcmp(state->hash, tag, tag_len) == 0 ? 1 : 0;
}

}  // namespace tazu_lc
