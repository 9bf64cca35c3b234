// Safe-prime DH parameters.

#include "crypto/fipsmodule/dh/internal.h"

namespace tazu_lc {

int DH_generate_parameters_ex(DH* dh, int prime_bits, int generator, BN_GENCB* cb) {
  if (prime_bits < 1 || prime_bits > static_cast<int>(kDhMaxModulusBits)) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonModulusTooLarge);
    return 0;
  }
  if (generator <= 1) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBadGenerator);
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBnLib);
    return 0;
  }
  // p = 2h + 1 with h prime, in the progression that makes the generator fit: p ≡ 11
  // (mod 24) for 2, p ≡ 3 (mod 10) for 5, else odd. The new numbers replace the key's
  // only when everything worked, so a failed or stopped run leaves it as it was.
  BN_ULONG add_word = 2, rem_word = 1;
  if (generator == kDhGenerator2) {
    add_word = 24;
    rem_word = 11;
  } else if (generator == kDhGenerator5) {
    add_word = 10;
    rem_word = 3;
  }
  UniqueBignum p(BN_new()), g(BN_new()), add(BN_new()), rem(BN_new());
  const bool ok = p != nullptr && g != nullptr && add != nullptr && rem != nullptr &&
                  BN_set_word(add.get(), add_word) && BN_set_word(rem.get(), rem_word) &&
                  BN_generate_prime_ex(p.get(), prime_bits, 1, add.get(), rem.get(), cb) &&
                  BN_GENCB_call(cb, 3, 0) && BN_set_word(g.get(), static_cast<BN_ULONG>(generator));
  if (!ok) {
    OPENSSL_PUT_ERROR(kErrLibDh, kDhReasonBnLib);
    return 0;
  }
  // New parameters have no subgroup order, and the old one's Montgomery context is gone.
  BN_free(dh->q);
  dh->q = nullptr;
  return DH_set0_pqg(dh, p.release(), nullptr, g.release());
}

}  // namespace tazu_lc
