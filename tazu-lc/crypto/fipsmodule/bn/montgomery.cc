// Montgomery contexts, conversions and multiplication modulo an odd N.
//
// w is N's width in words and R = 2^(64·w); the Montgomery form of x is x·R mod N.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {

BN_MONT_CTX* mont_ctx_new() {
  BN_MONT_CTX* ret = static_cast<BN_MONT_CTX*>(OPENSSL_zalloc(sizeof(BN_MONT_CTX)));
  if (ret == nullptr) return nullptr;
  BN_init(&ret->RR);
  BN_init(&ret->N);
  return ret;
}

// N ← mod at its minimal width, and n0. The modulus may be secret (a private prime): its
// checks read only the outcomes, which every valid modulus shares, and its width.
int bn_mont_ctx_set_N_and_n0(BN_MONT_CTX* mont, const BIGNUM* mod) {
  BN_ULONG any = 0;
  for (int i = 0; i < mod->width; i++) any |= mod->d[i];
  if (constant_time_declassify(constant_time_is_zero_w(any)) != 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonDivByZero);
    return 0;
  }
  if (constant_time_declassify(mod->d[0] & 1) == 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEvenModulus);
    return 0;
  }
  if (BN_is_negative(mod)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  if (!bn_fits_in_words(mod, kBnMontgomeryMaxWords)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonBignumTooLong);
    return 0;
  }
  if (mod != &mont->N && !BN_copy(&mont->N, mod)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kErrReasonInternalError);
    return 0;
  }
  // Trimming reads the words only when the top one is zero, which a number kept at its
  // width (every key component) never has.
  if (constant_time_declassify(constant_time_is_zero_w(mont->N.d[mont->N.width - 1])) != 0) {
    bn_set_minimal_width(&mont->N);
  }
  mont->n0[0] = bn_mont_n0(&mont->N);
  mont->n0[1] = 0;
  return 1;
}

}  // namespace

uint64_t bn_neg_inv_mod_r_u64(uint64_t n) {
  TAZULC_DEBUG_ASSERT(n % 2 == 1);
  // Invariant before round i: 2^(64-i) == u·2·alpha - v·beta (in 128-bit arithmetic).
  const uint64_t alpha = uint64_t{1} << 63;
  const uint64_t beta = n;
  uint64_t u = 1;
  uint64_t v = 0;
  for (int i = 0; i < 64; i++) {
    const uint64_t mask = 0u - (u & 1);
    u = ((u ^ (beta & mask)) >> 1) + (u & beta & mask);
    v = (v >> 1) + (alpha & mask);
    const unsigned __int128 lhs = static_cast<unsigned __int128>(1) << (64 - i - 1);
    const unsigned __int128 rhs =
        static_cast<unsigned __int128>(u) * 2 * alpha - static_cast<unsigned __int128>(v) * beta;
    TAZULC_DEBUG_ASSERT(lhs == rhs);
  }
  // 1 == u·2^64 - v·beta, so v·beta ≡ -1 (mod 2^64).
  TAZULC_DEBUG_ASSERT(static_cast<uint64_t>(v * beta) == ~uint64_t{0});
  return v;
}

BN_ULONG bn_mont_n0(const BIGNUM* n) {
  TAZULC_DEBUG_ASSERT(!BN_is_zero(n) && !BN_is_negative(n) && BN_is_odd(n));
  return bn_neg_inv_mod_r_u64(n->d[0]);
}

