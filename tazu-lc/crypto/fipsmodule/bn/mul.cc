// Multiplication and squaring at widths fixed by the operands: schoolbook rows, Comba
// base cases and Karatsuba recursion, with every sign and borrow decision a mask.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

// Operands shorter than this many words go to the schoolbook or Comba code; from this width up,
// Karatsuba is considered.
constexpr int kMulRecursiveSizeNormal = 16;

// Adds `carry` (any word) into r[0..num) and returns what leaves the top.
BN_ULONG add_carry_through(BN_ULONG* r, size_t num, BN_ULONG carry) {
  // The loop runs over all num words even after the carry has died out, so its length does not
  // depend on the data.
  for (size_t i = 0; i < num; i++) {
    BN_ULLONG s = static_cast<BN_ULLONG>(r[i]) + carry;
    r[i] = static_cast<BN_ULONG>(s);
    carry = static_cast<BN_ULONG>(s >> 64);
  }
  return carry;
}

// t[0..n) = |x - y| where x has n words and y has ny <= n words (the halves of one
// operand); returns all ones when x < y. `tmp` holds n words of scratch.
BN_ULONG abs_diff_halves(BN_ULONG* t, const BN_ULONG* x, int n, const BN_ULONG* y, int ny,
                         BN_ULONG* tmp) {
  // Both differences are computed in full and the mask picks one, so no branch depends on which
  // half is larger. With one-word halves x = 3 and y = 5, t holds 2^64 - 2 with a borrow, tmp
  // holds 2, and the mask selects 2.
  const BN_ULONG borrow = bn_sub_part_words(t, x, y, ny, n - ny);
  bn_sub_part_words(tmp, y, x, ny, ny - n);
  const BN_ULONG mask = 0u - borrow;
  for (int i = 0; i < n; i++) t[i] = constant_time_select_w(mask, tmp[i], t[i]);
  return mask;
}

// The Karatsuba combination. On entry r[0..2h) = lo·lo, r[2h..4h) = hi·hi and
// t[2h..4h) = |a_lo - a_hi|·|b_hi - b_lo|, negative when `neg` is all ones. Adds the
// middle term at word h; t[0..2h) and t[4h..6h) are scratch.
void karatsuba_combine(BN_ULONG* r, BN_ULONG* t, int h, BN_ULONG neg) {
  const size_t n2 = 2 * static_cast<size_t>(h);
  BN_ULONG* s = t;
  BN_ULONG* p = t + n2;
  BN_ULONG* diff = t + 2 * n2;
  // The middle term a_lo·b_hi + a_hi·b_lo equals lo·lo + hi·hi + (a_lo - a_hi)·(b_hi - b_lo). With
  // a halves 3 and 1 (low first) and b halves 2 and 5, that is 6 + 5 + 2·3 = 17 = 3·5 + 1·2.
  const BN_ULONG c1 = bn_add_word_arrays(s, r, r + n2, n2);
  // The difference must be taken before the next line, which overwrites p with the sum.
  const BN_ULONG c2 = bn_sub_word_arrays(diff, s, p, n2);
  const BN_ULONG c3 = bn_add_word_arrays(p, s, p, n2);
  for (size_t i = 0; i < n2; i++) p[i] = constant_time_select_w(neg, diff[i], p[i]);
  // The middle term is never negative, so a borrow c2 occurs only when c1 is 1, and c1 - c2 cannot
  // wrap.
  const BN_ULONG carry_word = constant_time_select_w(neg, c1 - c2, c1 + c3);
  BN_ULONG carry = bn_add_word_arrays(r + h, r + h, p, n2);
  // p was added at word h and covers 2h words, so its carries enter at word 3h and run through the
  // last h words of r.
  carry = add_carry_through(r + h + n2, n2 - static_cast<size_t>(h), carry + carry_word);
  TAZULC_DEBUG_ASSERT(carry == 0);
}

}  // namespace

