// One-pass ChaCha20-Poly1305: the key stream is made several blocks at a time in vector
// registers and the ciphertext is absorbed into Poly1305 (three 64-bit limbs, 64 x 64-bit
// products) in the same loop, so the data is read and written once.
//
// Three bodies, chosen inside: AVX-512 with BMI2, AVX2 with BMI2 (MULX), or SSE (SSSE3
// shuffles, SSE4.1 byte inserts and extracts). Size classes: the SSE body computes three
// blocks at once (the key block and two data blocks) for inputs of up to 128 bytes and
// otherwise runs four blocks per step; the AVX2 body has short paths up to 192 and up to
// 320 bytes and otherwise runs eight blocks per step; the AVX-512 body takes messages of
// 1,088 bytes or more (the AVX2 body the shorter ones) and runs sixteen blocks per step.

#include <immintrin.h>

#include <cstring>

#include "crypto/chacha/internal.h"
#include "crypto/cipher_extra/internal.h"
#include "tazu_lc/cpu.h"

#define TAZULC_AEAD_SSE __attribute__((target("ssse3,sse4.1")))
#define TAZULC_AEAD_AVX2 __attribute__((target("avx2,bmi2,sse4.1")))
#define TAZULC_AEAD_AVX512 __attribute__((target("avx2,bmi2,sse4.1,avx512f,avx512bw,avx512vl")))
#define TAZULC_AEAD_IFMA \
  __attribute__((target("avx2,bmi2,sse4.1,avx512f,avx512bw,avx512vl,avx512ifma")))

namespace tazu_lc {

namespace {

using uint128 = unsigned __int128;

// Poly1305 modulo 2^130 - 5 with h in three 64-bit limbs (h2 small).
struct Poly {
  uint64_t r0, r1, s1;  // s1 = 5 · r1 / 4 (r1's low two bits are clear)
  uint64_t h0 = 0, h1 = 0, h2 = 0;
  uint64_t pad0, pad1;

  explicit Poly(const uint8_t key[32]) {
    r0 = CRYPTO_load_u64_le(key) & 0x0ffffffc0fffffffu;
    r1 = CRYPTO_load_u64_le(key + 8) & 0x0ffffffc0ffffffcu;
    s1 = r1 + (r1 >> 2);
    pad0 = CRYPTO_load_u64_le(key + 16);
    pad1 = CRYPTO_load_u64_le(key + 24);
  }

  // h = (h + m0 + 2^64 m1 + 2^128 hibit) · r.
  inline void block(uint64_t m0, uint64_t m1, uint64_t hibit) {
    uint128 t = uint128{h0} + m0;
    h0 = static_cast<uint64_t>(t);
    t = uint128{h1} + m1 + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64) + hibit;

    const uint128 d0 = uint128{h0} * r0 + uint128{h1} * s1;
    uint128 d1 = uint128{h0} * r1 + uint128{h1} * r0 + uint128{h2} * s1;
    uint64_t d2 = h2 * r0;
    h0 = static_cast<uint64_t>(d0);
    d1 += static_cast<uint64_t>(d0 >> 64);
    h1 = static_cast<uint64_t>(d1);
    d2 += static_cast<uint64_t>(d1 >> 64);
    // Fold everything from 2^130 up back in times 5.
    const uint64_t c = (d2 >> 2) + (d2 & ~uint64_t{3});
    h2 = d2 & 3;
    t = uint128{h0} + c;
    h0 = static_cast<uint64_t>(t);
    t = uint128{h1} + static_cast<uint64_t>(t >> 64);
    h1 = static_cast<uint64_t>(t);
    h2 += static_cast<uint64_t>(t >> 64);
  }

  inline void blocks(const uint8_t* in, size_t len) {
    for (; len >= 16; len -= 16, in += 16) {
      block(CRYPTO_load_u64_le(in), CRYPTO_load_u64_le(in + 8), 1);
    }
  }

