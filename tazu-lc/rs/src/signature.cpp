// Verification records and signing key pairs for RSA, ECDSA and Ed25519.

#include "tazu_lc_rs/signature.hpp"

#include <algorithm>
#include <cstring>

#include "tazu_lc/bytestring.h"
#include "tazu_lc/err.h"
#include "tazu_lc/mem.h"

namespace tazu_lc_rs {

namespace {

// Stands for a bad key, a size out of range and a wrong length alike, so the caller learns that a
// call failed but not why.
error::Unspecified unspecified() { return error::Unspecified{}; }

// Parses PKCS#8; nothing for bytes that are no PKCS#8 key.
std::optional<LcPkey> parse_pkcs8(std::span<const uint8_t> der) {
  // The CBS is a cursor over der and not a copy, so der must stay alive until the parse returns.
  // The parsed key no longer needs it.
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, der.data(), der.size());
  return LcPkey::make(tazu_lc::EVP_parse_private_key(&cbs));
}

}  // namespace

// ---- RSA ------------------------------------------------------------------------------------

namespace rsa {

namespace signature {

// Builds a fresh key from the RSAPublicKey bytes on each call, checks its size against this
// record's limits and only then checks the signature. The message is passed whole; digest_ and
// padding_ choose how it is hashed and padded.
Result<void> RsaParameters::verify_sig(std::span<const uint8_t> public_key,
                                       std::span<const uint8_t> message,
                                       std::span<const uint8_t> signature) const {
  auto rsa = LcRsa::make(tazu_lc::RSA_public_key_from_bytes(public_key.data(), public_key.size()));
  if (!rsa) return std::unexpected(unspecified());
  auto key = LcPkey::make(tazu_lc::EVP_PKEY_new());
  // A successful assign hands the RSA object to the envelope. If it fails, rsa still owns the
  // object and frees it on return, so release must not come before this check.
  if (!key || tazu_lc::EVP_PKEY_assign_RSA(key->get(), rsa->get()) != 1) {
    return std::unexpected(unspecified());
  }
  rsa->release();  // the envelope owns it now
  const size_t bits = evp_pkey::bits(*key);
  // Both limits are inclusive. With limits of 3072 and 8192, a 2048-bit key is refused although
  // its signature may be correct, while keys of exactly 3072 or 8192 bits go on to verification.
  if (bits < min_bits_ || bits > max_bits_) return std::unexpected(unspecified());
  return evp_pkey::verify(*key, message, digest_, padding_ == Padding::Pss, signature);
}

}  // namespace signature

namespace encoding::rfc8017 {

// Works on the RSA object borrowed from the envelope, which keeps owning it. A key of another type
// gives a null pointer here and ends as an error instead of a crash.
Result<std::vector<uint8_t>> encode_public_key_der(const LcPkey& key) {
  const tazu_lc::RSA* rsa = tazu_lc::EVP_PKEY_get0_RSA(key.get());
  uint8_t* der = nullptr;
  size_t len = 0;
  if (rsa == nullptr || tazu_lc::RSA_public_key_to_bytes(&der, &len, rsa) != 1) {
    return std::unexpected(unspecified());
  }
  // The library allocated der, so the bytes are copied into a vector and the original goes back
  // through the library's own free function.
  std::vector<uint8_t> out(der, der + len);
  tazu_lc::OPENSSL_free(der);
  return out;
}

}  // namespace encoding::rfc8017

namespace key {

// The common last step of from_der and from_pkcs8, and usable directly with an envelope. It takes
// the key over, so a refused key is freed on return. Whatever the cause, a refusal here has the
// reason Unspecified.
KeyResult<KeyPair> KeyPair::new_(LcPkey key) {
  const int id = tazu_lc::EVP_PKEY_id(key.get());
  // The PSS key type is let through at this point, but from_pkcs8 stops it earlier because that
  // path accepts the plain RSA type alone.
  if (id != tazu_lc::kEvpPkeyRsa && id != tazu_lc::kEvpPkeyRsaPss) {
    return std::unexpected(error::KeyRejected::unspecified());
  }
  const size_t bits = evp_pkey::bits(key);
  if (bits < 2048 || bits > 8192) return std::unexpected(error::KeyRejected::unspecified());
  // The public half is encoded while key still holds the envelope, because the return statement
  // moves it into the pair.
  auto public_key = encoding::rfc8017::encode_public_key_der(key);
  if (!public_key) return std::unexpected(error::KeyRejected::unspecified());
  return KeyPair(std::move(key), std::move(*public_key));
}

KeyResult<KeyPair> KeyPair::from_der(std::span<const uint8_t> der) {
  tazu_lc::CBS cbs;
  tazu_lc::CBS_init(&cbs, der.data(), der.size());
  auto rsa = LcRsa::make(tazu_lc::RSA_parse_private_key(&cbs));
  if (!rsa) return std::unexpected(error::KeyRejected::unexpected_error());
  auto key = LcPkey::make(tazu_lc::EVP_PKEY_new());
  if (!key) return std::unexpected(error::KeyRejected::unexpected_error());
  if (tazu_lc::EVP_PKEY_assign_RSA(key->get(), rsa->get()) != 1) {
    return std::unexpected(error::KeyRejected::unspecified());
  }
  // The envelope owns the RSA object from here on. Without the release both owners would free it.
  rsa->release();
  return new_(std::move(*key));
}

KeyResult<KeyPair> KeyPair::from_pkcs8(std::span<const uint8_t> der) {
  auto key = parse_pkcs8(der);
  if (!key) return std::unexpected(error::KeyRejected::invalid_encoding());
  // The type is checked before new_ so that a key of another kind reports WrongAlgorithm. In new_
  // the same key would be reported as Unspecified.
  if (tazu_lc::EVP_PKEY_id(key->get()) != tazu_lc::kEvpPkeyRsa) {
    return std::unexpected(error::KeyRejected::wrong_algorithm());
  }
  return new_(std::move(*key));
}

size_t KeyPair::public_modulus_len() const {
  return tazu_lc::RSA_size(tazu_lc::EVP_PKEY_get0_RSA(key_.get()));
}

// An RSA signature is as long as the modulus, so out must have exactly public_modulus_len() bytes:
// 256 for a 2048-bit key, and 255 is refused. On failure out is left unwritten, because the
// signature is made in its own buffer first.
Result<void> KeyPair::sign(const signature::RsaEncoding& encoding, std::span<const uint8_t> message,
                           std::span<uint8_t> out) const {
  const signature::RsaSignatureEncoding& e = encoding.encoding();
  // A wrong output length is the caller's error, reported before any work.
  if (out.size() != public_modulus_len()) return std::unexpected(unspecified());
  auto sig = evp_pkey::sign(key_, message, e.digest, e.padding == Padding::Pss);
  // This second length test protects the copy below, which writes sig->size() bytes into out
  // without looking at its end.
  if (!sig || sig->size() != out.size()) return std::unexpected(unspecified());
  std::copy(sig->begin(), sig->end(), out.begin());
  return {};
}

}  // namespace key
}  // namespace rsa

