// The AVX-512 AES-GCM kernels, written once over the 512-bit operations of
// gcm_avx512_ops_native.h. The includer defines TAZULC_GCM_NS, includes an operations
// header that defines TAZULC_GCM_TARGET, TAZULC_GCM_UNROLL and the operations in
// tazu_lc::TAZULC_GCM_NS, and then this file. The library compiles it over the native
// operations (gcm_avx512.cc) and over pairs of 256-bit registers for processors with VAES
// and VPCLMULQDQ but no AVX-512 (gcm_vaes256.cc, gcm_vaes256_ops.h); the tests compile it
// once more over a 128-bit emulation of the same operations, so that every path runs on
// any build machine.
//
// Representation. Inside the kernels a block is held byte-reflected: the 16 bytes in
// reverse order, so that a 128-bit lane read as a little-endian integer is the block read
// as a big-endian one. Powers of H are kept pre-shifted (times x, reduced), and the product
// of a reflected block by a pre-shifted power, reduced with POLY2, is the reflected GCM
// product. The table in the hash key holds H^16 .. H^1 (entry j = H^(16 - j)), so four
// consecutive entries pair lane by lane with four consecutive blocks. Products are summed
// unreduced (high, low and middle parts) and reduced once per batch of at most 48 blocks.
//
// Counter. While these kernels serve a message, `counter` in the state is the counter
// block of the last block whose key stream was made, its 16 bytes reversed (so its first
// 32-bit word is the count, little-endian): J0 right after the IV, and each message call
// starts from that counter plus one. On the long paths the counter is kept in standard
// order and batches add to its last byte directly when its low byte cannot overflow (the
// carry test); otherwise, and always on the short path, they add to the 32-bit count of
// the reflected block, which wraps modulo 2^32 without touching the other 12 bytes.
//
// Pending block. `msg_partial` is 0 (nothing pending), 1 to 15 (a partial block whose
// ciphertext is XORed into `hash` but not yet multiplied by H; `keystream` holds the key
// stream for its remaining bytes from that position on) or 16 (a whole block XORed in and
// not yet multiplied, left by a short call of exactly 256 bytes). The next call, or the
// tag's finish, multiplies it by H exactly once.
//
// Long messages. Ciphertext blocks are saved byte-reflected in three stack groups of 16
// and hashed 32 blocks behind the encryption, their multiplications interleaved with the
// AES rounds of a later group; the main loop encrypts 48 blocks and hashes 48 blocks with
// one reduction per iteration, using H^48 .. H^1 built on the stack for the call. The
// stack powers are zeroed before every return of a call that may have written them.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "crypto/fipsmodule/modes/gcm_avx512_tables.h"
#include "crypto/fipsmodule/modes/internal.h"

#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace tazu_lc::TAZULC_GCM_NS {
namespace {

// Every piece is inlined into its kernel, also in unoptimised builds, so that no vector
// value derived from H is spilled across a call into stack memory the wipe does not cover.
#define T TAZULC_GCM_TARGET __attribute__((always_inline))
#define TK TAZULC_GCM_TARGET

// ---- Constants -------------------------------------------------------------------------

constexpr size_t kBlock = 16;
constexpr size_t kGroup = 256;  // 16 blocks

// ---- Field arithmetic ------------------------------------------------------------------

T inline __m128i bswap128(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(byte_reverse_mask)));
}
T inline __m128i load_reflected(const void* p) {
  return bswap128(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}
T inline void store_reflected(void* p, __m128i x) {
  _mm_storeu_si128(static_cast<__m128i*>(p), bswap128(x));
}
T inline V bswap(V v) { return v_shuffle(v, v_load(byte_reverse_mask)); }

// hi·x^128 + lo times x^-128 modulo the field polynomial, in two steps with POLY2.
T inline __m128i reduce128(__m128i hi, __m128i lo) {
  const __m128i poly2 = _mm_load_si128(reinterpret_cast<const __m128i*>(gcm_reduce_poly));
  const __m128i t = _mm_clmulepi64_si128(poly2, lo, 0x01);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  const __m128i u = _mm_srli_si128(_mm_clmulepi64_si128(poly2, lo, 0x00), 4);
  const __m128i w = _mm_slli_si128(_mm_clmulepi64_si128(poly2, lo, 0x10), 4);
  return _mm_xor_si128(hi, _mm_xor_si128(u, w));
}

T inline __m128i gmul128(__m128i a, __m128i b) {
  const __m128i mid =
      _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  const __m128i hi = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8));
  const __m128i lo = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8));
  return reduce128(hi, lo);
}

