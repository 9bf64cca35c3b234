// AES-GCM-SIV building blocks with AES-NI, PCLMULQDQ and AVX (VEX-coded).
//
// POLYVAL's field elements are 16-byte strings read little-endian, which is exactly the
// integer-domain form of the GHASH helpers: a · b · x^-128 is their `dot`, and a sum of
// products is reduced once.

#include <immintrin.h>

#include "crypto/cipher_extra/internal_gcm_siv.h"
#include "crypto/fipsmodule/modes/ghash_clmul.h"
#include "crypto/internal.h"

// AES-GCM-SIV primitives built on AES rounds and carry-less multiplication; they do no CPU check
// of their own, so a caller must know the target features are present. The table builders store
// powers of the POLYVAL key, which the polynomial hash and the decryption loop use to absorb
// several blocks per reduction. The key schedule functions write round keys in the byte layout
// that the block, key derivation and message functions load back. Encryption starts its counter
// from the tag, while decryption also hashes the plaintext it recovers. Message lengths are
// processed in whole 16-byte blocks, and trailing bytes are left to the caller.
#define TAZULC_SIV __attribute__((target("aes,pclmul,avx,ssse3,sse4.1")))

namespace tazu_lc {

namespace {

// Unaligned loads and stores let callers pass byte buffers of any alignment.
TAZULC_SIV inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAZULC_SIV inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Entry i receives H^(i+1), with products taken by `dot`: entry 0 is the key itself, and eight
// powers fill 128 bytes. Code that indexes the table depends on this order.
TAZULC_SIV void htable(uint8_t* out, const uint8_t* auth_key, int powers) {
  const __m128i h = load(auth_key);
  __m128i p = h;
  for (int i = 0; i < powers; i++) {
    store(out + 16 * i, p);
    p = ghash::dot(p, h);
  }
}

// acc += x · table[power - 1] (schoolbook, unreduced).
TAZULC_SIV inline void mul_add(ghash::Wide& acc, __m128i x, const uint8_t* table, int power) {
  // Powers count from 1, so power 1 reads the first entry; power 0 would read before the table.
  const __m128i h = load(table + 16 * (power - 1));
  ghash::mul_add(acc, x, h, ghash::half_sum(h));
}

// Key expansion: SubWord(RotWord(w3)) in every word from a last-round AES instruction on
// a shuffled copy (all columns equal, so ShiftRows changes nothing).
TAZULC_SIV inline __m128i prefix_xor(__m128i k) {
  // Repeating the shift and XOR three times leaves the running XOR of the words: (w0, w1, w2, w3)
  // becomes (w0, w0^w1, w0^w1^w2, w0^w1^w2^w3). That is the chained part of the AES key schedule
  // without a loop over words.
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  k = _mm_xor_si128(k, _mm_slli_si128(k, 4));
  return _mm_xor_si128(k, _mm_slli_si128(k, 4));
}

TAZULC_SIV inline __m128i sub_rot_word3(__m128i k, uint32_t rcon) {
  // Bytes 13, 14, 15, 12 are the last word already rotated by one byte. The round constant goes in
  // as the round key, which the instruction XORs after the S-box, as the schedule requires.
  const __m128i rot = _mm_setr_epi8(13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12);
  return _mm_aesenclast_si128(_mm_shuffle_epi8(k, rot), _mm_set1_epi32(static_cast<int>(rcon)));
}

// The step for odd AES-256 round keys: the S-box without rotation or round constant, hence the
// zero round key.
TAZULC_SIV inline __m128i sub_word3(__m128i k) {
  const __m128i w3 = _mm_setr_epi8(12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15, 12, 13, 14, 15);
  return _mm_aesenclast_si128(_mm_shuffle_epi8(k, w3), _mm_setzero_si128());
}

// AES-128 uses all ten constants; AES-256 stops at index 6, reached when i is 14.
constexpr uint32_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Any round count other than 10 takes the 256-bit path, which reads 32 key bytes and writes 15
// round keys, so `rk` must have room for them.
template <int kRounds>
TAZULC_SIV void expand(const uint8_t* key, __m128i* rk) {
  if (kRounds == 10) {
    rk[0] = load(key);
    for (int i = 1; i <= 10; i++) {
      rk[i] = _mm_xor_si128(prefix_xor(rk[i - 1]), sub_rot_word3(rk[i - 1], kRcon[i - 1]));
    }
  } else {
    rk[0] = load(key);
    rk[1] = load(key + 16);
    for (int i = 2; i < 15; i++) {
      // Each key builds on the one two places back and mixes in the one just before. Even i takes
      // the rotated form, so i = 2 uses constant 0 and i = 4 uses constant 1.
      rk[i] = i % 2 == 0
                  ? _mm_xor_si128(prefix_xor(rk[i - 2]), sub_rot_word3(rk[i - 1], kRcon[i / 2 - 1]))
                  : _mm_xor_si128(prefix_xor(rk[i - 2]), sub_word3(rk[i - 1]));
    }
  }
}

template <int kRounds>
TAZULC_SIV inline void load_schedule(const uint8_t* schedule, __m128i* rk) {
  for (int i = 0; i <= kRounds; i++) {
    rk[i] = load(schedule + 16 * i);
  }
}

// Runs the first n blocks through each round together, so independent AES instructions can overlap
// in the pipeline. n must not exceed N.
template <int kRounds, size_t N>
TAZULC_SIV inline void encrypt_n(__m128i (&b)[N], size_t n, const __m128i* rk) {
  for (size_t j = 0; j < n; j++) {
    b[j] = _mm_xor_si128(b[j], rk[0]);
  }
  for (int r = 1; r < kRounds; r++) {
    for (size_t j = 0; j < n; j++) {
      b[j] = _mm_aesenc_si128(b[j], rk[r]);
    }
  }
  for (size_t j = 0; j < n; j++) {
    b[j] = _mm_aesenclast_si128(b[j], rk[kRounds]);
  }
}

template <int kRounds>
TAZULC_SIV inline __m128i encrypt1(__m128i b, const __m128i* rk) {
  __m128i one[1] = {b};
  encrypt_n<kRounds>(one, 1, rk);
  return one[0];
}

// The key is fully read before the schedule is written, but `in` is read afterwards, so `in` must
// not overlap the schedule.
template <int kRounds>
TAZULC_SIV void ks_enc_x1(const uint8_t* in, uint8_t* out, uint8_t* schedule, const uint8_t* key) {
  __m128i rk[15];
  expand<kRounds>(key, rk);
  for (int i = 0; i <= kRounds; i++) {
    store(schedule + 16 * i, rk[i]);
  }
  store(out, encrypt1<kRounds>(load(in), rk));
}

template <int kRounds, int kBlocks>
TAZULC_SIV void kdf(const uint8_t* nonce, uint8_t* out, const uint8_t* schedule) {
  __m128i rk[15];
  load_schedule<kRounds>(schedule, rk);
  // Sixteen nonce bytes are read, so the buffer must be that long, although only the first twelve
  // affect the result.
  const __m128i base = _mm_insert_epi32(load(nonce), 0, 3);
  // LE32(i) ‖ nonce[0..12]: the nonce moves up four bytes.
  const __m128i shifted = _mm_slli_si128(base, 4);
  __m128i b[kBlocks];
  for (int i = 0; i < kBlocks; i++) {
    // The shift left lane 0 zero, and the block index goes there, making the inputs differ only in
    // their first four bytes.
    b[i] = _mm_insert_epi32(shifted, i, 0);
  }
  encrypt_n<kRounds>(b, kBlocks, rk);
  for (int i = 0; i < kBlocks; i++) {
    store(out + 16 * i, b[i]);
  }
}

// Setting the top bit of the last byte leaves the low 32 bits, which do the counting, as the tag
// gave them.
TAZULC_SIV inline __m128i first_counter(const uint8_t* tag) {
  return _mm_or_si128(load(tag), _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               static_cast<char>(0x80)));
}

// Counter mode over whole blocks; kLanes changes speed, not output. With four lanes and 100 bytes,
// one step covers 64 bytes, two single blocks cover 32, and the last 4 bytes are not written.
template <int kRounds, size_t kLanes>
TAZULC_SIV void enc_msg(const uint8_t* in, uint8_t* out, const uint8_t* tag,
                        const uint8_t* schedule, size_t in_len) {
  __m128i rk[15];
  load_schedule<kRounds>(schedule, rk);
  __m128i ctr = first_counter(tag);
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  size_t blocks = in_len / 16;
  // kLanes blocks per step, then single blocks.
  for (; blocks >= kLanes; blocks -= kLanes, in += 16 * kLanes, out += 16 * kLanes) {
    __m128i b[kLanes];
    for (size_t j = 0; j < kLanes; j++) {
      b[j] = ctr;
      // Only the low 32-bit lane counts, and it wraps without a carry: 0xffffffff becomes 0 while
      // bytes 4 to 15 stay the same. A 64-bit or 128-bit add would break the format.
      ctr = _mm_add_epi32(ctr, one);
    }
    encrypt_n<kRounds>(b, kLanes, rk);
    for (size_t j = 0; j < kLanes; j++) {
      // Each input block is loaded before its output is stored, so `out` may equal `in`.
      store(out + 16 * j, _mm_xor_si128(b[j], load(in + 16 * j)));
    }
  }
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    store(out, _mm_xor_si128(encrypt1<kRounds>(ctr, rk), load(in)));
    ctr = _mm_add_epi32(ctr, one);
  }
}