// Computes r = a - b and returns the final borrow. The operands share cl words; the longer one has
// |dl| more, a when dl > 0 and b when dl < 0, and the shorter one counts as zero there. r needs cl
// + |dl| words.
BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl) {
  TAZULC_ASSERT(cl >= 0);
  BN_ULONG borrow = bn_sub_word_arrays(r, a, b, static_cast<size_t>(cl));
  if (dl == 0) return borrow;
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    // With cl = 2 and dl = -1, r[2] becomes 0 - b[2] - borrow, which borrows again unless both are
    // zero.
    for (int i = 0; i < -dl; i++) r[i] = CRYPTO_subc_u64(0, b[i], borrow, &borrow);
  } else {
    for (int i = 0; i < dl; i++) r[i] = CRYPTO_subc_u64(a[i], 0, borrow, &borrow);
  }
  return borrow;
}

// Writes exactly na + nb words of r. r must not overlap a or b, because the inputs are read again
// for each row after r has been written.
void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, size_t na, const BN_ULONG* b, size_t nb) {
  // Makes the longer operand the inner row, so there are fewer, longer rows.
  if (na < nb) {
    const size_t itmp = na;
    na = nb;
    nb = itmp;
    const BN_ULONG* ltmp = a;
    a = b;
    b = ltmp;
  }
  if (nb == 0) {
    OPENSSL_memset(r, 0, na * sizeof(BN_ULONG));
    return;
  }
  // The first row stores instead of adding, so r needs no clearing, and each later row's carry
  // lands in a word not yet written. For na = 3 and nb = 2, row 0 fills r[0..3], then row 1 adds
  // into r[1..3] and sets r[4].
  r[na] = bn_mul_words(r, a, na, b[0]);
  for (size_t i = 1; i < nb; i++) r[na + i] = bn_mul_add_words(r + i, a, na, b[i]);
}

