// Signature algorithms and signing keys: the fifteen verification records the certificate
// verifier uses (RSA PKCS#1 and PSS, ECDSA in DER form, Ed25519), the RSA signing encodings,
// and RSA, ECDSA and Ed25519 key pairs loaded from DER.
#pragma once

#include <array>
#include <base_error/result.hpp>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tazu_lc_rs/digest.hpp"
#include "tazu_lc_rs/error.hpp"
#include "tazu_lc_rs/evp_pkey.hpp"

namespace tazu_lc_rs {

template <class T>
using KeyResult = base_error::Result<T, error::KeyRejected>;

namespace signature {

class VerificationAlgorithm {
 public:
  virtual std::string_view fmt() const = 0;
  virtual Result<void> verify_sig(std::span<const uint8_t> public_key,
                                  std::span<const uint8_t> message,
                                  std::span<const uint8_t> signature) const = 0;

 protected:
  constexpr VerificationAlgorithm() = default;
  ~VerificationAlgorithm() = default;
};

// A produced signature: the first `len` bytes.
struct SignatureValue {
  static constexpr size_t kMaxLen = 4627;
  std::array<uint8_t, kMaxLen> bytes{};
  size_t len = 0;
  std::span<const uint8_t> as_ref() const { return {bytes.data(), len}; }
};

}  // namespace signature

namespace rsa {

enum class Padding { Pkcs1, Pss };

namespace signature {

class RsaParameters final : public tazu_lc_rs::signature::VerificationAlgorithm {
 public:
  constexpr RsaParameters(const digest::DigestAlgorithm& digest, Padding padding,
                          std::string_view name, uint32_t min_bits, uint32_t max_bits)
      : digest_(&digest),
        padding_(padding),
        name_(name),
        min_bits_(min_bits),
        max_bits_(max_bits) {}
  std::string_view fmt() const override { return name_; }
  // The public key is a PKCS#1 RSAPublicKey; its modulus must have min..max bits.
  Result<void> verify_sig(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                          std::span<const uint8_t> signature) const override;

 private:
  const digest::DigestAlgorithm* digest_;
  Padding padding_;
  std::string_view name_;
  uint32_t min_bits_;
  uint32_t max_bits_;
};

struct RsaSignatureEncoding;

class RsaEncoding {
 public:
  virtual const RsaSignatureEncoding& encoding() const = 0;

 protected:
  constexpr RsaEncoding() = default;
  ~RsaEncoding() = default;
};

struct RsaSignatureEncoding final : RsaEncoding {
  constexpr RsaSignatureEncoding(const digest::DigestAlgorithm& d, Padding p, std::string_view n)
      : digest(&d), padding(p), name(n) {}
  const RsaSignatureEncoding& encoding() const override { return *this; }
  const digest::DigestAlgorithm* digest;
  Padding padding;
  std::string_view name;
};

}  // namespace signature

namespace key {

class KeyPair {
 public:
  // A PKCS#1 RSAPrivateKey.
  static KeyResult<KeyPair> from_der(std::span<const uint8_t> der);
  // A PKCS#8 PrivateKeyInfo of an RSA key (RSA-PSS keys are refused).
  static KeyResult<KeyPair> from_pkcs8(std::span<const uint8_t> der);
  // Takes the envelope over; it is released on refusal. (`new`, a C++ keyword, as `new_`.)
  static KeyResult<KeyPair> new_(LcPkey key);

  // The signature length in bytes.
  size_t public_modulus_len() const;
  // The PKCS#1 RSAPublicKey.
  std::span<const uint8_t> public_key() const { return public_key_; }
  // Signs into `out`, whose length must be the signature length.
  Result<void> sign(const signature::RsaEncoding& encoding, std::span<const uint8_t> message,
                    std::span<uint8_t> out) const;
  const LcPkey& evp_pkey() const { return key_; }