// ---- ECDSA ----------------------------------------------------------------------------------

namespace ec {

// Gives 0 for a value outside the enumeration. The EC key parser refuses 0 as a curve, so such a
// value ends in an error.
int curve_nid(AlgorithmId id) {
  switch (id) {
    case AlgorithmId::P256:
      return tazu_lc::kNidP256;
    case AlgorithmId::P384:
      return tazu_lc::kNidP384;
    case AlgorithmId::P521:
      return tazu_lc::kNidP521;
    case AlgorithmId::P256K1:
      return tazu_lc::kNidSecp256k1;
  }
  return 0;
}

// Bytes needed for one of r or s. P-521 rounds up: 521 bits are 65 full bytes and one more bit,
// hence 66. The default covers both 256-bit curves, so a new curve of another size needs its own
// case.
size_t scalar_len(AlgorithmId id) {
  switch (id) {
    case AlgorithmId::P384:
      return 48;
    case AlgorithmId::P521:
      return 66;
    default:
      return 32;
  }
}

std::string_view debug_text(AlgorithmId id) {
  switch (id) {
    case AlgorithmId::P256:
      return "ECDSA_P256";
    case AlgorithmId::P384:
      return "ECDSA_P384";
    case AlgorithmId::P521:
      return "ECDSA_P521";
    case AlgorithmId::P256K1:
      return "ECDSA_P256K1";
  }
  return "";
}

namespace signature {

namespace {

// A fixed-form signature (r then s, each `scalar` bytes) as DER.
Result<std::vector<uint8_t>> fixed_to_der(std::span<const uint8_t> sig, size_t scalar) {
  // The exact length makes the split below stay in range. For P-256 scalar is 32, so 64 bytes are
  // required, with r at offsets 0 to 31 and s at 32 to 63.
  if (sig.size() != 2 * scalar) return std::unexpected(unspecified());
  auto r = LcBignum::make(tazu_lc::BN_bin2bn(sig.data(), scalar, nullptr));
  auto s = LcBignum::make(tazu_lc::BN_bin2bn(sig.data() + scalar, scalar, nullptr));
  auto ecdsa_sig = LcEcdsaSig::make(tazu_lc::ECDSA_SIG_new());
  // ECDSA_SIG_set0 takes both numbers only when it succeeds. On any failure r and s remain with
  // their owners, which free them on return.
  if (!r || !s || !ecdsa_sig ||
      tazu_lc::ECDSA_SIG_set0(ecdsa_sig->get(), r->get(), s->get()) != 1) {
    return std::unexpected(unspecified());
  }
  // The signature object now frees r and s, so the two owners must let go.
  r->release();
  s->release();
  uint8_t* der = nullptr;
  size_t len = 0;
  if (tazu_lc::ECDSA_SIG_to_bytes(&der, &len, ecdsa_sig->get()) != 1) {
    return std::unexpected(unspecified());
  }
  std::vector<uint8_t> out(der, der + len);
  tazu_lc::OPENSSL_free(der);
  return out;
}

// r and s of a DER signature, big-endian, each left-padded to `scalar` bytes.
bool der_to_fixed(std::span<const uint8_t> der, size_t scalar,
                  tazu_lc_rs::signature::SignatureValue* out) {
  auto sig = LcEcdsaSig::make(tazu_lc::ECDSA_SIG_from_bytes(der.data(), der.size()));
  if (!sig) return false;
  // These pointers are borrowed from sig and stay valid only while it lives, which is until the
  // function returns.
  const tazu_lc::BIGNUM* parts[2] = {tazu_lc::ECDSA_SIG_get0_r(sig->get()),
                                     tazu_lc::ECDSA_SIG_get0_s(sig->get())};
  for (size_t i = 0; i < 2; i++) {
    // Part i starts at i * scalar, so for P-384 r fills offsets 0 to 47 and s fills 48 to 95. The
    // call fails when a number needs more than scalar bytes, and the caller must then discard out,
    // since r may already be written.
    if (tazu_lc::BN_bn2bin_padded(out->bytes.data() + i * scalar, scalar, parts[i]) != 1) {
      return false;
    }
  }
  out->len = 2 * scalar;
  return true;
}

}  // namespace

// The library checks DER signatures, so a fixed-form one is converted first and a wrong length
// ends the call before the key is looked at. The public key may be a bare point or a
// SubjectPublicKeyInfo, and the detailed reason for refusing it is reduced to Unspecified.
Result<void> EcdsaVerificationAlgorithm::verify_sig(std::span<const uint8_t> public_key,
                                                    std::span<const uint8_t> message,
                                                    std::span<const uint8_t> signature) const {
  // Declared outside the if because der may point into it. Its storage has to last until the
  // verification at the end.
  std::vector<uint8_t> der_storage;
  std::span<const uint8_t> der = signature;
  if (sig_format == SignatureFormat::Fixed) {
    auto converted = fixed_to_der(signature, scalar_len(id));
    if (!converted) return std::unexpected(converted.error());
    der_storage = std::move(*converted);
    der = der_storage;
  }
  auto key = encoding::parse_ec_public_key(public_key, curve_nid(id));
  if (!key) return std::unexpected(unspecified());
  return evp_pkey::verify_with_hook(*key, message, digest, nullptr, der);
}

Result<EcdsaPublicKey> public_key_from_evp_pkey(const LcPkey& key,
                                                const EcdsaVerificationAlgorithm& algorithm) {
  // The false asks for the uncompressed point, which is 65 bytes for P-256: one format byte, then
  // X and Y of 32 bytes each.
  auto point = encoding::sec1::marshal_sec1_public_point(key, false);
  if (!point) return std::unexpected(point.error());
  return EcdsaPublicKey(algorithm, std::move(*point), evp_pkey::share(key));
}

}  // namespace signature

namespace key_pair {

// Both loading paths end here. The curve is compared before the public point is encoded, so a pair
// cannot be built whose key lies on another curve than params names.
KeyResult<EcdsaKeyPair> EcdsaKeyPair::from_evp_pkey(const EcdsaSigningParams& params, LcPkey key) {
  const tazu_lc::EC_KEY* ec_key = tazu_lc::EVP_PKEY_get0_EC_KEY(key.get());
  if (ec_key == nullptr || tazu_lc::EC_KEY_get0_group(ec_key) == nullptr) {
    return std::unexpected(error::KeyRejected::unexpected_error());
  }
  auto nid_ok = verify_ec_key_nid(ec_key, curve_nid(params.algorithm->id));
  if (!nid_ok) return std::unexpected(nid_ok.error());
  // The public key takes its share of the envelope before the return statement moves key into the
  // pair.
  auto public_key = signature::public_key_from_evp_pkey(key, *params.algorithm);
  if (!public_key) return std::unexpected(error::KeyRejected::unexpected_error());
  return EcdsaKeyPair(params, std::move(*public_key), std::move(key));
}

KeyResult<EcdsaKeyPair> EcdsaKeyPair::from_pkcs8(const EcdsaSigningParams& params,
                                                 std::span<const uint8_t> der) {
  auto key = parse_pkcs8(der);
  if (!key) return std::unexpected(error::KeyRejected::invalid_encoding());
  if (tazu_lc::EVP_PKEY_id(key->get()) != tazu_lc::kEvpPkeyEc) {
    return std::unexpected(error::KeyRejected::wrong_algorithm());
  }
  return from_evp_pkey(params, std::move(*key));
}

// Accepts two encodings and tries PKCS#8 first. An EC key found that way is final: if its curve is
// wrong, that refusal is returned and the second form is not tried. Bytes that are no PKCS#8, or
// hold another key type, go on to the RFC 5915 parser.
KeyResult<EcdsaKeyPair> EcdsaKeyPair::from_private_key_der(const EcdsaSigningParams& params,
                                                           std::span<const uint8_t> der) {
  auto key = parse_pkcs8(der);
  if (key && tazu_lc::EVP_PKEY_id(key->get()) == tazu_lc::kEvpPkeyEc) {
    return from_evp_pkey(params, std::move(*key));
  }
  // The first attempt may have left entries in the library's error queue. They are dropped so that
  // they do not surface after the second parse succeeds.
  tazu_lc::ERR_clear_error();
  auto rfc5915 = encoding::rfc5915::parse_rfc5915_private_key(der, curve_nid(params.algorithm->id));
  if (!rfc5915) return std::unexpected(rfc5915.error());
  return from_evp_pkey(params, std::move(*rfc5915));
}

// The library signs in DER, so the fixed form is made from that result instead of being signed
// separately.
Result<tazu_lc_rs::signature::SignatureValue> EcdsaKeyPair::sign(
    std::span<const uint8_t> message) const {
  const signature::EcdsaVerificationAlgorithm& algorithm = *params_.algorithm;
  auto der = evp_pkey::sign_with_hook(key_, message, algorithm.digest, nullptr);
  tazu_lc_rs::signature::SignatureValue out;
  // out.bytes has a fixed size, so the length is checked before the copy below writes into it.
  if (!der || der->size() > out.bytes.size()) return std::unexpected(unspecified());
  if (algorithm.sig_format == SignatureFormat::Asn1) {
    std::copy(der->begin(), der->end(), out.bytes.begin());
    out.len = der->size();
    return out;
  }
  if (!signature::der_to_fixed(*der, scalar_len(algorithm.id), &out)) {
    return std::unexpected(unspecified());
  }
  return out;
}

}  // namespace key_pair
}  // namespace ec