// The GHASH multiply in each lane, each reduced.
T inline V gmul_lanes(V a, V b) {
  const V mid = v_xor(v_clmul<0x01>(a, b), v_clmul<0x10>(a, b));
  const V hi = v_xor(v_clmul<0x11>(a, b), v_bsrli<8>(mid));
  V lo = v_xor(v_clmul<0x00>(a, b), v_bslli<8>(mid));
  const V poly2 = v_load(gcm_reduce_poly);
  lo = v_xor(lo, v_bslli<8>(v_clmul<0x01>(poly2, lo)));
  return v_xor3(hi, v_bsrli<4>(v_clmul<0x00>(poly2, lo)), v_bslli<4>(v_clmul<0x10>(poly2, lo)));
}

// Unreduced sums of products, four lanes each.
struct Sums {
  V hi, lo, mid;
};
T inline Sums no_sums() { return {v_zero(), v_zero(), v_zero()}; }

T inline void mul_add(Sums& s, V x, V h) {
  s.hi = v_xor(s.hi, v_clmul<0x11>(x, h));
  s.lo = v_xor(s.lo, v_clmul<0x00>(x, h));
  s.mid = v_xor3(s.mid, v_clmul<0x01>(x, h), v_clmul<0x10>(x, h));
}

// Middle fold, lane fold and the one reduction of a batch.
T inline __m128i reduce_sums(const Sums& s) {
  const V hi = v_xor(s.hi, v_bsrli<8>(s.mid));
  const V lo = v_xor(s.lo, v_bslli<8>(s.mid));
  return reduce128(v_fold(hi), v_fold(lo));
}

// ---- Hash-key powers -------------------------------------------------------------------

// The stack frame of a call: H^48 .. H^1 (entry j = H^(48 - j), four entries per vector)
// and three groups of 16 reflected ciphertext blocks awaiting GHASH.
struct alignas(64) Frame {
  union {
    V powers[12];
    V stack_power_table[12];
    V hash_key_powers[12];
  };
  union {
    V saved[12];
    V saved_blocks[12];
    V staged_blocks[12];
  };
};

// The address of entry `first`. The compiler cannot see through the empty asm, so every
// use reads the powers from the frame afresh: kept in registers across a loop instead,
// they would be spilled to stack slots that the wipe does not reach.
T inline const uint8_t* entries(const V* powers, size_t first) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(powers) + kBlock * first;
  __asm__ __volatile__("" : "+r"(p));
  return p;
}

// Copies the table (H^16 .. H^1) into entries 32-47 and computes H^32 .. H^17 (four
// multiplies by H^8) or, with `all`, H^48 .. H^17 (eight).
T inline void extend_powers(V* powers, const uint8_t* table, bool all) {
  TAZULC_GCM_UNROLL
  for (int i = 0; i < 4; i++) {
    powers[8 + i] = v_load(table + 64 * i);
  }
  // Two chains, alternately: (H^12 .. H^9) and (H^16 .. H^13) times H^8 give
  // (H^20 .. H^17) and (H^24 .. H^21), and so on up to (H^48 .. H^45).
  const V h8 = v_bcast_mem(table + kBlock * 8);
  const int lowest = all ? 0 : 4;
  TAZULC_GCM_UNROLL
  for (int i = 7; i >= lowest; i--) {
    powers[i] = gmul_lanes(powers[i + 2], h8);
  }
}

// Zeroes the stack powers; the empty asm makes the stores observable, so they stay.
T inline void wipe_powers(V* powers) {
  TAZULC_GCM_UNROLL
  for (int i = 0; i < 12; i++) {
    powers[i] = v_zero();
  }
  __asm__ __volatile__("" : : "r"(powers) : "memory");
}