  // The zero-padded last part of a field (1-15 bytes) as a full block.
  inline void padded(const uint8_t* in, size_t len) {
    uint8_t b[16] = {0};
    std::memcpy(b, in, len);
    blocks(b, 16);
  }

  // Additional data; the 13-byte record header of TLS 1.2 in one block read as two
  // overlapping 8-byte words.
  inline void ad(const uint8_t* ad, size_t len) {
    if (len == 13) {
      block(CRYPTO_load_u64_le(ad), CRYPTO_load_u64_le(ad + 5) >> 24, 1);
      return;
    }
    blocks(ad, len & ~size_t{15});
    if (len % 16 != 0) {
      padded(ad + (len & ~size_t{15}), len % 16);
    }
  }

  inline void finish(uint64_t ad_len, uint64_t ct_len, uint8_t tag[16]) {
    block(ad_len, ct_len, 1);
    // h - p when it does not borrow, chosen without a branch; then + pad mod 2^128.
    uint128 t = uint128{h0} + 5;
    const uint64_t g0 = static_cast<uint64_t>(t);
    t = uint128{h1} + static_cast<uint64_t>(t >> 64);
    const uint64_t g1 = static_cast<uint64_t>(t);
    const uint64_t g2 = h2 + static_cast<uint64_t>(t >> 64);
    const uint64_t use_g = 0 - (g2 >> 2);
    const uint64_t f0 = (h0 & ~use_g) | (g0 & use_g), f1 = (h1 & ~use_g) | (g1 & use_g);
    t = uint128{f0} + pad0;
    CRYPTO_store_u64_le(tag, static_cast<uint64_t>(t));
    CRYPTO_store_u64_le(tag + 8, f1 + pad1 + static_cast<uint64_t>(t >> 64));
  }
};

// The ciphertext stream absorbed in order: whole blocks straight through, a partial block
// kept until more arrives or the stream ends (then zero-padded).
struct CiphertextHash {
  Poly& poly;
  uint8_t pending[16];
  size_t pending_len = 0;

  inline void add(const uint8_t* in, size_t len) {
    if (pending_len != 0) {
      const size_t take = len < 16 - pending_len ? len : 16 - pending_len;
      OPENSSL_memcpy(pending + pending_len, in, take);
      pending_len += take;
      in += take;
      len -= take;
      if (pending_len < 16) {
        return;
      }
      poly.blocks(pending, 16);
      pending_len = 0;
    }
    poly.blocks(in, len & ~size_t{15});
    pending_len = len % 16;
    OPENSSL_memcpy(pending, in + (len & ~size_t{15}), pending_len);
  }

