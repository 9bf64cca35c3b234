// BIGNUM life cycle, width handling, queries and comparisons.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// The zeroed structure is already a valid zero with no words allocated. The heap flag tells
// BN_free to release the structure as well as its words.
BIGNUM* BN_new() {
  BIGNUM* bn = static_cast<BIGNUM*>(OPENSSL_zalloc(sizeof(BIGNUM)));
  if (bn == nullptr) return nullptr;
  bn->flags = kBnFlagOnHeap;
  return bn;
}

void BN_init(BIGNUM* bn) { OPENSSL_memset(bn, 0, sizeof(BIGNUM)); }

void BN_free(BIGNUM* bn) {
  if (bn == nullptr) return;
  // Static words belong to someone else, so only owned word arrays are released.
  if ((bn->flags & kBnFlagStaticWords) == 0) OPENSSL_free(bn->d);
  if (bn->flags & kBnFlagOnHeap) {
    OPENSSL_free(bn);
  } else {
    // A structure that is not on the heap stays with its owner. Clearing d keeps it from pointing
    // at released words.
    bn->d = nullptr;
  }
}

void BN_clear_free(BIGNUM* bn) { BN_free(bn); }

BIGNUM* BN_dup(const BIGNUM* src) {
  if (src == nullptr) return nullptr;
  BIGNUM* copy = BN_new();
  if (copy == nullptr) return nullptr;
  if (!BN_copy(copy, src)) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

// Copies value, sign and width, including leading zero words. The flags and capacity stay dest's
// own. On failure dest keeps its old value.
BIGNUM* BN_copy(BIGNUM* dest, const BIGNUM* src) {
  if (src == dest) return dest;
  if (!bn_wexpand(dest, static_cast<size_t>(src->width))) return nullptr;
  OPENSSL_memcpy(dest->d, src->d, sizeof(BN_ULONG) * static_cast<size_t>(src->width));
  dest->width = src->width;
  dest->neg = src->neg;
  return dest;
}

namespace {
const BN_ULONG kOneWord = 1;
BIGNUM g_value_one;
CRYPTO_ONCE_FLAG g_value_one_once = TAZULC_ONCE_INIT;
// Borrows a constant word instead of allocating. The static flag makes bn_wexpand refuse to grow
// it and keeps BN_free from releasing the word.
void init_value_one() {
  g_value_one.d = const_cast<BN_ULONG*>(&kOneWord);
  g_value_one.width = 1;
  g_value_one.dmax = 1;
  g_value_one.neg = 0;
  g_value_one.flags = kBnFlagStaticWords;
}
}  // namespace

const BIGNUM* BN_value_one() {
  CRYPTO_once(&g_value_one_once, init_value_one);
  return &g_value_one;
}

// ---- Growth and width ------------------------------------------------------------------

int bn_wexpand(BIGNUM* bn, size_t words) {
  // Capacity is checked first, so a number on static words still passes when it already has room.
  if (words <= static_cast<size_t>(bn->dmax)) return 1;
  if (words > static_cast<size_t>(kBnMaxWidth)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  if (bn->flags & kBnFlagStaticWords) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonExpandOnStatic);
    return 0;
  }
  // The words above the old width start as zero, but when the capacity already suffices nothing is
  // cleared. Callers that raise width must therefore fill the new words themselves.
  BN_ULONG* a = static_cast<BN_ULONG*>(OPENSSL_calloc(words, sizeof(BN_ULONG)));
  if (a == nullptr) return 0;
  OPENSSL_memcpy(a, bn->d, sizeof(BN_ULONG) * static_cast<size_t>(bn->width));
  OPENSSL_free(bn->d);
  bn->d = a;
  bn->dmax = static_cast<int>(words);
  return 1;
}

int bn_expand(BIGNUM* bn, size_t bits) {
  // Rounding up to whole words could wrap around for a huge bit count and then request too few
  // words.
  if (bits + kBnBits2 - 1 < bits) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  return bn_wexpand(bn, (bits + kBnBits2 - 1) / kBnBits2);
}