// Forms each cross product a[i]·a[j], i < j, once, doubles the sum, then adds the squares a[i]².
// tmp holds 2n words for those squares, and r must not overlap a.
void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, size_t n, BN_ULONG* tmp) {
  if (n == 0) return;
  const size_t max = 2 * n;
  // The cross-product rows never write the lowest and highest words, but the doubling below reads
  // them.
  r[0] = 0;
  r[max - 1] = 0;
  if (n > 1) {
    r[n] = bn_mul_words(r + 1, a + 1, n - 1, a[0]);
    // Row i starts at word 2i + 1. For n = 4, row 0 fills r[1..4], row 1 adds into r[3..4] and
    // sets r[5], and row 2 adds into r[5] and sets r[6].
    for (size_t i = 1; i + 1 < n; i++) {
      r[n + i] = bn_mul_add_words(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
    }
  } else {
    r[1] = 0;
  }
  // No carry can leave the top: twice the cross products is at most a², which fits in 2n words.
  bn_add_word_arrays(r, r, r, max);
  for (size_t i = 0; i < n; i++) {
    const BN_ULLONG sq = static_cast<BN_ULLONG>(a[i]) * a[i];
    tmp[2 * i] = static_cast<BN_ULONG>(sq);
    tmp[2 * i + 1] = static_cast<BN_ULONG>(sq >> 64);
  }
  bn_add_word_arrays(r, r, tmp, max);
}

// Karatsuba for a of n2 + dna words and b of n2 + dnb words, n2 a power of two. All 2·n2 words of
// r are written, and r must not overlap the inputs. 4·n2 words of t suffice: each level keeps 2·n2
// for itself and hands the rest to the half-size calls.
void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t) {
  TAZULC_ASSERT(n2 != 0 && (n2 & (n2 - 1)) == 0);
  TAZULC_ASSERT(-kMulRecursiveSizeNormal / 2 <= dna && dna <= 0);
  TAZULC_ASSERT(-kMulRecursiveSizeNormal / 2 <= dnb && dnb <= 0);
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 < kMulRecursiveSizeNormal) {
    bn_mul_normal(r, a, static_cast<size_t>(n2 + dna), b, static_cast<size_t>(n2 + dnb));
    if (dna + dnb < 0) {
      // Short operands give a short product, but the caller combines full-width halves. For n2 =
      // 8, dna = -1 and dnb = 0, 15 words are written and r[15] is cleared here.
      OPENSSL_memset(r + 2 * n2 + dna + dnb, 0, sizeof(BN_ULONG) * static_cast<size_t>(-dna - dnb));
    }
    return;
  }
  const int n = n2 / 2;
  const int tna = n + dna;
  const int tnb = n + dnb;
  // t[0..n) = |a_lo - a_hi|, t[n..n2) = |b_hi - b_lo|; t[n2..) is scratch for now.
  const BN_ULONG neg_a = abs_diff_halves(t, a, n, a + n, tna, t + n2);
  BN_ULONG neg_b;
  {
    // b_hi - b_lo, with b_hi shorter: compute b_lo - b_hi and its negation.
    const BN_ULONG borrow = bn_sub_part_words(t + n, b + n, b, tnb, tnb - n);  // b_hi - b_lo
    bn_sub_part_words(t + n2, b, b + n, tnb, n - tnb);                         // b_lo - b_hi
    neg_b = 0u - borrow;
    for (int i = 0; i < n; i++) t[n + i] = constant_time_select_w(neg_b, t[n2 + i], t[n + i]);
  }
  // The recursive calls run one after another, so they can share p; karatsuba_combine reuses its
  // start once they have finished.
  BN_ULONG* p = t + 2 * n2;
  if (n == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(t + n2, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(r + n2, a + n, b + n);
  } else {
    // The differences and the low halves are full n-word values; only the high halves carry the
    // shortfall dna and dnb.
    bn_mul_recursive(t + n2, t, t + n, n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(r + n2, a + n, b + n, n, dna, dnb, p);
  }
  karatsuba_combine(r, t, n, neg_a ^ neg_b);
}

// Karatsuba for operands just over a power of two: a has n + tna words and b has n + tnb. It
// writes 4n words of r, zeros above the product included, and 8n words of t suffice.
void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t) {
  TAZULC_ASSERT(n != 0 && (n & (n - 1)) == 0);
  TAZULC_ASSERT(0 <= tna && tna < n && 0 <= tnb && tnb < n);
  TAZULC_ASSERT(-1 <= tna - tnb && tna - tnb <= 1);
  const int n2 = n * 2;
  if (n < 8) {
    bn_mul_normal(r, a, static_cast<size_t>(n + tna), b, static_cast<size_t>(n + tnb));
    OPENSSL_memset(r + n2 + tna + tnb, 0, sizeof(BN_ULONG) * static_cast<size_t>(n2 - tna - tnb));
    return;
  }
  const BN_ULONG neg_a = abs_diff_halves(t, a, n, a + n, tna, t + n2);
  BN_ULONG neg_b;
  {
    const BN_ULONG borrow = bn_sub_part_words(t + n, b + n, b, tnb, tnb - n);
    bn_sub_part_words(t + n2, b, b + n, tnb, n - tnb);
    neg_b = 0u - borrow;
    for (int i = 0; i < n; i++) t[n + i] = constant_time_select_w(neg_b, t[n2 + i], t[n + i]);
  }
  BN_ULONG* p = t + n2 * 2;
  if (n == 8) {
    bn_mul_comba8(t + n2, t, t + n);
    bn_mul_comba8(r, a, b);
    bn_mul_normal(r + n2, a + n, static_cast<size_t>(tna), b + n, static_cast<size_t>(tnb));
    OPENSSL_memset(r + n2 + tna + tnb, 0, sizeof(BN_ULONG) * static_cast<size_t>(n2 - tna - tnb));
  } else {
    bn_mul_recursive(t + n2, t, t + n, n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    // The high product may fill only part of its 2n words, so they are cleared first. With n = 32
    // and tna = tnb = 8, bn_mul_normal writes 16 of the 64.
    OPENSSL_memset(r + n2, 0, sizeof(BN_ULONG) * static_cast<size_t>(n2));
    if (tna < kMulRecursiveSizeNormal && tnb < kMulRecursiveSizeNormal) {
      bn_mul_normal(r + n2, a + n, static_cast<size_t>(tna), b + n, static_cast<size_t>(tnb));
    } else {
      // Halving stops at the largest power of two not above the longer tail. For n = 64, tails 17
      // and 16 give bn_mul_part_recursive with i = 16 and tails 1 and 0; tails 16 and 15 give
      // bn_mul_recursive with i = 16 and shortfalls 0 and -1.
      int i = n / 2;
      for (;;) {
        if (i < tna || i < tnb) {
          bn_mul_part_recursive(r + n2, a + n, b + n, i, tna - i, tnb - i, p);
          break;
        }
        if (i == tna || i == tnb) {
          bn_mul_recursive(r + n2, a + n, b + n, i, tna - i, tnb - i, p);
          break;
        }
        i /= 2;
      }
    }
  }
  karatsuba_combine(r, t, n, neg_a ^ neg_b);
}

// Squares exactly n2 words into 2·n2 words of r; 4·n2 words of t suffice. Both difference factors
// are the same value, so one absolute difference is enough and its sign drops out.
void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t) {
  TAZULC_ASSERT(n2 != 0 && (n2 & (n2 - 1)) == 0);
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 < kMulRecursiveSizeNormal) {
    bn_sqr_normal(r, a, static_cast<size_t>(n2), t);
    return;
  }
  const int n = n2 / 2;
  BN_ULONG* p = t + n2 * 2;
  abs_diff_halves(t, a, n, a + n, n, t + n);
  bn_sqr_recursive(t + n2, t, n, p);
  bn_sqr_recursive(r, a, n, p);
  bn_sqr_recursive(r + n2, a + n, n, p);
  // (a_lo - a_hi)^2 is never negative: the middle term is lo^2 + hi^2 - diff^2.
  karatsuba_combine(r, t, n, ~BN_ULONG{0});
}

