// Shifts by public and by secret counts, and single-bit operations.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// Splits a bit count into whole 64-bit words and leftover bits, then moves little-endian word
// arrays accordingly. bn_rshift_words does the raw work for BN_rshift, which trims the width
// afterwards, and for bn_rshift_secret_shift, which applies it in power-of-two steps and leaves
// the width alone. The shifts accept r equal to a, so loop direction matters: left shifts that
// move whole words run from the top down, right shifts from the bottom up. Functions that can grow
// a number call bn_wexpand before they fetch or write its words.
int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  const int nw = n / kBnBits2;
  const int lb = n % kBnBits2;
  const int a_width = a->width;
  r->neg = a->neg;
  if (!bn_wexpand(r, static_cast<size_t>(a_width) + static_cast<size_t>(nw) + 1)) return 0;
  BN_ULONG* t = r->d;
  const BN_ULONG* f = a->d;
  // The loop below ORs the topmost spill into this word, so it has to start at zero.
  t[a_width + nw] = 0;
  if (lb == 0) {
    for (int i = a_width - 1; i >= 0; i--) t[nw + i] = f[i];
  } else {
    const int rb = kBnBits2 - lb;
    // With n = 68, nw is 1, lb is 4 and rb is 60: the low 60 bits of word i land in word i + 1 and
    // its top 4 bits in word i + 2. The lb == 0 case is separate because a shift by 64 is
    // undefined.
    for (int i = a_width - 1; i >= 0; i--) {
      const BN_ULONG l = f[i];
      t[nw + i + 1] |= l >> rb;
      t[nw + i] = l << lb;
    }
  }
  // Must follow the loops, since in place these low words are still source data until then.
  OPENSSL_memset(t, 0, static_cast<size_t>(nw) * sizeof(BN_ULONG));
  r->width = a_width + nw + 1;
  bn_set_minimal_width(r);
  return 1;
}

int BN_lshift1(BIGNUM* r, const BIGNUM* a) {
  if (r != a) {
    r->neg = a->neg;
    if (!bn_wexpand(r, static_cast<size_t>(a->width) + 1)) return 0;
    r->width = a->width;
  } else {
    if (!bn_wexpand(r, static_cast<size_t>(a->width) + 1)) return 0;
  }
  const BN_ULONG* ap = a->d;
  BN_ULONG* rp = r->d;
  BN_ULONG carry = 0;
  for (int i = 0; i < a->width; i++) {
    const BN_ULONG t = ap[i];
    rp[i] = (t << 1) | carry;
    carry = t >> 63;
  }
  if (carry) {
    rp[r->width] = 1;
    r->width++;
  }
  return 1;
}

void bn_rshift_words(BN_ULONG* r, const BN_ULONG* a, unsigned shift, size_t num) {
  const size_t shift_words = shift / kBnBits2;
  const unsigned shift_bits = shift % kBnBits2;
  // Also catches num == 0, so num - 1 below cannot wrap.
  if (shift_words >= num) {
    OPENSSL_memset(r, 0, num * sizeof(BN_ULONG));
    return;
  }
  if (shift_bits == 0) {
    OPENSSL_memmove(r, a + shift_words, (num - shift_words) * sizeof(BN_ULONG));
  } else {
    for (size_t i = shift_words; i < num - 1; i++) {
      r[i - shift_words] = (a[i] >> shift_bits) | (a[i + 1] << (kBnBits2 - shift_bits));
    }
    r[num - 1 - shift_words] = a[num - 1] >> shift_bits;
  }
  OPENSSL_memset(r + num - shift_words, 0, shift_words * sizeof(BN_ULONG));
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (n < 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  if (!bn_wexpand(r, static_cast<size_t>(a->width))) return 0;
  bn_rshift_words(r->d, a->d, static_cast<unsigned>(n), static_cast<size_t>(a->width));
  r->neg = a->neg;
  r->width = a->width;
  bn_set_minimal_width(r);
  return 1;
}

// Performs a shift for each bit position of n and keeps or discards the result by mask, so neither
// branches nor memory accesses depend on n. For two words, max_bits is 128 and i runs from 0 to 7;
// n = 70 keeps the shifts by 2, 4 and 64. The width is not trimmed, as that would expose the size
// of the result.
int bn_rshift_secret_shift(BIGNUM* r, const BIGNUM* a, unsigned n, BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr || !BN_copy(r, a) || !bn_wexpand(tmp, static_cast<size_t>(r->width))) {
    return 0;
  }
  const size_t width = static_cast<size_t>(r->width);
  const unsigned max_bits = static_cast<unsigned>(kBnBits2 * width);
  TAZULC_ASSERT(n <= max_bits);
  for (unsigned i = 0; (max_bits >> i) != 0; i++) {
    bn_rshift_words(tmp->d, r->d, 1u << i, width);
    const BN_ULONG mask = 0u - static_cast<BN_ULONG>((n >> i) & 1);
    for (size_t j = 0; j < width; j++) r->d[j] = constant_time_select_w(mask, tmp->d[j], r->d[j]);
  }
  return 1;
}

