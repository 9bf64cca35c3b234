// x86-64 Montgomery multiplication kernels and the power-table kernels of the
// constant-time exponentiation.
//
// The same kernel bodies (mont_kernels.inc) are compiled twice: for the base instruction
// set, and for BMI2 and ADX (MULX, ADCX). bn_mul_mont and the exponentiation choose
// between them from the capability words; both give bit-identical results.
//
// Reduction: bn_mul_mont_nohw, bn_mul4x_mont, bn_mulx4x_mont, bn_sqr8x_mont and
// bn_mul_mont_gather5 with num not a multiple of 8 reduce fully (a result below N when
// a·b < N·R). bn_mul_mont_gather5 with num a multiple of 8 and bn_power5 reduce almost:
// below R and congruent, possibly N or more.

#include <immintrin.h>

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

namespace plain {
inline BN_ULONG mul_wide(BN_ULONG a, BN_ULONG b, BN_ULONG* hi) {
  const BN_ULLONG p = static_cast<BN_ULLONG>(a) * b;
  *hi = static_cast<BN_ULONG>(p >> 64);
  return static_cast<BN_ULONG>(p);
}
inline unsigned char add_carry(unsigned char c, BN_ULONG a, BN_ULONG b, BN_ULONG* out) {
  unsigned long long o;
  // The intrinsic writes through an unsigned long long pointer, which may be a different type from
  // BN_ULONG*, so the word passes through a local.
  c = _addcarry_u64(c, a, b, &o);
  *out = o;
  return c;
}
inline unsigned char sub_borrow(unsigned char c, BN_ULONG a, BN_ULONG b, BN_ULONG* out) {
  unsigned long long o;
  c = _subborrow_u64(c, a, b, &o);
  *out = o;
  return c;
}
inline BN_ULONG mul_add_row(BN_ULONG* t, const BN_ULONG* a, size_t n, BN_ULONG w) {
  BN_ULONG carry = 0;
  for (size_t j = 0; j < n; j++) {
    // A product plus two full words is at most 2^128 - 1, so the sum cannot overflow.
    const BN_ULLONG x = static_cast<BN_ULLONG>(a[j]) * w + t[j] + carry;
    t[j] = static_cast<BN_ULONG>(x);
    carry = static_cast<BN_ULONG>(x >> 64);
  }
  return carry;
}
// The included kernels reach their arithmetic through these four macros, so one body is compiled
// against whichever helpers are named here. They are undefined after the include so that the mulx
// namespace can bind them to its own helpers.
#define MUL_WIDE mul_wide
#define ADD_CARRY add_carry
#define SUB_BORROW sub_borrow
#define MUL_ADD_ROW mul_add_row
#include "crypto/fipsmodule/bn/mont_kernels.inc"
#undef MUL_WIDE
#undef ADD_CARRY
#undef SUB_BORROW
#undef MUL_ADD_ROW
}  // namespace plain

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi,bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi,bmi2,adx")
#endif
namespace mulx {
inline BN_ULONG mul_wide(BN_ULONG a, BN_ULONG b, BN_ULONG* hi) {
  unsigned long long h;
  const BN_ULONG lo = _mulx_u64(a, b, &h);
  *hi = h;
  return lo;
}
inline unsigned char add_carry(unsigned char c, BN_ULONG a, BN_ULONG b, BN_ULONG* out) {
  unsigned long long o;
  c = _addcarryx_u64(c, a, b, &o);
  *out = o;
  return c;
}
inline unsigned char sub_borrow(unsigned char c, BN_ULONG a, BN_ULONG b, BN_ULONG* out) {
  unsigned long long o;
  // ADX has add instructions only, so subtraction uses the ordinary borrow intrinsic here too.
  c = _subborrow_u64(c, a, b, &o);
  *out = o;
  return c;
}
// t[0..n) += a[0..n)·w, returning the carry word: MULX products with two carry chains,
// ADCX adding the low halves into t and ADOX adding the previous product's high half.
// The loop counter lives in RCX and is tested with JRCXZ, which leaves both flags alone.
inline BN_ULONG mul_add_row(BN_ULONG* t, const BN_ULONG* a, size_t n, BN_ULONG w) {
  BN_ULONG hi, lo, h2;
  // The n mod 4 single words go first, then the groups of four. For n = 7 the first loop runs
  // three times and the second once; for n = 0 both are skipped and the result is 0.
  size_t count = n & 3;
  const size_t quads = n >> 2;
  // The opening XORs zero lo and hi and also clear CF and OF, so both chains start without a
  // carry. From there to the end nothing may disturb the flags: pointers and counter move with
  // LEA, and the final zero is loaded with MOV because XOR would wipe the pending carries. MULX
  // takes its multiplier from RDX, hence the "d" constraint on w. In the loop of four, hi and h2
  // take turns holding the previous high half, which saves moves.
  __asm__ volatile(
      "xorl %k[lo], %k[lo]\n\t"
      "xorl %k[hi], %k[hi]\n\t"
      "jrcxz 2f\n\t"
      "1:\n\t"
      "mulxq (%[a]), %[lo], %[h2]\n\t"
      "adcxq (%[t]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], (%[t])\n\t"
      "movq %[h2], %[hi]\n\t"
      "leaq 8(%[a]), %[a]\n\t"
      "leaq 8(%[t]), %[t]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movq %[quads], %%rcx\n\t"
      "jrcxz 4f\n\t"
      "3:\n\t"
      "mulxq (%[a]), %[lo], %[h2]\n\t"
      "adcxq (%[t]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], (%[t])\n\t"
      "mulxq 8(%[a]), %[lo], %[hi]\n\t"
      "adcxq 8(%[t]), %[lo]\n\t"
      "adoxq %[h2], %[lo]\n\t"
      "movq %[lo], 8(%[t])\n\t"
      "mulxq 16(%[a]), %[lo], %[h2]\n\t"
      "adcxq 16(%[t]), %[lo]\n\t"
      "adoxq %[hi], %[lo]\n\t"
      "movq %[lo], 16(%[t])\n\t"
      "mulxq 24(%[a]), %[lo], %[hi]\n\t"
      "adcxq 24(%[t]), %[lo]\n\t"
      "adoxq %[h2], %[lo]\n\t"
      "movq %[lo], 24(%[t])\n\t"
      "leaq 32(%[a]), %[a]\n\t"
      "leaq 32(%[t]), %[t]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 4f\n\t"
      "jmp 3b\n\t"
      "4:\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      : [hi] "=&r"(hi), [lo] "=&r"(lo), [h2] "=&r"(h2), [a] "+r"(a), [t] "+r"(t), "+c"(count)
      : [quads] "r"(quads), "d"(w)
      : "cc", "memory");
  // Both pending carries have been added to the last high half. This cannot overflow, since t +
  // a·w is below 2^(64·(n + 1)) and so fits n words and this one.
  return hi;
}
#define MUL_WIDE mul_wide
#define ADD_CARRY add_carry
#define SUB_BORROW sub_borrow
#define MUL_ADD_ROW mul_add_row
#include "crypto/fipsmodule/bn/mont_kernels.inc"
#undef MUL_WIDE
#undef ADD_CARRY
#undef SUB_BORROW
#undef MUL_ADD_ROW
}  // namespace mulx
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Frames live on the stack, reached one 4 KiB page at a time from the top so that a large
// frame never steps over the stack's guard page.
inline void touch_frame(void* frame, size_t bytes) {
  // volatile keeps the compiler from dropping writes whose values are never read.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(frame);
  // For 10000 bytes this touches offsets 9999 and 5903, then offset 0 below. Going downwards
  // matters because the stack grows that way and the guard page sits beneath it.
  for (size_t off = bytes; off > 4096; off -= 4096) p[off - 1] = 0;
  p[0] = 0;
}

