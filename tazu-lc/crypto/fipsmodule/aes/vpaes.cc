// AES with SSSE3 byte shuffles (vector permute), for processors without AES-NI.
//
// Every table look-up is a 16-entry PSHUFB: the S-box (and its inverse) is split into 16
// rows by the high nibble of the input, and each row is looked up with the low nibble
// for all 16 state bytes at once. Every row is read for every byte, so no memory access
// and no branch depends on key or data. ShiftRows and the column rotations of
// MixColumns are byte shuffles too.
//
// Schedule form: encryption schedules hold the FIPS 197 round keys in order; decryption
// schedules hold the equivalent inverse cipher's keys (reversed, InvMixColumns applied to
// the middle ones). `rounds` is key bits / 32 + 5, the number of middle rounds.

#include <immintrin.h>

#include <array>
#include <cstring>

#include "crypto/fipsmodule/aes/internal.h"
#include "crypto/internal.h"

#define TAZULC_SSSE3 __attribute__((target("ssse3")))

namespace tazu_lc {

namespace {

// The S-box from its definition: the inverse in GF(2^8) followed by the affine map.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; i++) {
    if (b & 1) {
      r ^= a;
    }
    const bool carry = (a & 0x80) != 0;
    a = static_cast<uint8_t>(a << 1);
    if (carry) {
      a ^= 0x1b;
    }
    b >>= 1;
  }
  return r;
}

constexpr std::array<uint8_t, 256> make_sbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; x++) {
    // x^254 = x^2 * x^4 * ... * x^128 is the inverse of x (and maps 0 to 0).
    uint8_t inv = 1;
    uint8_t sq = static_cast<uint8_t>(x);
    for (int i = 1; i < 8; i++) {
      sq = gf_mul(sq, sq);
      inv = gf_mul(inv, sq);
    }
    uint8_t r = 0x63;
    for (int i = 0; i < 8; i++) {
      const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^
                       (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8))) &
                      1;
      r ^= static_cast<uint8_t>(bit << i);
    }
    s[x] = r;
  }
  return s;
}

constexpr std::array<uint8_t, 256> make_inv_sbox(const std::array<uint8_t, 256>& s) {
  std::array<uint8_t, 256> inv{};
  for (int x = 0; x < 256; x++) {
    inv[s[x]] = static_cast<uint8_t>(x);
  }
  return inv;
}

alignas(16) constexpr std::array<uint8_t, 256> kSbox = make_sbox();
alignas(16) constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox(kSbox);

TAZULC_SSSE3 inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TAZULC_SSSE3 inline void store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// table[x] for every byte x of v: row h (bytes 16h..16h+15) answers the bytes whose
// high nibble is h. Subtracting 16h leaves a byte below 16 exactly for those; adding 0x70
// with saturation then sets bit 7 (PSHUFB's zeroing bit) on all others.
TAZULC_SSSE3 inline __m128i lookup256(const std::array<uint8_t, 256>& table, __m128i v) {
  const __m128i step = _mm_set1_epi8(0x10);
  const __m128i bias = _mm_set1_epi8(0x70);
  __m128i r = _mm_setzero_si128();
  for (int h = 0; h < 16; h++) {
    const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(table.data()) + h);
    r = _mm_xor_si128(r, _mm_shuffle_epi8(row, _mm_adds_epu8(v, bias)));
    v = _mm_sub_epi8(v, step);
  }
  return r;
}

// Byte shuffles on the column-major state (byte 4c + r is row r of column c).
TAZULC_SSSE3 inline __m128i shift_rows(__m128i s) {
  return _mm_shuffle_epi8(s, _mm_setr_epi8(0, 5, 10, 15, 4, 9, 14, 3, 8, 13, 2, 7, 12, 1, 6, 11));
}
TAZULC_SSSE3 inline __m128i inv_shift_rows(__m128i s) {
  return _mm_shuffle_epi8(s, _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3));
}
// Row r of each column takes row r + 1 (r + 2) of the same column.
TAZULC_SSSE3 inline __m128i rot1(__m128i s) {
  return _mm_shuffle_epi8(s, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
TAZULC_SSSE3 inline __m128i rot2(__m128i s) {
  return _mm_shufflelo_epi16(_mm_shufflehi_epi16(s, 0xb1), 0xb1);
}

// Multiplication by x in GF(2^8), byte-wise.
TAZULC_SSSE3 inline __m128i xtime(__m128i v) {
  const __m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
  return _mm_xor_si128(_mm_add_epi8(v, v), _mm_and_si128(high, _mm_set1_epi8(0x1b)));
}

TAZULC_SSSE3 inline __m128i mix_columns(__m128i s) {
  const __m128i r1 = rot1(s);
  const __m128i t = _mm_xor_si128(s, r1);
  return _mm_xor_si128(_mm_xor_si128(xtime(t), r1), rot2(t));
}

// InvMixColumns = MixColumns after s[r] ^= 4 (s[r] ^ s[r+2]).
TAZULC_SSSE3 inline __m128i inv_mix_columns(__m128i s) {
  const __m128i u = xtime(xtime(_mm_xor_si128(s, rot2(s))));
  return mix_columns(_mm_xor_si128(s, u));
}

TAZULC_SSSE3 inline __m128i round_key(const AES_KEY_SCHEDULE* schedule, unsigned r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule->round_keys) + r);
}

