// The DSA key record and the operations the DSA sources share.
#pragma once

#include "crypto/fipsmodule/bn/internal.h"
#include "tazu_lc/dsa.h"
#include "tazu_lc/stack.h"
#include "tazu_lc/thread.h"

namespace tazu_lc {

struct DSA {
  BIGNUM* p;
  BIGNUM* q;
  BIGNUM* g;
  BIGNUM* pub_key;
  BIGNUM* priv_key;
  // Guards the two Montgomery contexts, built on first use and then only read.
  CRYPTO_MUTEX method_mont_lock;
  BN_MONT_CTX* method_mont_p;
  BN_MONT_CTX* method_mont_q;
  CRYPTO_REFCOUNT references;
  CRYPTO_EX_SLOTS ex_data;
};

// The components are present and consistent: (10, 101) absent, (10, 107) out of range,
// (10, 100) q not 160, 224 or 256 bits, (10, 102) p over kDsaMaxModulusBits.
int dsa_check_key(const DSA* dsa) TAZULC_EXPORT(dsa_check_key);

// p, q (160, 224 or 256 bits) and g from `bits` and the digest (at most 32 bytes of
// output); a given seed must hold at least the digest's length. The counter and h of the
// result go to the outputs given. A failed or stopped run leaves the key as it was.
int dsa_internal_paramgen(DSA* dsa, unsigned bits, const EVP_MD* md, const uint8_t* seed,
                          size_t seed_len, int* out_counter, unsigned long* out_h, BN_GENCB* cb)
    TAZULC_EXPORT(dsa_internal_paramgen);

}  // namespace tazu_lc