  // process_extra_in_trailer: the zero-padded trailing bytes.
  inline void end() {
    if (pending_len != 0) {
      poly.padded(pending, pending_len);
      pending_len = 0;
    }
  }
};

void load_key_words(const chacha20_poly1305_params* p, uint32_t key[8], uint32_t counter[4]) {
  for (int i = 0; i < 8; i++) {
    key[i] = CRYPTO_load_u32_le(p->in.key + 4 * i);
  }
  counter[0] = p->in.counter;
  for (int i = 0; i < 3; i++) {
    counter[1 + i] = CRYPTO_load_u32_le(p->in.nonce + 4 * i);
  }
}

// XOR key stream into the data and absorb the ciphertext (after encryption, before
// decryption, so that out = in works).
template <bool kSeal>
inline void crypt_part(uint8_t* out, const uint8_t* in, const uint8_t* ks, size_t len,
                       CiphertextHash& hash) {
  if (!kSeal) {
    hash.add(in, len);
  }
  chacha::xor_bytes(out, in, ks, len);
  if (kSeal) {
    hash.add(out, len);
  }
}

// What both bodies do after the message: the extra ciphertext (seal), padding, lengths.
template <bool kSeal>
inline void complete(Poly& poly, CiphertextHash& hash, size_t ad_len, size_t in_len,
                     chacha20_poly1305_params* params) {
  size_t extra_len = 0;
  if (kSeal) {
    extra_len = params->in.extra_ciphertext_len;
    hash.add(params->in.extra_ciphertext, extra_len);
    params->in.extra_ciphertext += extra_len;
    params->in.extra_ciphertext_len = 0;
  }
  hash.end();
  uint8_t tag[16];
  poly.finish(ad_len, in_len + extra_len, tag);
  std::memcpy(params->out.tag, tag, 16);
}

template <bool kSeal>
TAZULC_AEAD_SSE void body_sse(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                              size_t ad_len, chacha20_poly1305_params* params) {
  uint32_t key[8], counter[4];
  load_key_words(params, key, counter);
  alignas(16) uint8_t ks[256];
  if (in_len <= 128) {
    // Key block and two data blocks at once.
    chacha::rows_sse<3>(ks, key, counter);
    Poly poly(ks);
    poly.ad(ad, ad_len);
    CiphertextHash hash{poly, {}, 0};
    crypt_part<kSeal>(out, in, ks + 64, in_len, hash);
    complete<kSeal>(poly, hash, ad_len, in_len, params);
    OPENSSL_cleanse(ks, sizeof(ks));
    return;
  }
  chacha::rows_sse<1>(ks, key, counter);
  Poly poly(ks);
  poly.ad(ad, ad_len);
  CiphertextHash hash{poly, {}, 0};
  counter[0]++;
  size_t len = in_len;
  for (; len >= 256; len -= 256, in += 256, out += 256, counter[0] += 4) {
    if (!kSeal) {
      poly.blocks(in, 256);
    }
    chacha::xor_4x(out, in, key, counter);
    if (kSeal) {
      poly.blocks(out, 256);
    }
  }
  if (len > 0) {
    chacha::rows_sse<4>(ks, key, counter);
    crypt_part<kSeal>(out, in, ks, len, hash);
  }
  complete<kSeal>(poly, hash, ad_len, in_len, params);
  OPENSSL_cleanse(ks, sizeof(ks));
}

// The main loop of a long message: whole steps while they fit, advancing out, in, len
// and the counter, with Poly1305 absorbing every byte they cover. Eight blocks per step
// here; the 32 Poly1305 blocks of a step (this step's ciphertext when opening, the
// previous step's when sealing) are absorbed inside the ChaCha20 rounds, four per double
// round in the first two and three in the others.
template <bool kSeal>
TAZULC_AEAD_AVX2 void steps_avx2(uint8_t*& out, const uint8_t*& in, size_t& len,
                                 const uint32_t key[8], uint32_t counter[4], Poly& poly_out) {
  Poly poly = poly_out;
  const uint8_t* sealed_before = nullptr;
  for (; len >= 512; len -= 512, in += 512, out += 512, counter[0] += 8) {
    const uint8_t* absorb = kSeal ? sealed_before : in;
    chacha::xor_8x(out, in, key, counter, [&](int round) TAZULC_AEAD_AVX2 {
      if (absorb != nullptr) {
        const int first = round < 2 ? 4 * round : 8 + 3 * (round - 2);
        poly.blocks(absorb + 16 * first, round < 2 ? 64 : 48);
      }
    });
    sealed_before = out;
  }
  if (kSeal && sealed_before != nullptr) {
    poly.blocks(sealed_before, 512);
  }
  poly_out = poly;
  OPENSSL_cleanse(&poly, sizeof(poly));
}

using StepsFn = void (*)(uint8_t*& out, const uint8_t*& in, size_t& len, const uint32_t key[8],
                         uint32_t counter[4], Poly& poly);

// A message of more than 320 bytes: block 0 gives the Poly1305 key, block 1 covers the
// first 64 bytes, `steps` runs the main loop, then come at most one step of eight blocks
// and the last part.
template <bool kSeal>
TAZULC_AEAD_AVX2 void long_message(uint8_t* out, const uint8_t* in, size_t in_len,
                                   const uint8_t* ad, size_t ad_len,
                                   chacha20_poly1305_params* params, StepsFn steps) {
  uint32_t key[8], counter[4];
  load_key_words(params, key, counter);
  alignas(32) uint8_t ks[512];
  chacha::rows_avx2<1>(ks, key, counter);  // blocks 0 and 1
  Poly poly(ks);
  poly.ad(ad, ad_len);
  CiphertextHash hash{poly, {}, 0};
  crypt_part<kSeal>(out, in, ks + 64, 64, hash);
  in += 64;
  out += 64;
  counter[0] += 2;
  size_t len = in_len - 64;
  steps(out, in, len, key, counter, poly);
  // Every block so far was whole, so nothing is pending in `hash`.
  if (len >= 512) {
    if (!kSeal) {
      poly.blocks(in, 512);
    }
    chacha::xor_8x(out, in, key, counter);
    if (kSeal) {
      poly.blocks(out, 512);
    }
    len -= 512;
    in += 512;
    out += 512;
    counter[0] += 8;
  }
  if (len > 0) {
    chacha::rows_avx2<4>(ks, key, counter);
    crypt_part<kSeal>(out, in, ks, len, hash);
  }
  complete<kSeal>(poly, hash, ad_len, in_len, params);
  OPENSSL_cleanse(ks, sizeof(ks));
  OPENSSL_cleanse(&poly, sizeof(poly));
}

template <bool kSeal>
TAZULC_AEAD_AVX2 void body_avx2(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                                size_t ad_len, chacha20_poly1305_params* params) {
  if (in_len > 320) {
    long_message<kSeal>(out, in, in_len, ad, ad_len, params, steps_avx2<kSeal>);
    return;
  }
  uint32_t key[8], counter[4];
  load_key_words(params, key, counter);
  alignas(32) uint8_t ks[512];
  // Key block and up to five data blocks from two (up to 192 bytes) or three registers.
  if (in_len <= 192) {
    chacha::rows_avx2<2>(ks, key, counter);
  } else {
    chacha::rows_avx2<3>(ks, key, counter);
  }
  Poly poly(ks);
  poly.ad(ad, ad_len);
  CiphertextHash hash{poly, {}, 0};
  crypt_part<kSeal>(out, in, ks + 64, in_len, hash);
  complete<kSeal>(poly, hash, ad_len, in_len, params);
  OPENSSL_cleanse(ks, sizeof(ks));
}

// Poly1305 over eight lanes of 512-bit registers in radix 2^44 (limbs of 44, 44 and 42
// bits), multiplied with the 52-bit multiply-add instructions. Lane k takes every eighth
// block of a run, starting with block b(k) = 0, 4, 1, 5, 2, 6, 3, 7 (the order in which
// the unpacks below deliver the blocks of two registers): H = H · r^8 + M per group of
// eight blocks, and at the end lane k is multiplied by r^(8 - b(k)) and the lanes are
// summed, which gives the Horner sum of the whole run. Shifts and masks use the
// all-lanes zero-masked forms (see crypto/chacha/internal.h).
constexpr uint64_t kMask44 = (uint64_t{1} << 44) - 1, kMask42 = (uint64_t{1} << 42) - 1;
constexpr int kLaneBlock[8] = {0, 4, 1, 5, 2, 6, 3, 7};

struct Limbs44 {
  uint64_t l[3];
};

// h0 + 2^64 h1 + 2^128 h2 (h2 below 8) in radix 2^44.
inline Limbs44 to_limbs44(uint64_t h0, uint64_t h1, uint64_t h2) {
  return {{h0 & kMask44, ((h0 >> 44) | (h1 << 20)) & kMask44, (h1 >> 24) | (h2 << 40)}};
}

template <int S>
TAZULC_AEAD_IFMA inline __m512i shr64(__m512i v) {
  return _mm512_maskz_srli_epi64(0xFF, v, S);
}
template <int S>
TAZULC_AEAD_IFMA inline __m512i shl64(__m512i v) {
  return _mm512_maskz_slli_epi64(0xFF, v, S);
}

struct PolyLanes {
  __m512i h0, h1, h2;          // the lanes' sums
  __m512i r0, r1, r2, s1, s2;  // r^8 in every lane, s = 20 r (2^132 = 20 mod p)
  Limbs44 final_power[8];      // lane k's last factor r^(8 - b(k))
  bool empty = true;

