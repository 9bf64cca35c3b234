// The HKDF operation table.
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

void fill_hkdf(EVP_PKEY_OP_TABLE *t) {
  *t = EVP_PKEY_OP_TABLE{};
  t->pkey_id = kEvpPkeyHkdf;
}

}  // namespace

TAZULC_DEFINE_PKEY_METH(EVP_PKEY_hkdf_pkey_meth, fill_hkdf)

}  // namespace tazu_lc
