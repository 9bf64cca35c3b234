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
  // Validate the peer's point as a public key: on the curve, finite, coordinates in range.
  EC_KEY* peer_key = EC_KEY_new();
  if (peer_key == nullptr) return 0;
  if (!EC_KEY_set_group(peer_key, g) || !EC_KEY_set_public_key(peer_key, peer) ||
      !EC_KEY_check_fips(peer_key)) {
    TAZULC_PUT_ERROR(kErrLibEc, kEcReasonPublicKeyValidationFailed);
    EC_KEY_free(peer_key);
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
  EC_KEY_free(peer_key);
  return ok;
}

}  // namespace tazu_lc
