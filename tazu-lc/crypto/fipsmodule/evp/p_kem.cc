// The KEM operation table.
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

void fill_kem(EVP_PKEY_OP_TABLE *t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyKem;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_kem_pkey_meth, fill_kem)

}  // namespace tazu_lc