// Sets the width to exactly this many words without changing the value, so that later word loops
// run over a fixed length.
int bn_resize_words(BIGNUM* bn, size_t words) {
  if (static_cast<size_t>(bn->width) <= words) {
    if (!bn_wexpand(bn, words)) return 0;
    // Words above the width may hold leftovers from an earlier, longer value, so they are cleared
    // before they become part of the number.
    OPENSSL_memset(bn->d + bn->width, 0,
                   (words - static_cast<size_t>(bn->width)) * sizeof(BN_ULONG));
    bn->width = static_cast<int>(words);
    return 1;
  }
  // All dropped words must be zero.
  if (!bn_fits_in_words(bn, words)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  bn->width = static_cast<int>(words);
  return 1;
}

// The loop stops at the highest nonzero word, so its running time shows the true size of the
// value. Zero gives 0.
int bn_minimal_width(const BIGNUM* bn) {
  int ret = bn->width;
  while (ret > 0 && bn->d[ret - 1] == 0) ret--;
  return ret;
}

// Trimming zero to no words also clears the sign, so there is no negative zero.
void bn_set_minimal_width(BIGNUM* bn) {
  bn->width = bn_minimal_width(bn);
  if (bn->width == 0) bn->neg = 0;
}

// Whether a number fits is a fact about its width, which is public: the answer (not the
// words) is declassified for the constant-time checks.
int bn_fits_in_words(const BIGNUM* bn, size_t num) {
  // The words at and above num are ORed together instead of stopping at the first nonzero one. A
  // number no wider than num leaves the mask at 0 and fits.
  BN_ULONG mask = 0;
  for (size_t i = num; i < static_cast<size_t>(bn->width); i++) mask |= bn->d[i];
  return constant_time_declassify(constant_time_is_zero_w(mask)) != 0;
}

int bn_set_words(BIGNUM* bn, const BN_ULONG* words, size_t num) {
  if (!bn_wexpand(bn, num)) return 0;
  OPENSSL_memmove(bn->d, words, num * sizeof(BN_ULONG));
  bn->width = static_cast<int>(num);
  bn->neg = 0;
  return 1;
}

// Writes exactly num words, lowest first, with zeros above the number. Negative numbers are
// refused because the output has no place for a sign.
int bn_copy_words(BN_ULONG* out, size_t num, const BIGNUM* bn) {
  if (bn->neg) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  size_t width = static_cast<size_t>(bn->width);
  if (width > num) {
    if (!bn_fits_in_words(bn, num)) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
      return 0;
    }
    width = num;
  }
  OPENSSL_memset(out, 0, sizeof(BN_ULONG) * num);
  OPENSSL_memcpy(out, bn->d, sizeof(BN_ULONG) * width);
  return 1;
}

// ---- Values -----------------------------------------------------------------------------

void(BN_zero)(BIGNUM* bn) {
  bn->width = 0;
  bn->neg = 0;
}

int BN_set_word(BIGNUM* bn, BN_ULONG value) {
  if (value == 0) {
    (BN_zero)(bn);
    return 1;
  }
  if (!bn_wexpand(bn, 1)) return 0;
  bn->neg = 0;
  bn->d[0] = value;
  bn->width = 1;
  return 1;
}

int(BN_one)(BIGNUM* bn) { return BN_set_word(bn, 1); }

int bn_num_bits_word(BN_ULONG l) {
  // Halving without branches: each step moves l down when it has a bit at or above it.
  int bits = (l != 0);
  // For l = 5 the steps 32 to 4 see nothing above them. Step 2 finds 5 >> 2 = 1, so bits goes from
  // 1 to 3 and l becomes 1, and step 1 adds nothing. The result is 3.
  for (int step = 32; step > 0; step >>= 1) {
    BN_ULONG x = l >> step;
    BN_ULONG mask = 0u - static_cast<BN_ULONG>(x != 0);
    bits += static_cast<int>(step & mask);
    l = constant_time_select_w(mask, x, l);
  }
  return bits;
}

unsigned BN_num_bits(const BIGNUM* bn) {
  const int width = bn_minimal_width(bn);
  if (width == 0) return 0;
  // The words below the top one count in full: two words with a top word of 5 give 64 + 3 = 67
  // bits.
  return static_cast<unsigned>((width - 1) * kBnBits2 + bn_num_bits_word(bn->d[width - 1]));
}