// ---- Bulk GHASH ------------------------------------------------------------------------

// n (1-16) blocks of `len` bytes (the last one zero-padded) times H^n .. H^1, the
// accumulator XORed into the first, one reduction.
T inline __m128i ghash_tail(__m128i acc, const uint8_t* table, const uint8_t* in, size_t len) {
  const size_t n = (len + 15) >> 4;
  Sums s = no_sums();
  for (size_t g = 0; 4 * g < n; g++) {
    const size_t bytes = len - 64 * g < 64 ? len - 64 * g : 64;
    const size_t blocks = n - 4 * g < 4 ? n - 4 * g : 4;
    V x = bswap(v_load_mask(in + 64 * g, len_to_mask64[bytes]));
    if (g == 0) {
      x = v_xor(x, v_zext(acc));
    }
    mul_add(s, x, v_load_mask(table + kBlock * (16 - n + 4 * g), len_to_mask64[16 * blocks]));
  }
  return reduce_sums(s);
}

// `count` vectors of whole input blocks times the powers from `pw` on, one reduction.
T inline __m128i ghash_batch(__m128i acc, const uint8_t* pw, const uint8_t* in, int count) {
  Sums s = no_sums();
  TAZULC_GCM_UNROLL
  for (int i = 0; i < count; i++) {
    V x = bswap(v_load(in + 64 * i));
    if (i == 0) {
      x = v_xor(x, v_zext(acc));
    }
    mul_add(s, x, v_load(pw + 64 * i));
  }
  return reduce_sums(s);
}

// GHASH of `len` bytes (a last partial block zero-padded) in batches of 48, 32 and 16
// blocks and a tail; `powers` is the call's stack table, filled when first needed.
T inline __m128i ghash_bulk(__m128i acc, const uint8_t* table, const uint8_t* in, size_t len,
                            V* powers) {
  bool ready = false;
  while (len >= 3 * kGroup) {
    if (!ready) {
      extend_powers(powers, table, true);
      ready = true;
    }
    acc = ghash_batch(acc, entries(powers, 0), in, 12);
    in += 3 * kGroup;
    len -= 3 * kGroup;
  }
  if (len >= 2 * kGroup) {
    if (!ready) {
      extend_powers(powers, table, false);
    }
    acc = ghash_batch(acc, entries(powers, 16), in, 8);
    in += 2 * kGroup;
    len -= 2 * kGroup;
  } else if (len >= kGroup) {
    acc = ghash_batch(acc, table, in, 4);
    in += kGroup;
    len -= kGroup;
  }
  if (len > 0) {
    acc = ghash_tail(acc, table, in, len);
  }
  return acc;
}

// ---- AES -------------------------------------------------------------------------------

struct Ctx {
  const uint8_t* keys;   // round keys, 16 bytes each
  unsigned rounds;       // 9, 11 or 13 middle rounds
  const uint8_t* table;  // the hash key's H^16 .. H^1
};

T inline __m128i aes_block(const Ctx& k, __m128i x) {
  x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.keys)));
  for (unsigned r = 1; r <= k.rounds; r++) {
    x = _mm_aesenc_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.keys) + r));
  }
  return _mm_aesenclast_si128(
      x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.keys) + k.rounds + 1));
}

// Sixteen saved blocks to hash during the AES rounds of a batch: block j times the power
// at pw + 16 j; the accumulator, if given, XORed into the first block.
struct Stitch {
  const V* x;
  const uint8_t* pw;
  __m128i acc;
  bool with_acc;
};

T inline void stitch_step(Sums& s, const Stitch& st, int i) {
  V x = st.x[i];
  if (i == 0 && st.with_acc) {
    x = v_xor(x, v_zext(st.acc));
  }
  mul_add(s, x, v_load(st.pw + 64 * i));
}

T inline void hash16(Sums& s, const Stitch& st) {
  TAZULC_GCM_UNROLL
  for (int i = 0; i < 4; i++) {
    stitch_step(s, st, i);
  }
}

