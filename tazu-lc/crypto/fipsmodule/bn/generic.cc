// Word-array kernels: multiply by a word, multiply-accumulate, add and subtract of equal
// lengths, and the fixed-size Comba products.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

inline BN_ULONG mul_step(BN_ULONG a, BN_ULONG w, BN_ULONG* carry) {
  // The sum cannot overflow 128 bits: with all three inputs at 2^64 - 1 it is (2^64 - 1)·2^64,
  // whose high half still fits the carry word.
  BN_ULLONG t = static_cast<BN_ULLONG>(a) * w + *carry;
  *carry = static_cast<BN_ULONG>(t >> 64);
  return static_cast<BN_ULONG>(t);
}

inline BN_ULONG mul_add_step(BN_ULONG r, BN_ULONG a, BN_ULONG w, BN_ULONG* carry) {
  // The old word and the carry both fit on top of the product: at the largest inputs the sum is
  // exactly 2^128 - 1.
  BN_ULLONG t = static_cast<BN_ULLONG>(a) * w + r + *carry;
  *carry = static_cast<BN_ULONG>(t >> 64);
  return static_cast<BN_ULONG>(t);
}

}  // namespace

BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w) {
  BN_ULONG carry = 0;
  // One carry runs through the four steps in order, so they cannot be swapped. Seven words take
  // one round here and three in the loop below.
  while (num >= 4) {
    rp[0] = mul_step(ap[0], w, &carry);
    rp[1] = mul_step(ap[1], w, &carry);
    rp[2] = mul_step(ap[2], w, &carry);
    rp[3] = mul_step(ap[3], w, &carry);
    ap += 4;
    rp += 4;
    num -= 4;
  }
  while (num > 0) {
    rp[0] = mul_step(ap[0], w, &carry);
    ap++;
    rp++;
    num--;
  }
  return carry;
}

BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, size_t num, BN_ULONG w) {
  BN_ULONG carry = 0;
  while (num >= 4) {
    rp[0] = mul_add_step(rp[0], ap[0], w, &carry);
    rp[1] = mul_add_step(rp[1], ap[1], w, &carry);
    rp[2] = mul_add_step(rp[2], ap[2], w, &carry);
    rp[3] = mul_add_step(rp[3], ap[3], w, &carry);
    ap += 4;
    rp += 4;
    num -= 4;
  }
  while (num > 0) {
    rp[0] = mul_add_step(rp[0], ap[0], w, &carry);
    ap++;
    rp++;
    num--;
  }
  return carry;
}

BN_ULONG bn_add_word_arrays(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t num) {
  BN_ULONG carry = 0;
  // Both inputs at i are read before rp[i] is written, so rp may be the same array as ap or bp.
  for (size_t i = 0; i < num; i++) rp[i] = CRYPTO_addc_u64(ap[i], bp[i], carry, &carry);
  return carry;
}

BN_ULONG bn_sub_word_arrays(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, size_t num) {
  BN_ULONG borrow = 0;
  for (size_t i = 0; i < num; i++) rp[i] = CRYPTO_subc_u64(ap[i], bp[i], borrow, &borrow);
  return borrow;
}

// ---- Comba ------------------------------------------------------------------------------
// A column accumulator of three words (c0 low, c1, c2 overflow).

namespace {

struct Acc3 {
  BN_ULONG c0 = 0, c1 = 0, c2 = 0;

  inline void add(BN_ULONG a, BN_ULONG b) {
    BN_ULLONG t = static_cast<BN_ULLONG>(a) * b;
    BN_ULLONG s = static_cast<BN_ULLONG>(c0) + static_cast<BN_ULONG>(t);
    c0 = static_cast<BN_ULONG>(s);
    s = static_cast<BN_ULLONG>(c1) + static_cast<BN_ULONG>(t >> 64) +
        static_cast<BN_ULONG>(s >> 64);
    c1 = static_cast<BN_ULONG>(s);
    // Counts the carries out of c1, which a column of several double-word products can produce.
    c2 += static_cast<BN_ULONG>(s >> 64);
  }
  // a*b twice.
  inline void add2(BN_ULONG a, BN_ULONG b) {
    // Adds the product twice because doubling it first could lose its top bit.
    add(a, b);
    add(a, b);
  }
  inline BN_ULONG shift() {
    BN_ULONG out = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return out;
  }
};

template <int M>
inline void comba_mul(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  Acc3 acc;
  for (int k = 0; k < 2 * M - 1; k++) {
    // The bounds keep both indexes inside 0..M-1. For M = 4 and k = 5, i runs from 2 to 3, giving
    // a[2]·b[3] and a[3]·b[2].
    const int lo = k < M ? 0 : k - M + 1;
    const int hi = k < M ? k : M - 1;
    for (int i = lo; i <= hi; i++) acc.add(a[i], b[k - i]);
    r[k] = acc.shift();
  }
  // The product fits 2·M words, so the last carry is a single word.
  r[2 * M - 1] = acc.c0;
}

template <int M>
inline void comba_sqr(BN_ULONG* r, const BN_ULONG* a) {
  Acc3 acc;
  for (int k = 0; k < 2 * M - 1; k++) {
    const int lo = k < M ? 0 : k - M + 1;
    // Each pair of unequal indexes is visited once and counted twice. For M = 4 and k = 4 that is
    // a[1]·a[3] doubled, then a[2]·a[2] once.
    for (int i = lo; 2 * i < k; i++) acc.add2(a[i], a[k - i]);
    if ((k & 1) == 0) acc.add(a[k / 2], a[k / 2]);
    r[k] = acc.shift();
  }
  r[2 * M - 1] = acc.c0;
}

}  // namespace

// r must not overlap a or b, because later columns reread input words after r[k] is stored.
void bn_mul_comba8(BN_ULONG r[16], const BN_ULONG a[8], const BN_ULONG b[8]) {
  comba_mul<8>(r, a, b);
}
void bn_sqr_comba8(BN_ULONG r[16], const BN_ULONG a[8]) { comba_sqr<8>(r, a); }
void bn_sqr_comba4(BN_ULONG r[8], const BN_ULONG a[4]) { comba_sqr<4>(r, a); }

}  // namespace tazu_lc
