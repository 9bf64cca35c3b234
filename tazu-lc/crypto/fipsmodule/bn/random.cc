// Random big numbers: of a bit length, uniform in a range by rejection sampling, and a
// single draw for secret bounds.

#include <climits>

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/rand.h"

namespace tazu_lc {

namespace {

const uint8_t kDefaultAdditionalData[32] = {0};

// Every bit from bit 0 up to the highest set bit of `top`.
BN_ULONG range_mask(BN_ULONG top) {
  BN_ULONG mask = top;
  mask |= mask >> 1;
  mask |= mask >> 2;
  mask |= mask >> 4;
  mask |= mask >> 8;
  mask |= mask >> 16;
  mask |= mask >> 32;
  return mask;
}

size_t minimal_word_count(const BN_ULONG* a, size_t len) {
  while (len > 0 && a[len - 1] == 0) len--;
  return len;
}

}  // namespace

int BN_rand(BIGNUM* r, int bits, int top, int bottom) {
  if (r == nullptr) return 0;
  if (top != -1 && top != 0 && top != 1) {
    OPENSSL_PUT_ERROR(kErrLibBn, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  if (bottom != 0 && bottom != 1) {
    OPENSSL_PUT_ERROR(kErrLibBn, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  if (bits < 0) {
    // Outside the contract: no caller passes one; refuse it like an impossible range.
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInvalidRange);
    return 0;
  }
  if (bits == 0) {
    (BN_zero)(r);
    return 1;
  }
  if (bits > INT_MAX - (kBnBits2 - 1)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  const int words = (bits + kBnBits2 - 1) / kBnBits2;
  const int bit = (bits - 1) % kBnBits2;
  const BN_ULONG kOne = 1;
  const BN_ULONG kThree = 3;
  const BN_ULONG mask = bit < kBnBits2 - 1 ? (kOne << (bit + 1)) - 1 : ~BN_ULONG{0};
  if (!bn_wexpand(r, static_cast<size_t>(words))) return 0;
  RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(r->d),
                                  static_cast<size_t>(words) * sizeof(BN_ULONG),
                                  kDefaultAdditionalData);
  r->d[words - 1] &= mask;
  if (top != -1) {
    if (top == 1 && bits > 1) {
      if (bit == 0) {
        r->d[words - 1] |= 1;
        r->d[words - 2] |= kOne << (kBnBits2 - 1);
      } else {
        r->d[words - 1] |= kThree << (bit - 1);
      }
    } else {
      r->d[words - 1] |= kOne << bit;
    }
  }
  if (bottom == 1) r->d[0] |= 1;
  r->neg = 0;
  r->width = words;
  return 1;
}

int bn_in_range_words(const BN_ULONG* a, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                      size_t len) {
  BN_ULONG mask = ~BN_ULONG{0};
  for (size_t i = 1; i < len; i++) mask &= constant_time_is_zero_w(a[i]);
  // a >= min_inclusive: some higher word is set, or word 0 is at least the minimum.
  const BN_ULONG at_least_min = ~(mask & constant_time_lt_w(a[0], min_inclusive));
  const BN_ULONG below_max =
      0u - static_cast<BN_ULONG>(bn_cmp_words_consttime(a, len, max_exclusive, len) < 0);
  return static_cast<int>(at_least_min & below_max & 1);
}

int bn_rand_range_words(BN_ULONG* out, BN_ULONG min_inclusive, const BN_ULONG* max_exclusive,
                        size_t len, const uint8_t additional_data[32]) {
  const size_t words = minimal_word_count(max_exclusive, len);
  if (words == 0 || (words == 1 && max_exclusive[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInvalidRange);
    return 0;
  }
  const BN_ULONG mask = range_mask(max_exclusive[words - 1]);
  OPENSSL_memset(out + words, 0, (len - words) * sizeof(BN_ULONG));
  unsigned count = 100;
  do {
    if (!--count) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonTooManyIterations);
      return 0;
    }
    RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(out), words * sizeof(BN_ULONG),
                                    additional_data);
    out[words - 1] &= mask;
  } while (!bn_in_range_words(out, min_inclusive, max_exclusive, words));
  return 1;
}

int BN_rand_range_ex(BIGNUM* r, BN_ULONG min_inclusive, const BIGNUM* max_exclusive) {
  const size_t width = static_cast<size_t>(max_exclusive->width);
  if (!bn_wexpand(r, width) ||
      !bn_rand_range_words(r->d, min_inclusive, max_exclusive->d, width, kDefaultAdditionalData)) {
    return 0;
  }
  r->neg = 0;
  r->width = max_exclusive->width;
  return 1;
}

int bn_rand_secret_range(BIGNUM* r, int* out_is_uniform, BN_ULONG min_inclusive,
                         const BIGNUM* max_exclusive) {
  const size_t words =
      minimal_word_count(max_exclusive->d, static_cast<size_t>(max_exclusive->width));
  if (words == 0 || (words == 1 && max_exclusive->d[0] <= min_inclusive)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInvalidRange);
    return 0;
  }
  const BN_ULONG mask = range_mask(max_exclusive->d[words - 1]);
  if (words == 1 && min_inclusive > mask >> 1) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInvalidRange);
    return 0;
  }
  if (!bn_wexpand(r, words)) return 0;
  RAND_bytes_with_additional_data(reinterpret_cast<uint8_t*>(r->d), words * sizeof(BN_ULONG),
                                  kDefaultAdditionalData);
  r->d[words - 1] &= mask;
  *out_is_uniform = bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words);
  // Out of range: force the value into [min_inclusive, max_exclusive) without a branch.
  const BN_ULONG in_range = 0u - static_cast<BN_ULONG>(*out_is_uniform);
  r->d[0] |= constant_time_select_w(in_range, 0, min_inclusive);
  r->d[words - 1] &= constant_time_select_w(in_range, ~BN_ULONG{0}, mask >> 1);
  TAZULC_DEBUG_ASSERT(bn_in_range_words(r->d, min_inclusive, max_exclusive->d, words));
  r->neg = 0;
  r->width = static_cast<int>(words);
  return 1;
}

}  // namespace tazu_lc
