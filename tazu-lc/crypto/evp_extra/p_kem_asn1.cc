// The KEM encoding table.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/kem.h"

namespace tazu_lc {

namespace {

void kem_free(EVP_PKEY *pkey) {
  KEM_KEY_free(static_cast<KEM_KEY *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

// The OID bytes are all FF: no well-formed OID matches them.
const EVP_PKEY_ENCODING_TABLE kem_asn1_meth = {
    kEvpPkeyKem,
    {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
    11,
    "KEM",
    "TAZU-LC KEM method",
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
    kem_free,
};

}  // namespace tazu_lc