// On entry `work` holds the running POLYVAL value in bytes 0-15 and the tag in bytes 16-31; on
// return bytes 0-15 hold the updated value. Under 16 bytes of input, `work` is left untouched.
template <int kRounds>
TAZULC_SIV void dec(const uint8_t* in, uint8_t* out, uint8_t* work, const uint8_t* htable6,
                    const uint8_t* schedule, size_t in_len) {
  if (in_len < 16) {
    return;
  }
  __m128i rk[15];
  load_schedule<kRounds>(schedule, rk);
  // Both values must be taken out now, because the six-block loop reuses all 96 bytes of `work`
  // for plaintext.
  __m128i t = load(work);
  __m128i ctr = first_counter(work + 16);
  const __m128i one = _mm_setr_epi32(1, 0, 0, 0);
  size_t blocks = in_len / 16;
  // Six blocks per step: decrypt them while the previous six plaintext blocks (kept in
  // the work buffer) are absorbed against H^6 .. H.
  bool pending = false;
  for (; blocks >= 6; blocks -= 6, in += 96, out += 96) {
    __m128i b[6];
    for (int j = 0; j < 6; j++) {
      b[j] = ctr;
      ctr = _mm_add_epi32(ctr, one);
    }
    ghash::Wide acc = ghash::zero_wide();
    b[0] = _mm_xor_si128(b[0], rk[0]);
    for (int j = 1; j < 6; j++) {
      b[j] = _mm_xor_si128(b[j], rk[0]);
    }
    for (int r = 1; r < kRounds; r++) {
      for (int j = 0; j < 6; j++) {
        b[j] = _mm_aesenc_si128(b[j], rk[r]);
      }
      // One pending block is absorbed in each of rounds 1 to 6, which fits since even AES-128 has
      // nine passes here. Round 1 pairs the first block with H^6 and round 6 pairs the last with
      // H.
      if (pending && r <= 6) {
        __m128i x = load(work + 16 * (r - 1) + 0);
        if (r == 1) {
          x = _mm_xor_si128(x, t);
        }
        mul_add(acc, x, htable6, 7 - r);
      }
    }
    if (pending) {
      t = ghash::reduce(acc);
    }
    for (int j = 0; j < 6; j++) {
      const __m128i p = _mm_xor_si128(_mm_aesenclast_si128(b[j], rk[kRounds]), load(in + 16 * j));
      store(out + 16 * j, p);
      store(work + 16 * j, p);  // pending plaintext (the value was moved to t)
    }
    pending = true;
  }
  // The last group of six has no later step to absorb it, so it is hashed here, before the single
  // blocks, to keep message order. For 13 blocks, the second step absorbs blocks 0-5, this absorbs
  // 6-11, and the loop below handles block 12.
  if (pending) {
    ghash::Wide acc = ghash::zero_wide();
    for (int j = 0; j < 6; j++) {
      __m128i x = load(work + 16 * j);
      if (j == 0) {
        x = _mm_xor_si128(x, t);
      }
      mul_add(acc, x, htable6, 6 - j);
    }
    t = ghash::reduce(acc);
  }
  const __m128i h = load(htable6);
  for (; blocks > 0; blocks--, in += 16, out += 16) {
    const __m128i p = _mm_xor_si128(encrypt1<kRounds>(ctr, rk), load(in));
    ctr = _mm_add_epi32(ctr, one);
    store(out, p);
    t = ghash::dot(_mm_xor_si128(t, p), h);
  }
  store(work, t);
}

}  // namespace

