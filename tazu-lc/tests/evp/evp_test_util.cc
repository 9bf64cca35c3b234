// OpenSSL as the oracle of the public-key layer's tests, and our own round trips.
#include "evp_test_util.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tazu_lc {

namespace {

// Runs the same key, signature, agreement and RSA encryption steps through two libraries so tests
// can compare them. Names with a leading :: are OpenSSL's; the plain EVP names resolve to this
// project's own functions, so dropping or adding the prefix switches library. Keys pass between
// the two only as DER, public half as SubjectPublicKeyInfo and private half as PKCS#8, since their
// key objects are unrelated types. The OpenSSL helpers load that DER, run one operation and report
// failure as an empty result or false.
struct OsslKeyFree {
  void operator()(::EVP_PKEY* p) const { ::EVP_PKEY_free(p); }
};
struct OsslCtxFree {
  void operator()(::EVP_PKEY_CTX* p) const { ::EVP_PKEY_CTX_free(p); }
};
struct OsslMdCtxFree {
  void operator()(::EVP_MD_CTX* p) const { ::EVP_MD_CTX_free(p); }
};
using OsslKey = std::unique_ptr<::EVP_PKEY, OsslKeyFree>;
using OsslCtx = std::unique_ptr<::EVP_PKEY_CTX, OsslCtxFree>;
using OsslMdCtx = std::unique_ptr<::EVP_MD_CTX, OsslMdCtxFree>;

// Borrows the key; the caller still frees it. A half that can't be encoded stays empty in the
// result.
OpenSslKey export_key(::EVP_PKEY* key) {
  OpenSslKey out;
  unsigned char* der = nullptr;
  int len = ::i2d_PUBKEY(key, &der);
  if (len > 0) out.spki.assign(der, der + len);
  ::OPENSSL_free(der);
  // Back to null so that the next encoder allocates a new buffer; otherwise it would write through
  // the pointer just freed. It also keeps the second free harmless when there is no PKCS#8
  // structure.
  der = nullptr;
  ::PKCS8_PRIV_KEY_INFO* p8 = ::EVP_PKEY2PKCS8(key);
  len = p8 == nullptr ? 0 : ::i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  if (len > 0) out.pkcs8.assign(der, der + len);
  ::OPENSSL_free(der);
  ::PKCS8_PRIV_KEY_INFO_free(p8);
  return out;
}

OsslKey load_public(const Bytes& spki) {
  // The decoder advances the pointer it is given, so it gets a local copy.
  const unsigned char* p = spki.data();
  return OsslKey(::d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
}

OsslKey load_private(const Bytes& pkcs8) {
  const unsigned char* p = pkcs8.data();
  ::PKCS8_PRIV_KEY_INFO* p8 =
      ::d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
  if (p8 == nullptr) return nullptr;
  // The key is built as a separate object, so the parsed structure can be freed before returning.
  OsslKey key(::EVP_PKCS82PKEY(p8));
  ::PKCS8_PRIV_KEY_INFO_free(p8);
  return key;
}

// Values below -2 leave the padding alone, which gives RSA its PKCS#1 v1.5 default and lets EC and
// Ed25519 keys take the same path. -1 and -2 have to pass through because OpenSSL gives them
// special salt length meanings.
void set_pss(::EVP_PKEY_CTX* pctx, int pss_saltlen) {
  if (pss_saltlen < -2) return;
  ::EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
  ::EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pss_saltlen);
}

}  // namespace

PkeyPtr generate_key(int type, int curve_nid) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  if (ctx == nullptr || !EVP_PKEY_keygen_init(ctx.get())) return nullptr;
  // Curve 0 skips this step, as for key types that take no curve.
  if (curve_nid != 0 && !EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx.get(), curve_nid)) {
    return nullptr;
  }
  EVP_PKEY* key = nullptr;
  if (!EVP_PKEY_keygen(ctx.get(), &key)) return nullptr;
  return PkeyPtr(key);
}

OpenSslKey openssl_rsa(int bits) {
  OsslKey key(::EVP_RSA_gen(static_cast<unsigned>(bits)));
  return export_key(key.get());
}

OpenSslKey openssl_ec(const char* group) {
  OsslKey key(::EVP_EC_gen(group));
  return export_key(key.get());
}

// Passes no further arguments, so it suits only types without parameters; OpenSSL would expect a
// size after "RSA" or a curve name after "EC".
OpenSslKey openssl_raw(const char* type) {
  OsslKey key(::EVP_PKEY_Q_keygen(nullptr, nullptr, type));
  return export_key(key.get());
}

OpenSslKey openssl_keygen_like(const Bytes& spki) {
  // Only the domain parameters of this key matter; its public value isn't reused.
  OsslKey params = load_public(spki);
  if (params == nullptr) return {};
  OsslCtx ctx(::EVP_PKEY_CTX_new(params.get(), nullptr));
  ::EVP_PKEY* key = nullptr;
  if (::EVP_PKEY_keygen_init(ctx.get()) != 1 || ::EVP_PKEY_keygen(ctx.get(), &key) != 1) return {};
  // Takes ownership because export_key only borrows.
  OsslKey owner(key);
  return export_key(key);
}

