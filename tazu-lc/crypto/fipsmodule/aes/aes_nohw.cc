// Portable constant-time AES: eight blocks at once as boolean circuits on bit planes.
//
// A batch is eight 128-bit words. In bitsliced form, bit b of byte k of word i is bit i of
// state byte k of block b (byte k is row k mod 4, column k div 4). The S-box is the
// Boyar-Peralta circuit on the eight planes, ShiftRows a byte permutation inside each
// word, MixColumns byte rotations inside each 32-bit column plus XORs between planes. No
// table look-up and no branch depends on key or data. The words are SSE2 registers,
// which every x86-64 processor has.

#include <emmintrin.h>

#include <cstring>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

namespace tazu_lc {

namespace {

constexpr size_t AES_NOHW_BATCH_SIZE = 8;

struct AES_NOHW_BATCH {
  __m128i w[8];
};

struct AES_NOHW_SCHEDULE {
  AES_NOHW_BATCH keys[15];
};

// Exchanges the bits of b selected by mask with the bits of a `shift` places above them.
template <int kShift>
inline void swap_bits(__m128i& a, __m128i& b, __m128i mask) {
  const __m128i t = ((_mm_srli_epi64(a, kShift) ^ b) & mask);
  b ^= t;
  a ^= _mm_slli_epi64(t, kShift);
}

// Transposes the 8 x 8 bit matrix (word, bit) at every byte position; its own inverse.
void transpose(AES_NOHW_BATCH* batch) {
  __m128i* w = batch->w;
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0f);
  swap_bits<1>(w[0], w[1], m1);
  swap_bits<1>(w[2], w[3], m1);
  swap_bits<1>(w[4], w[5], m1);
  swap_bits<1>(w[6], w[7], m1);
  swap_bits<2>(w[0], w[2], m2);
  swap_bits<2>(w[1], w[3], m2);
  swap_bits<2>(w[4], w[6], m2);
  swap_bits<2>(w[5], w[7], m2);
  swap_bits<4>(w[0], w[4], m4);
  swap_bits<4>(w[1], w[5], m4);
  swap_bits<4>(w[2], w[6], m4);
  swap_bits<4>(w[3], w[7], m4);
}

void aes_nohw_to_batch(AES_NOHW_BATCH* batch, const uint8_t* in, size_t num_blocks) {
  TAZULC_ASSERT(num_blocks <= AES_NOHW_BATCH_SIZE);
  for (size_t i = 0; i < 8; i++) {
    batch->w[i] = i < num_blocks ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i))
                                 : _mm_setzero_si128();
  }
  transpose(batch);
}

void aes_nohw_from_batch(uint8_t* out, size_t num_blocks, const AES_NOHW_BATCH* batch) {
  TAZULC_ASSERT(num_blocks <= AES_NOHW_BATCH_SIZE);
  AES_NOHW_BATCH copy = *batch;
  transpose(&copy);
  for (size_t i = 0; i < num_blocks; i++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), copy.w[i]);
  }
}

