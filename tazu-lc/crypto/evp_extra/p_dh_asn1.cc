// The DH encoding table.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/dh.h"

namespace tazu_lc {

namespace {

void int_dh_free(EVP_PKEY *pkey) {
  DH_free(static_cast<DH *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

const EVP_PKEY_ENCODING_TABLE dh_asn1_meth = {
    kEvpPkeyDh,
    {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x03, 0x01},
    9,
    "DH",
    "OpenSSL PKCS#3 DH method",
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
    int_dh_free,
};

}  // namespace tazu_lc