// AES over NV vectors of counter blocks, each round key broadcast to all lanes; with a
// stitch, its four vector products run between the first rounds.
template <int NV, bool kStitch>
T inline void aes_vectors(const Ctx& k, V (&b)[NV], Sums& s, const Stitch* st) {
  const uint8_t* key = k.keys;
  V rk = v_bcast_mem(key);
  TAZULC_GCM_UNROLL
  for (int j = 0; j < NV; j++) {
    b[j] = v_xor(b[j], rk);
  }
  TAZULC_GCM_UNROLL
  for (unsigned r = 1; r <= 4; r++) {
    rk = v_bcast_mem(key + kBlock * r);
    TAZULC_GCM_UNROLL
    for (int j = 0; j < NV; j++) {
      b[j] = v_aesenc(b[j], rk);
    }
    if (kStitch) {
      stitch_step(s, *st, static_cast<int>(r - 1));
    }
  }
  for (unsigned r = 5; r <= k.rounds; r++) {
    rk = v_bcast_mem(key + kBlock * r);
    TAZULC_GCM_UNROLL
    for (int j = 0; j < NV; j++) {
      b[j] = v_aesenc(b[j], rk);
    }
  }
  rk = v_bcast_mem(key + kBlock * (k.rounds + 1));
  TAZULC_GCM_UNROLL
  for (int j = 0; j < NV; j++) {
    b[j] = v_aesenclast(b[j], rk);
  }
}

// ---- Counters --------------------------------------------------------------------------

// The counter block of the last block produced, in standard order, and its low byte.
struct Ctr {
  __m128i std;
  unsigned low;
};

T inline Ctr counter_from_state(const GCM128_STATE* state) {
  Ctr c;
  c.std = load_reflected(state->counter);
  c.low = static_cast<unsigned>(_mm_extract_epi8(c.std, 15));
  return c;
}

T inline void counter_to_state(const Ctr& c, GCM128_STATE* state) {
  store_reflected(state->counter, c.std);
}

// Counters + 1 .. + n (n <= 4 NV) in standard order, lane by lane; the counter becomes
// that of block n. With `carry_test`, the cheap standard-order add serves when the low
// byte cannot overflow (low + n <= 255); otherwise the exact reflected-order add.
template <int NV>
T inline void counter_batch(Ctr& c, unsigned n, bool carry_test, V (&b)[NV]) {
  if (carry_test && c.low + n <= 255) {
    b[0] = v_add32(v_bcast(c.std), v_load(ctr_add_be_1234));
    TAZULC_GCM_UNROLL
    for (int j = 1; j < NV; j++) {
      b[j] = v_add32(b[j - 1], v_load(ctr_add_be_4444));
    }
    c.std = _mm_add_epi32(c.std, _mm_set_epi32(static_cast<int>(n << 24), 0, 0, 0));
  } else {
    const __m128i r = bswap128(c.std);
    b[0] = v_add32(v_bcast(r), v_load(ctr_add_1234));
    if (carry_test) {
      TAZULC_GCM_UNROLL
      for (int j = 1; j < NV; j++) {
        b[j] = v_add32(b[j - 1], v_load(ctr_add_4444));
      }
    } else {
      // The short path: 5..8 from the counter, 9..16 eight past the two vectors before.
      TAZULC_GCM_UNROLL
      for (int j = 1; j < NV; j++) {
        b[j] = j == 1 ? v_add32(v_bcast(r), v_load(ctr_add_5678))
                      : v_add32(b[j - 2], v_load(ctr_add_8888));
      }
    }
    TAZULC_GCM_UNROLL
    for (int j = 0; j < NV; j++) {
      b[j] = bswap(b[j]);
    }
    c.std = bswap128(_mm_add_epi32(r, _mm_cvtsi32_si128(static_cast<int>(n))));
  }
  c.low = (c.low + n) & 0xFF;
}

// ---- Message kernel pieces -------------------------------------------------------------