// The Boyar-Peralta S-box circuit (32 AND gates) on the eight planes; x0 is the most
// significant bit of each byte, so x0 is plane 7.
void sub_bytes(AES_NOHW_BATCH* batch) {
  __m128i* q = batch->w;
  const __m128i x0 = q[7], x1 = q[6], x2 = q[5], x3 = q[4];
  const __m128i x4 = q[3], x5 = q[2], x6 = q[1], x7 = q[0];
  const __m128i ones = _mm_set1_epi32(-1);

  // Top linear layer.
  const __m128i y14 = x3 ^ x5, y13 = x0 ^ x6, y9 = x0 ^ x3, y8 = x0 ^ x5;
  const __m128i t0 = x1 ^ x2, y1 = t0 ^ x7, y4 = y1 ^ x3, y12 = y13 ^ y14;
  const __m128i y2 = y1 ^ x0, y5 = y1 ^ x6, y3 = y5 ^ y8, t1 = x4 ^ y12;
  const __m128i y15 = t1 ^ x5, y20 = t1 ^ x1, y6 = y15 ^ x7, y10 = y15 ^ t0;
  const __m128i y11 = y20 ^ y9, y7 = x7 ^ y11, y17 = y10 ^ y11, y19 = y10 ^ y8;
  const __m128i y16 = t0 ^ y11, y21 = y13 ^ y16, y18 = x0 ^ y16;

  // Shared non-linear middle: inversion in the tower field.
  const __m128i t2 = y12 & y15, t3 = y3 & y6, t4 = t3 ^ t2, t5 = y4 & x7;
  const __m128i t6 = t5 ^ t2, t7 = y13 & y16, t8 = y5 & y1, t9 = t8 ^ t7;
  const __m128i t10 = y2 & y7, t11 = t10 ^ t7, t12 = y9 & y11, t13 = y14 & y17;
  const __m128i t14 = t13 ^ t12, t15 = y8 & y10, t16 = t15 ^ t12, t17 = t4 ^ t14;
  const __m128i t18 = t6 ^ t16, t19 = t9 ^ t14, t20 = t11 ^ t16, t21 = t17 ^ y20;
  const __m128i t22 = t18 ^ y19, t23 = t19 ^ y21, t24 = t20 ^ y18;
  const __m128i t25 = t21 ^ t22, t26 = t21 & t23, t27 = t24 ^ t26, t28 = t25 & t27;
  const __m128i t29 = t28 ^ t22, t30 = t23 ^ t24, t31 = t22 ^ t26, t32 = t31 & t30;
  const __m128i t33 = t32 ^ t24, t34 = t23 ^ t33, t35 = t27 ^ t33, t36 = t24 & t35;
  const __m128i t37 = t36 ^ t34, t38 = t27 ^ t36, t39 = t29 & t38, t40 = t25 ^ t39;
  const __m128i t41 = t40 ^ t37, t42 = t29 ^ t33, t43 = t29 ^ t40, t44 = t33 ^ t37;
  const __m128i t45 = t42 ^ t41;
  const __m128i z0 = t44 & y15, z1 = t37 & y6, z2 = t33 & x7, z3 = t43 & y16;
  const __m128i z4 = t40 & y1, z5 = t29 & y7, z6 = t42 & y11, z7 = t45 & y17;
  const __m128i z8 = t41 & y10, z9 = t44 & y12, z10 = t37 & y3, z11 = t33 & y4;
  const __m128i z12 = t43 & y13, z13 = t40 & y5, z14 = t29 & y2, z15 = t42 & y9;
  const __m128i z16 = t45 & y14, z17 = t41 & y8;

  // Bottom linear layer.
  const __m128i t46 = z15 ^ z16, t47 = z10 ^ z11, t48 = z5 ^ z13, t49 = z9 ^ z10;
  const __m128i t50 = z2 ^ z12, t51 = z2 ^ z5, t52 = z7 ^ z8, t53 = z0 ^ z3;
  const __m128i t54 = z6 ^ z7, t55 = z16 ^ z17, t56 = z12 ^ t48, t57 = t50 ^ t53;
  const __m128i t58 = z4 ^ t46, t59 = z3 ^ t54, t60 = t46 ^ t57, t61 = z14 ^ t57;
  const __m128i t62 = t52 ^ t58, t63 = t49 ^ t58, t64 = z4 ^ t59, t65 = t61 ^ t62;
  const __m128i t66 = z1 ^ t63, t67 = t64 ^ t65;
  const __m128i s0 = t59 ^ t63, s6 = t56 ^ t62 ^ ones, s7 = t48 ^ t60 ^ ones;
  const __m128i s3 = t53 ^ t66, s4 = t51 ^ t66, s5 = t47 ^ t65;
  const __m128i s1 = t64 ^ s3 ^ ones, s2 = t55 ^ t67 ^ ones;

  q[7] = s0;
  q[6] = s1;
  q[5] = s2;
  q[4] = s3;
  q[3] = s4;
  q[2] = s5;
  q[1] = s6;
  q[0] = s7;
}

// The inverse of the S-box's affine map: bit i = b(i+2) ^ b(i+5) ^ b(i+7) ^ bit i of 0x05.
void inv_affine(AES_NOHW_BATCH* batch) {
  const __m128i* q = batch->w;
  const __m128i ones = _mm_set1_epi32(-1);
  AES_NOHW_BATCH r;
  for (int i = 0; i < 8; i++) {
    r.w[i] = q[(i + 2) % 8] ^ q[(i + 5) % 8] ^ q[(i + 7) % 8];
  }
  r.w[0] ^= ones;
  r.w[2] ^= ones;
  *batch = r;
}

