// The DSA encoding table.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/dsa.h"

namespace tazu_lc {

namespace {

void int_dsa_free(EVP_PKEY *pkey) {
  DSA_free(static_cast<DSA *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE dsa_asn1_meth = {
    kEvpPkeyDsa,
    {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01},
    7,
    "DSA",
    "OpenSSL DSA method",
    nullptr /* pub_decode */,
    nullptr /* pub_encode */,
    nullptr /* pub_cmp */,
    nullptr /* priv_decode */,
    nullptr /* priv_encode */,
    nullptr /* priv_encode_v2 */,
    nullptr /* set_priv_raw */,
    nullptr /* set_pub_raw */,
    nullptr /* get_priv_raw */,
    nullptr /* get_pub_raw */,
    nullptr /* pkey_opaque */,
    nullptr /* pkey_size */,
    nullptr /* pkey_bits */,
    nullptr /* param_missing */,
    nullptr /* param_copy */,
    nullptr /* param_cmp */,
    int_dsa_free,
};

}  // namespace tazu_lc