// One group of 16 blocks: counters (carry test), AES with an optional stitched hash of 16
// saved blocks, whole 64-byte reads and writes, the ciphertext saved reflected.
template <bool kEncrypt, bool kStitch>
T inline void group16(const Ctx& k, Ctr& c, const uint8_t* in, uint8_t* out, V* save, Sums& s,
                      const Stitch* st) {
  V b[4];
  counter_batch<4>(c, 16, true, b);
  aes_vectors<4, kStitch>(k, b, s, st);
  TAZULC_GCM_UNROLL
  for (int j = 0; j < 4; j++) {
    const V x = v_load(in + 64 * j);
    const V o = v_xor(b[j], x);
    v_store(out + 64 * j, o);
    save[j] = bswap(kEncrypt ? o : x);
  }
}

// The last 1 to 16 blocks of a call (L bytes, NV = ceil(L / 64) vectors): encrypted in one
// batch with the last vector under a byte mask, an optional saved group hashed during the
// rounds, the new whole blocks hashed with the table's powers and one reduction. A short
// last block (or, at exactly 256 bytes, the sixteenth) is left pending: XORed in
// unmultiplied, its key stream kept in the state.
struct LastSpec {
  bool carry_test;          // long paths: counters by the carry test
  const Stitch* stitch;     // saved blocks hashed during the rounds, or null
  bool reduce_saved_first;  // reduce the sums after the rounds; new blocks start afresh
  bool acc_in_new;          // the accumulator enters with new block 1
};

template <bool kEncrypt, int NV>
T inline __m128i last_blocks(const Ctx& k, Ctr& c, const LastSpec& spec, size_t len,
                             const uint8_t* in, uint8_t* out, Sums& s, __m128i acc,
                             GCM128_STATE* state, uint32_t* position) {
  const unsigned n = static_cast<unsigned>((len + 15) >> 4);
  const unsigned r = static_cast<unsigned>(len - 16 * (n - 1));
  const bool whole = r == 16 && n < 16;
  const unsigned w = whole ? n : n - 1;  // blocks multiplied now

  V b[NV];
  counter_batch<NV>(c, n, spec.carry_test, b);
  if (spec.stitch != nullptr) {
    aes_vectors<NV, true>(k, b, s, spec.stitch);
  } else {
    aes_vectors<NV, false>(k, b, s, nullptr);
  }
  bool acc_in_new = spec.acc_in_new;
  if (spec.reduce_saved_first) {
    acc = reduce_sums(s);
    s = no_sums();
    acc_in_new = true;
  }

  V hb[NV];
  TAZULC_GCM_UNROLL
  for (int g = 0; g < NV - 1; g++) {
    const V x = v_load(in + 64 * g);
    const V o = v_xor(b[g], x);
    v_store(out + 64 * g, o);
    hb[g] = kEncrypt ? o : x;
  }
  const uint64_t mask = len_to_mask64[len - 64 * (NV - 1)];
  const V x = v_load_mask(in + 64 * (NV - 1), mask);
  const V o = v_xor(b[NV - 1], x);
  v_store_mask(out + 64 * (NV - 1), mask, o);
  hb[NV - 1] = kEncrypt ? v_maskz(mask, o) : x;
  const unsigned last_lane = (n - 1) & 3;
  const __m128i last_out = v_lane(o, last_lane);

  TAZULC_GCM_UNROLL
  for (int g = 0; g < NV; g++) {
    hb[g] = bswap(hb[g]);
  }
  const __m128i last_hashed = v_lane(hb[NV - 1], last_lane);
  if (acc_in_new) {
    hb[0] = v_xor(hb[0], v_zext(acc));
  }
  TAZULC_GCM_UNROLL
  for (int g = 0; g < NV; g++) {
    if (4 * static_cast<unsigned>(g) < w) {
      const unsigned blocks = w - 4 * g < 4 ? w - 4 * g : 4;
      mul_add(s, hb[g],
              v_load_mask(k.table + kBlock * (16 - w + 4 * g), len_to_mask64[16 * blocks]));
    }
  }
  __m128i result = (w > 0 || !acc_in_new) ? reduce_sums(s) : acc;
  if (whole) {
    *position = 0;
  } else {
    result = _mm_xor_si128(result, last_hashed);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state->keystream), last_out);
    *position = r;
  }
  return result;
}