 private:
  KeyPair(LcPkey key, std::vector<uint8_t> public_key)
      : key_(std::move(key)), public_key_(std::move(public_key)) {}
  LcPkey key_;
  std::vector<uint8_t> public_key_;
};

}  // namespace key

namespace encoding::rfc8017 {
Result<std::vector<uint8_t>> encode_public_key_der(const LcPkey& key);
}  // namespace encoding::rfc8017

}  // namespace rsa

namespace ec {

enum class AlgorithmId { P256, P384, P521, P256K1 };
enum class SignatureFormat { Asn1, Fixed };

int curve_nid(AlgorithmId id);
size_t scalar_len(AlgorithmId id);
// "ECDSA_P256", "ECDSA_P384", "ECDSA_P521", "ECDSA_P256K1".
std::string_view debug_text(AlgorithmId id);

namespace signature {

class EcdsaVerificationAlgorithm final : public tazu_lc_rs::signature::VerificationAlgorithm {
 public:
  constexpr EcdsaVerificationAlgorithm(AlgorithmId id, const digest::DigestAlgorithm& digest,
                                       SignatureFormat sig_format, std::string_view debug)
      : id(id), digest(&digest), sig_format(sig_format), debug_(debug) {}
  // "EcdsaVerificationAlgorithm { id: ..., digest: ..., sig_format: ... }".
  std::string_view fmt() const override { return debug_; }
  // The public key is a SubjectPublicKeyInfo or a SEC1 point on the record's curve.
  Result<void> verify_sig(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                          std::span<const uint8_t> signature) const override;

  AlgorithmId id;
  const digest::DigestAlgorithm* digest;
  SignatureFormat sig_format;

 private:
  std::string_view debug_;
};

// The uncompressed point and a second reference to the key pair's envelope.
class EcdsaPublicKey {
 public:
  EcdsaPublicKey(const EcdsaVerificationAlgorithm& algorithm, std::vector<uint8_t> point,
                 LcPkey key)
      : algorithm_(&algorithm), point_(std::move(point)), key_(std::move(key)) {}
  std::span<const uint8_t> as_ref() const { return point_; }
  const EcdsaVerificationAlgorithm& algorithm() const { return *algorithm_; }

 private:
  const EcdsaVerificationAlgorithm* algorithm_;
  std::vector<uint8_t> point_;
  LcPkey key_;
};

Result<EcdsaPublicKey> public_key_from_evp_pkey(const LcPkey& key,
                                                const EcdsaVerificationAlgorithm& algorithm);

}  // namespace signature

struct EcdsaSigningParams {
  const signature::EcdsaVerificationAlgorithm* algorithm;
};

namespace key_pair {

class EcdsaKeyPair {
 public:
  static KeyResult<EcdsaKeyPair> from_pkcs8(const EcdsaSigningParams& params,
                                            std::span<const uint8_t> der);
  // PKCS#8, or an RFC 5915 ECPrivateKey on the record's curve.
  static KeyResult<EcdsaKeyPair> from_private_key_der(const EcdsaSigningParams& params,
                                                      std::span<const uint8_t> der);
  const signature::EcdsaPublicKey& public_key() const { return public_key_; }
  Result<tazu_lc_rs::signature::SignatureValue> sign(std::span<const uint8_t> message) const;
  const LcPkey& evp_pkey() const { return key_; }

