// Modular inverses: binary inversion for odd public moduli, the blinded inversion, the
// entry point for any modulus, and inversion by Fermat's little theorem.

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

// Finds modular inverses in three ways. The binary method shrinks a and an odd n by halving and
// subtracting while tracking coefficients; its steps depend on the values, so it suits public
// inputs or ones multiplied by a random factor first, as the blinded form does. The general entry
// point reduces its input, then picks this method for odd moduli and the constant-time one for
// even. For prime moduli, the inverse is a power of a, computed with public or secret
// exponentiation.
int BN_mod_inverse_odd(BIGNUM* out, int* out_no_inverse, const BIGNUM* a, const BIGNUM* n,
                       BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (!BN_is_odd(n)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEvenModulus);
    return 0;
  }
  if (BN_is_negative(a) || BN_is_negative(n) || BN_cmp(a, n) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInputNotReduced);
    return 0;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);  // c2, with -c2·a ≡ r2
  BIGNUM* B = BN_CTX_get(ctx);  // r1
  BIGNUM* X = BN_CTX_get(ctx);  // c1, with c1·a ≡ r1
  BIGNUM* Y = BN_CTX_get(ctx);  // r2
  if (A == nullptr || B == nullptr || X == nullptr || Y == nullptr) return 0;
  BIGNUM* c1 = X;
  BIGNUM* c2 = A;
  BIGNUM* r1 = B;
  BIGNUM* r2 = Y;
  if (!BN_one(c1) || !BN_copy(r1, a) || !BN_copy(r2, n)) return 0;
  (BN_zero)(c2);
  r2->neg = 0;

  // Halves r by its trailing zero bits, halving c modulo n as many times.
  auto halve = [n](BIGNUM* r, BIGNUM* c) -> int {
    int shift = 0;
    // r must be nonzero or this scan finds no set bit. r1 is checked by the loop, and r2 starts
    // odd and only ever loses a smaller r1. Adding the odd n to an odd c makes it even without
    // changing it modulo n.
    while (!BN_is_bit_set(r, shift)) {
      shift++;
      if (BN_is_odd(c) && !BN_uadd(c, c, n)) return 0;
      if (!BN_rshift1(c, c)) return 0;
    }
    return shift == 0 || BN_rshift(r, r, shift);
  };
  while (!BN_is_zero(r1)) {
    if (!halve(r1, c1) || !halve(r2, c2)) return 0;
    // Both are odd here, so the difference is even and the next pass can halve it. For a = 3 and n
    // = 7, the loop ends with r2 = 1 and c2 = 2, giving 7 - 2 = 5, and 3 * 5 = 15 = 1 mod 7.
    if (BN_ucmp(r1, r2) >= 0) {
      if (!BN_uadd(c1, c1, c2) || !BN_usub(r1, r1, r2)) return 0;
    } else {
      if (!BN_uadd(c2, c2, c1) || !BN_usub(r2, r2, r1)) return 0;
    }
  }
  // r2 now holds gcd(a, n), so anything but 1 means no inverse exists.
  if (!BN_is_one(r2)) {
    *out_no_inverse = 1;
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNoInverse);
    return 0;
  }
  // -c2·a ≡ 1, so the inverse is n - c2 (reduced when c2 was zero or above n).
  if (!BN_sub(c2, n, c2)) return 0;
  if (BN_is_negative(c2) || BN_ucmp(c2, n) >= 0) {
    if (!BN_nnmod(c2, c2, n, ctx)) return 0;
  }
  return BN_copy(out, c2) != nullptr;
}

BIGNUM* BN_mod_inverse(BIGNUM* out, const BIGNUM* a, const BIGNUM* n, BN_CTX* ctx) {
  BIGNUM* new_out = nullptr;
  if (out == nullptr) {
    new_out = BN_new();
    if (new_out == nullptr) return nullptr;
    out = new_out;
  }
  int ok = 0;
  int no_inverse;
  BIGNUM* a_reduced = nullptr;
  if (a->neg || BN_ucmp(a, n) >= 0) {
    // Reduction works on a copy because the caller's a is const.
    a_reduced = BN_dup(a);
    if (a_reduced == nullptr || !BN_nnmod(a_reduced, a_reduced, n, ctx)) goto err;
    a = a_reduced;
  }
  if (BN_is_odd(n)) {
    if (!BN_mod_inverse_odd(out, &no_inverse, a, n, ctx)) goto err;
  } else if (!bn_mod_inverse_consttime(out, &no_inverse, a, n, ctx)) {
    goto err;
  }
  ok = 1;
err:
  BN_free(a_reduced);
  if (!ok) {
    // Only a result allocated here is freed; the caller keeps its own out on failure.
    BN_free(new_out);
    return nullptr;
  }
  return out;
}

int BN_mod_inverse_blinded(BIGNUM* out, int* out_no_inverse, const BIGNUM* a,
                           const BN_MONT_CTX* mont, BN_CTX* ctx) {
  *out_no_inverse = 0;
  if (BN_is_negative(a) || BN_is_negative(&mont->N) || BN_cmp(a, &mont->N) >= 0) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonInputNotReduced);
    return 0;
  }
  static const uint8_t kDefaultAdditionalData[32] = {0};
  BIGNUM blinding_factor;
  BN_init(&blinding_factor);
  // a^-1 = f·(f·a)^-1: the variable-time inversion only sees f·a·R^-1.
  int ok = 0;
  if (bn_wexpand(&blinding_factor, static_cast<size_t>(mont->N.width)) &&
      bn_rand_range_words(blinding_factor.d, 1, mont->N.d, static_cast<size_t>(mont->N.width),
                          kDefaultAdditionalData)) {
    blinding_factor.width = mont->N.width;
    // The Montgomery factors cancel: the first product is f*a*R^-1, its inverse is f^-1*a^-1*R,
    // and the last product with f leaves a^-1 in ordinary form.
    ok = BN_mod_mul_montgomery(out, &blinding_factor, a, mont, ctx) &&
         BN_mod_inverse_odd(out, out_no_inverse, out, &mont->N, ctx) &&
         BN_mod_mul_montgomery(out, &blinding_factor, out, mont, ctx);
  }
  BN_free(&blinding_factor);
  return ok;
}

// By Fermat, a^(p-2) is the inverse for a prime p and 0 < a < p; with p = 7, 3^5 = 243 = 5.
// Primality is not checked, and for an odd prime a = 0 yields 0 with success.
int bn_mod_inverse_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                         const BN_MONT_CTX* mont_p) {
  BnCtxFrame frame(ctx);
  BIGNUM* p_minus_2 = BN_CTX_get(ctx);
  return p_minus_2 != nullptr && BN_copy(p_minus_2, p) && BN_sub_word(p_minus_2, 2) &&
         BN_mod_exp_mont(out, a, p_minus_2, p, ctx, mont_p);
}

// The exponent p - 2 gives away p, so a secret prime needs the fixed-window exponentiation.
int bn_mod_inverse_secret_prime(BIGNUM* out, const BIGNUM* a, const BIGNUM* p, BN_CTX* ctx,
                                const BN_MONT_CTX* mont_p) {
  BnCtxFrame frame(ctx);
  BIGNUM* p_minus_2 = BN_CTX_get(ctx);
  return p_minus_2 != nullptr && BN_copy(p_minus_2, p) && BN_sub_word(p_minus_2, 2) &&
         BN_mod_exp_mont_consttime(out, a, p_minus_2, p, ctx, mont_p);
}

}  // namespace tazu_lc
