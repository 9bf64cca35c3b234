// The ML-DSA encoding table.
#include "crypto/fipsmodule/evp/internal.h"
#include "tazu_lc/pqdsa.h"

namespace tazu_lc {

namespace {

void pqdsa_free(EVP_PKEY *pkey) {
  PQDSA_KEY_free(static_cast<PQDSA_KEY *>(pkey->key));
  pkey->key = nullptr;
}

}  // namespace

// The OID is the arc of the three ML-DSA OIDs (2.16.840.1.101.3.4.3); the full OIDs reach
// this table through PQDSA_find_asn1_by_nid.
const EVP_PKEY_ENCODING_TABLE pqdsa_asn1_meth = {
    kEvpPkeyPqdsa,
    {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x03},
    8,
    "PQ DSA",
    "TAZU-LC PQ DSA method",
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
    pqdsa_free,
};

const EVP_PKEY_ENCODING_TABLE *PQDSA_find_asn1_by_nid(int nid) {
  switch (nid) {
    case kNidMlDsa44:
    case kNidMlDsa65:
    case kNidMlDsa87:
      return &pqdsa_asn1_meth;
    default:
      return nullptr;
  }
}

}  // namespace tazu_lc