unsigned(BN_num_bytes)(const BIGNUM* bn) { return (BN_num_bits(bn) + 7) / 8; }

// Reads the whole width, so zero is recognised even when it is stored with leading zero words.
int BN_is_zero(const BIGNUM* bn) {
  BN_ULONG mask = 0;
  for (int i = 0; i < bn->width; i++) mask |= bn->d[i];
  return mask == 0;
}

int BN_is_one(const BIGNUM* bn) {
  if (bn->neg || bn->width == 0) return 0;
  BN_ULONG mask = bn->d[0] ^ 1;
  for (int i = 1; i < bn->width; i++) mask |= bn->d[i];
  return mask == 0;
}

int BN_is_odd(const BIGNUM* bn) { return bn->width > 0 && (bn->d[0] & 1) == 1; }

int BN_is_negative(const BIGNUM* bn) { return bn->neg != 0; }

int BN_is_bit_set(const BIGNUM* a, int n) {
  if (n < 0) return 0;
  const int i = n / kBnBits2;
  // Bits beyond the stored words are zero by definition and must not be read from memory.
  if (i >= a->width) return 0;
  return static_cast<int>((a->d[i] >> (n % kBnBits2)) & 1);
}

// ---- Comparisons ------------------------------------------------------------------------

int bn_cmp_words_consttime(const BN_ULONG* a, size_t a_len, const BN_ULONG* b, size_t b_len) {
  const size_t min = a_len < b_len ? a_len : b_len;
  int ret = 0;
  for (size_t i = 0; i < min; i++) {
    const BN_ULONG eq = constant_time_eq_w(a[i], b[i]);
    const BN_ULONG lt = constant_time_lt_w(a[i], b[i]);
    // The scan goes from the lowest word up, and an unequal word replaces the earlier verdict, so
    // the highest difference decides. This way the loop does not stop early at a difference.
    ret = constant_time_select_int(eq, ret, constant_time_select_int(lt, -1, 1));
  }
  // With unequal lengths, a nonzero word in the longer number's extra part makes it the larger
  // one. If those words are all zero, the result from the common part stands.
  if (a_len < b_len) {
    BN_ULONG mask = 0;
    for (size_t i = a_len; i < b_len; i++) mask |= b[i];
    ret = constant_time_select_int(constant_time_is_zero_w(mask), ret, -1);
  } else if (b_len < a_len) {
    BN_ULONG mask = 0;
    for (size_t i = b_len; i < a_len; i++) mask |= a[i];
    ret = constant_time_select_int(constant_time_is_zero_w(mask), ret, 1);
  }
  return ret;
}

int BN_ucmp(const BIGNUM* a, const BIGNUM* b) {
  return bn_cmp_words_consttime(a->d, static_cast<size_t>(a->width), b->d,
                                static_cast<size_t>(b->width));
}

int BN_cmp(const BIGNUM* a, const BIGNUM* b) {
  // A null pointer sorts after a number, and two nulls are equal.
  if (a == nullptr || b == nullptr) {
    if (a != nullptr) return -1;
    if (b != nullptr) return 1;
    return 0;
  }
  if (a->neg != b->neg) return a->neg ? -1 : 1;
  const int ret = BN_ucmp(a, b);
  // For two negative numbers the larger magnitude is the smaller value, so the result is negated.
  return a->neg ? -ret : ret;
}

int BN_cmp_word(const BIGNUM* a, BN_ULONG b) {
  if (a == nullptr) return 1;
  if (a->neg) return -1;
  BIGNUM b_bn;
  BN_ULONG word = b;
  b_bn.d = &word;
  // Zero is given width 0, as in the trimmed form. The temporary lives on the stack and borrows
  // the local word, so nothing has to be released.
  b_bn.width = b > 0;
  b_bn.dmax = 1;
  b_bn.neg = 0;
  b_bn.flags = kBnFlagStaticWords;
  return BN_ucmp(a, &b_bn);
}

// Compares values, not widths: the wider number's extra words must be zero. Differences and the
// sign mismatch collect in one mask that is tested only at the end.
int BN_equal_consttime(const BIGNUM* a, const BIGNUM* b) {
  const BIGNUM* wide = a->width >= b->width ? a : b;
  const int min = a->width < b->width ? a->width : b->width;
  BN_ULONG mask = 0;
  for (int i = min; i < wide->width; i++) mask |= wide->d[i];
  for (int i = 0; i < min; i++) mask |= a->d[i] ^ b->d[i];
  mask |= static_cast<BN_ULONG>(a->neg ^ b->neg);
  return mask == 0;
}