template <bool kEncrypt>
T inline __m128i last_blocks_any(const Ctx& k, Ctr& c, const LastSpec& spec, size_t len,
                                 const uint8_t* in, uint8_t* out, Sums& s, __m128i acc,
                                 GCM128_STATE* state, uint32_t* position) {
  switch ((len + 63) >> 6) {
    case 1:
      return last_blocks<kEncrypt, 1>(k, c, spec, len, in, out, s, acc, state, position);
    case 2:
      return last_blocks<kEncrypt, 2>(k, c, spec, len, in, out, s, acc, state, position);
    case 3:
      return last_blocks<kEncrypt, 3>(k, c, spec, len, in, out, s, acc, state, position);
    default:
      return last_blocks<kEncrypt, 4>(k, c, spec, len, in, out, s, acc, state, position);
  }
}

// Completes a block left pending by the previous call with the first bytes of this one,
// under 16-byte masks. Returns the bytes taken (0 for a whole pending block).
template <bool kEncrypt>
T inline size_t carry_in(const Ctx& k, GCM128_STATE* state, uint32_t p, const uint8_t* in,
                         size_t len, uint8_t* out, __m128i& acc, uint32_t* position) {
  const size_t avail = len < 16 ? len : 16;
  const __m128i x = m_load_mask(in, len_to_mask16[avail]);
  const __m128i shift = _mm_loadu_si128(reinterpret_cast<const __m128i*>(partial_shift_table + p));
  const __m128i ks =
      _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state->keystream)), shift);
  const bool complete = len + p >= 16;
  const size_t taken = complete ? 16 - p : len;
  const __m128i window =
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(partial_shift_table + 32 - taken));
  const __m128i c = _mm_and_si128(_mm_xor_si128(ks, x), window);
  const __m128i hashed = kEncrypt ? c : _mm_and_si128(x, window);
  acc = _mm_xor_si128(acc, _mm_shuffle_epi8(bswap128(hashed), shift));
  if (complete) {
    acc = gmul128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.table) + 15));
    *position = 0;
  } else {
    *position = static_cast<uint32_t>(p + len);
  }
  m_store_mask(out, len_to_mask16[taken], c);
  return taken;
}