// Chooses the algorithm from the operand widths alone and leaves r at width al + bl, leading zero
// words included, unless an operand has width 0.
int bn_mul_impl(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int al = a->width;
  const int bl = b->width;
  if (al == 0 || bl == 0) {
    (BN_zero)(r);
    return 1;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* rr = r;
  // The multiplication routines write r while still reading a and b, so an aliased result is built
  // in a temporary and copied at the end.
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) return 0;
  }
  rr->neg = a->neg ^ b->neg;
  const int i = al - bl;
  if (i == 0 && al == 8) {
    if (!bn_wexpand(rr, 16)) return 0;
    rr->width = 16;
    bn_mul_comba8(rr->d, a->d, b->d);
  } else if (al >= kMulRecursiveSizeNormal && bl >= kMulRecursiveSizeNormal && i >= -1 && i <= 1) {
    // j becomes the largest power of two not above the longer width. Widths 17 and 16 give j = 16
    // with tails 1 and 0; widths 32 and 31 give j = 32 with shortfalls 0 and -1.
    const int max = al > bl ? al : bl;
    int j = 1;
    while (j * 2 <= max) j *= 2;
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) return 0;
    if (al > j || bl > j) {
      if (!bn_wexpand(t, static_cast<size_t>(j) * 8) ||
          !bn_wexpand(rr, static_cast<size_t>(j) * 4)) {
        return 0;
      }
      bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      if (!bn_wexpand(t, static_cast<size_t>(j) * 4) ||
          !bn_wexpand(rr, static_cast<size_t>(j) * 2)) {
        return 0;
      }
      bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
    // The routines write 4j or 2j words, but the product fits in al + bl, so the words left out
    // are zero.
    rr->width = al + bl;
  } else {
    if (!bn_wexpand(rr, static_cast<size_t>(al) + static_cast<size_t>(bl))) return 0;
    rr->width = al + bl;
    bn_mul_normal(rr->d, a->d, static_cast<size_t>(al), b->d, static_cast<size_t>(bl));
  }
  if (r != rr && !BN_copy(r, rr)) return 0;
  return 1;
}