// ---- Ed25519 --------------------------------------------------------------------------------

namespace ed25519 {

// The length alone tells the two key forms apart: exactly 32 bytes are taken as the raw key, and
// anything else must parse as a SubjectPublicKeyInfo.
Result<void> EdDSAParameters::verify_sig(std::span<const uint8_t> public_key,
                                         std::span<const uint8_t> message,
                                         std::span<const uint8_t> signature) const {
  std::optional<LcPkey> key;
  if (public_key.size() == 32) {
    key = LcPkey::make(tazu_lc::EVP_PKEY_new_raw_public_key(tazu_lc::kEvpPkeyEd25519, nullptr,
                                                            public_key.data(), 32));
  } else {
    tazu_lc::CBS cbs;
    tazu_lc::CBS_init(&cbs, public_key.data(), public_key.size());
    key = LcPkey::make(tazu_lc::EVP_parse_public_key(&cbs));
  }
  // A SubjectPublicKeyInfo can hold any key type the library knows, so the type is checked after
  // parsing. This is what keeps an X25519 key out.
  if (!key || tazu_lc::EVP_PKEY_id(key->get()) != tazu_lc::kEvpPkeyEd25519) {
    return std::unexpected(unspecified());
  }
  // No digest is passed because Ed25519 does its own hashing over the whole message.
  return evp_pkey::verify_with_hook(*key, message, nullptr, nullptr, signature);
}

KeyResult<Ed25519KeyPair> Ed25519KeyPair::parse_pkcs8(std::span<const uint8_t> der) {
  // The qualified name is needed: inside this member, plain parse_pkcs8 would find the member
  // itself and not the helper at the top.
  auto key = tazu_lc_rs::parse_pkcs8(der);
  if (!key) return std::unexpected(error::KeyRejected::invalid_encoding());
  if (tazu_lc::EVP_PKEY_id(key->get()) != tazu_lc::kEvpPkeyEd25519) {
    return std::unexpected(error::KeyRejected::wrong_algorithm());
  }
  const size_t bits = evp_pkey::bits(*key);
  if (bits < 253) return std::unexpected(error::KeyRejected::too_small());
  if (bits > 256) return std::unexpected(error::KeyRejected::too_large());
  std::array<uint8_t, 32> public_bytes{};
  size_t len = public_bytes.size();
  if (tazu_lc::EVP_PKEY_get_raw_public_key(key->get(), public_bytes.data(), &len) != 1) {
    return std::unexpected(error::KeyRejected::unspecified());
  }
  // The share is made while *key still owns the envelope. Moving it into the pair first would
  // leave nothing to share.
  Ed25519PublicKey public_key(public_bytes, evp_pkey::share(*key));
  return Ed25519KeyPair(std::move(public_key), std::move(*key));
}

tazu_lc_rs::signature::SignatureValue Ed25519KeyPair::sign(std::span<const uint8_t> message) const {
  auto sig = evp_pkey::sign_with_hook(key_, message, nullptr, nullptr);
  // The return type has no room for an error, so a failed signature goes to invariant_breach. The
  // lines below dereference sig and rely on that call not returning.
  if (!sig || sig->size() != 64) invariant_breach("ED25519 signing failed");
  tazu_lc_rs::signature::SignatureValue out;
  std::copy(sig->begin(), sig->end(), out.bytes.begin());
  out.len = 64;
  return out;
}

}  // namespace ed25519