// More than 256 bytes: the first group, then the medium path (under 512 bytes) or the
// second group, the 48-block main loop and one of the tails.
template <bool kEncrypt>
T inline __m128i long_path(const Ctx& k, Ctr& c, size_t len, const uint8_t* in, uint8_t* out,
                           __m128i acc, Frame& f, GCM128_STATE* state, uint32_t* position) {
  V *A = f.saved, *B = f.saved + 4, *C = f.saved + 8;
  Sums s = no_sums();
  group16<kEncrypt, false>(k, c, in, out, A, s, nullptr);

  if (len < 2 * kGroup) {
    // Medium: 1 to 255 bytes after the first group; the group is hashed during the
    // final batch's rounds with H^(16 + w) .. H^(1 + w).
    in += kGroup;
    out += kGroup;
    len -= kGroup;
    extend_powers(f.powers, k.table, false);
    const size_t w = len >> 4;
    const Stitch st{A, entries(f.powers, 32 - w), acc, true};
    const LastSpec spec{true, &st, false, false};
    return last_blocks_any<kEncrypt>(k, c, spec, len, in, out, s, acc, state, position);
  }

  group16<kEncrypt, false>(k, c, in + kGroup, out + kGroup, B, s, nullptr);
  extend_powers(f.powers, k.table, true);
  in += 2 * kGroup;
  out += 2 * kGroup;
  len -= 2 * kGroup;

  // Main loop: 48 blocks encrypted, the 48 before them hashed with one reduction.
  while (len >= 3 * kGroup) {
    s = no_sums();
    const Stitch s1{A, entries(f.powers, 0), acc, true};
    group16<kEncrypt, true>(k, c, in, out, C, s, &s1);
    const Stitch s2{B, entries(f.powers, 16), acc, false};
    group16<kEncrypt, true>(k, c, in + kGroup, out + kGroup, A, s, &s2);
    const Stitch s3{C, entries(f.powers, 32), acc, false};
    group16<kEncrypt, true>(k, c, in + 2 * kGroup, out + 2 * kGroup, B, s, &s3);
    acc = reduce_sums(s);
    in += 3 * kGroup;
    out += 3 * kGroup;
    len -= 3 * kGroup;
  }

  s = no_sums();
  if (len >= 2 * kGroup) {
    // Two more groups hash the 32 saved blocks and the first of them (48 blocks, one
    // reduction); the second group stays saved for the final batch.
    const Stitch s1{A, entries(f.powers, 0), acc, true};
    group16<kEncrypt, true>(k, c, in, out, C, s, &s1);
    const Stitch s2{B, entries(f.powers, 16), acc, false};
    group16<kEncrypt, true>(k, c, in + kGroup, out + kGroup, A, s, &s2);
    hash16(s, Stitch{C, entries(f.powers, 32), acc, false});
    acc = reduce_sums(s);
    in += 2 * kGroup;
    out += 2 * kGroup;
    len -= 2 * kGroup;
    s = no_sums();
    if (len == 0) {
      hash16(s, Stitch{A, entries(f.powers, 32), acc, true});
      return reduce_sums(s);
    }
    const size_t w = len >> 4;
    const Stitch st{A, entries(f.powers, 32 - w), acc, true};
    const LastSpec spec{true, &st, false, false};
    return last_blocks_any<kEncrypt>(k, c, spec, len, in, out, s, acc, state, position);
  }
  if (len >= kGroup) {
    // One more group hashes the older saved group; the newer one follows unstitched and
    // the group's own blocks are hashed during the final batch (48 blocks, one reduction),
    // before the new blocks with a reduction of their own.
    const Stitch s1{A, entries(f.powers, 0), acc, true};
    group16<kEncrypt, true>(k, c, in, out, C, s, &s1);
    hash16(s, Stitch{B, entries(f.powers, 16), acc, false});
    in += kGroup;
    out += kGroup;
    len -= kGroup;
    const Stitch st{C, entries(f.powers, 32), acc, false};
    if (len == 0) {
      hash16(s, st);
      return reduce_sums(s);
    }
    const LastSpec spec{true, &st, true, true};
    return last_blocks_any<kEncrypt>(k, c, spec, len, in, out, s, acc, state, position);
  }
  // Under 256 bytes: the older saved group now, the newer during the final batch.
  const size_t w = len >> 4;
  hash16(s, Stitch{A, entries(f.powers, 16 - w), acc, true});
  const Stitch st{B, entries(f.powers, 32 - w), acc, false};
  if (len == 0) {
    hash16(s, st);
    return reduce_sums(s);
  }
  const LastSpec spec{true, &st, false, false};
  return last_blocks_any<kEncrypt>(k, c, spec, len, in, out, s, acc, state, position);
}

// ---- The six kernels -------------------------------------------------------------------

TK inline void kernel_init(u128* h_table, const uint64_t h[2]) {
  uint8_t* table = reinterpret_cast<uint8_t*>(h_table);
  // H times x: shift left by one bit, POLY folded in when the top bit leaves.
  const __m128i v = _mm_set_epi64x(static_cast<long long>(h[0]), static_cast<long long>(h[1]));
  const __m128i shifted =
      _mm_or_si128(_mm_slli_epi64(v, 1), _mm_slli_si128(_mm_srli_epi64(v, 63), 8));
  const __m128i carry = _mm_srai_epi32(_mm_shuffle_epi32(v, 0xff), 31);
  const __m128i poly = _mm_load_si128(reinterpret_cast<const __m128i*>(POLY));
  const __m128i p1 = _mm_xor_si128(shifted, _mm_and_si128(carry, poly));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(table) + 15, p1);
  const V p2 = gmul_lanes(v_bcast(p1), v_bcast(p1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(table) + 14, v_lane(p2, 0));
  // (H^2, H^1) times H^2 gives (H^4, H^3).
  const V p4_3 = gmul_lanes(v_load_mask(table + kBlock * 14, len_to_mask64[32]), p2);
  v_store_mask(table + kBlock * 12, len_to_mask64[32], p4_3);
  const V low4 = v_load(table + kBlock * 12);  // H^4 .. H^1
  const V p8_5 = gmul_lanes(low4, v_bcast_mem(table + kBlock * 12));
  v_store(table + kBlock * 8, p8_5);
  const V p8 = v_bcast_mem(table + kBlock * 8);
  v_store(table + kBlock * 4, gmul_lanes(low4, p8));
  v_store(table, gmul_lanes(p8_5, p8));
  v_end();
}

