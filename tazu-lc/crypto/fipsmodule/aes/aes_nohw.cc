// Portable AES encryption without table lookups.
//
// The S-box is evaluated as the GF(2^8) inverse followed by the affine map, on all 16
// state bytes at once in bit-plane form (plane i holds bit i of every byte), so no memory
// access and no branch depends on key or data. It is far slower than the processor's AES
// instructions and serves only where they are missing or masked off.

#include <cstring>

#include "crypto/internal.h"
#include "tazu_lc/aes.h"

namespace tazu_lc {

namespace {

// Up to four blocks (64 bytes) are substituted at once: plane i holds bit i of every byte.
constexpr size_t kBatchBlocks = 4;
constexpr size_t kBatchBytes = 16 * kBatchBlocks;
using Planes = uint64_t[8];

void to_planes(const uint8_t in[kBatchBytes], Planes p) {
  for (int i = 0; i < 8; i++) {
    p[i] = 0;
  }
  for (size_t j = 0; j < kBatchBytes; j++) {
    const uint64_t byte = in[j];
    for (int i = 0; i < 8; i++) {
      p[i] |= ((byte >> i) & 1) << j;
    }
  }
}

void from_planes(const Planes p, uint8_t out[kBatchBytes]) {
  for (size_t j = 0; j < kBatchBytes; j++) {
    uint8_t byte = 0;
    for (int i = 0; i < 8; i++) {
      byte |= static_cast<uint8_t>(((p[i] >> j) & 1) << i);
    }
    out[j] = byte;
  }
}

// r = a * b in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, one lane per byte.
void gf_mul(const Planes a, const Planes b, Planes r) {
  uint64_t t[15] = {0};
  for (int i = 0; i < 8; i++) {
    for (int j = 0; j < 8; j++) {
      t[i + j] ^= a[i] & b[j];
    }
  }
  for (int k = 14; k >= 8; k--) {
    t[k - 8] ^= t[k];
    t[k - 7] ^= t[k];
    t[k - 5] ^= t[k];
    t[k - 4] ^= t[k];
  }
  for (int i = 0; i < 8; i++) {
    r[i] = t[i];
  }
}

void gf_sq(const Planes a, Planes r) { gf_mul(a, a, r); }

// Applies the AES S-box to 64 bytes: inverse by x^254 (0 maps to 0), then the affine map.
void sub_bytes_batch(uint8_t bytes[kBatchBytes]) {
  Planes x, x2, x3, x6, x12, x15, t, u;
  to_planes(bytes, x);
  gf_sq(x, x2);
  gf_mul(x2, x, x3);
  gf_sq(x3, x6);
  gf_sq(x6, x12);
  gf_mul(x12, x3, x15);
  gf_sq(x15, t);     // x^30
  gf_sq(t, u);       // x^60
  gf_sq(u, t);       // x^120
  gf_sq(t, u);       // x^240
  gf_mul(u, x12, t); // x^252
  gf_mul(t, x2, u);  // x^254
  Planes s;
  for (int i = 0; i < 8; i++) {
    s[i] = u[i] ^ u[(i + 4) % 8] ^ u[(i + 5) % 8] ^ u[(i + 6) % 8] ^ u[(i + 7) % 8];
    if ((0x63 >> i) & 1) {  // constant bits of the affine map, not data
      s[i] = ~s[i];
    }
  }
  from_planes(s, bytes);
}

uint8_t xtime(uint8_t x) {
  return static_cast<uint8_t>((x << 1) ^ ((0u - (x >> 7)) & 0x1b));
}

void shift_rows(uint8_t s[16]) {
  uint8_t t[16];
  for (int c = 0; c < 4; c++) {
    for (int r = 0; r < 4; r++) {
      t[r + 4 * c] = s[r + 4 * ((c + r) % 4)];
    }
  }
  std::memcpy(s, t, 16);
}

void mix_columns(uint8_t s[16]) {
  for (int c = 0; c < 4; c++) {
    uint8_t *col = s + 4 * c;
    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
    col[0] = a0 ^ all ^ xtime(a0 ^ a1);
    col[1] = a1 ^ all ^ xtime(a1 ^ a2);
    col[2] = a2 ^ all ^ xtime(a2 ^ a3);
    col[3] = a3 ^ all ^ xtime(a3 ^ a0);
  }
}

void add_round_key(uint8_t s[16], const AES_KEY_SCHEDULE *schedule, unsigned round) {
  const auto *rk = reinterpret_cast<const uint8_t *>(schedule->round_keys) + 16 * round;
  for (int i = 0; i < 16; i++) {
    s[i] ^= rk[i];
  }
}

}  // namespace

// Fills round_keys with the FIPS 197 round keys in order; `rounds` is left to the caller.
int aes_expand_key_bytes(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule)
    TAZULC_EXPORT(aes_expand_key_bytes);

int aes_expand_key_bytes(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule) {
  if (bits != 128 && bits != 192 && bits != 256) {
    return -2;
  }
  const unsigned nk = bits / 32;
  const unsigned nr = nk + 6;
  const unsigned total = 4 * (nr + 1);
  auto *w = reinterpret_cast<uint8_t *>(schedule->round_keys);
  std::memcpy(w, key, 4 * nk);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint8_t temp[kBatchBytes] = {0};
    std::memcpy(temp, w + 4 * (i - 1), 4);
    if (i % nk == 0) {
      const uint8_t first = temp[0];
      temp[0] = temp[1];
      temp[1] = temp[2];
      temp[2] = temp[3];
      temp[3] = first;
      sub_bytes_batch(temp);
      temp[0] ^= rcon;
      rcon = xtime(rcon);
    } else if (nk > 6 && i % nk == 4) {
      sub_bytes_batch(temp);
    }
    for (int b = 0; b < 4; b++) {
      w[4 * i + b] = w[4 * (i - nk) + b] ^ temp[b];
    }
  }
  return 0;
}