  // Powers of the Poly1305 key of `poly` (its r), by its own scalar multiplication.
  TAZULC_AEAD_IFMA explicit PolyLanes(const Poly& poly) {
    Poly p = poly;
    p.h0 = poly.r0;
    p.h1 = poly.r1;
    p.h2 = 0;
    Limbs44 powers[9];
    powers[1] = to_limbs44(p.h0, p.h1, p.h2);
    for (int k = 2; k <= 8; k++) {
      p.block(0, 0, 0);  // h = h · r
      powers[k] = to_limbs44(p.h0, p.h1, p.h2);
    }
    for (int k = 0; k < 8; k++) {
      final_power[k] = powers[8 - kLaneBlock[k]];
    }
    r0 = _mm512_set1_epi64(static_cast<long long>(powers[8].l[0]));
    r1 = _mm512_set1_epi64(static_cast<long long>(powers[8].l[1]));
    r2 = _mm512_set1_epi64(static_cast<long long>(powers[8].l[2]));
    s1 = _mm512_set1_epi64(static_cast<long long>(20 * powers[8].l[1]));
    s2 = _mm512_set1_epi64(static_cast<long long>(20 * powers[8].l[2]));
    h0 = h1 = h2 = _mm512_setzero_si512();
    OPENSSL_cleanse(powers, sizeof(powers));
    OPENSSL_cleanse(&p, sizeof(p));
  }