// ---- Scratch pool -----------------------------------------------------------------------

namespace {
void sk_BIGNUM_call_free_func(OPENSSL_sk_free_func free_func, void* ptr) { free_func(ptr); }
void bn_free_untyped(void* ptr) { BN_free(static_cast<BIGNUM*>(ptr)); }
}  // namespace

BN_CTX* BN_CTX_new() { return static_cast<BN_CTX*>(OPENSSL_zalloc(sizeof(BN_CTX))); }

void BN_CTX_free(BN_CTX* ctx) {
  if (ctx == nullptr) return;
  // Every frame must have been ended, unless the pool failed and stopped tracking them.
  TAZULC_ASSERT(ctx->error || ctx->used == 0);
  OPENSSL_sk_pop_free_ex(ctx->pool, sk_BIGNUM_call_free_func, bn_free_untyped);
  OPENSSL_free(ctx->saved_used);
  OPENSSL_free(ctx);
}

// Opens a frame by saving how many pool numbers are in use, and BN_CTX_end goes back to that
// count. Once the pool has failed, frames are no longer recorded.
void BN_CTX_start(BN_CTX* ctx) {
  if (ctx->error) return;
  if (ctx->depth == ctx->capacity) {
    // The stack of saved counts grows to 32, then 48, then 72 entries.
    const size_t new_capacity = ctx->capacity == 0 ? 32 : ctx->capacity * 3 / 2;
    if (new_capacity <= ctx->capacity || new_capacity > SIZE_MAX / sizeof(size_t)) {
      ctx->error = 1;
      // This function returns nothing, so the failure is marked as pending and the next BN_CTX_get
      // reports it, once.
      ctx->error_pending = 1;
      return;
    }
    size_t* grown =
        static_cast<size_t*>(OPENSSL_realloc(ctx->saved_used, new_capacity * sizeof(size_t)));
    if (grown == nullptr) {
      ctx->error = 1;
      ctx->error_pending = 1;
      return;
    }
    ctx->saved_used = grown;
    ctx->capacity = new_capacity;
  }
  ctx->saved_used[ctx->depth] = ctx->used;
  ctx->depth++;
}

// Hands out the next pool number, set to zero. The pool keeps ownership, so callers must not free
// it, and the number may be handed out again after the frame ends. After a failure all later calls
// return null.
BIGNUM* BN_CTX_get(BN_CTX* ctx) {
  if (ctx->error) {
    if (ctx->error_pending) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonTooManyTemporaries);
      ctx->error_pending = 0;
    }
    return nullptr;
  }
  if (ctx->pool == nullptr) {
    ctx->pool = OPENSSL_sk_new_null();
    if (ctx->pool == nullptr) {
      ctx->error = 1;
      return nullptr;
    }
  }
  // A new number is needed only when all pooled ones are in use. Those released by earlier frames
  // are reused with their allocated words.
  if (ctx->used == OPENSSL_sk_num(ctx->pool)) {
    BIGNUM* bn = BN_new();
    if (bn == nullptr) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonTooManyTemporaries);
      ctx->error = 1;
      return nullptr;
    }
    if (!OPENSSL_sk_push(ctx->pool, bn)) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonTooManyTemporaries);
      BN_free(bn);
      ctx->error = 1;
      return nullptr;
    }
  }
  BIGNUM* ret = static_cast<BIGNUM*>(OPENSSL_sk_value(ctx->pool, ctx->used));
  (BN_zero)(ret);
  ctx->used++;
  return ret;
}

void BN_CTX_end(BN_CTX* ctx) {
  // After an error the starts have stopped saving counts, so an end may have no matching entry to
  // take back.
  if (ctx->error) return;
  TAZULC_ASSERT(ctx->depth > 0);
  ctx->depth--;
  // The numbers stay in the pool with their contents, and only the count in use moves back.
  ctx->used = ctx->saved_used[ctx->depth];
}

}  // namespace tazu_lc