// A macro and not a function, because alloca memory is released when the function that called it
// returns. The 64 spare bytes leave room for rounding up to a 64-byte boundary: an address ending
// in 0x1010 moves up to 0x1040. The argument `words` is the usable size, and touch_frame is given
// just that part.
#define TAZULC_FRAME(name, words)                                                            \
  const size_t name##_bytes = (words) * sizeof(BN_ULONG) + 64;                               \
  BN_ULONG* name = static_cast<BN_ULONG*>(reinterpret_cast<void*>(                           \
      (reinterpret_cast<uintptr_t>(__builtin_alloca(name##_bytes)) + 63) & ~uintptr_t{63})); \
  touch_frame(name, name##_bytes - 64)

// The sixteen selection masks of a power index: mask g covers entries 2g (low half) and
// 2g + 1 (high half).
inline void build_masks(__m128i masks[16], size_t power) {
  // Each entry number fills two 32-bit lanes, so a match gives a full 64-bit mask. With power = 5,
  // masks[2] compares against 4 and 5 and gets ones in its high half, while the other masks stay
  // zero. No branch or address depends on power.
  const __m128i k = _mm_set1_epi32(static_cast<int>(static_cast<uint32_t>(power)));
  __m128i lanes = _mm_set_epi32(1, 1, 0, 0);
  const __m128i two = _mm_set1_epi32(2);
  for (int g = 0; g < 16; g++) {
    masks[g] = _mm_cmpeq_epi32(lanes, k);
    lanes = _mm_add_epi32(lanes, two);
  }
}

// Word j of the selected entry: every 16-byte piece of row j is read.
inline BN_ULONG gather_word(const BN_ULONG* table, size_t j, const __m128i masks[16]) {
  // A row holds word j of all 32 entries, 256 bytes in all. The aligned loads require a table
  // aligned to 16 bytes.
  const __m128i* row = reinterpret_cast<const __m128i*>(table + 32 * j);
  __m128i acc = _mm_setzero_si128();
  for (int g = 0; g < 16; g++)
    acc = _mm_or_si128(acc, _mm_and_si128(_mm_load_si128(row + g), masks[g]));
  // The wanted word is in the low half for an even power and in the high half for an odd one. The
  // other half is zero, so folding the two together with OR is correct for both.
  acc = _mm_or_si128(acc, _mm_unpackhi_epi64(acc, acc));
  return static_cast<BN_ULONG>(_mm_cvtsi128_si64(acc));
}

}  // namespace

int bn_mul_mont_nohw(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                     const BN_ULONG* n0, size_t num) {
  TAZULC_ASSERT(num >= 2);
  TAZULC_FRAME(t, num + 2);
  // Leaves the unreduced result in t[0..num), with its overflow word in t[num]; final_subtract
  // needs both to decide whether N must come off.
  plain::cios<1>(
      t, ap, [bp](size_t i) { return bp[i]; }, np, n0[0], num);
  plain::final_subtract(rp, t, t[num], np, num);
  // Overwrites the intermediate words; the value written is irrelevant, and volatile stops the
  // stores from being removed as dead.
  for (size_t i = 0; i < num + 2; i++) reinterpret_cast<volatile BN_ULONG*>(t)[i] = num;
  return 1;
}

int bn_mul4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) {
  TAZULC_ASSERT(num >= 8 && num % 4 == 0);
  TAZULC_FRAME(t, num + 4);
  plain::cios<4>(
      t, ap, [bp](size_t i) { return bp[i]; }, np, n0[0], num);
  plain::final_subtract(rp, t, t[num], np, num);
  OPENSSL_cleanse(t, (num + 4) * sizeof(BN_ULONG));
  return 1;
}

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("bmi,bmi2,adx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("bmi,bmi2,adx")
#endif

int bn_mulx4x_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                   const BN_ULONG* n0, size_t num) {
  TAZULC_ASSERT(num >= 8 && num % 4 == 0);
  TAZULC_FRAME(t, 2 * num + 9);
  // Unlike cios, this leaves the result in the upper half, t[num..2·num), and returns the overflow
  // word separately.
  const BN_ULONG top = mulx::mont_mul_words(t, ap, bp, np, n0[0], num);
  mulx::final_subtract(rp, t + num, top, np, num);
  OPENSSL_cleanse(t, (2 * num + 9) * sizeof(BN_ULONG));
  return 1;
}

namespace {

void bn_sqrx8x_internal(BN_ULONG* t, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0,
                        size_t num, BN_ULONG* out_top) {
  // The square fills the double-width t, and the reduction then works on it in place. The reduced
  // value is read from t + num, with its overflow word in *out_top.
  mulx::square_words(t, ap, num);
  *out_top = mulx::reduce_words(t, np, n0, num);
}

// Five almost-reduced squarings and an almost-reduced multiplication by a table entry.
void bn_powerx5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num, size_t power) {
  TAZULC_FRAME(t, 3 * num + 8);
  // The entry is kept above the 2·num words of working space, so the multiplication below can read
  // it while it fills t.
  BN_ULONG* b = t + 2 * num;
  const BN_ULONG* src = ap;
  // The first round reads ap and later ones read rp, so ap is left alone unless it is the same
  // array. Five squarings make the 32nd power. post_almost is enough between rounds because the
  // squaring accepts inputs that are N or more, as long as they stay below R.
  for (int i = 0; i < 5; i++) {
    BN_ULONG top;
    bn_sqrx8x_internal(t, src, np, n0[0], num, &top);
    mulx::post_almost(rp, t + num, top, np, num);
    src = rp;
  }
  __m128i masks[16];
  build_masks(masks, power);
  // The entry is gathered into a buffer once, as each of its words would otherwise cost a scan of
  // a whole table row on every use.
  for (size_t j = 0; j < num; j++) b[j] = gather_word(table, j, masks);
  const BN_ULONG top = mulx::mont_mul_words(t, rp, b, np, n0[0], num);
  mulx::post_almost(rp, t + num, top, np, num);
}

void bn_mulx4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                            const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power) {
  TAZULC_FRAME(t, 3 * num + 8);
  BN_ULONG* b = t + 2 * num;
  __m128i masks[16];
  build_masks(masks, power);
  for (size_t j = 0; j < num; j++) b[j] = gather_word(table, j, masks);
  const BN_ULONG top = mulx::mont_mul_words(t, ap, b, np, n0[0], num);
  mulx::post_almost(rp, t + num, top, np, num);
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

void bn_sqr8x_internal(BN_ULONG* t, const BN_ULONG* ap, const BN_ULONG* np, BN_ULONG n0, size_t num,
                       BN_ULONG* out_top) {
  plain::square_words(t, ap, num);
  *out_top = plain::reduce_words(t, np, n0, num);
}

void bn_mul4x_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                           const BN_ULONG* np, const BN_ULONG* n0, size_t num, size_t power) {
  TAZULC_FRAME(t, 2 * num + 40);
  // cios leaves its overflow word in t[num], so the gathered entry starts just past it.
  BN_ULONG* b = t + num + 1;
  __m128i masks[16];
  build_masks(masks, power);
  for (size_t j = 0; j < num; j++) b[j] = gather_word(table, j, masks);
  plain::cios<4>(
      t, ap, [b](size_t i) { return b[i]; }, np, n0[0], num);
  plain::post_almost(rp, t, t[num], np, num);
}

}  // namespace

int bn_sqr8x_mont(BN_ULONG* rp, const BN_ULONG* ap, BN_ULONG mulx_adx_capable, const BN_ULONG* np,
                  const BN_ULONG* n0, size_t num) {
  TAZULC_ASSERT(num >= 8 && num % 8 == 0);
  TAZULC_FRAME(t, 2 * num + 8);
  BN_ULONG top;
  // Both branches leave their result in t + num and top, so one final_subtract serves them. It is
  // the base version because this function is compiled without the extra instruction sets.
  if (mulx_adx_capable) {
    bn_sqrx8x_internal(t, ap, np, n0[0], num, &top);
  } else {
    bn_sqr8x_internal(t, ap, np, n0[0], num, &top);
  }
  plain::final_subtract(rp, t + num, top, np, num);
  OPENSSL_cleanse(t, 2 * num * sizeof(BN_ULONG));
  return 1;
}

void bn_scatter5(const BN_ULONG* inp, size_t num, BN_ULONG* table, size_t power) {
  // Word 2 of entry 5 goes to index 32·2 + 5 = 69, the slot gather_word reaches through the high
  // half of the third 16-byte piece of row 2.
  for (size_t j = 0; j < num; j++) table[32 * j + power] = inp[j];
}

void bn_gather5(BN_ULONG* out, size_t num, const BN_ULONG* table, size_t power) {
  __m128i masks[16];
  build_masks(masks, power);
  for (size_t j = 0; j < num; j++) out[j] = gather_word(table, j, masks);
}

void bn_mul_mont_gather5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table,
                         const BN_ULONG* np, const BN_ULONG* n0, int num, int power) {
  TAZULC_ASSERT(num >= 2);
  const size_t n = static_cast<size_t>(num);
  const size_t k = static_cast<size_t>(static_cast<unsigned>(power));
  // This choice also decides the reduction: lengths that are a multiple of 8 come back almost
  // reduced, while the code below reduces fully.
  if (n % 8 == 0) {
    if (bn_bmi1_bmi2_adx_capable()) {
      bn_mulx4x_mont_gather5(rp, ap, table, np, n0, n, k);
    } else {
      bn_mul4x_mont_gather5(rp, ap, table, np, n0, n, k);
    }
    return;
  }
  TAZULC_FRAME(t, n + 2);
  __m128i masks[16];
  build_masks(masks, k);
  // The multiplier words are gathered one at a time as cios asks for them, so the entry is not
  // copied to a buffer first. The masks are captured by reference and must live until cios
  // returns.
  plain::cios<1>(
      t, ap, [table, &masks](size_t i) { return gather_word(table, i, masks); }, np, n0[0], n);
  plain::final_subtract(rp, t, t[n], np, n);
  for (size_t i = 0; i < n + 2; i++) reinterpret_cast<volatile BN_ULONG*>(t)[i] = i;
}

void bn_power5(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* table, const BN_ULONG* np,
               const BN_ULONG* n0, int num, int power) {
  TAZULC_ASSERT(num >= 8 && num % 8 == 0);
  const size_t n = static_cast<size_t>(num);
  const size_t k = static_cast<size_t>(static_cast<unsigned>(power));
  if (bn_bmi1_bmi2_adx_capable()) {
    bn_powerx5(rp, ap, table, np, n0, n, k);
    return;
  }
  TAZULC_FRAME(t, 3 * n + 8);
  BN_ULONG* b = t + 2 * n;
  const BN_ULONG* src = ap;
  // The same five squarings as in bn_powerx5, done with the base instruction set. The square needs
  // 2·n words, which is why the entry buffer starts at t + 2·n.
  for (int i = 0; i < 5; i++) {
    BN_ULONG top;
    bn_sqr8x_internal(t, src, np, n0[0], n, &top);
    plain::post_almost(rp, t + n, top, np, n);
    src = rp;
  }
  __m128i masks[16];
  build_masks(masks, k);
  for (size_t j = 0; j < n; j++) b[j] = gather_word(table, j, masks);
  // The result now sits at the bottom of t with its overflow in t[n], not in the upper half as
  // after the squarings, so post_almost is given t and not t + n.
  plain::cios<4>(
      t, rp, [b](size_t i) { return b[i]; }, np, n0[0], n);
  plain::post_almost(rp, t, t[n], np, n);
}

}  // namespace tazu_lc
