// The DH key record and the operations the DH sources share.
#pragma once

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/dh.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

struct DH {
  BIGNUM* p;
  BIGNUM* g;
  BIGNUM* q;
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  unsigned priv_length;
  // Guards mont_p, built on first use and then only read until the parameters change.
  CRYPTO_MUTEX method_mont_p_lock;
  BN_MONT_CTX* method_mont_p;
  CRYPTO_REFCOUNT references;
};

// p odd, not negative, at most kDhMaxModulusBits; q (when present) not negative and not
// above p; g in [1, p). Else (5, 107).
int dh_check_params_fast(const DH* dh) TAZULC_EXPORT(dh_check_params_fast);
int dh_compute_key_padded_no_self_test(uint8_t* out, const BIGNUM* peers_key, DH* dh)
    TAZULC_EXPORT(dh_compute_key_padded_no_self_test);
// Drops the cached Montgomery context (the parameters changed).
void dh_invalidate_mont(DH* dh) TAZULC_EXPORT(dh_invalidate_mont);

}  // namespace tazu_lc