TAZULC_SSSE3 inline __m128i encrypt_block(__m128i s, const AES_KEY_SCHEDULE* schedule) {
  const unsigned last = schedule->rounds + 1;
  s = _mm_xor_si128(s, round_key(schedule, 0));
  for (unsigned r = 1; r < last; r++) {
    s = mix_columns(lookup256(kSbox, shift_rows(s)));
    s = _mm_xor_si128(s, round_key(schedule, r));
  }
  return _mm_xor_si128(lookup256(kSbox, shift_rows(s)), round_key(schedule, last));
}

TAZULC_SSSE3 inline __m128i decrypt_block(__m128i s, const AES_KEY_SCHEDULE* schedule) {
  const unsigned last = schedule->rounds + 1;
  s = _mm_xor_si128(s, round_key(schedule, 0));
  for (unsigned r = 1; r < last; r++) {
    s = inv_mix_columns(lookup256(kInvSbox, inv_shift_rows(s)));
    s = _mm_xor_si128(s, round_key(schedule, r));
  }
  return _mm_xor_si128(lookup256(kInvSbox, inv_shift_rows(s)), round_key(schedule, last));
}

TAZULC_SSSE3 inline uint32_t sub_word(uint32_t w) {
  return static_cast<uint32_t>(
      _mm_cvtsi128_si32(lookup256(kSbox, _mm_cvtsi32_si128(static_cast<int>(w)))));
}

// FIPS 197 key expansion, word by word; returns the number of round keys.
TAZULC_SSSE3 unsigned expand_key(const uint8_t* key, unsigned bits, uint32_t w[60]) {
  const unsigned nk = bits / 32;
  const unsigned total = 4 * (nk + 7);
  std::memcpy(w, key, 4 * nk);
  uint8_t rcon = 1;
  for (unsigned i = nk; i < total; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0) {
      t = sub_word(CRYPTO_rotr_u32(t, 8)) ^ rcon;
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon >> 7) * 0x1b));
    } else if (nk > 6 && i % nk == 4) {
      t = sub_word(t);
    }
    w[i] = w[i - nk] ^ t;
  }
  return total / 4;
}

}  // namespace

TAZULC_SSSE3 int vpaes_set_encrypt_key(const uint8_t* key, unsigned bits,
                                       AES_KEY_SCHEDULE* schedule) {
  const unsigned count = expand_key(key, bits, schedule->round_keys);
  schedule->rounds = count - 2;
  return 0;
}

TAZULC_SSSE3 int vpaes_set_decrypt_key(const uint8_t* key, unsigned bits,
                                       AES_KEY_SCHEDULE* schedule) {
  uint32_t w[60];
  const unsigned count = expand_key(key, bits, w);
  const unsigned last = count - 1;
  const auto* rk = reinterpret_cast<const __m128i*>(w);
  auto* out = reinterpret_cast<__m128i*>(schedule->round_keys);
  _mm_storeu_si128(out, _mm_loadu_si128(rk + last));
  for (unsigned r = 1; r < last; r++) {
    _mm_storeu_si128(out + r, inv_mix_columns(_mm_loadu_si128(rk + last - r)));
  }
  _mm_storeu_si128(out + last, _mm_loadu_si128(rk));
  schedule->rounds = count - 2;
  OPENSSL_cleanse(w, sizeof(w));
  return 0;
}

TAZULC_SSSE3 void vpaes_encrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule) {
  store(out, encrypt_block(load(in), schedule));
}

TAZULC_SSSE3 void vpaes_decrypt(const uint8_t* in, uint8_t* out, const AES_KEY_SCHEDULE* schedule) {
  store(out, decrypt_block(load(in), schedule));
}

TAZULC_SSSE3 void vpaes_ctr32_encrypt_blocks(const uint8_t* in, uint8_t* out, size_t blocks,
                                             const AES_KEY_SCHEDULE* schedule,
                                             const uint8_t* counter) {
  alignas(16) uint8_t block[16];
  std::memcpy(block, counter, 16);
  uint32_t ctr = CRYPTO_load_u32_be(counter + 12);
  // Two blocks per step, so that the shuffles of one hide the latency of the other.
  for (; blocks >= 2; blocks -= 2, in += 32, out += 32, ctr += 2) {
    CRYPTO_store_u32_be(block + 12, ctr);
    const __m128i c0 = load(block);
    CRYPTO_store_u32_be(block + 12, ctr + 1);
    const __m128i c1 = load(block);
    store(out, _mm_xor_si128(load(in), encrypt_block(c0, schedule)));
    store(out + 16, _mm_xor_si128(load(in + 16), encrypt_block(c1, schedule)));
  }
  if (blocks == 1) {
    CRYPTO_store_u32_be(block + 12, ctr);
    store(out, _mm_xor_si128(load(in), encrypt_block(load(block), schedule)));
  }
}

TAZULC_SSSE3 void vpaes_cbc_encrypt(const uint8_t* in, uint8_t* out, size_t length,
                                    const AES_KEY_SCHEDULE* schedule, uint8_t* iv, int enc) {
  __m128i chain = load(iv);
  for (; length >= 16; length -= 16, in += 16, out += 16) {
    const __m128i block = load(in);
    if (enc) {
      chain = encrypt_block(_mm_xor_si128(block, chain), schedule);
      store(out, chain);
    } else {
      store(out, _mm_xor_si128(decrypt_block(block, schedule), chain));
      chain = block;
    }
  }
  store(iv, chain);
}

}  // namespace tazu_lc