  // h · f per lane, carried back to limbs of about 44 bits.
  TAZULC_AEAD_IFMA static inline void mul(__m512i& h0, __m512i& h1, __m512i& h2, __m512i f0,
                                          __m512i f1, __m512i f2, __m512i g1, __m512i g2) {
    const __m512i z = _mm512_setzero_si512();
    __m512i d0 = _mm512_madd52lo_epu64(z, h0, f0);
    __m512i e0 = _mm512_madd52hi_epu64(z, h0, f0);
    __m512i d1 = _mm512_madd52lo_epu64(z, h0, f1);
    __m512i e1 = _mm512_madd52hi_epu64(z, h0, f1);
    __m512i d2 = _mm512_madd52lo_epu64(z, h0, f2);
    __m512i e2 = _mm512_madd52hi_epu64(z, h0, f2);
    d0 = _mm512_madd52lo_epu64(d0, h1, g2);
    e0 = _mm512_madd52hi_epu64(e0, h1, g2);
    d1 = _mm512_madd52lo_epu64(d1, h1, f0);
    e1 = _mm512_madd52hi_epu64(e1, h1, f0);
    d2 = _mm512_madd52lo_epu64(d2, h1, f1);
    e2 = _mm512_madd52hi_epu64(e2, h1, f1);
    d0 = _mm512_madd52lo_epu64(d0, h2, g1);
    e0 = _mm512_madd52hi_epu64(e0, h2, g1);
    d1 = _mm512_madd52lo_epu64(d1, h2, g2);
    e1 = _mm512_madd52hi_epu64(e1, h2, g2);
    d2 = _mm512_madd52lo_epu64(d2, h2, f0);
    e2 = _mm512_madd52hi_epu64(e2, h2, f0);
    // The high halves weigh 2^52 more than their limb: 2^8 times the next limb, and for
    // the top limb 2^140 = 5 · 2^10 mod p.
    d1 = _mm512_add_epi64(d1, shl64<8>(e0));
    d2 = _mm512_add_epi64(d2, shl64<8>(e1));
    d0 = _mm512_add_epi64(d0, _mm512_add_epi64(shl64<10>(e2), shl64<12>(e2)));
    const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
    d1 = _mm512_add_epi64(d1, shr64<44>(d0));
    h0 = _mm512_and_si512(d0, m44);
    d2 = _mm512_add_epi64(d2, shr64<44>(d1));
    h1 = _mm512_and_si512(d1, m44);
    const __m512i c = shr64<42>(d2);
    h2 = _mm512_and_si512(d2, _mm512_set1_epi64(static_cast<long long>(kMask42)));
    h0 = _mm512_add_epi64(h0, _mm512_add_epi64(c, shl64<2>(c)));
  }