// InvSubBytes = inverse affine, S-box, inverse affine: the S-box's own affine map and
// the outer inverse cancel, leaving the field inverse of the inverse affine image.
void inv_sub_bytes(AES_NOHW_BATCH* batch) {
  inv_affine(batch);
  sub_bytes(batch);
  inv_affine(batch);
}

inline __m128i row_mask(int r) { return _mm_set1_epi32(static_cast<int>(0xFFu << (8 * r))); }

void shift_rows(AES_NOHW_BATCH* batch) {
  for (__m128i& w : batch->w) {
    w = (w & row_mask(0)) | (_mm_shuffle_epi32(w, 0x39) & row_mask(1)) |
        (_mm_shuffle_epi32(w, 0x4e) & row_mask(2)) | (_mm_shuffle_epi32(w, 0x93) & row_mask(3));
  }
}

void inv_shift_rows(AES_NOHW_BATCH* batch) {
  for (__m128i& w : batch->w) {
    w = (w & row_mask(0)) | (_mm_shuffle_epi32(w, 0x93) & row_mask(1)) |
        (_mm_shuffle_epi32(w, 0x4e) & row_mask(2)) | (_mm_shuffle_epi32(w, 0x39) & row_mask(3));
  }
}

// Row r of every column takes row r + 1 (rot1) or r + 2 (rot2) of the same column.
inline __m128i rot1(__m128i w) { return _mm_srli_epi32(w, 8) | _mm_slli_epi32(w, 24); }
inline __m128i rot2(__m128i w) { return _mm_shufflelo_epi16(_mm_shufflehi_epi16(w, 0xb1), 0xb1); }

// Multiplication by x: plane i moves to plane i + 1 and plane 7 is added into planes
// 0, 1, 3 and 4 (reduction by 0x1b).
void xtime(const __m128i t[8], __m128i out[8]) {
  out[0] = t[7];
  out[1] = t[0] ^ t[7];
  out[2] = t[1];
  out[3] = t[2] ^ t[7];
  out[4] = t[3] ^ t[7];
  out[5] = t[4];
  out[6] = t[5];
  out[7] = t[6];
}

void mix_columns(AES_NOHW_BATCH* batch) {
  __m128i r1[8], t[8], xt[8];
  for (int i = 0; i < 8; i++) {
    r1[i] = rot1(batch->w[i]);
    t[i] = batch->w[i] ^ r1[i];
  }
  xtime(t, xt);
  for (int i = 0; i < 8; i++) {
    batch->w[i] = xt[i] ^ r1[i] ^ rot2(t[i]);
  }
}

// InvMixColumns = MixColumns after a[r] ^= 4 (a[r] ^ a[r+2]).
void inv_mix_columns(AES_NOHW_BATCH* batch) {
  __m128i t[8], x1[8], x2[8];
  for (int i = 0; i < 8; i++) {
    t[i] = batch->w[i] ^ rot2(batch->w[i]);
  }
  xtime(t, x1);
  xtime(x1, x2);
  for (int i = 0; i < 8; i++) {
    batch->w[i] ^= x2[i];
  }
  mix_columns(batch);
}

void add_round_key(AES_NOHW_BATCH* batch, const AES_NOHW_BATCH* key) {
  for (int i = 0; i < 8; i++) {
    batch->w[i] ^= key->w[i];
  }
}

// Each round key in all eight block positions, bitsliced: byte k of word i is 0xFF when
// bit i of key byte k is set.
void expand_round_keys(AES_NOHW_SCHEDULE* out, const AES_KEY_SCHEDULE* schedule) {
  for (unsigned r = 0; r <= schedule->rounds; r++) {
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r);
    for (__m128i& w : out->keys[r].w) {
      w = key;
    }
    transpose(&out->keys[r]);
  }
}

void encrypt_batch(const AES_NOHW_SCHEDULE* keys, unsigned rounds, AES_NOHW_BATCH* batch) {
  add_round_key(batch, &keys->keys[0]);
  for (unsigned r = 1; r < rounds; r++) {
    sub_bytes(batch);
    shift_rows(batch);
    mix_columns(batch);
    add_round_key(batch, &keys->keys[r]);
  }
  sub_bytes(batch);
  shift_rows(batch);
  add_round_key(batch, &keys->keys[rounds]);
}