TAZULC_SIV void aesgcmsiv_htable_init(uint8_t out_htable[16 * 8], const uint8_t auth_key[16]) {
  htable(out_htable, auth_key, 8);
}

TAZULC_SIV void aesgcmsiv_htable6_init(uint8_t out_htable[16 * 6], const uint8_t auth_key[16]) {
  htable(out_htable, auth_key, 6);
}

// Horner's rule straight from the key, with one reduction per block and no table; zero blocks
// leave the value unchanged.
TAZULC_SIV void aesgcmsiv_polyval_horner(uint8_t in_out_poly[16], const uint8_t key[16],
                                         const uint8_t* in, size_t in_blocks) {
  if (in_blocks == 0) {
    return;
  }
  const __m128i h = load(key);
  __m128i t = load(in_out_poly);
  for (; in_blocks > 0; in_blocks--, in += 16) {
    t = ghash::dot(_mm_xor_si128(t, load(in)), h);
  }
  store(in_out_poly, t);
}

TAZULC_SIV void aesgcmsiv_htable_polyval(const uint8_t htable8[16 * 8], const uint8_t* in,
                                         size_t in_len, uint8_t in_out_poly[16]) {
  if (in_len == 0) {
    return;
  }
  __m128i t = load(in_out_poly);
  // The short group goes first so that every later one has eight blocks: 208 bytes are 13 blocks,
  // taken as 5 and then 8. An exact multiple of 128 bytes starts with a full group.
  size_t group = (in_len % 128) / 16;
  if (group == 0) {
    group = 8;
  }
  for (size_t blocks = in_len / 16; blocks > 0; blocks -= group, in += 16 * group, group = 8) {
    ghash::Wide acc = ghash::zero_wide();
    for (size_t j = 0; j < group; j++) {
      __m128i x = load(in + 16 * j);
      // The earlier value joins the first block only, since that block gets the group's highest
      // power. A group of three gives (t + x0)·H^3 + x1·H^2 + x2·H.
      if (j == 0) {
        x = _mm_xor_si128(x, t);
      }
      mul_add(acc, x, htable8, static_cast<int>(group - j));
    }
    t = ghash::reduce(acc);
  }
  store(in_out_poly, t);
}

