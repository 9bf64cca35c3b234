// Division, residues and the constant-time modular toolkit.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// Schoolbook long division, one quotient word per step, rounding towards zero: -7 / 3 gives -2 and
// remainder -1. Either result may be null. Its branches and trimming depend on the values, unlike
// bn_div_consttime.
int BN_div(BIGNUM* quotient, BIGNUM* rem, const BIGNUM* num, const BIGNUM* divisor, BN_CTX* ctx) {
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonDivByZero);
    return 0;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* snum = BN_CTX_get(ctx);
  BIGNUM* sdiv = BN_CTX_get(ctx);
  BIGNUM* res = quotient == nullptr ? BN_CTX_get(ctx) : quotient;
  if (tmp == nullptr || snum == nullptr || sdiv == nullptr || res == nullptr) return 0;

  // Normalise so that the divisor's top word has its high bit set.
  int norm_shift = kBnBits2 - static_cast<int>(BN_num_bits(divisor) % kBnBits2);
  // The shift is 1 to 64 bits. A divisor of 3 has 2 bits and moves up by 62, and one that already
  // fills its top word moves up a whole word.
  if (!BN_lshift(sdiv, divisor, norm_shift)) return 0;
  bn_set_minimal_width(sdiv);
  sdiv->neg = 0;
  // The numerator moves one word further than the divisor. That spare low word is never part of a
  // window, but it makes wnumtop[-2] readable even for a one-word divisor.
  norm_shift += kBnBits2;
  if (!BN_lshift(snum, num, norm_shift)) return 0;
  bn_set_minimal_width(snum);
  snum->neg = 0;

  // Pad the numerator so the loop has at least one window to run.
  if (snum->width <= sdiv->width + 1) {
    if (!bn_wexpand(snum, static_cast<size_t>(sdiv->width) + 2)) return 0;
    for (int i = snum->width; i < sdiv->width + 2; i++) snum->d[i] = 0;
    snum->width = sdiv->width + 2;
  } else {
    if (!bn_wexpand(snum, static_cast<size_t>(snum->width) + 1)) return 0;
    // The zero word on top makes the first window smaller than the divisor times 2^64, so each
    // quotient digit fits in one word.
    snum->d[snum->width] = 0;
    snum->width++;
  }

  const int div_n = sdiv->width;
  const int num_n = snum->width;
  const int loop = num_n - div_n;
  BN_ULONG* wnum = snum->d + loop;  // the window's lowest word
  BN_ULONG* wnumtop = snum->d + num_n - 1;
  const BN_ULONG d0 = sdiv->d[div_n - 1];
  const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];

  // The sign is kept for the remainder, because the quotient may be the same object as num and
  // res->neg is set next.
  const int num_neg = num->neg;
  res->neg = num_neg ^ divisor->neg;
  if (!bn_wexpand(res, static_cast<size_t>(loop) + 1)) return 0;
  res->width = loop - 1;
  if (res->width == 0) res->neg = 0;
  BN_ULONG* resp = res->d + loop - 1;
  if (!bn_wexpand(tmp, static_cast<size_t>(div_n) + 1)) return 0;

  for (int i = 0; i < loop - 1; i++, wnumtop--) {
    wnum--;
    const BN_ULONG n0 = wnumtop[0];
    const BN_ULONG n1 = wnumtop[-1];
    BN_ULONG q;
    // The window's top word never exceeds d0. When they are equal, dividing the top two words by
    // d0 would overflow a word, so the largest digit is used as the estimate.
    if (n0 == d0) {
      q = ~BN_ULONG{0};
    } else {
      const BN_ULONG n2 = wnumtop[-2];
      const BN_ULLONG top = (static_cast<BN_ULLONG>(n0) << 64) | n1;
      q = static_cast<BN_ULONG>(top / d0);
      BN_ULONG rem_word = static_cast<BN_ULONG>(top - static_cast<BN_ULLONG>(q) * d0);
      // The estimate came from d0 alone. Comparing d1 * q with the remainder joined to the next
      // numerator word lowers it while it is provably too large.
      BN_ULLONG t2 = static_cast<BN_ULLONG>(d1) * q;
      for (;;) {
        if (t2 <= ((static_cast<BN_ULLONG>(rem_word) << 64) | n2)) break;
        q--;
        rem_word += d0;
        if (rem_word < d0) break;  // the remainder wrapped: the estimate is now small enough
        t2 -= d1;
      }
    }
    tmp->d[div_n] = bn_mul_words(tmp->d, sdiv->d, static_cast<size_t>(div_n), q);
    // The window is div_n + 1 words starting at wnum.
    if (bn_sub_word_arrays(wnum, wnum, tmp->d, static_cast<size_t>(div_n) + 1)) {
      // The estimate was one too large: add the divisor back.
      q--;
      // Adding the divisor back carries out of its div_n words, and this carry cancels the borrow
      // that reached the window's top word.
      if (bn_add_word_arrays(wnum, wnum, sdiv->d, static_cast<size_t>(div_n))) wnum[div_n]++;
    }
    resp--;
    *resp = q;
  }

  bn_set_minimal_width(snum);
  if (rem != nullptr) {
    // What is left in snum is the remainder still shifted by the full amount, including the spare
    // word.
    if (!BN_rshift(rem, snum, norm_shift)) return 0;
    if (!BN_is_zero(rem)) rem->neg = num_neg;
  }
  bn_set_minimal_width(res);
  return 1;
}