void decrypt_batch(const AES_NOHW_SCHEDULE* keys, unsigned rounds, AES_NOHW_BATCH* batch) {
  add_round_key(batch, &keys->keys[rounds]);
  for (unsigned r = rounds - 1; r > 0; r--) {
    inv_shift_rows(batch);
    inv_sub_bytes(batch);
    add_round_key(batch, &keys->keys[r]);
    inv_mix_columns(batch);
  }
  inv_shift_rows(batch);
  inv_sub_bytes(batch);
  add_round_key(batch, &keys->keys[0]);
}

// SubBytes of a whole 16-byte block, through a one-block batch.
void aes_nohw_sub_block(uint8_t block[16]) {
  AES_NOHW_BATCH batch;
  aes_nohw_to_batch(&batch, block, 1);
  sub_bytes(&batch);
  aes_nohw_from_batch(block, 1, &batch);
}

}  // namespace

int aes_nohw_set_encrypt_key(const uint8_t* key, unsigned bits, AES_KEY_SCHEDULE* schedule) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return 1;
  }
  const unsigned nk = bits / 32;
  const unsigned total = 4 * (nk + 7);
  uint32_t* w = schedule->round_keys;
  std::memcpy(w, key, 4 * nk);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    const bool rotate = i % nk == 0;
    if (rotate || (nk > 6 && i % nk == 4)) {
      uint8_t block[16] = {0};
      const uint32_t word = rotate ? CRYPTO_rotr_u32(t, 8) : t;
      std::memcpy(block, &word, 4);
      aes_nohw_sub_block(block);
      std::memcpy(&t, block, 4);
      OPENSSL_cleanse(block, sizeof(block));
      if (rotate) {
        t ^= rcon;
        rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
      }
    }
    w[i] = w[i - nk] ^ t;
  }
  schedule->rounds = nk + 6;
  return 0;
}

void aes_nohw_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule) {
  AES_NOHW_SCHEDULE keys;
  expand_round_keys(&keys, schedule);
  AES_NOHW_BATCH batch;
  aes_nohw_to_batch(&batch, in, 1);
  encrypt_batch(&keys, schedule->rounds, &batch);
  aes_nohw_from_batch(out, 1, &batch);
  OPENSSL_cleanse(&keys, sizeof(keys));
}

void aes_nohw_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule) {
  AES_NOHW_SCHEDULE keys;
  expand_round_keys(&keys, schedule);
  AES_NOHW_BATCH batch;
  aes_nohw_to_batch(&batch, in, 1);
  decrypt_batch(&keys, schedule->rounds, &batch);
  aes_nohw_from_batch(out, 1, &batch);
  OPENSSL_cleanse(&keys, sizeof(keys));
}

void aes_nohw_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                   const AES_KEY_SCHEDULE* schedule, const uint8_t* counter) {
  if (blocks == 0) {
    return;
  }
  AES_NOHW_SCHEDULE keys;
  expand_round_keys(&keys, schedule);
  uint8_t ctr_blocks[16 * AES_NOHW_BATCH_SIZE];
  for (size_t j = 0; j < AES_NOHW_BATCH_SIZE; j++) {
    std::memcpy(ctr_blocks + 16 * j, counter, 16);
  }
  uint32_t ctr = CRYPTO_load_u32_be(counter + 12);
  while (blocks > 0) {
    const size_t n = blocks < AES_NOHW_BATCH_SIZE ? blocks : AES_NOHW_BATCH_SIZE;
    for (size_t j = 0; j < n; j++) {
      CRYPTO_store_u32_be(ctr_blocks + 16 * j + 12, ctr + static_cast<uint32_t>(j));
    }
    AES_NOHW_BATCH batch;
    aes_nohw_to_batch(&batch, ctr_blocks, n);
    encrypt_batch(&keys, schedule->rounds, &batch);
    uint8_t keystream[16 * AES_NOHW_BATCH_SIZE];
    aes_nohw_from_batch(keystream, n, &batch);
    for (size_t i = 0; i < 16 * n; i++) {
      out[i] = in[i] ^ keystream[i];
    }
    ctr += static_cast<uint32_t>(n);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  OPENSSL_cleanse(&keys, sizeof(keys));
}

}  // namespace tazu_lc