int bn_mul_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  return bn_mul_impl(r, a, b, ctx);
}

// Trimming makes the result's width depend on its value; bn_mul_consttime keeps the full width.
int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (!bn_mul_impl(r, a, b, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// The result has width 2·al whatever a's value, and its sign is cleared. The choice among the
// squaring routines depends on al alone.
int bn_sqr_consttime(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  const int al = a->width;
  if (al <= 0) {
    r->width = 0;
    r->neg = 0;
    return 1;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* rr = r != a ? r : BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr) return 0;
  const size_t max = 2 * static_cast<size_t>(al);
  if (!bn_wexpand(rr, max)) return 0;
  if (al == 8) {
    bn_sqr_comba8(rr->d, a->d);
  } else if (al == 4) {
    bn_sqr_comba4(rr->d, a->d);
  } else if (al < kMulRecursiveSizeNormal) {
    BN_ULONG t[kMulRecursiveSizeNormal * 2];
    bn_sqr_normal(rr->d, a->d, static_cast<size_t>(al), t);
    // The scratch held squares of a's words, so it is wiped before the stack frame is released.
    OPENSSL_cleanse(t, sizeof(t));
  } else if ((al & (al - 1)) == 0) {
    if (!bn_wexpand(tmp, static_cast<size_t>(al) * 4)) return 0;
    bn_sqr_recursive(rr->d, a->d, al, tmp->d);
  } else {
    if (!bn_wexpand(tmp, max)) return 0;
    bn_sqr_normal(rr->d, a->d, static_cast<size_t>(al), tmp->d);
  }
  rr->neg = 0;
  rr->width = static_cast<int>(max);
  if (rr != r && !BN_copy(r, rr)) return 0;
  return 1;
}

int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Sets r = | |a| - |b| |: the signs of a and b are not read. The result keeps the wider operand's
// width, without trimming.
int bn_abs_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int cl = a->width < b->width ? a->width : b->width;
  const int dl = a->width - b->width;
  const int r_len = a->width < b->width ? b->width : a->width;
  BnCtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !bn_wexpand(r, static_cast<size_t>(r_len)) ||
      !bn_wexpand(tmp, static_cast<size_t>(r_len))) {
    return 0;
  }
  // Both a - b and b - a, then keep the one that did not borrow. r may alias a or b, so
  // compute into tmp first.
  const BN_ULONG borrow = bn_sub_part_words(tmp->d, a->d, b->d, cl, dl);
  // Writing over an aliased operand is fine here, since tmp already holds a - b and each word is
  // read before it is replaced.
  bn_sub_part_words(r->d, b->d, a->d, cl, -dl);
  const BN_ULONG mask = 0u - borrow;
  for (int i = 0; i < r_len; i++) r->d[i] = constant_time_select_w(mask, r->d[i], tmp->d[i]);
  r->width = r_len;
  r->neg = 0;
  return 1;
}

// Multiplies in place and leaves the sign alone unless w is 0.
int BN_mul_word(BIGNUM* a, BN_ULONG w) {
  if (a->width == 0) return 1;
  if (w == 0) {
    (BN_zero)(a);
    return 1;
  }
  const BN_ULONG ll = bn_mul_words(a->d, a->d, static_cast<size_t>(a->width), w);
  // The width grows only when a carry leaves the top word: 2^64 - 1 times 2 leaves 2^64 - 2 in
  // word 0 and appends 1.
  if (ll) {
    if (!bn_wexpand(a, static_cast<size_t>(a->width) + 1)) return 0;
    a->d[a->width++] = ll;
  }
  return 1;
}

}  // namespace tazu_lc
