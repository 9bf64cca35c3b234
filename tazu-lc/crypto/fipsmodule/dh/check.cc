// The check of a peer's public value.

#include "crypto/fipsmodule/dh/internal.h"

namespace tazu_lc {

int DH_check_pub_key(const DH* dh, const BIGNUM* pub_key, int* out_flags) {
  *out_flags = 0;
  if (!dh_check_params_fast(dh)) return 0;
  ScopedBnCtx ctx;
  if (ctx.get() == nullptr) return 0;
  BnCtxFrame frame(ctx.get());
  BIGNUM* tmp = BN_CTX_get(ctx.get());
  if (tmp == nullptr) return 0;
  // y ≤ 1 (0 and negative values too).
  if (BN_cmp(pub_key, BN_value_one()) <= 0) *out_flags |= kDhCheckPubKeyTooSmall;
  // y ≥ p - 1.
  if (!BN_copy(tmp, dh->p) || !BN_sub_word(tmp, 1)) return 0;
  if (BN_cmp(pub_key, tmp) >= 0) *out_flags |= kDhCheckPubKeyTooLarge;
  if (dh->q != nullptr) {
    // y^q mod p must be 1. A y outside [0, p) is reduced first, so that its verdict comes
    // out like the others' rather than as a failure of the exponentiation.
    const BIGNUM* y = pub_key;
    if (BN_is_negative(pub_key) || BN_ucmp(pub_key, dh->p) >= 0) {
      if (!BN_nnmod(tmp, pub_key, dh->p, ctx.get())) return 0;
      y = tmp;
    }
    if (!BN_mod_exp_mont(tmp, y, dh->q, dh->p, ctx.get(), nullptr)) return 0;
    if (!BN_is_one(tmp)) *out_flags |= kDhCheckPubKeyInvalid;
  }
  return 1;
}

}  // namespace tazu_lc