// ---- Records ----------------------------------------------------------------------------------

namespace signature {

using ec::AlgorithmId;
using ec::SignatureFormat;
using ec::signature::EcdsaVerificationAlgorithm;
using rsa::Padding;
using rsa::signature::RsaParameters;
using rsa::signature::RsaSignatureEncoding;
namespace sha = digest::sha;

// The last two arguments are the inclusive modulus limits in bits that verify_sig compares with
// the key. The quoted text is what fmt() returns, so it should change together with the variable's
// name.
const RsaParameters RSA_PKCS1_2048_8192_SHA256(sha::SHA256, Padding::Pkcs1,
                                               "RSA_PKCS1_2048_8192_SHA256", 2048, 8192);
const RsaParameters RSA_PKCS1_2048_8192_SHA384(sha::SHA384, Padding::Pkcs1,
                                               "RSA_PKCS1_2048_8192_SHA384", 2048, 8192);
const RsaParameters RSA_PKCS1_2048_8192_SHA512(sha::SHA512, Padding::Pkcs1,
                                               "RSA_PKCS1_2048_8192_SHA512", 2048, 8192);
const RsaParameters RSA_PKCS1_3072_8192_SHA384(sha::SHA384, Padding::Pkcs1,
                                               "RSA_PKCS1_3072_8192_SHA384", 3072, 8192);
const RsaParameters RSA_PSS_2048_8192_SHA256(sha::SHA256, Padding::Pss, "RSA_PSS_2048_8192_SHA256",
                                             2048, 8192);
const RsaParameters RSA_PSS_2048_8192_SHA384(sha::SHA384, Padding::Pss, "RSA_PSS_2048_8192_SHA384",
                                             2048, 8192);
const RsaParameters RSA_PSS_2048_8192_SHA512(sha::SHA512, Padding::Pss, "RSA_PSS_2048_8192_SHA512",
                                             2048, 8192);

// The signing records carry no modulus limits, because KeyPair::new_ has already held every pair
// to 2048 to 8192 bits.
const RsaSignatureEncoding RSA_PSS_SHA256(sha::SHA256, Padding::Pss, "RSA_PSS_SHA256");
const RsaSignatureEncoding RSA_PSS_SHA384(sha::SHA384, Padding::Pss, "RSA_PSS_SHA384");
const RsaSignatureEncoding RSA_PSS_SHA512(sha::SHA512, Padding::Pss, "RSA_PSS_SHA512");
const RsaSignatureEncoding RSA_PKCS1_SHA256(sha::SHA256, Padding::Pkcs1, "RSA_PKCS1_SHA256");
const RsaSignatureEncoding RSA_PKCS1_SHA384(sha::SHA384, Padding::Pkcs1, "RSA_PKCS1_SHA384");
const RsaSignatureEncoding RSA_PKCS1_SHA512(sha::SHA512, Padding::Pkcs1, "RSA_PKCS1_SHA512");

// Pastes curve and bits into the variable name, the enumerator, the digest and the text. (P384,
// 256) defines ECDSA_P384_SHA256_ASN1 with AlgorithmId::P384, sha::SHA256 and a text naming
// ECDSA_P384 and SHA256.
#define TAZU_LC_RS_ECDSA(curve, bits)                                        \
  const EcdsaVerificationAlgorithm ECDSA_##curve##_SHA##bits##_ASN1(         \
      AlgorithmId::curve, sha::SHA##bits, SignatureFormat::Asn1,             \
      "EcdsaVerificationAlgorithm { id: ECDSA_" #curve ", digest: SHA" #bits \
      ", sig_format: ASN1 }");
TAZU_LC_RS_ECDSA(P256, 256)
TAZU_LC_RS_ECDSA(P256, 384)
TAZU_LC_RS_ECDSA(P384, 256)
TAZU_LC_RS_ECDSA(P384, 384)
TAZU_LC_RS_ECDSA(P521, 256)
TAZU_LC_RS_ECDSA(P521, 384)
TAZU_LC_RS_ECDSA(P521, 512)
#undef TAZU_LC_RS_ECDSA

const ec::EcdsaSigningParams ECDSA_P256_SHA256_ASN1_SIGNING{&ECDSA_P256_SHA256_ASN1};
// Holds the address of the verification record, which supplies the curve, the digest and the
// format for signing too. The record must therefore outlive the params, as these namespace-scope
// objects do.
const ec::EcdsaSigningParams ECDSA_P384_SHA384_ASN1_SIGNING{&ECDSA_P384_SHA384_ASN1};
const ec::EcdsaSigningParams ECDSA_P521_SHA512_ASN1_SIGNING{&ECDSA_P521_SHA512_ASN1};

const ed25519::EdDSAParameters ED25519;

}  // namespace signature
}  // namespace tazu_lc_rs