// BN_div gives the remainder num's sign, so a negative one is raised by |m|: -7 mod 3 goes from -1
// to 2. Subtracting a negative m has the same effect.
int BN_nnmod(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_div(nullptr, r, a, m, ctx)) return 0;
  if (!r->neg) return 1;
  return (m->neg ? BN_sub : BN_add)(r, r, m);
}

int BN_mod_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  // The product goes to a temporary, so r may be a, b or m while the inputs are still being read.
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr) return 0;
  if (a == b) {
    if (!bn_sqr_consttime(t, a, ctx)) return 0;
  } else {
    if (!bn_mul_impl(t, a, b, ctx)) return 0;
  }
  bn_set_minimal_width(t);
  return BN_nnmod(r, t, m, ctx);
}

// A square is not negative, so the remainder needs no correction. r must not be m, because the
// square overwrites r before m is used.
int BN_mod_sqr(BIGNUM* r, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  if (!bn_sqr_consttime(r, a, ctx)) return 0;
  bn_set_minimal_width(r);
  return BN_div(nullptr, r, r, m, ctx);
}

// ---- Constant time ----------------------------------------------------------------------

BN_ULONG bn_reduce_once(BN_ULONG* r, const BN_ULONG* a, BN_ULONG carry, const BN_ULONG* m,
                        size_t num) {
  TAZULC_ASSERT(r != a);
  // The value is carry * 2^(64 * num) + a and must be below 2m. The borrow cancels an incoming
  // carry, so the mask becomes all ones only when the whole value was below m.
  carry -= bn_sub_word_arrays(r, a, m, num);
  // carry is 0 (a >= m: keep the difference) or all ones (a < m: keep a).
  TAZULC_DEBUG_ASSERT(carry == 0 || carry == ~BN_ULONG{0});
  for (size_t i = 0; i < num; i++) r[i] = constant_time_select_w(carry, a[i], r[i]);
  return carry;
}

// Same reduction, with the difference in tmp so that r still holds the unreduced value for the
// selection. tmp needs num words and must be separate from r.
BN_ULONG bn_reduce_once_in_place(BN_ULONG* r, BN_ULONG carry, const BN_ULONG* m, BN_ULONG* tmp,
                                 size_t num) {
  carry -= bn_sub_word_arrays(tmp, r, m, num);
  TAZULC_DEBUG_ASSERT(carry == 0 || carry == ~BN_ULONG{0});
  for (size_t i = 0; i < num; i++) r[i] = constant_time_select_w(carry, r[i], tmp[i]);
  return carry;
}