const OpenSslKey& shared_rsa_2048() {
  // Generated on first use and deliberately never deleted, so the reference stays valid until the
  // process ends.
  static const OpenSslKey* key = new OpenSslKey(openssl_rsa(2048));
  return *key;
}

bool openssl_verify(const Bytes& spki, const char* digest, const Bytes& msg, const Bytes& sig,
                    int pss_saltlen) {
  OsslKey key = load_public(spki);
  OsslMdCtx md(::EVP_MD_CTX_new());
  ::EVP_PKEY_CTX* pctx = nullptr;
  if (key == nullptr || ::EVP_DigestVerifyInit_ex(md.get(), &pctx, digest, nullptr, nullptr,
                                                  key.get(), nullptr) != 1) {
    return false;
  }
  // Must follow the init call, which creates pctx, and precede the verification. The digest
  // context owns pctx, so it isn't freed here.
  set_pss(pctx, pss_saltlen);
  // Zero means a mismatch and negative values an error; comparing with 1 turns both into false.
  return ::EVP_DigestVerify(md.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

Bytes openssl_sign(const Bytes& pkcs8, const char* digest, const Bytes& msg, int pss_saltlen) {
  OsslKey key = load_private(pkcs8);
  OsslMdCtx md(::EVP_MD_CTX_new());
  ::EVP_PKEY_CTX* pctx = nullptr;
  if (key == nullptr ||
      ::EVP_DigestSignInit_ex(md.get(), &pctx, digest, nullptr, nullptr, key.get(), nullptr) != 1) {
    return {};
  }
  set_pss(pctx, pss_saltlen);
  size_t len = 0;
  // With a null buffer this only reports the largest possible size.
  if (::EVP_DigestSign(md.get(), nullptr, &len, msg.data(), msg.size()) != 1) return {};
  Bytes sig(len);
  if (::EVP_DigestSign(md.get(), sig.data(), &len, msg.data(), msg.size()) != 1) return {};
  // ECDSA signatures vary in length: for P-256 the query gives 72, while the DER written may take
  // 70, and the spare bytes must go.
  sig.resize(len);
  return sig;
}

Bytes openssl_derive(const Bytes& pkcs8, const Bytes& peer_spki) {
  OsslKey key = load_private(pkcs8);
  OsslKey peer = load_public(peer_spki);
  if (key == nullptr || peer == nullptr) return {};
  OsslCtx ctx(::EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t len = 0;
  // The peer can be set only after derive init, and the size query needs both keys.
  if (::EVP_PKEY_derive_init(ctx.get()) != 1 ||
      ::EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      ::EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return {};
  }
  Bytes out(len);
  if (::EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) return {};
  out.resize(len);
  return out;
}

Bytes openssl_rsa_encrypt(const Bytes& spki, int padding, const Bytes& msg) {
  OsslKey key = load_public(spki);
  if (key == nullptr) return {};
  OsslCtx ctx(::EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t len = 0;
  // Init comes first because it selects the operation to which the padding applies.
  if (::EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      ::EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      ::EVP_PKEY_encrypt(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1) {
    return {};
  }
  Bytes out(len);
  if (::EVP_PKEY_encrypt(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1) return {};
  out.resize(len);
  return out;
}

Bytes openssl_rsa_decrypt(const Bytes& pkcs8, int padding, const Bytes& ct) {
  OsslKey key = load_private(pkcs8);
  if (key == nullptr) return {};
  OsslCtx ctx(::EVP_PKEY_CTX_new(key.get(), nullptr));
  size_t len = 0;
  if (::EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      ::EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1 ||
      ::EVP_PKEY_decrypt(ctx.get(), nullptr, &len, ct.data(), ct.size()) != 1) {
    return {};
  }
  Bytes out(len);
  if (::EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ct.data(), ct.size()) != 1) return {};
  // The query reports an upper bound: with a 2048-bit key, 256 bytes are reserved and a 5-byte
  // message is cut back to 5.
  out.resize(len);
  return out;
}

Bytes sign_message(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg) {
  MdCtx ctx;
  size_t len = 0;
  if (!EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) ||
      !EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size())) {
    return {};
  }
  Bytes sig(len);
  // On input len is the buffer's capacity, on output the bytes written, hence the resize below.
  if (!EVP_DigestSign(ctx.get(), sig.data(), &len, msg.data(), msg.size())) return {};
  sig.resize(len);
  return sig;
}

bool verify_message(EVP_PKEY* key, const EVP_MD* md, const Bytes& msg, const Bytes& sig) {
  MdCtx ctx;
  return EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) &&
         EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) == 1;
}

// Both keys stay the caller's.
Bytes derive(EVP_PKEY* key, EVP_PKEY* peer) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t len = 0;
  if (ctx == nullptr || !EVP_PKEY_derive_init(ctx.get()) ||
      !EVP_PKEY_derive_set_peer(ctx.get(), peer) || !EVP_PKEY_derive(ctx.get(), nullptr, &len)) {
    return {};
  }
  Bytes out(len);
  if (!EVP_PKEY_derive(ctx.get(), out.data(), &len)) return {};
  out.resize(len);
  return out;
}

}  // namespace tazu_lc