// Writes 11 round keys, the starting key included, in the order the other functions load them.
TAZULC_SIV void aes128gcmsiv_aes_ks(const uint8_t key[16], uint8_t out_schedule[16 * 11]) {
  __m128i rk[11];
  expand<10>(key, rk);
  for (int i = 0; i < 11; i++) {
    store(out_schedule + 16 * i, rk[i]);
  }
}

TAZULC_SIV void aes256gcmsiv_aes_ks(const uint8_t key[32], uint8_t out_schedule[16 * 15]) {
  __m128i rk[15];
  expand<14>(key, rk);
  for (int i = 0; i < 15; i++) {
    store(out_schedule + 16 * i, rk[i]);
  }
}

void aes128gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                uint8_t out_schedule[16 * 11], const uint8_t key[16]) {
  ks_enc_x1<10>(in, out, out_schedule, key);
}
void aes256gcmsiv_aes_ks_enc_x1(const uint8_t in[16], uint8_t out[16],
                                uint8_t out_schedule[16 * 15], const uint8_t key[32]) {
  ks_enc_x1<14>(in, out, out_schedule, key);
}

TAZULC_SIV void aes128gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                           const uint8_t* schedule) {
  __m128i rk[15];
  load_schedule<10>(schedule, rk);
  store(out, encrypt1<10>(load(in), rk));
}
TAZULC_SIV void aes256gcmsiv_ecb_enc_block(const uint8_t in[16], uint8_t out[16],
                                           const uint8_t* schedule) {
  __m128i rk[15];
  load_schedule<14>(schedule, rk);
  store(out, encrypt1<14>(load(in), rk));
}

// Four blocks fill the 64 output bytes; the AES-256 form below makes six for its 96.
void aes128gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[64], const uint8_t* schedule) {
  kdf<10, 4>(nonce, out, schedule);
}
void aes256gcmsiv_kdf(const uint8_t nonce[16], uint8_t out[96], const uint8_t* schedule) {
  kdf<14, 6>(nonce, out, schedule);
}

void aes128gcmsiv_enc_msg_x4(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len) {
  enc_msg<10, 4>(in, out, tag, schedule, in_len);
}
void aes128gcmsiv_enc_msg_x8(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len) {
  enc_msg<10, 8>(in, out, tag, schedule, in_len);
}
void aes256gcmsiv_enc_msg_x4(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len) {
  enc_msg<14, 4>(in, out, tag, schedule, in_len);
}
void aes256gcmsiv_enc_msg_x8(const uint8_t* in, uint8_t* out, const uint8_t tag[16],
                             const uint8_t* schedule, size_t in_len) {
  enc_msg<14, 8>(in, out, tag, schedule, in_len);
}

// `htable6` must hold H to H^6 in rising order, as aesgcmsiv_htable6_init writes them.
void aes128gcmsiv_dec(const uint8_t* in, uint8_t* out, uint8_t work[16 * 6],
                      const uint8_t htable6[16 * 6], const uint8_t* schedule, size_t in_len) {
  dec<10>(in, out, work, htable6, schedule, in_len);
}
void aes256gcmsiv_dec(const uint8_t* in, uint8_t* out, uint8_t work[16 * 6],
                      const uint8_t htable6[16 * 6], const uint8_t* schedule, size_t in_len) {
  dec<14>(in, out, work, htable6, schedule, in_len);
}

}  // namespace tazu_lc