 private:
  EcdsaKeyPair(const EcdsaSigningParams& params, signature::EcdsaPublicKey public_key, LcPkey key)
      : params_(params), public_key_(std::move(public_key)), key_(std::move(key)) {}
  static KeyResult<EcdsaKeyPair> from_evp_pkey(const EcdsaSigningParams& params, LcPkey key);
  EcdsaSigningParams params_;
  signature::EcdsaPublicKey public_key_;
  LcPkey key_;
};

}  // namespace key_pair

// The key's curve must be the one of `nid`.
base_error::Result<void, error::KeyRejected> verify_ec_key_nid(const tazu_lc::EC_KEY* key, int nid);

namespace encoding {

// A SubjectPublicKeyInfo or a bare SEC1 point on the curve of `nid`, checked.
KeyResult<LcPkey> parse_ec_public_key(std::span<const uint8_t> bytes, int nid);

namespace sec1 {
KeyResult<LcPkey> parse_sec1_public_point(std::span<const uint8_t> bytes, int nid);
Result<std::vector<uint8_t>> marshal_sec1_public_point(const LcPkey& key, bool compressed);
Result<size_t> marshal_sec1_public_point_into_buffer(std::span<uint8_t> buffer, const LcPkey& key,
                                                     bool compressed);
}  // namespace sec1

namespace rfc5915 {
KeyResult<LcPkey> parse_rfc5915_private_key(std::span<const uint8_t> der, int nid);
}  // namespace rfc5915

}  // namespace encoding
}  // namespace ec

namespace ed25519 {

class EdDSAParameters final : public tazu_lc_rs::signature::VerificationAlgorithm {
 public:
  constexpr EdDSAParameters() = default;
  std::string_view fmt() const override { return "EdDSAParameters"; }
  // 32 raw bytes, or an Ed25519 SubjectPublicKeyInfo.
  Result<void> verify_sig(std::span<const uint8_t> public_key, std::span<const uint8_t> message,
                          std::span<const uint8_t> signature) const override;
};

class Ed25519PublicKey {
 public:
  Ed25519PublicKey(const std::array<uint8_t, 32>& bytes, LcPkey key)
      : bytes_(bytes), key_(std::move(key)) {}
  std::span<const uint8_t> as_ref() const { return bytes_; }

 private:
  std::array<uint8_t, 32> bytes_;
  LcPkey key_;
};

class Ed25519KeyPair {
 public:
  static KeyResult<Ed25519KeyPair> parse_pkcs8(std::span<const uint8_t> der);
  const Ed25519PublicKey& public_key() const { return public_key_; }
  tazu_lc_rs::signature::SignatureValue sign(std::span<const uint8_t> message) const;

 private:
  Ed25519KeyPair(Ed25519PublicKey public_key, LcPkey key)
      : public_key_(std::move(public_key)), key_(std::move(key)) {}
  Ed25519PublicKey public_key_;
  LcPkey key_;
};

}  // namespace ed25519

namespace signature {

extern const rsa::signature::RsaParameters RSA_PKCS1_2048_8192_SHA256;
extern const rsa::signature::RsaParameters RSA_PKCS1_2048_8192_SHA384;
extern const rsa::signature::RsaParameters RSA_PKCS1_2048_8192_SHA512;
extern const rsa::signature::RsaParameters RSA_PKCS1_3072_8192_SHA384;
extern const rsa::signature::RsaParameters RSA_PSS_2048_8192_SHA256;
extern const rsa::signature::RsaParameters RSA_PSS_2048_8192_SHA384;
extern const rsa::signature::RsaParameters RSA_PSS_2048_8192_SHA512;

extern const rsa::signature::RsaSignatureEncoding RSA_PSS_SHA256;
extern const rsa::signature::RsaSignatureEncoding RSA_PSS_SHA384;
extern const rsa::signature::RsaSignatureEncoding RSA_PSS_SHA512;
extern const rsa::signature::RsaSignatureEncoding RSA_PKCS1_SHA256;
extern const rsa::signature::RsaSignatureEncoding RSA_PKCS1_SHA384;
extern const rsa::signature::RsaSignatureEncoding RSA_PKCS1_SHA512;

extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P256_SHA256_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P256_SHA384_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P384_SHA256_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P384_SHA384_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P521_SHA256_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P521_SHA384_ASN1;
extern const ec::signature::EcdsaVerificationAlgorithm ECDSA_P521_SHA512_ASN1;

extern const ec::EcdsaSigningParams ECDSA_P256_SHA256_ASN1_SIGNING;
extern const ec::EcdsaSigningParams ECDSA_P384_SHA384_ASN1_SIGNING;
extern const ec::EcdsaSigningParams ECDSA_P521_SHA512_ASN1_SIGNING;

extern const ed25519::EdDSAParameters ED25519;

}  // namespace signature
}  // namespace tazu_lc_rs