int BN_rshift1(BIGNUM* r, const BIGNUM* a) {
  if (!bn_wexpand(r, static_cast<size_t>(a->width))) return 0;
  const int width = a->width;
  for (int i = 0; i < width - 1; i++) r->d[i] = (a->d[i] >> 1) | (a->d[i + 1] << 63);
  if (width > 0) r->d[width - 1] = a->d[width - 1] >> 1;
  r->width = width;
  r->neg = a->neg;
  bn_set_minimal_width(r);
  return 1;
}

int BN_set_bit(BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int i = n / kBnBits2;
  const int j = n % kBnBits2;
  if (a->width <= i) {
    if (!bn_wexpand(a, static_cast<size_t>(i) + 1)) return 0;
    // These words become part of the value once the width grows, so they must be cleared first.
    for (int k = a->width; k < i + 1; k++) a->d[k] = 0;
    a->width = i + 1;
  }
  a->d[i] |= BN_ULONG{1} << j;
  return 1;
}

int BN_mask_bits(BIGNUM* a, int n) {
  if (n < 0) return 0;
  int w = n / kBnBits2;
  const int b = n % kBnBits2;
  if (w >= a->width) return 1;
  if (b != 0) {
    // For n = 70 this keeps the low 6 bits of word 1; when b is 0, word w is dropped whole.
    a->d[w] &= ~(~BN_ULONG{0} << b);
    w++;
  }
  a->width = w;
  bn_set_minimal_width(a);
  return 1;
}

namespace {
// Trailing zero bits of a word (64 for zero), without branches.
int count_low_zero_bits_word(BN_ULONG l) {
  int bits = 0;
  // Binary search: if the low half is zero, count it and shift it out. For l = 8, steps 2 and 1
  // hit, giving 3.
  for (int step = 32; step > 0; step >>= 1) {
    const BN_ULONG low = l & ((BN_ULONG{1} << step) - 1);
    const BN_ULONG mask = constant_time_is_zero_w(low);
    bits += static_cast<int>(step & mask);
    l = constant_time_select_w(mask, l >> step, l);
  }
  // Only a zero word still has a clear low bit here; it has collected 63 so far and this makes 64.
  bits += static_cast<int>(1 & constant_time_is_zero_w(l & 1));
  return bits;
}
}  // namespace

// Visits each word and lets a mask pick the first nonzero one, so timing depends on the width
// alone. Words {0, 8} give 64 + 3 = 67; a zero number gives 0.
int BN_count_low_zero_bits(const BIGNUM* a) {
  BN_ULONG ret = 0;
  BN_ULONG saw_nonzero = 0;
  for (int i = 0; i < a->width; i++) {
    const BN_ULONG nonzero = ~constant_time_is_zero_w(a->d[i]);
    const BN_ULONG first_nonzero = ~saw_nonzero & nonzero;
    saw_nonzero |= nonzero;
    const BN_ULONG bits = static_cast<BN_ULONG>(count_low_zero_bits_word(a->d[i]));
    ret |= first_nonzero & (static_cast<BN_ULONG>(i) * kBnBits2 + bits);
  }
  return static_cast<int>(ret);
}

}  // namespace tazu_lc
