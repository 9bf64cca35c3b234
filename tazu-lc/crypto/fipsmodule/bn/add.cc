// Addition and subtraction of big numbers and of single words.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// Adds magnitudes only. The result takes one word more than the wider input, even when that top
// word ends up zero, so its width says nothing about the sum. r->neg is left as it was, and signed
// callers set it.
int bn_uadd_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->width < b->width) {
    const BIGNUM* tmp = a;
    a = b;
    b = tmp;
  }
  // Both widths are read before r changes, because r may be a or b and r->width is overwritten
  // below.
  const int max = a->width;
  const int min = b->width;
  if (!bn_wexpand(r, static_cast<size_t>(max) + 1)) return 0;
  r->width = max + 1;
  BN_ULONG carry = bn_add_word_arrays(r->d, a->d, b->d, static_cast<size_t>(min));
  for (int i = min; i < max; i++) r->d[i] = CRYPTO_addc_u64(a->d[i], 0, carry, &carry);
  r->d[max] = carry;
  return 1;
}

int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_uadd_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

// Computes |a| - |b| at a's width without trimming. It fails when |b| is larger. If b has more
// words than a, its extra words must be zero and are then ignored.
int bn_usub_consttime(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  int b_width = b->width;
  if (b_width > a->width) {
    if (!bn_fits_in_words(b, static_cast<size_t>(a->width))) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonArg2LtArg3);
      return 0;
    }
    b_width = a->width;
  }
  if (!bn_wexpand(r, static_cast<size_t>(a->width))) return 0;
  BN_ULONG borrow = bn_sub_word_arrays(r->d, a->d, b->d, static_cast<size_t>(b_width));
  for (int i = b_width; i < a->width; i++) r->d[i] = CRYPTO_subc_u64(a->d[i], 0, borrow, &borrow);
  // A borrow left after the top word means |a| < |b|. r->d already holds the wrapped difference,
  // so on failure r's words are not usable.
  if (borrow) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonArg2LtArg3);
    return 0;
  }
  r->width = a->width;
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (!bn_usub_consttime(r, a, b)) return 0;
  bn_set_minimal_width(r);
  return 1;
}

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg == b->neg) {
    // The sign is saved first, since r may be the same object as a.
    const int neg = a->neg;
    if (!bn_uadd_consttime(r, a, b)) return 0;
    r->neg = neg;
    bn_set_minimal_width(r);
    return 1;
  }
  // Different signs: subtract the smaller magnitude from the larger.
  const BIGNUM* pos = a->neg ? b : a;
  const BIGNUM* negv = a->neg ? a : b;
  int ret;
  if (BN_ucmp(pos, negv) < 0) {
    ret = bn_usub_consttime(r, negv, pos);
    r->neg = 1;
  } else {
    ret = bn_usub_consttime(r, pos, negv);
    r->neg = 0;
  }
  if (!ret) return 0;
  // An exact cancellation gives +0 (the trim only shortens; neg was set above).
  r->width = bn_minimal_width(r);
  if (r->width == 0) r->neg = 0;
  return 1;
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->neg != b->neg) {
    // a - b = -(|a| + |b|) when a < 0, |a| + |b| when a >= 0.
    const int neg = a->neg;
    if (!bn_uadd_consttime(r, a, b)) return 0;
    r->neg = neg;
    bn_set_minimal_width(r);
    return 1;
  }
  // Same sign: |a| - |b| with the sign flipped for negative operands.
  int ret;
  // Example: (-2) - (-5) has |a| < |b|, so neg becomes 0 and 5 - 2 gives 3.
  int neg;
  if (BN_ucmp(a, b) < 0) {
    neg = !a->neg;
    ret = bn_usub_consttime(r, b, a);
  } else {
    neg = a->neg;
    ret = bn_usub_consttime(r, a, b);
  }
  if (!ret) return 0;
  r->neg = neg;
  bn_set_minimal_width(r);
  return 1;
}

int BN_add_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  // For a negative a, |a| - w is computed and its sign flipped: -5 + 3 takes 5 - 3 = 2 to -2, and
  // -3 + 5 takes 3 - 5 = -2 to 2. Zero is not flipped.
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_sub_word(a, w);
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ret;
  }
  int i = 0;
  // After the first word w is just the carry, so the loop stops as soon as no carry is left.
  for (; w != 0 && i < a->width; i++) {
    a->d[i] += w;
    w = a->d[i] < w ? 1 : 0;
  }
  if (w != 0 && i == a->width) {
    if (!bn_wexpand(a, static_cast<size_t>(a->width) + 1)) return 0;
    a->width++;
    a->d[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM* a, BN_ULONG w) {
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    if (!BN_set_word(a, w)) return 0;
    a->neg = 1;
    return 1;
  }
  // -(|a|) - w is -(|a| + w), so the magnitude grows and the sign is put back even if the addition
  // failed.
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_add_word(a, w);
    a->neg = 1;
    return ret;
  }
  // The result crosses zero here: 3 - 5 stores 2 with the negative sign.
  if (bn_minimal_width(a) == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->width = 1;
    a->neg = 1;
    return 1;
  }
  int i = 0;
  // From here a's magnitude is at least w, so some higher word absorbs the borrow and the loop
  // ends inside the number.
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    i++;
    w = 1;
  }
  if (a->d[i] == 0 && i == a->width - 1) a->width--;
  if (a->width == 0) a->neg = 0;
  return 1;
}

}  // namespace tazu_lc
