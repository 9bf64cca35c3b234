// Helpers of the public-key layer's tests: owners, the newest error with its source unit,
// DER in and out of envelopes, and keys made by OpenSSL (the oracle).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/fipsmodule/evp/internal.h"
#include "digest_vectors.h"
#include "tazu_lc/ec.h"
#include "tazu_lc/err.h"
#include "tazu_lc/evp.h"
#include "tazu_lc/mem.h"
#include "tazu_lc/rsa.h"

namespace tazu_lc {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// A digest context that is cleaned up with the test.
struct MdCtx {
  EVP_MD_CTX ctx;
  MdCtx() { EVP_MD_CTX_init(&ctx); }
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx); }
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  EVP_MD_CTX* get() { return &ctx; }
};

// The newest error: library, reason, source unit (as recorded: the path below the library's
// folder without extension) and data.
struct LastError {
  int lib = 0;
  int reason = 0;
  std::string unit;
  std::string data;
};

inline LastError last_error() {
  const char* file = nullptr;
  const char* data = nullptr;
  int line = 0;
  const uint32_t e = ERR_peek_last_error_line_data(&file, &line, &data);
  LastError out;
  out.lib = err_get_lib(e);
  out.reason = err_get_reason(e);
  if (file != nullptr) out.unit = file;
  if (data != nullptr) out.data = data;
  return out;
}

// Expects the newest error to be library 6 with `reason` from `unit`, then clears the queue.
#define EXPECT_EVP_ERROR(reason_, unit_)                     \
  do {                                                       \
    const ::tazu_lc::LastError e_ = ::tazu_lc::last_error(); \
    EXPECT_EQ(e_.lib, ::tazu_lc::kErrLibEvp);                \
    EXPECT_EQ(e_.reason, (reason_));                         \
    EXPECT_EQ(e_.unit, (unit_));                             \
    ::tazu_lc::ERR_clear_error();                            \
  } while (0)

// DER element with a short or long length.
inline Bytes tlv(uint8_t tag, const Bytes& contents) {
  Bytes out = {tag};
  const size_t n = contents.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The privateKey OCTET STRING's contents of a PKCS#8 structure.
inline Bytes pkcs8_private_key(const Bytes& der) {
  CBS cbs, seq, alg, key;
  uint64_t version;
  CBS_init(&cbs, der.data(), der.size());
  if (!CBS_get_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE) || !CBS_get_asn1_uint64(&seq, &version) ||
      !CBS_get_asn1(&seq, &alg, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&seq, &key, CBS_ASN1_OCTETSTRING)) {
    return {};
  }
  return Bytes(CBS_data(&key), CBS_data(&key) + CBS_len(&key));
}

// A file of the packaged vectors (path below the vector folder) as bytes; empty when absent.
inline Bytes packaged_file(const std::string& relative) {
  std::ifstream in(packaged_vectors_dir() + "/" + relative, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline PkeyPtr parse_spki(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PkeyPtr key(EVP_parse_public_key(&cbs));
  if (key != nullptr && CBS_len(&cbs) != 0) return nullptr;
  return key;
}

inline PkeyPtr parse_pkcs8(const Bytes& der) {
  CBS cbs;
  CBS_init(&cbs, der.data(), der.size());
  PkeyPtr key(EVP_parse_private_key(&cbs));
  if (key != nullptr && CBS_len(&cbs) != 0) return nullptr;
  return key;
}

// DER through one of the EVP_marshal_* writers; empty on failure.
inline Bytes marshal(int (*writer)(CBB*, const EVP_PKEY*), const EVP_PKEY* key) {
  CBB cbb;
  uint8_t* der = nullptr;
  size_t der_len = 0;
  if (!CBB_init(&cbb, 0) || !writer(&cbb, key) || !CBB_finish(&cbb, &der, &der_len)) {
    CBB_cleanup(&cbb);
    return {};
  }
  Bytes out(der, der + der_len);
  (OPENSSL_free)(der);
  return out;
}

inline Bytes spki_of(const EVP_PKEY* key) { return marshal(EVP_marshal_public_key, key); }
inline Bytes pkcs8_of(const EVP_PKEY* key) { return marshal(EVP_marshal_private_key, key); }

// A fresh key of the given type and (EC) curve through our key generation.
PkeyPtr generate_key(int type, int curve_nid = 0);

// Keys made by OpenSSL, as DER: an RSA key of `bits`, an EC key on the curve named by
// OpenSSL's group name ("P-256"...), Ed25519 and X25519 keys.
struct OpenSslKey {
  Bytes spki;
  Bytes pkcs8;
};
OpenSslKey openssl_rsa(int bits);
OpenSslKey openssl_ec(const char* group);
OpenSslKey openssl_raw(const char* type);  // "ED25519" or "X25519"
// A key pair made by OpenSSL on the domain parameters of a DSA or DH SubjectPublicKeyInfo.
OpenSslKey openssl_keygen_like(const Bytes& spki);

// A shared 2048-bit RSA key made once by OpenSSL, loaded here.
const OpenSslKey& shared_rsa_2048();

// OpenSSL's verdict on a signature made here: digest name ("SHA256") or null for
// one-shot Ed25519; `pss_saltlen` < -2 means PKCS#1 v1.5.
bool openssl_verify(const Bytes& spki, const char* digest, const Bytes& msg, const Bytes& sig,
                    int pss_saltlen = -3);
// OpenSSL's signature over `msg` with the PKCS#8 key.
Bytes openssl_sign(const Bytes& pkcs8, const char* digest, const Bytes& msg, int pss_saltlen = -3);
// OpenSSL's agreement of its PKCS#8 key with the peer's SPKI.
Bytes openssl_derive(const Bytes& pkcs8, const Bytes& peer_spki);
// OpenSSL's RSA encryption to the SPKI (padding 1 or 4 with SHA-1 OAEP) and decryption.
Bytes openssl_rsa_encrypt(const Bytes& spki, int padding, const Bytes& msg);
Bytes openssl_rsa_decrypt(const Bytes& pkcs8, int padding, const Bytes& ct);

// Our one-shot signature / verification through digest-and-sign (md null: message path).
Bytes sign_message(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg);
bool verify_message(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig);
// Our agreement of `key` with `peer`; empty on failure.
Bytes derive(EVP_PKEY* key, EVP_PKEY* peer);

}  // namespace tazu_lc