  // Eight whole blocks (128 bytes).
  TAZULC_AEAD_IFMA inline void group(const uint8_t* in) {
    if (!empty) {
      mul(h0, h1, h2, r0, r1, r2, s1, s2);
    }
    empty = false;
    const __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
    const __m512i lo = _mm512_maskz_unpacklo_epi64(0xFF, a, b);
    const __m512i hi = _mm512_maskz_unpackhi_epi64(0xFF, a, b);
    const __m512i m44 = _mm512_set1_epi64(static_cast<long long>(kMask44));
    h0 = _mm512_add_epi64(h0, _mm512_and_si512(lo, m44));
    h1 = _mm512_add_epi64(h1, _mm512_and_si512(_mm512_or_si512(shr64<44>(lo), shl64<20>(hi)), m44));
    h2 = _mm512_add_epi64(
        h2, _mm512_or_si512(shr64<24>(hi), _mm512_set1_epi64(static_cast<long long>(1) << 40)));
  }

  // Starts a run from the scalar state (in lane 0, the lane of the run's first block).
  TAZULC_AEAD_IFMA inline void start(const Poly& poly) {
    const Limbs44 h = to_limbs44(poly.h0, poly.h1, poly.h2);
    h0 = _mm512_maskz_set1_epi64(1, static_cast<long long>(h.l[0]));
    h1 = _mm512_maskz_set1_epi64(1, static_cast<long long>(h.l[1]));
    h2 = _mm512_maskz_set1_epi64(1, static_cast<long long>(h.l[2]));
    empty = true;
  }

