// Elliptic-curve Diffie-Hellman: the x coordinate of d * peer, no key derivation.

#include <cstring>

#include "crypto/fipsmodule/ec/internal.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc {

int ECDH_compute_shared_secret(uint8_t* out, size_t* out_len, const EC_POINT* peer,
                               const EC_KEY* priv_key) {
  if (priv_key->priv_key == nullptr) {
    TAZULC_PUT_ERROR(kErrLibEcdh, kEcdhReasonNoPrivateValue);
    return 0;
  }
  const EC_GROUP* g = priv_key->group;
  if (EC_GROUP_cmp(g, peer->group, nullptr) != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonIncompatibleObjects);
    return 0;
  }
  // Validate the peer's point as a public key, as EC_KEY_check_fips does for a key without
  // a private part, but on the point itself rather than on a key object made for it on
  // every call: finite and on the curve. (Its coordinates are field elements, reduced by
  // construction, so they are in range.)
  int reason = 0;
  if (ec_point_is_at_infinity(g, &peer->raw)) {
    reason = kEcReasonPointAtInfinity;
  } else if (!ec_GFp_simple_is_on_curve(g, &peer->raw)) {
    reason = kEcReasonPointIsNotOnCurve;
  }
  if (reason != 0) {
    TAZULC_PUT_ERROR(kErrLibEc, reason);
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPublicKeyValidationFailed);
    return 0;
  }
  EC_JACOBIAN_POINT shared;
  uint8_t buf[EC_MAX_BYTES];
  size_t len = 0;
  int ok = ec_point_mul_scalar(g, &shared, &peer->raw, &priv_key->priv_key->scalar) &&
           ec_get_x_coordinate_as_bytes(g, buf, &len, *out_len, &shared);
  if (!ok) {
    TAZULC_PUT_ERROR(kErrLibEcdh, kEcdhReasonPointArithmeticFailure);
  } else {
    std::memcpy(out, buf, len);
    *out_len = len;
  }
  OPENSSL_cleanse(&shared, sizeof(shared));
  OPENSSL_cleanse(buf, sizeof(buf));
  return ok;
}

}  // namespace tazu_lc
