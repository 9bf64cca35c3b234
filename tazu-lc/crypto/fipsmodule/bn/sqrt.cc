// Square roots modulo a prime: shortcuts for p ≡ 3 (mod 4) and p ≡ 5 (mod 8), and
// Tonelli-Shanks otherwise. Variable time (public values only).

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

namespace {
// |bn| equals the word w.
bool abs_is_word(const BIGNUM* bn, BN_ULONG w) {
  return bn_minimal_width(bn) == 1 && bn->d[0] == w;
}
}  // namespace

BIGNUM* BN_mod_sqrt(BIGNUM* in, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx) {
  BIGNUM* ret = in;
  if (!BN_is_odd(p) || abs_is_word(p, 1)) {
    if (abs_is_word(p, 2)) {
      if (ret == nullptr) ret = BN_new();
      if (ret == nullptr || !BN_set_word(ret, BN_is_bit_set(a, 0))) {
        if (ret != in) BN_free(ret);
        return nullptr;
      }
      return ret;
    }
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonPIsNotPrime);
    return nullptr;
  }
  if (BN_is_zero(a) || BN_is_one(a)) {
    if (ret == nullptr) ret = BN_new();
    if (ret == nullptr || !BN_set_word(ret, BN_is_one(a))) {
      if (ret != in) BN_free(ret);
      return nullptr;
    }
    return ret;
  }

  BnCtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* b = BN_CTX_get(ctx);
  BIGNUM* q = BN_CTX_get(ctx);
  BIGNUM* t = BN_CTX_get(ctx);
  BIGNUM* x = BN_CTX_get(ctx);
  BIGNUM* y = BN_CTX_get(ctx);
  if (y == nullptr) return nullptr;
  if (ret == nullptr) ret = BN_new();
  if (ret == nullptr) return nullptr;
  bool ok = false;
  int e = 1;

  // Exponentiations below take their base reduced into [0, p).
  auto mod_exp = [&](BIGNUM* r, const BIGNUM* base, const BIGNUM* exp) {
    return BN_mod_exp_mont(r, base, exp, p, ctx, nullptr);
  };

  if (!BN_nnmod(A, a, p, ctx)) goto end;
  while (!BN_is_bit_set(p, e)) e++;

  if (e == 1) {
    // p ≡ 3 (mod 4): x = A^((p+1)/4).
    if (!BN_rshift(q, p, 2)) goto end;
    q->neg = 0;
    if (!BN_add_word(q, 1) || !mod_exp(ret, A, q)) goto end;
    ok = true;
    goto check;
  }
  if (e == 2) {
    // p ≡ 5 (mod 8), Atkin: t = 2A, b = t^((p-5)/8), y = b², t·y - 1 = i, x = A·b·(i).
    if (!bn_mod_add_consttime(t, A, A, p, ctx) || !BN_rshift(q, p, 3)) goto end;
    q->neg = 0;
    bn_set_minimal_width(t);
    if (!mod_exp(b, t, q) || !BN_mod_sqr(y, b, p, ctx) || !BN_mod_mul(t, t, y, p, ctx) ||
        !BN_sub_word(t, 1) || !BN_mod_mul(x, A, b, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        !BN_copy(ret, x)) {
      goto end;
    }
    ok = true;
    goto check;
  }

  // Tonelli-Shanks. First a non-residue y.
  if (!BN_copy(q, p)) goto end;
  q->neg = 0;
  {
    int i = 2;
    int r;
    do {
      if (i < 22) {
        if (!BN_set_word(y, static_cast<BN_ULONG>(i))) goto end;
      } else {
        if (!BN_rand(y, static_cast<int>(BN_num_bits(p)), 0, 0)) goto end;
        if (BN_ucmp(y, p) >= 0 && !(p->neg ? BN_add : BN_sub)(y, y, p)) goto end;
        if (BN_is_zero(y) && !BN_set_word(y, static_cast<BN_ULONG>(i))) goto end;
      }
      r = bn_jacobi(y, q, ctx);
      if (r < -1) goto end;
      if (r == 0) {
        OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonPIsNotPrime);
        goto end;
      }
    } while (r == 1 && ++i < 82);
    if (r != -1) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonTooManyIterations);
      goto end;
    }
  }
  // q = (p - 1) / 2^e (odd); y = y^q generates the 2-Sylow subgroup.
  if (!BN_rshift(q, q, e) || !mod_exp(y, y, q)) goto end;
  if (BN_is_one(y)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonPIsNotPrime);
    goto end;
  }
  // x = A^((q-1)/2); with q = 1 the power is 1.
  if (!BN_rshift1(t, q)) goto end;
  if (BN_is_zero(t)) {
    if (!BN_nnmod(t, A, p, ctx)) goto end;
    if (BN_is_zero(t)) {
      (BN_zero)(ret);
      ok = true;
      goto end;
    }
    if (!BN_one(x)) goto end;
  } else {
    if (!mod_exp(x, A, t)) goto end;
    if (BN_is_zero(x)) {
      (BN_zero)(ret);
      ok = true;
      goto end;
    }
  }
  // b = A·x², x = A·x = A^((q+1)/2).
  if (!BN_mod_sqr(b, x, p, ctx) || !BN_mod_mul(b, b, A, p, ctx) || !BN_mod_mul(x, x, A, p, ctx)) {
    goto end;
  }
  for (;;) {
    if (BN_is_one(b)) {
      if (!BN_copy(ret, x)) goto end;
      ok = true;
      goto check;
    }
    // The least i with b^(2^i) = 1.
    int i = 1;
    if (!BN_mod_sqr(t, b, p, ctx)) goto end;
    while (!BN_is_one(t)) {
      i++;
      if (i >= e) {
        OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNotASquare);
        goto end;
      }
      if (!BN_mod_mul(t, t, t, p, ctx)) goto end;
    }
    if (i >= e) {
      OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNotASquare);
      goto end;
    }
    // t = y^(2^(e-i-1)), y = t², x = x·t, b = b·y, e = i.
    if (!BN_copy(t, y)) goto end;
    for (int j = e - i - 1; j > 0; j--) {
      if (!BN_mod_sqr(t, t, p, ctx)) goto end;
    }
    if (!BN_mod_mul(y, t, t, p, ctx) || !BN_mod_mul(x, x, t, p, ctx) ||
        !BN_mod_mul(b, b, y, p, ctx)) {
      goto end;
    }
    e = i;
  }

check:
  // The result must square to A.
  if (!BN_mod_sqr(x, ret, p, ctx)) {
    ok = false;
    goto end;
  }
  if (BN_cmp(x, A) != 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNotASquare);
    ok = false;
  }

end:
  if (!ok) {
    if (ret != in) BN_clear_free(ret);
    return nullptr;
  }
  return ret;
}

}  // namespace tazu_lc