  // Ends a run (after at least one group): the lanes' last factors, their sum back into
  // the scalar state.
  TAZULC_AEAD_IFMA inline void finish(Poly& poly) {
    alignas(64) uint64_t f[5][8];  // limbs 0-2, then 20 times limbs 1 and 2
    for (int k = 0; k < 8; k++) {
      for (int i = 0; i < 3; i++) {
        f[i][k] = final_power[k].l[i];
      }
      f[3][k] = 20 * f[1][k];
      f[4][k] = 20 * f[2][k];
    }
    mul(h0, h1, h2, _mm512_load_si512(f[0]), _mm512_load_si512(f[1]), _mm512_load_si512(f[2]),
        _mm512_load_si512(f[3]), _mm512_load_si512(f[4]));
    alignas(64) uint64_t l[3][8];
    _mm512_store_si512(l[0], h0);
    _mm512_store_si512(l[1], h1);
    _mm512_store_si512(l[2], h2);
    uint64_t sum[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
      for (int k = 0; k < 8; k++) {
        sum[i] += l[i][k];  // each below 2^46, so the sums stay below 2^49
      }
    }
    uint128 t = uint128{sum[0]} + (uint128{sum[1]} << 44);
    const uint64_t v0 = static_cast<uint64_t>(t);
    t = (t >> 64) + (uint128{sum[2]} << 24);
    const uint64_t v1 = static_cast<uint64_t>(t);
    const uint64_t v2 = static_cast<uint64_t>(t >> 64);
    // Fold 2^130 and up back in times 5 so that h2 stays small.
    const uint64_t c = (v2 >> 2) * 5;
    t = uint128{v0} + c;
    poly.h0 = static_cast<uint64_t>(t);
    t = uint128{v1} + static_cast<uint64_t>(t >> 64);
    poly.h1 = static_cast<uint64_t>(t);
    poly.h2 = (v2 & 3) + static_cast<uint64_t>(t >> 64);
    OPENSSL_cleanse(f, sizeof(f));
    OPENSSL_cleanse(l, sizeof(l));
  }
};

// Messages of this length or more take the 512-bit body: the key block, one more block and at
// least one step of sixteen.
constexpr size_t kAvx512Min = 64 + 1024;

// The sixteen-block steps of the 512-bit body: while len >= 1,024, advancing in, out,
// len and the counter. Poly1305 runs inside the ChaCha20 rounds on this step's ciphertext
// when opening, on the previous step's when sealing; on eight 52-bit multiply-add lanes
// (one group of eight blocks in each of the first eight double rounds) ...
template <bool kSeal>
TAZULC_AEAD_IFMA void steps_ifma(uint8_t*& out, const uint8_t*& in, size_t& len,
                                 const uint32_t key[8], uint32_t counter[4], Poly& poly) {
  PolyLanes lanes(poly);
  lanes.start(poly);
  const uint8_t* sealed_before = nullptr;
  for (; len >= 1024; len -= 1024, in += 1024, out += 1024, counter[0] += 16) {
    const uint8_t* absorb = kSeal ? sealed_before : in;
    chacha::xor_16x(out, in, key, counter, [&](int round) TAZULC_AEAD_IFMA {
      if (absorb != nullptr && round < 8) {
        lanes.group(absorb + 128 * round);
      }
    });
    sealed_before = out;
  }
  if (kSeal) {
    for (int g = 0; g < 8; g++) {
      lanes.group(sealed_before + 128 * g);
    }
  }
  lanes.finish(poly);
}

// ... or on the scalar code (seven blocks in each of the first four double rounds and six
// in the others).
template <bool kSeal>
TAZULC_AEAD_AVX512 void steps_scalar(uint8_t*& out, const uint8_t*& in, size_t& len,
                                     const uint32_t key[8], uint32_t counter[4], Poly& poly_out) {
  Poly poly = poly_out;
  const uint8_t* sealed_before = nullptr;
  for (; len >= 1024; len -= 1024, in += 1024, out += 1024, counter[0] += 16) {
    const uint8_t* absorb = kSeal ? sealed_before : in;
    chacha::xor_16x(out, in, key, counter, [&](int round) TAZULC_AEAD_AVX512 {
      if (absorb != nullptr) {
        const int first = round < 4 ? 7 * round : 28 + 6 * (round - 4);
        poly.blocks(absorb + 16 * first, round < 4 ? 112 : 96);
      }
    });
    sealed_before = out;
  }
  if (kSeal) {
    poly.blocks(sealed_before, 1024);
  }
  poly_out = poly;
  OPENSSL_cleanse(&poly, sizeof(poly));
}

bool avx2_body() { return (OPENSSL_ia32cap_P[2] & 0x120u) == 0x120u; }
bool avx512_body(size_t in_len) {
  return in_len >= kAvx512Min && avx2_body() && chacha_avx512_capable();
}
bool ifma_capable() { return (OPENSSL_ia32cap_P[2] & (1u << 21)) != 0; }

}  // namespace

void chacha20_poly1305_seal(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_params* params) {
  if (avx512_body(in_len)) {
    long_message<true>(out, in, in_len, ad, ad_len, params,
                       ifma_capable() ? steps_ifma<true> : steps_scalar<true>);
  } else if (avx2_body()) {
    body_avx2<true>(out, in, in_len, ad, ad_len, params);
  } else {
    body_sse<true>(out, in, in_len, ad, ad_len, params);
  }
}

void chacha20_poly1305_open(uint8_t* out, const uint8_t* in, size_t in_len, const uint8_t* ad,
                            size_t ad_len, chacha20_poly1305_params* params) {
  if (avx512_body(in_len)) {
    long_message<false>(out, in, in_len, ad, ad_len, params,
                        ifma_capable() ? steps_ifma<false> : steps_scalar<false>);
  } else if (avx2_body()) {
    body_avx2<false>(out, in, in_len, ad, ad_len, params);
  } else {
    body_sse<false>(out, in, in_len, ad, ad_len, params);
  }
}

}  // namespace tazu_lc
