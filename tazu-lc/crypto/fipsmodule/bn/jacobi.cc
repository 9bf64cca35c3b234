// The Jacobi symbol (a/b) for odd positive b (variable time: public values only).

#include "crypto/fipsmodule/bn/internal.h"

namespace tazu_lc {

int bn_jacobi(const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  // (2/b) by b mod 8; the even entries are never used.
  static const int tab[8] = {0, 1, 0, -1, 0, -1, 0, 1};
  if (!BN_is_odd(b)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonEvenModulus);
    return -2;
  }
  if (BN_is_negative(b)) {
    OPENSSL_PUT_ERROR(kErrLibBn, kBnReasonNegativeNumber);
    return -2;
  }
  BnCtxFrame frame(ctx);
  BIGNUM* A = BN_CTX_get(ctx);
  BIGNUM* B = BN_CTX_get(ctx);
  if (B == nullptr || !BN_copy(A, a) || !BN_copy(B, b)) return -2;
  int ret = 1;
  while (!BN_is_zero(A)) {
    int i = 0;
    while (!BN_is_bit_set(A, i)) i++;
    if (!BN_rshift(A, A, i)) return -2;
    if (i & 1) ret *= tab[B->d[0] & 7];
    // Quadratic reciprocity: negate when both are 3 mod 4.
    if ((A->neg ? ~A->d[0] : A->d[0]) & B->d[0] & 2) ret = -ret;
    if (!BN_nnmod(B, B, A, ctx)) return -2;
    BIGNUM* tmp = A;
    A = B;
    B = tmp;
    tmp->neg = 0;
  }
  return BN_is_one(B) ? ret : 0;
}

}  // namespace tazu_lc
