// The DSA operation table.
#include "crypto/fipsmodule/evp/internal.h"

namespace tazu_lc {

namespace {

constexpr EVP_PKEY_OP_TABLE make_table() {
  EVP_PKEY_OP_TABLE t{};
  t.pkey_id = kEvpPkeyDsa;
  return t;
}

}  // namespace

const EVP_PKEY_OP_TABLE dsa_pkey_meth = make_table();

}  // namespace tazu_lc