int aes_nohw_set_encrypt_key(const uint8_t *key, unsigned bits, AES_KEY_SCHEDULE *schedule) {
  const int ret = aes_expand_key_bytes(key, bits, schedule);
  if (ret == 0) {
    schedule->rounds = bits / 32 + 6;
  }
  return ret;
}

namespace {

// Encrypts `blocks` (1 to 4) consecutive blocks.
void encrypt_batch(const uint8_t *in, uint8_t *out, size_t blocks,
                   const AES_KEY_SCHEDULE *schedule) {
  uint8_t s[kBatchBytes] = {0};
  std::memcpy(s, in, 16 * blocks);
  for (size_t b = 0; b < blocks; b++) {
    add_round_key(s + 16 * b, schedule, 0);
  }
  for (unsigned round = 1; round <= schedule->rounds; round++) {
    sub_bytes_batch(s);
    for (size_t b = 0; b < blocks; b++) {
      shift_rows(s + 16 * b);
      if (round != schedule->rounds) {
        mix_columns(s + 16 * b);
      }
      add_round_key(s + 16 * b, schedule, round);
    }
  }
  std::memcpy(out, s, 16 * blocks);
  OPENSSL_cleanse(s, sizeof(s));
}

}  // namespace

void aes_nohw_encrypt(const uint8_t in[16], uint8_t out[16], const AES_KEY_SCHEDULE *schedule) {
  encrypt_batch(in, out, 1, schedule);
}

void aes_nohw_ctr32_encrypt_blocks(const uint8_t *in, uint8_t *out, size_t blocks,
                                   const AES_KEY_SCHEDULE *schedule, const uint8_t ivec[16]) {
  uint32_t ctr = CRYPTO_load_u32_be(ivec + 12);
  while (blocks > 0) {
    const size_t n = blocks < kBatchBlocks ? blocks : kBatchBlocks;
    uint8_t keystream[kBatchBytes];
    for (size_t j = 0; j < n; j++) {
      std::memcpy(keystream + 16 * j, ivec, 12);
      CRYPTO_store_u32_be(keystream + 16 * j + 12, ctr++);
    }
    encrypt_batch(keystream, keystream, n, schedule);
    for (size_t i = 0; i < 16 * n; i++) {
      out[i] = in[i] ^ keystream[i];
    }
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
}

}  // namespace tazu_lc