BN_MONT_CTX* BN_MONT_CTX_new_for_modulus(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = mont_ctx_new();
  if (mont == nullptr || !BN_MONT_CTX_set(mont, mod, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

BN_MONT_CTX* BN_MONT_CTX_new_consttime(const BIGNUM* mod, BN_CTX* ctx) {
  BN_MONT_CTX* mont = mont_ctx_new();
  if (mont == nullptr || !bn_mont_ctx_set_N_and_n0(mont, mod) ||
      !bn_mont_ctx_set_RR_consttime(mont, ctx)) {
    BN_MONT_CTX_free(mont);
    return nullptr;
  }
  return mont;
}

void BN_MONT_CTX_free(BN_MONT_CTX* mont) {
  if (mont == nullptr) return;
  BN_free(&mont->RR);
  BN_free(&mont->N);
  OPENSSL_free(mont);
}

BN_MONT_CTX* BN_MONT_CTX_copy(BN_MONT_CTX* to, const BN_MONT_CTX* from) {
  if (to == from) return to;
  if (!BN_copy(&to->RR, &from->RR) || !BN_copy(&to->N, &from->N)) return nullptr;
  to->n0[0] = from->n0[0];
  to->n0[1] = from->n0[1];
  return to;
}

int BN_MONT_CTX_set(BN_MONT_CTX* mont, const BIGNUM* mod, BN_CTX* ctx) {
  if (!bn_mont_ctx_set_N_and_n0(mont, mod)) return 0;
  BN_CTX* new_ctx = nullptr;
  if (ctx == nullptr) {
    new_ctx = BN_CTX_new();
    if (new_ctx == nullptr) return 0;
    ctx = new_ctx;
  }
  // RR = 2^(128·w) mod N, by division (variable time in N).
  const unsigned lg_big_r = static_cast<unsigned>(mont->N.width) * kBnBits2;
  (BN_zero)(&mont->RR);
  const int ok = BN_set_bit(&mont->RR, static_cast<int>(lg_big_r * 2)) &&
                 BN_div(nullptr, &mont->RR, &mont->RR, &mont->N, ctx) &&
                 bn_resize_words(&mont->RR, static_cast<size_t>(mont->N.width));
  BN_CTX_free(new_ctx);
  return ok;
}

int bn_mont_ctx_set_RR_consttime(BN_MONT_CTX* mont, BN_CTX* ctx) {
  const BIGNUM* n = &mont->N;
  const size_t w = static_cast<size_t>(n->width);
  TAZULC_ASSERT(w > 0 && BN_is_zero(&mont->RR));
  // Only N's width steers the work. N's top word is not zero, so 2^(64·(w-1)) is below N
  // (or N = 1, where every residue is 0: start from 0). Doubling it 64 + w times modulo N
  // gives 2^(64·w + w), the Montgomery form of 2^w; six Montgomery squarings then give
  // (2^w)^64 = R in Montgomery form, R² mod N.
  if (!bn_wexpand(&mont->RR, w)) return 0;
  OPENSSL_memset(mont->RR.d, 0, w * sizeof(BN_ULONG));
  BN_ULONG high = 0;
  for (size_t i = 1; i < w; i++) high |= n->d[i];
  const BN_ULONG n_is_one = constant_time_eq_w(n->d[0], 1) & constant_time_is_zero_w(high);
  mont->RR.d[w - 1] = w > 1 ? 1 : 1 & ~n_is_one;
  mont->RR.width = static_cast<int>(w);
  if (!bn_mod_lshift_consttime(&mont->RR, &mont->RR, static_cast<int>(kBnBits2 + w), n, ctx)) {
    return 0;
  }
  for (int i = 0; i < 6; i++) {
    if (!BN_mod_mul_montgomery(&mont->RR, &mont->RR, &mont->RR, mont, ctx)) return 0;
  }
  return bn_resize_words(&mont->RR, w);
}

int BN_MONT_CTX_set_locked(BN_MONT_CTX** pmont, CRYPTO_MUTEX* lock, const BIGNUM* mod,
                           BN_CTX* bn_ctx) {
  CRYPTO_MUTEX_lock_read(lock);
  BN_MONT_CTX* ctx = *pmont;
  CRYPTO_MUTEX_unlock_read(lock);
  if (ctx != nullptr) return 1;
  CRYPTO_MUTEX_lock_write(lock);
  if (*pmont == nullptr) *pmont = BN_MONT_CTX_new_for_modulus(mod, bn_ctx);
  const int ok = *pmont != nullptr;
  CRYPTO_MUTEX_unlock_write(lock);
  return ok;
}

int BN_to_montgomery(BIGNUM* ret, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_mod_mul_montgomery(ret, a, &mont->RR, mont, ctx);
}

int bn_from_montgomery_in_place(BN_ULONG* r, size_t num_r, BN_ULONG* a, size_t num_a,
                                const BN_MONT_CTX* mont) {
  const BN_ULONG* n = mont->N.d;
  const size_t num_n = static_cast<size_t>(mont->N.width);
  if (num_r != num_n || num_a != 2 * num_n) {
    OPENSSL_PUT_ERROR(kErrLibBn, kErrReasonShouldNotHaveBeenCalled);
    return 0;
  }
  const BN_ULONG n0 = mont->n0[0];
  BN_ULONG carry = 0;
  for (size_t i = 0; i < num_n; i++) {
    const BN_ULONG v = bn_mul_add_words(a + i, n, num_n, a[i] * n0);
    BN_ULLONG s = static_cast<BN_ULLONG>(v) + carry + a[i + num_n];
    a[i + num_n] = static_cast<BN_ULONG>(s);
    carry = static_cast<BN_ULONG>(s >> 64);
  }
  // (carry, a[num_n..2·num_n)) is below 2N for inputs below N·R.
  bn_reduce_once(r, a + num_n, carry, n, num_n);
  return 1;
}

namespace {

// r = t·R^-1 mod N; t is consumed.
int BN_from_montgomery_word(BIGNUM* r, BIGNUM* t, const BN_MONT_CTX* mont) {
  if (t->neg) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  const size_t num_n = static_cast<size_t>(mont->N.width);
  if (num_n == 0) {
    r->width = 0;
    return 1;
  }
  if (!bn_resize_words(t, 2 * num_n) || !bn_wexpand(r, num_n)) return 0;
  r->width = static_cast<int>(num_n);
  r->neg = 0;
  return bn_from_montgomery_in_place(r->d, num_n, t->d, 2 * num_n, mont);
}

}  // namespace

int BN_from_montgomery(BIGNUM* r, const BIGNUM* a, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  BnCtxFrame frame(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  if (t == nullptr || !BN_copy(t, a)) return 0;
  return BN_from_montgomery_word(r, t, mont);
}

// R mod N, as RR·R^-1: the same steps whatever N's value (it may be a secret prime).
int bn_one_to_montgomery(BIGNUM* r, const BN_MONT_CTX* mont, BN_CTX* ctx) {
  return BN_from_montgomery(r, &mont->RR, mont, ctx);
}

int BN_mod_mul_montgomery(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, const BN_MONT_CTX* mont,
                          BN_CTX* ctx) {
  if (a->neg || b->neg) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return 0;
  }
  const int num = mont->N.width;
  if (num >= 2 && a->width == num && b->width == num) {
    if (!bn_wexpand(r, static_cast<size_t>(num))) return 0;
    bn_mul_mont(r->d, a->d, b->d, mont->N.d, mont->n0, static_cast<size_t>(num));
    r->neg = 0;
    r->width = num;
    return 1;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (tmp == nullptr) return 0;
  if (a == b) {
    if (!bn_sqr_consttime(tmp, a, ctx)) return 0;
  } else {
    if (!bn_mul_consttime(tmp, a, b, ctx)) return 0;
  }
  return BN_from_montgomery_word(r, tmp, mont);
}

void bn_mod_mul_montgomery_small(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, size_t num,
                                 const BN_MONT_CTX* mont) {
  TAZULC_ASSERT(num == static_cast<size_t>(mont->N.width) && num <= kBnSmallMaxWords);
  if (num >= 2) {
    const int ok = bn_mul_mont(r, a, b, mont->N.d, mont->n0, num);
    TAZULC_ASSERT(ok);
    return;
  }
  BN_ULONG tmp[2 * kBnSmallMaxWords];
  if (a == b) {
    BN_ULONG scratch[2 * kBnSmallMaxWords];
    bn_sqr_normal(tmp, a, num, scratch);
    OPENSSL_cleanse(scratch, 2 * num * sizeof(BN_ULONG));
  } else {
    bn_mul_normal(tmp, a, num, b, num);
  }
  const int ok = bn_from_montgomery_in_place(r, num, tmp, 2 * num, mont);
  TAZULC_ASSERT(ok);
  OPENSSL_cleanse(tmp, 2 * num * sizeof(BN_ULONG));
}

int bn_mul_mont(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, const BN_ULONG* np,
                const BN_ULONG* n0, size_t num) {
  TAZULC_ASSERT(num >= 2);
  if (ap == bp && num >= 8 && num % 8 == 0) {
    return bn_sqr8x_mont(rp, ap, bn_mulx_adx_capable() ? 1 : 0, np, n0, num);
  }
  if (num >= 8 && num % 4 == 0) {
    if (bn_mulx_adx_capable()) return bn_mulx4x_mont(rp, ap, bp, np, n0, num);
    return bn_mul4x_mont(rp, ap, bp, np, n0, num);
  }
  return bn_mul_mont_nohw(rp, ap, bp, np, n0, num);
}

}  // namespace tazu_lc
