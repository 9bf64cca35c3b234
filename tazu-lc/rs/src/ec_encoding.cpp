// EC key bytes into envelopes and back: SubjectPublicKeyInfo or SEC1 points, RFC 5915
// private keys, and the SEC1 point of an envelope.

#include <base_error/result.hpp>

#include "tazu_lc/bytestring.h"
#include "tazu_lc/err.h"
#include "tazu_lc_rs/cbb.hpp"
#include "tazu_lc_rs/signature.hpp"

namespace tazu_lc_rs::ec {

namespace {

using error::KeyRejected;

// Doubles as the list of supported curves: a nid outside it gives nullptr, which both parsers
// below report as unspecified before they touch the input.
const tazu_lc::EC_GROUP* curve_of_nid(int nid) {
  switch (nid) {
    case tazu_lc::kNidP256:
      return tazu_lc::EC_group_p256();
    case tazu_lc::kNidP224:
      return tazu_lc::EC_group_p224();
    case tazu_lc::kNidSecp256k1:
      return tazu_lc::EC_group_secp256k1();
    case tazu_lc::kNidP384:
      return tazu_lc::EC_group_p384();
    case tazu_lc::kNidP521:
      return tazu_lc::EC_group_p521();
    default:
      return nullptr;
  }
}

// The envelope's key must be on the curve of `nid` and pass the key check.
KeyResult<LcPkey> checked(LcPkey key, int nid) {
  // get0 lends the EC key without adding a reference, so ec_key is valid only while the envelope
  // lives. It is null when the envelope holds another key type.
  const tazu_lc::EC_KEY* ec_key = tazu_lc::EVP_PKEY_get0_EC_KEY(key.get());
  if (ec_key == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  // The curve is compared before the key check, so a sound key on the wrong curve is reported as
  // wrong_algorithm and not as inconsistent_components.
  auto nid_ok = verify_ec_key_nid(ec_key, nid);
  if (!nid_ok) return std::unexpected(nid_ok.error());
  if (tazu_lc::EC_KEY_check_key(ec_key) != 1) {
    return std::unexpected(KeyRejected::inconsistent_components());
  }
  return key;
}

}  // namespace

// Compares the nid of the key's own group with the expected one. A key without a group is an
// unexpected_error, which keeps it apart from a key on a different curve.
base_error::Result<void, error::KeyRejected> verify_ec_key_nid(const tazu_lc::EC_KEY* key,
                                                               int nid) {
  const tazu_lc::EC_GROUP* group = tazu_lc::EC_KEY_get0_group(key);
  if (group == nullptr) return std::unexpected(KeyRejected::unexpected_error());
  if (tazu_lc::EC_GROUP_get_curve_name(group) != nid) {
    return std::unexpected(KeyRejected::wrong_algorithm());
  }
  return {};
}

namespace encoding {

namespace sec1 {

// Builds an envelope from a bare point in stages: decode the point on the curve of nid, put it in
// an EC key, put that in an envelope, then run the same checks as for a parsed envelope.
KeyResult<LcPkey> parse_sec1_public_point(std::span<const uint8_t> bytes, int nid) {
  const tazu_lc::EC_GROUP* group = curve_of_nid(nid);
  if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
  auto point = LcEcPoint::make(tazu_lc::EC_POINT_new(group));
  if (!point) return std::unexpected(KeyRejected::unexpected_error());
  // The bytes say nothing about the curve, so the group decides how they are read. Both point
  // forms decode here: for P-256, 33 bytes compressed or 65 uncompressed.
  if (tazu_lc::EC_POINT_oct2point(group, point->get(), bytes.data(), bytes.size(), nullptr) != 1) {
    return std::unexpected(KeyRejected::invalid_encoding());
  }
  const int point_nid = tazu_lc::EC_GROUP_get_curve_name(group);
  auto ec_key = LcEcKey::make(tazu_lc::EC_KEY_new());
  // The group has to be set before the public key, because the point is only meaningful relative
  // to it.
  if (!ec_key || tazu_lc::EC_KEY_set_group(ec_key->get(), group) != 1) {
    return std::unexpected(KeyRejected::unexpected_error());
  }
  if (tazu_lc::EC_KEY_set_public_key(ec_key->get(), point->get()) != 1) {
    return std::unexpected(KeyRejected::inconsistent_components());
  }
  auto key = LcPkey::make(tazu_lc::EVP_PKEY_new());
  // assign takes over the caller's reference instead of adding one, and does so only on success.
  // Until then ec_key still owns the EC key and frees it on the error path.
  if (!key || tazu_lc::EVP_PKEY_assign_EC_KEY(key->get(), ec_key->get()) != 1) {
    return std::unexpected(KeyRejected::unexpected_error());
  }
  // The envelope now owns the EC key. Without this release both handles would free it.
  ec_key->release();
  auto result = checked(std::move(*key), point_nid);
  // Except for unexpected_error, each rejection by checked is folded into inconsistent_components,
  // so callers of this parser do not see wrong_algorithm from it.
  if (!result && result.error() != KeyRejected::unexpected_error()) {
    return std::unexpected(KeyRejected::inconsistent_components());
  }
  return result;
}

// Writes straight into the caller's buffer and returns the length used. The builder is fixed and
// cannot grow, so a buffer too small for the point ends in an error.
Result<size_t> marshal_sec1_public_point_into_buffer(std::span<uint8_t> buffer, const LcPkey& key,
                                                     bool compressed) {
  auto cbb = cbb::LcCBB::fixed(buffer);
  const tazu_lc::EC_KEY* ec_key = tazu_lc::EVP_PKEY_get0_EC_KEY(key.get());
  // Null is carried through these lookups, so an envelope without an EC key ends in the single
  // failure branch below.
  const tazu_lc::EC_GROUP* group = ec_key == nullptr ? nullptr : tazu_lc::EC_KEY_get0_group(ec_key);
  const tazu_lc::EC_POINT* point =
      ec_key == nullptr ? nullptr : tazu_lc::EC_KEY_get0_public_key(ec_key);
  size_t len = 0;
  if (!cbb || group == nullptr || point == nullptr ||
      tazu_lc::EC_POINT_point2cbb(
          cbb->get(), group, point,
          compressed ? tazu_lc::kPointFormCompressed : tazu_lc::kPointFormUncompressed,
          nullptr) != 1 ||
      tazu_lc::CBB_finish(cbb->get(), nullptr, &len) != 1) {
    tazu_lc::ERR_clear_error();
    return std::unexpected(error::Unspecified{});
  }
  return len;
}

Result<std::vector<uint8_t>> marshal_sec1_public_point(const LcPkey& key, bool compressed) {
  // Rounds bits up to whole bytes. P-521 gives (521 + 7) / 8 = 66, so the hint is 67 bytes
  // compressed and 133 uncompressed. It is only a starting capacity, since this builder can grow.
  const size_t bytes = (evp_pkey::bits(key) + 7) / 8;
  auto cbb = cbb::LcCBB::growable(compressed ? 1 + bytes : 1 + 2 * bytes);
  const tazu_lc::EC_KEY* ec_key = tazu_lc::EVP_PKEY_get0_EC_KEY(key.get());
  const tazu_lc::EC_GROUP* group = ec_key == nullptr ? nullptr : tazu_lc::EC_KEY_get0_group(ec_key);
  const tazu_lc::EC_POINT* point =
      ec_key == nullptr ? nullptr : tazu_lc::EC_KEY_get0_public_key(ec_key);
  if (!cbb || group == nullptr || point == nullptr ||
      tazu_lc::EC_POINT_point2cbb(
          cbb->get(), group, point,
          compressed ? tazu_lc::kPointFormCompressed : tazu_lc::kPointFormUncompressed,
          nullptr) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  // into_vec consumes the builder and copies the bytes out; it gives nullopt for an empty result
  // as well as for a failed finish.
  auto out = std::move(*cbb).into_vec();
  if (!out) return std::unexpected(error::Unspecified{});
  return std::move(*out);
}

}  // namespace sec1

// Accepts either SubjectPublicKeyInfo or a bare SEC1 point. Once the bytes parse as an EC envelope
// the verdict of checked is final: a key on the wrong curve is rejected, not tried again as a
// point.
KeyResult<LcPkey> parse_ec_public_key(std::span<const uint8_t> bytes, int nid) {
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, bytes.data(), bytes.size());
  auto spki = LcPkey::make(tazu_lc::EVP_parse_public_key(&cbs));
  if (spki && tazu_lc::EVP_PKEY_id(spki->get()) == tazu_lc::kEvpPkeyEc) {
    return checked(std::move(*spki), nid);
  }
  spki.reset();  // another key type: released, the bytes are tried as a point
  // Errors queued by the first attempt must not outlast a point that parses.
  tazu_lc::ERR_clear_error();
  return sec1::parse_sec1_public_point(bytes, nid);
}

namespace rfc5915 {

KeyResult<LcPkey> parse_rfc5915_private_key(std::span<const uint8_t> der, int nid) {
  const tazu_lc::EC_GROUP* group = curve_of_nid(nid);
  if (group == nullptr) return std::unexpected(KeyRejected::unspecified());
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, der.data(), der.size());
  // Passing the group lets a key that leaves out its optional curve parameters be read on the
  // curve of nid, while parameters naming another curve make the parse fail.
  auto ec_key = LcEcKey::make(tazu_lc::EC_KEY_parse_private_key(&cbs, group));
  if (!ec_key) return std::unexpected(KeyRejected::unexpected_error());
  auto key = LcPkey::make(tazu_lc::EVP_PKEY_new());
  // set1 adds a reference of its own, so ec_key keeps its share and drops it at return. That is
  // why no release follows, unlike after the assign in parse_sec1_public_point.
  if (!key || tazu_lc::EVP_PKEY_set1_EC_KEY(key->get(), ec_key->get()) != 1) {
    return std::unexpected(KeyRejected::unexpected_error());
  }
  return std::move(*key);
}

}  // namespace rfc5915
}  // namespace encoding
}  // namespace tazu_lc_rs::ec