TK inline void kernel_gmult(uint8_t* hash, const u128* h_table) {
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h_table) + 15);
  store_reflected(hash, gmul128(load_reflected(hash), h));
  v_end();
}

TK inline void kernel_ghash(uint8_t* hash, const u128* h_table, const uint8_t* in, size_t len) {
  Frame f;
  const uint8_t* table = reinterpret_cast<const uint8_t*>(h_table);
  store_reflected(hash, ghash_bulk(load_reflected(hash), table, in, len, f.powers));
  if (len > kGroup) {
    wipe_powers(f.powers);
  }
  v_end();
}

TK inline void kernel_setiv(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            const uint8_t* iv, size_t iv_len) {
  const Ctx k{reinterpret_cast<const uint8_t*>(schedule->round_keys), schedule->rounds,
              reinterpret_cast<const uint8_t*>(state->hash_key.h_table)};
  __m128i j0;
  if (iv_len == 12) {
    j0 = _mm_insert_epi8(m_load_mask(iv, 0x0FFF), 1, 15);
  } else {
    Frame f;
    __m128i acc = ghash_bulk(_mm_setzero_si128(), k.table, iv, iv_len, f.powers);
    acc = _mm_xor_si128(acc, _mm_set_epi64x(0, static_cast<long long>(uint64_t{iv_len} * 8)));
    acc = gmul128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k.table) + 15));
    j0 = bswap128(acc);
    if (iv_len > kGroup) {
      wipe_powers(f.powers);
    }
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state->tag_mask), aes_block(k, j0));
  // J0 itself, reversed: the message kernels add one before the first block.
  store_reflected(state->counter, j0);
  v_end();
}

template <bool kEncrypt>
TK inline void kernel_crypt(const AES_KEY_SCHEDULE* schedule, GCM128_STATE* state,
                            uint32_t* position, const uint8_t* in, size_t len, uint8_t* out) {
  const unsigned rounds = schedule->rounds;
  if ((rounds != 9 && rounds != 11 && rounds != 13) || len == 0) {
    return;
  }
  const Ctx k{reinterpret_cast<const uint8_t*>(schedule->round_keys), rounds,
              reinterpret_cast<const uint8_t*>(state->hash_key.h_table)};
  __m128i acc = load_reflected(state->hash);
  size_t offset = 0;
  const uint32_t p = *position;
  if (p != 0) {
    offset = carry_in<kEncrypt>(k, state, p, in, len, out, acc, position);
    if (offset == len) {
      store_reflected(state->hash, acc);
      v_end();
      return;
    }
  }
  const size_t left = len - offset;
  Ctr c = counter_from_state(state);
  if (left <= kGroup) {
    Sums s = no_sums();
    const LastSpec spec{false, nullptr, false, true};
    acc = last_blocks_any<kEncrypt>(k, c, spec, left, in + offset, out + offset, s, acc, state,
                                    position);
  } else {
    Frame f;
    acc = long_path<kEncrypt>(k, c, left, in + offset, out + offset, acc, f, state, position);
    wipe_powers(f.powers);
  }
  counter_to_state(c, state);
  store_reflected(state->hash, acc);
  v_end();
}

#undef T
#undef TK

}  // namespace
}  // namespace tazu_lc::TAZULC_GCM_NS

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