// Binary long division with the same work for each bit. The results keep the widths of the
// numerator and divisor untrimmed. divisor_min_bits is a lower bound on the divisor's length, used
// to skip steps.
int bn_div_consttime(BIGNUM* quotient, BIGNUM* remainder, const BIGNUM* numerator,
                     const BIGNUM* divisor, unsigned divisor_min_bits, BN_CTX* ctx) {
  if (BN_is_negative(numerator) || BN_is_negative(divisor)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  if (BN_is_zero(divisor)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonDivByZero);
    return 0;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* q = quotient;
  BIGNUM* r = remainder;
  // Results that alias an input are built in temporaries, since both inputs are read until the
  // last bit.
  if (quotient == nullptr || quotient == numerator || quotient == divisor) q = BN_CTX_get(ctx);
  if (remainder == nullptr || remainder == numerator || remainder == divisor) r = BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (q == nullptr || r == nullptr || tmp == nullptr ||
      !bn_wexpand(q, static_cast<size_t>(numerator->width)) ||
      !bn_wexpand(r, static_cast<size_t>(divisor->width)) ||
      !bn_wexpand(tmp, static_cast<size_t>(divisor->width))) {
    return 0;
  }
  const size_t num_w = static_cast<size_t>(numerator->width);
  const size_t div_w = static_cast<size_t>(divisor->width);
  OPENSSL_memset(q->d, 0, num_w * sizeof(BN_ULONG));
  q->width = numerator->width;
  q->neg = 0;
  OPENSSL_memset(r->d, 0, div_w * sizeof(BN_ULONG));
  r->width = divisor->width;
  r->neg = 0;

  TAZULC_DEBUG_ASSERT(divisor_min_bits <= BN_num_bits(divisor));
  size_t initial_words = 0;
  if (divisor_min_bits > 0) {
    // The top words taken here form a number below 2^(divisor_min_bits - 1), hence below the
    // divisor, and their quotient bits are zero. A bound of 128 bits allows one word to be loaded
    // at once.
    initial_words = (divisor_min_bits - 1) / kBnBits2;
    if (initial_words > num_w) initial_words = num_w;
    OPENSSL_memcpy(r->d, numerator->d + num_w - initial_words, initial_words * sizeof(BN_ULONG));
  }
  for (size_t i = num_w - initial_words; i-- > 0;) {
    for (int bit = kBnBits2 - 1; bit >= 0; bit--) {
      // r = 2r + bit, then reduce once; r < divisor holds before and after.
      BN_ULONG carry = r->d[div_w - 1] >> (kBnBits2 - 1);
      for (size_t k = div_w - 1; k > 0; k--) r->d[k] = (r->d[k] << 1) | (r->d[k - 1] >> 63);
      r->d[0] = (r->d[0] << 1) | ((numerator->d[i] >> bit) & 1);
      // The reduction returns zero when it subtracted, so the inverted mask supplies the quotient
      // bit.
      const BN_ULONG subtracted = ~bn_reduce_once_in_place(r->d, carry, divisor->d, tmp->d, div_w);
      q->d[i] |= (subtracted & 1) << bit;
    }
  }
  if ((quotient != nullptr && !BN_copy(quotient, q)) ||
      (remainder != nullptr && !BN_copy(remainder, r))) {
    return 0;
  }
  return 1;
}

namespace {
// The number at exactly `width` words, in a pool temporary when it must be widened.
BIGNUM* bn_resized_from_ctx(const BIGNUM* bn, size_t width, BN_CTX* ctx) {
  // A number that is already wide enough is returned itself, not a copy. The result must therefore
  // only be read, and only its low words.
  if (static_cast<size_t>(bn->width) >= width) {
    TAZULC_ASSERT(bn_fits_in_words(bn, width));
    return const_cast<BIGNUM*>(bn);
  }
  BIGNUM* ret = BN_CTX_get(ctx);
  if (ret == nullptr || !BN_copy(ret, bn) || !bn_resize_words(ret, width)) return nullptr;
  return ret;
}
}  // namespace

// Both inputs must be below m, so the sum is below 2m and one subtraction is enough. r may be a or
// b but not m, which is read after r is written.
int bn_mod_add_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  const size_t w = static_cast<size_t>(m->width);
  a = bn_resized_from_ctx(a, w, ctx);
  b = bn_resized_from_ctx(b, w, ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (a == nullptr || b == nullptr || tmp == nullptr || !bn_wexpand(r, w) || !bn_wexpand(tmp, w)) {
    return 0;
  }
  const BN_ULONG carry = bn_add_word_arrays(r->d, a->d, b->d, w);
  bn_reduce_once_in_place(r->d, carry, m->d, tmp->d, w);
  r->width = m->width;
  r->neg = 0;
  return 1;
}

int bn_mod_sub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m,
                         BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  const size_t w = static_cast<size_t>(m->width);
  a = bn_resized_from_ctx(a, w, ctx);
  b = bn_resized_from_ctx(b, w, ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (a == nullptr || b == nullptr || tmp == nullptr || !bn_wexpand(r, w) || !bn_wexpand(tmp, w)) {
    return 0;
  }
  const BN_ULONG borrow = bn_sub_word_arrays(r->d, a->d, b->d, w);
  // m is added back in all cases and the mask picks the right version. With m = 7, 2 - 5 borrows,
  // and adding 7 gives 4.
  bn_add_word_arrays(tmp->d, r->d, m->d, w);
  const BN_ULONG mask = 0u - borrow;
  for (size_t i = 0; i < w; i++) r->d[i] = constant_time_select_w(mask, tmp->d[i], r->d[i]);
  r->width = m->width;
  r->neg = 0;
  return 1;
}

// Doubles and reduces n times, with a below m on entry. For a = 5, m = 7, n = 2 the values are 10
// - 7 = 3, then 6. The time depends on n, and r must not be m.
int bn_mod_lshift_consttime(BIGNUM* r, const BIGNUM* a, int n, const BIGNUM* m, BN_CTX* ctx) {
  if (!BN_copy(r, a) || !bn_resize_words(r, static_cast<size_t>(m->width))) return 0;
  BnCtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  const size_t w = static_cast<size_t>(m->width);
  if (tmp == nullptr || !bn_wexpand(tmp, w)) return 0;
  for (int i = 0; i < n; i++) {
    const BN_ULONG carry = bn_add_word_arrays(r->d, r->d, r->d, w);
    bn_reduce_once_in_place(r->d, carry, m->d, tmp->d, w);
  }
  r->neg = 0;
  return 1;
}

uint16_t bn_mod_u16_consttime(const BIGNUM* bn, uint16_t d) {
  // d = 1 must leave here, because p would be 0 and the later shift by p - 1 invalid.
  if (d <= 1 || bn->width == 0) return 0;
  // p with 2^(p-1) < d <= 2^p, and m = ceil(2^(32+p) / d) mod 2^32 (division by
  // multiplication; both depend only on the public d).
  const int p = bn_num_bits_word(static_cast<BN_ULONG>(d) - 1);
  TAZULC_ASSERT(p <= 16);
  const uint32_t m = static_cast<uint32_t>(((uint64_t{1} << (32 + p)) + d - 1) / d);
  uint32_t ret = 0;
  for (int i = bn->width - 1; i >= 0; i--) {
    for (int j = 48; j >= 0; j -= 16) {
      // The number is taken in 16-bit pieces from the top. ret is below d and so below 2^16, which
      // keeps n within 32 bits.
      const uint32_t n = (ret << 16) | static_cast<uint32_t>((bn->d[i] >> j) & 0xffff);
      const uint32_t h = static_cast<uint32_t>((static_cast<uint64_t>(m) * n) >> 32);
      // The full multiplier is 2^32 + m, so the quotient needs n + h, which may overflow 32 bits.
      // Halving the difference first avoids that. For d = 3, p = 2 and n = 10, h is 3, t is 6,
      // then 3, and the remainder is 1.
      uint32_t t = ((n - h) >> 1) + h;
      t >>= p - 1;
      ret = n - static_cast<uint32_t>(d) * t;
      TAZULC_DEBUG_ASSERT(ret < d);
    }
  }
  return static_cast<uint16_t>(ret);
}

}  // namespace tazu_lc
