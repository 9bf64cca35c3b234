// The ML-DSA operation table.
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

void fill_pqdsa(EVP_PKEY_OP_TABLE *t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyPqdsa;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_pqdsa_pkey_meth, fill_pqdsa)

}  // namespace tazu_lc
